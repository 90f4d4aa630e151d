/*
 * Finds the account behind this process: as root, a set PKEXEC_UID or SUDO_UID names it, otherwise
 * the real user id does. LookUp fills the DesktopUser from the password database and the account's
 * group list.
 */
#include "platform/posix/desktop_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "util/text.h"

namespace platform::posix {
namespace {

bool LookUp(uid_t uid, DesktopUser& out) {
  long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when there is no fixed limit; 16384 bytes is then the first try.
  std::vector<char> buf(bufSize > 0 ? static_cast<size_t>(bufSize) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  while (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == ERANGE) buf.resize(buf.size() * 2);
  // getpwuid_r answers ERANGE while the buffer is too small, hence the doubling; a null result
  // means no entry or another error.
  if (!result) return false;
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
  out.name = pw.pw_name ? pw.pw_name : "";
  out.home = pw.pw_dir ? pw.pw_dir : "";
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // getgrouplist returns -1 when count is too small and stores the needed count, so one retry at
  // that size follows; a second failure leaves no groups.
  if (getgrouplist(out.name.c_str(), out.gid, groups.data(), &count) == -1) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(out.name.c_str(), out.gid, groups.data(), &count) == -1) count = 0;
  }
  groups.resize(static_cast<size_t>(count));
  out.groups = std::move(groups);
  return true;
}

}  // namespace

DesktopUser ResolveDesktopUser() {
  DesktopUser user;
  if (geteuid() == 0) {
    for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
      const char* v = std::getenv(var);
      if (!v || !*v) continue;
      uint64_t uid = 0;
      if (!util::ParseUint64(v, uid) || uid > 0xFFFFFFFEull) return user;  // invalid: never root
      user.valid = LookUp(static_cast<uid_t>(uid), user);
      // A SUDO_UID of 0, from sudo run by root, needs no switch.
      user.dropNeeded = user.valid && user.uid != 0;
      return user;
    }
  }
  user.valid = LookUp(getuid(), user);
  if (!user.valid) {
    user.uid = getuid();
    user.gid = getgid();
    const char* home = std::getenv("HOME");
    user.home = home ? home : "";
    user.valid = true;
  }
  return user;
}

}  // namespace platform::posix
