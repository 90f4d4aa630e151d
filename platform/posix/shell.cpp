/*
 * Shell-level helpers for desktop work on POSIX: finding programs on a PATH list, locating the
 * user's desktop folder, writing files atomically through a temporary name, changing modes,
 * choosing a browser and opening an address with xdg-open. The desktop folder, file writes and the
 * opener all consult ResolveDesktopUser: when acting for another account, its home folder is used,
 * new files are handed to its uid and gid, and xdg-open is started as that user. FindOnPath only
 * ever returns absolute paths.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/posix/desktop_user.h"
#include "platform/process.h"
#include "util/text.h"

namespace platform::shell {
namespace {

// True only for a regular file that access reports executable for the caller's real ids; a missing
// file, a directory or a failed stat all give false.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs text, with "$HOME" replaced; "" when absent.
std::string DesktopDirFromUserDirs(const std::string& text, const std::string& home) {
  // The first XDG_DESKTOP_DIR line wins; for example XDG_DESKTOP_DIR="$HOME/Desk" with home
  // /home/a gives /home/a/Desk.
  for (const std::string& raw : util::Split(text, "\n")) {
    std::string_view line = util::Trim(raw);
    if (!util::StartsWith(line, "XDG_DESKTOP_DIR=")) continue;
    std::string value(util::TrimAny(line.substr(16), "\""));
    // Only a leading "$HOME" is replaced (substr(5) drops those five characters); any other text
    // is returned as written.
    if (util::StartsWith(value, "$HOME")) value = home + value.substr(5);
    return value;
  }
  return {};
}

}  // namespace

std::string FindOnPath(const std::string& name, const std::string& pathList) {
  // An empty name or one holding a slash is refused, so the answer always comes from a directory
  // of the list.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::string path = pathList;
  if (path.empty()) {
    const char* env = std::getenv("PATH");
    // An empty pathList means the environment's PATH, and without PATH a fixed list of system
    // folders.
    path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  }
  for (const std::string& dir : util::Split(path, ":")) {
    if (dir.empty() || dir[0] != '/') continue;  // never the current folder
    // Avoids a doubled slash: "/usr/bin/" and "/usr/bin" both give "/usr/bin/ls" for ls.
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::string DesktopFolder() {
  posix::DesktopUser user = posix::ResolveDesktopUser();
  if (!user.valid) return {};
  // Acting as oneself, the own environment names the home folder; for someone else, their account.
  std::string home = user.home;
  const char* envHome = std::getenv("HOME");
  if (!user.dropNeeded && envHome && envHome[0] == '/') home = envHome;
  // Only an absolute home is used; trailing slashes are then trimmed, so "/home/a//" becomes
  // "/home/a" while "/" stays as it is.
  if (home.empty() || home[0] != '/') return {};
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::ifstream in(home + "/.config/user-dirs.dirs");
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string dir = DesktopDirFromUserDirs(text, home);
    // The configured folder is taken only when it lies under home and holds no "/../"; the answer
    // always ends in a slash, and anything else falls back to home/Desktop/.
    if (util::StartsWith(dir, home + "/") && dir.find("/../") == std::string::npos)
      return dir.back() == '/' ? dir : dir + "/";
  }
  return home + "/Desktop/";
}

bool WriteUserFile(const std::string& path, const std::string& data, unsigned mode) {
  size_t slash = path.rfind('/');
  // Refuses an empty path, one without a folder part and one ending in a slash; the temporary file
  // sits next to the target so the final rename stays in one folder.
  if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) return false;
  posix::DesktopUser user = posix::ResolveDesktopUser();

  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // Temporary names look like ".name.123456" beside the target; up to 16 are tried, and only a
    // name collision (EEXIST) moves on to the next try.
    temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." + std::to_string(rd() % 1000000u);
    // O_EXCL and O_NOFOLLOW make open fail instead of reusing an existing file or following a
    // symbolic link left at the temporary name.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  const char* p = data.data();
  size_t left = data.size();
  while (ok && left) {
    ssize_t n = write(fd, p, left);
    // An interrupted write is retried; a zero-byte write counts as failure so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else { p += n; left -= static_cast<size_t>(n); }
  }
  // The mode is set again through the descriptor because the mode given to open is reduced by the
  // umask.
  if (ok) ok = fchmod(fd, mode & 07777) == 0;
  // When writing for another user, the file is handed to that user before it takes the target's
  // name.
  if (ok && user.valid && user.dropNeeded) ok = fchown(fd, user.uid, user.gid) == 0;
  if (close(fd) != 0) ok = false;
  // Rename replaces the target in one step, so readers see the old file or the complete new one;
  // on any failure the temporary file is removed.
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool SetFileMode(const std::string& path, unsigned mode) {
  // O_NOFOLLOW fails on a symbolic link, and fstat on the same descriptor checks that the file
  // whose mode changes is a regular file.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, mode & 07777) == 0;
  close(fd);
  return ok;
}

std::string PreferredBrowser(const std::string& pathList) {
  // Listed in order of preference; the first name found on the path list is returned, or "" when
  // none is.
  static const char* const kBrowsers[] = {"google-chrome", "google-chrome-stable", "chromium",
                                          "chromium-browser", "firefox", "firefox-esr", "opera"};
  for (const char* name : kBrowsers) {
    std::string found = FindOnPath(name, pathList);
    if (!found.empty()) return found;
  }
  return {};
}

bool OpenWithDesktop(const std::string& address, int& error) {
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) {
    error = ENOENT;
    return false;
  }
  proc::DetachedOptions options;
  options.asDesktopUser = true;
  // Success means StartDetached returned a positive value; on failure error holds what it
  // reported, or ENOENT when xdg-open is not on PATH.
  return proc::StartDetached({opener, address}, options, &error) > 0;
}

}  // namespace platform::shell
