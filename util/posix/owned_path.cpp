// Own folders and files on POSIX systems.
#include "util/owned_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace util {
namespace {

void Why(std::string* why, const std::string& text) {
  if (why) *why = text;
}

}  // namespace

// Example: base "/var/lib" and sub "A/B/" create and check /var/lib/A, then /var/lib/A/B. Empty
// parts from doubled slashes are skipped.
bool EnsureOwnFolder(const std::string& base, const std::string& sub, std::string* why) {
  std::string path = base;
  if (!path.empty() && path.back() != '/') path += '/';
  size_t pos = 0;
  while (pos < sub.size()) {
    size_t next = sub.find('/', pos);
    if (next == std::string::npos) next = sub.size();
    const std::string part = sub.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty()) continue;
    path += part;
    // EEXIST is accepted because the existing entry is checked below just like a new one.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      Why(why, path + ": cannot be created (" + std::strerror(errno) + ")");
      return false;
    }
    struct stat st {};
    // lstat rather than stat, so a link in place of the folder is seen, not followed.
    if (lstat(path.c_str(), &st) != 0) {
      Why(why, path + ": " + std::strerror(errno));
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      Why(why, path + " is a link");
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      Why(why, path + " is not a folder");
      return false;
    }
    if (st.st_uid != geteuid()) {
      Why(why, path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
      return false;
    }
    // The group and others write bits are checked on the existing mode, since mkdir's 0755 does
    // not apply to a folder that was already there.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      Why(why, path + " can be written by other users");
      return false;
    }
    path += '/';
  }
  return true;
}

std::string MakePrivateFolder(const std::string& base, const std::string& prefix) {
  std::string path = base;
  if (!path.empty() && path.back() != '/') path += '/';
  path += prefix + "XXXXXX";
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
  if (mkdtemp(path.data()) == nullptr) return {};
  return path + '/';
}

FILE* OpenOwnFileForAppend(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The check runs on the opened descriptor itself, so the file cannot be swapped between check
  // and use. A link count above 1 refuses hard links.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "a");
  if (!f) close(fd);
  return f;
}

bool CreateNewFile(const std::string& path) {
  // O_EXCL makes the create fail when any entry of that name exists.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace util
