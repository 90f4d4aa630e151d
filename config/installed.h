// Where an installed copy of the product lives, as the registry store records it, and the initial
// install folder derived from it and from the configured custom folder.
#pragma once

#include <functional>
#include <string>

namespace config {

// Looks through the subkeys of machine Software\<brand> (32-bit view, opened read-only) for the first
// whose DWORD "PID" equals the product id and that has a non-empty text "InstallInfo" or
// "InstallDate"; from that subkey reads the text value `valueName` ("Version", "InstallName",
// "InstallPath"). True with `out` set when that text is present and not empty.
bool ReadInstalledProductValue(const std::string& brand, const std::string& productId,
                               const std::string& valueName, std::string& out);

// The folder that holds the brand folder of an installed copy: its InstallPath up to and including
// the separator before "/<brand>/"; "" when there is no installed copy or its path has no brand
// folder.
std::string InstalledProductRoot(const std::string& brand, const std::string& productId);

// The preferred install root. The server's custom path, else the product's; when both are empty the
// installed-product root. "%localappdata%" (any case) means the desktop user's local data folder.
// Any other path must be absolute and its top folder must exist, or it is dropped. An empty result
// falls back to the installed-product root.
std::string CustomInstallRoot(const std::string& serverCustomPath, const std::string& productCustomPath,
                              const std::string& brand, const std::string& productId,
                              const std::function<std::string()>& localAppData);

}  // namespace config
