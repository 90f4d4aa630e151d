/*
 * Finds an installed copy of a product by scanning the brand's registry subkeys for a matching
 * numeric PID with install evidence, reads text values from it and derives its root folder from
 * InstallPath. CustomInstallRoot prefers a configured path, checks its top folder on the file
 * system and falls back to that installed root.
 */
#include "config/installed.h"

#include <filesystem>
#include <system_error>

#include "platform/registry.h"
#include "util/text.h"

namespace config {
namespace {

using platform::reg::Hive;
using platform::reg::Key;
using platform::reg::View;

// The top folder of an absolute path ("/opt/" for "/opt/x/y"); "" for a relative path.
std::string TopFolder(const std::string& path) {
  // Example: "/opt/x/y" finds the second slash at 4 and yields "/opt/"; "/opt" has none and yields
  // "/opt/".
  if (path.empty() || path[0] != '/') return {};
  size_t end = path.find('/', 1);
  return end == std::string::npos ? path + "/" : path.substr(0, end + 1);
}

bool TopFolderExists(const std::string& path) {
  std::string top = TopFolder(path);
  if (top.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(top, ec);
}

}  // namespace

bool ReadInstalledProductValue(const std::string& brand, const std::string& productId,
                               const std::string& valueName, std::string& out) {
  uint64_t wanted = 0;
  // The id must be a decimal number that fits a DWORD, because it is compared with the 32-bit PID
  // value; anything else fails before the registry is opened.
  if (!util::ParseUint64(productId, wanted) || wanted > 0xFFFFFFFFull) return false;
  const std::string root = "Software\\" + brand;
  auto parent = Key::Open(Hive::LocalMachine, root, View::Wow32);
  if (!parent) return false;
  for (const std::string& name : parent->SubkeyNames()) {
    auto sub = Key::Open(Hive::LocalMachine, root + "\\" + name, View::Wow32);
    if (!sub) continue;
    uint32_t pid = 0;
    if (!sub->GetDword("PID", pid) || pid != wanted) continue;
    std::string info, date;
    const bool installed = (sub->GetString("InstallInfo", info) && !info.empty()) ||
                           (sub->GetString("InstallDate", date) && !date.empty());
    if (!installed) continue;
    std::string value;
    if (sub->GetString(valueName, value) && !value.empty()) {
      out = value;
      return true;
    }
    // The first installed subkey with the PID decides: when it lacks the value, the search ends
    // here and later subkeys are not tried.
    return false;
  }
  return false;
}

std::string InstalledProductRoot(const std::string& brand, const std::string& productId) {
  std::string path;
  if (!ReadInstalledProductValue(brand, productId, "InstallPath", path)) return {};
  size_t at = path.find("/" + brand + "/");
  // Example: InstallPath "/opt/Acme/App" with brand "Acme" finds "/Acme/" at 4 and keeps "/opt/".
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string CustomInstallRoot(const std::string& serverCustomPath, const std::string& productCustomPath,
                              const std::string& brand, const std::string& productId,
                              const std::function<std::string()>& localAppData) {
  std::string path = serverCustomPath.empty() ? productCustomPath : serverCustomPath;
  if (path.empty()) path = InstalledProductRoot(brand, productId);
  std::string result;
  if (util::IEquals(path, "%localappdata%")) {
    result = localAppData ? localAppData() : std::string();
  } else if (TopFolderExists(path)) {
    result = path;
  }
  // Covers a missing local-data callback, an empty local-data folder and a path whose top folder
  // is absent; the installed root may itself be empty.
  if (result.empty()) result = InstalledProductRoot(brand, productId);
  return result;
}

}  // namespace config
