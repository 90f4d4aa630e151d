// The desktop shell as the installer needs it: finding programs on PATH, the desktop user's desktop
// folder, and files written there on the desktop user's behalf (a launcher left on the desktop by
// an installer running as root must belong to the user who sees it). On Windows PATH is separated
// by ';' and a name without an extension is tried with those of PATHEXT; the desktop is the shell's
// known folder; files have no permission bits.
#pragma once

#include <string>

namespace platform::shell {

// The full path of an executable file named `name` in one of the folders of `pathList` (a
// colon-separated list such as PATH; the process's PATH when empty), or "" when there is none.
std::string FindOnPath(const std::string& name, const std::string& pathList = {});

// The desktop user's desktop folder, ending in '/': XDG_DESKTOP_DIR of the user's
// ~/.config/user-dirs.dirs when it names a folder inside the home folder, else "<home>/Desktop/".
// The home folder is HOME when this process acts as itself, else the desktop user's account's.
// Empty when the user cannot be resolved.
std::string DesktopFolder();

// Writes `data` to `path` (created or replaced, never through a symbolic link) with the permission
// bits `mode`, owned by the desktop user when this process runs as root for someone else. True when
// the whole file was written.
bool WriteUserFile(const std::string& path, const std::string& data, unsigned mode);

// Sets the permission bits of a regular file (a symbolic link is refused). True on success.
bool SetFileMode(const std::string& path, unsigned mode);

// The browser web pages are opened in, or "" when there is none to prefer. On Windows: the program
// registered under the machine's "App Paths" for chrome.exe, firefox.exe, then Safari.exe (in the
// program's own registry view, then in the 32-bit view), else the program of Opera's "open" command;
// each only when the file exists. Elsewhere: the first known browser on `pathList` (a PATH-style
// list; the process's PATH when empty).
std::string PreferredBrowser(const std::string& pathList = {});

// Hands an address to the desktop's own handler for it, without taking the focus where the system
// allows that: the shell's "Open" on Windows, xdg-open (as the desktop user) elsewhere. True when it
// was started; otherwise `error` holds the system's error code (2: no handler or no such file,
// 5: access denied).
bool OpenWithDesktop(const std::string& address, int& error);

#ifdef _WIN32
// A shell link (".lnk") at `linkPath` that starts `target` in the folder `workDir`. True when saved.
bool CreateShellLink(const std::string& linkPath, const std::string& target, const std::string& workDir);
#endif

}  // namespace platform::shell
