// Folders and files a privileged process may trust: its own, reached without following a link, and
// writable by nobody else. A folder another user owns (or can write to) can have its entries swapped
// for links at any moment, so nothing inside it is safe to write as root.
#pragma once

#include <cstdio>
#include <string>

namespace util {

// Creates `base` + `sub` (`sub` being relative folders, e.g. "Velmoranth/ORQ/"), every missing part
// with mode 0755, and checks every part of `sub`: a real folder (not a link), owned by this process's
// user, not writable by group or others. `base` itself is taken as it is. False, with the reason in
// `why`, when a part fails the check or cannot be created.
bool EnsureOwnFolder(const std::string& base, const std::string& sub, std::string* why = nullptr);

// Creates a new folder of this user's own with a unique name "<base><prefix>XXXXXX/" (mode 0700) and
// returns it with its trailing '/'; "" on failure.
std::string MakePrivateFolder(const std::string& base, const std::string& prefix);

// Opens `path` for appending, creating it (0644) when missing, without following a link. Anything
// but a regular file of this user's own with a single name is refused: nullptr.
FILE* OpenOwnFileForAppend(const std::string& path);
// Creates a new empty file without following a link; false when something of that name exists.
bool CreateNewFile(const std::string& path);

}  // namespace util
