// The instance lock on POSIX systems: flock on a file in the runtime directory.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "util/text.h"

namespace platform {
namespace {

// Longest escaped name kept before a hash suffix is added; with "~", 16 hex digits and ".lock" a
// lock file name is at most 202 characters.
constexpr size_t kMaxEscapedName = 180;

// A folder private to the user: created 0700 when missing; refused when it is a link, is owned by
// someone else, or others may write to it.
bool EnsurePrivateFolder(const std::string& folder, mode_t mode) {
  // The trailing slash is dropped so that mkdir and lstat name the folder itself; EEXIST is
  // accepted so that an existing folder goes on to the checks below.
  std::string dir = folder;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path fails S_ISDIR and is refused.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  // 022 are the group and other write bits.
  if (st.st_mode & 022) return false;
  return true;
}

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

// Picks the first that applies: the ORQ_RUNTIME_DIR override (created without the ownership
// checks), /run/orq/ for root, an absolute XDG_RUNTIME_DIR plus "orq/", else /tmp/orq-<euid>/. The
// folder checks' results are not returned; Acquire only tests that the folder exists.
std::string InstanceLock::RuntimeDirectory() {
  if (const char* dir = std::getenv("ORQ_RUNTIME_DIR"); dir && *dir) {
    files::CreateFolderRecursive(dir);
    return files::WithTrailingSlash(dir);
  }
  if (geteuid() == 0) {
    EnsurePrivateFolder("/run/orq/", 0755);
    return "/run/orq/";
  }
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    std::string dir = files::WithTrailingSlash(xdg) + "orq/";
    EnsurePrivateFolder(dir, 0700);
    return dir;
  }
  std::string dir = "/tmp/orq-" + std::to_string(geteuid()) + "/";
  EnsurePrivateFolder(dir, 0700);
  return dir;
}

// Percent-encodes every byte outside [A-Za-z0-9-_], except a '.' that is not first and bytes 0x80
// and up: "my app" gives "my%20app.lock" and ".x" gives "%2Ex.lock". The hash is over the
// unescaped name, so long names that share their first 180 escaped characters still get different
// files.
std::string InstanceLock::FileNameFor(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || (c == '.' && i > 0) || c >= 0x80;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() > kMaxEscapedName) {
    out.resize(kMaxEscapedName);
    out += util::Format("~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  }
  return out + ".lock";
}

std::string InstanceLock::LockFilePath(const std::string& name) {
  return RuntimeDirectory() + FileNameFor(name);
}

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  // A lock this object already holds is refused rather than replaced.
  if (fd_ >= 0) return Result::Failed;
  std::string dir = RuntimeDirectory();
  if (!files::IsFolder(dir)) return Result::Failed;
  std::string path = dir + FileNameFor(name);
  // O_NOFOLLOW refuses a symbolic link planted at the lock path; O_CLOEXEC keeps the descriptor,
  // and so the lock, out of programs this process starts.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Failed;
  // With LOCK_NB a lock held elsewhere returns EWOULDBLOCK at once instead of waiting; only that
  // case means AlreadyExists.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    return e == EWOULDBLOCK ? Result::AlreadyExists : Result::Failed;
  }
  // The holder's process id, for whoever looks at the file.
  std::string pid = std::to_string(getpid()) + "\n";
  // The pid is rewritten only after the lock is won, so a loser never clobbers the holder's pid;
  // write failures do not undo the lock.
  if (ftruncate(fd, 0) == 0) {
    ssize_t ignored = pwrite(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
  fd_ = fd;
  path_ = path;
  return Result::Acquired;
}

void InstanceLock::Release() {
  // Safe to call repeatedly; the destructor calls it too.
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace platform
