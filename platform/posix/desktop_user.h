// The desktop user: the account that started this installer. When the installer runs as root on
// behalf of someone (sudo sets SUDO_UID, pkexec sets PKEXEC_UID) that is the original account;
// otherwise it is the calling user. Internal to the POSIX implementation.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::posix {

struct DesktopUser {
  bool valid = false;     // false when the account could not be resolved
  bool dropNeeded = false;  // true when this process is root and must switch to `uid` to act as them
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::vector<gid_t> groups;  // supplementary groups of the account
};

// Resolves the desktop user from the process's identity and environment. A SUDO_UID or PKEXEC_UID
// that is set but names no account gives an invalid result (never silently root).
DesktopUser ResolveDesktopUser();

}  // namespace platform::posix
