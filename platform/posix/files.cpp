// Files and folders on POSIX systems.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/posix/desktop_user.h"
#include "util/text.h"

namespace platform::files {
namespace {

// Empty for an unset or relative value, so a relative HOME or TMPDIR is treated as unset and the
// caller's default applies.
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};
  return v;
}

// Mount tables escape space, tab, newline and backslash as three octal digits ("\040").
std::string UnescapeMountField(const std::string& s) {
  // Only a backslash followed by three octal digits is decoded, e.g. /mnt/my\040disk gives
  // "/mnt/my disk"; any other backslash is kept as it stands.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool octal = true;
      int v = 0;
      for (size_t k = 1; k <= 3; ++k) {
        if (s[i + k] < '0' || s[i + k] > '7') {
          octal = false;
          break;
        }
        v = v * 8 + (s[i + k] - '0');
      }
      if (octal) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// File systems that live on a local disk.
bool IsLocalDiskType(const std::string& type) {
  static const std::set<std::string> kTypes = {
      "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs", "vfat", "exfat", "ntfs",
      "ntfs3", "fuseblk", "hfsplus", "nilfs2", "bcachefs"};
  return kTypes.count(type) != 0;
}

// Compares whole comma-separated items, so "rw,errors=remount-ro" does not count as read-only.
bool HasOption(const std::string& options, const std::string& option) {
  for (const std::string& o : util::Split(options, ","))
    if (o == option) return true;
  return false;
}

}  // namespace

// Always ends in '/', "/tmp/" by default.
std::string TempFolder() {
  std::string tmp = AbsoluteEnv("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return WithTrailingSlash(tmp);
}

std::string CommonAppDataFolder() {
  const std::string dir = AbsoluteEnv("ORQ_COMMON_DATA_DIR");
  return dir.empty() ? "/var/lib/" : WithTrailingSlash(dir);
}

// XDG_DATA_HOME wins; otherwise HOME plus ".local/share/"; empty when neither is an absolute path.
std::string UserAppDataFolder() {
  std::string xdg = AbsoluteEnv("XDG_DATA_HOME");
  if (!xdg.empty()) return WithTrailingSlash(xdg);
  std::string home = AbsoluteEnv("HOME");
  if (home.empty()) return {};
  return WithTrailingSlash(home) + ".local/share/";
}

// When root acts for another account, the folder comes from that account's home in the password
// database, not from this process's XDG_DATA_HOME or HOME; empty when the account is unresolved or
// its home is not absolute.
std::string DesktopUserAppDataFolder() {
  posix::DesktopUser user = posix::ResolveDesktopUser();
  if (!user.valid) return {};
  if (!user.dropNeeded) return UserAppDataFolder();
  if (user.home.empty() || user.home[0] != '/') return {};
  return WithTrailingSlash(user.home) + ".local/share/";
}

// Both entries get the same folder.
ProgramFiles ProgramFilesFolders() {
  std::string dir = AbsoluteEnv("ORQ_PROGRAM_FILES_DIR");
  dir = dir.empty() ? "/opt/" : WithTrailingSlash(dir);
  return {dir, dir};
}

// f_bavail counts blocks free to unprivileged users, times the fragment size; 0 on an empty path
// or a failing statvfs, the same as a full disk.
uint64_t FreeSpace(const std::string& path) {
  struct statvfs st {};
  if (path.empty() || statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

// Each line gives device, mount point, type and options; shorter lines are skipped. Only writable
// local-disk file systems on a /dev/ device with an absolute mount point count, and the set
// removes duplicates and sorts, e.g. "/dev/sda1 /mnt/my\040disk ext4 rw 0 0" gives "/mnt/my
// disk/".
std::vector<std::string> FixedDrivesFromMounts(const std::string& mountsText) {
  std::set<std::string> found;
  std::istringstream in(mountsText);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, target, type, options;
    if (!(fields >> source >> target >> type >> options)) continue;
    source = UnescapeMountField(source);
    target = UnescapeMountField(target);
    if (!util::StartsWith(source, "/dev/") || !IsLocalDiskType(type)) continue;
    if (HasOption(options, "ro") || target.empty() || target[0] != '/') continue;
    found.insert(WithTrailingSlash(target));
  }
  return {found.begin(), found.end()};
}

std::vector<std::string> FixedDrives() {
  std::string text;
  if (!ReadWholeFile("/proc/self/mounts", text)) return {};
  return FixedDrivesFromMounts(text);
}

// Creates each prefix that ends before a '/', then the whole path: "/a/b" tries "/a" then "/a/b",
// and the empty prefix before the leading '/' is skipped.
bool CreateFolderRecursive(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path;
  size_t pos = 0;
  while (pos <= folder.size()) {
    size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    path = folder.substr(0, next);
    if (!path.empty() && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      // A component may exist as something we cannot create again (EACCES on a parent we may
      // still traverse); the final test below decides.
    }
    pos = next + 1;
  }
  return IsFolder(folder);
}

// Probes by creating and then removing a file; O_EXCL with O_NOFOLLOW means an existing file or
// link of that name is never opened, and any creation failure gives false.
bool CanWriteFolder(const std::string& folder) {
  if (folder.empty()) return false;
  std::string dir = WithTrailingSlash(folder);
  std::string probe = dir + "orq.tmp";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Something of that name is already there: probe with a name of our own instead.
    probe = dir + "orq.tmp.XXXXXX";
    fd = mkostemp(probe.data(), O_CLOEXEC);
  }
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// True when the path was unlinked, or when unlink found nothing and lstat confirms nothing is
// there.
bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  if (unlink(path.c_str()) == 0) return true;
  struct stat st {};
  return errno == ENOENT && lstat(path.c_str(), &st) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && rename(from.c_str(), to.c_str()) == 0;
}

std::string WithTrailingSlash(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + '/';
}

// Text after the last '/': "/a/b.txt" gives "b.txt", "/a/" gives "", and a path without '/' is
// returned whole.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing '/': "/a/b.txt" gives "/a/"; empty when there is no '/'.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// out is left untouched unless the whole file was read.
bool ReadWholeFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  out = std::move(data);
  return true;
}

// The temporary file sits in the target's folder, so the rename stays on one file system.
bool WriteWholeFile(const std::string& path, const std::string& data, unsigned mode) {
  // Written beside the target and renamed over it, so a failure never leaves half a file.
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  struct stat st {};
  // An existing target keeps its permission bits, setuid and sticky bits included; mode is used
  // only for a new file, applied by fchmod and so not reduced by the umask.
  mode_t bits = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(mode);
  if (ok && fchmod(fd, bits) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace platform::files
