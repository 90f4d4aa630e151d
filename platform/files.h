// Files and folders: the well-known folders of the machine, free space, the local disks, and the
// small path-level helpers the installer needs. Folder paths returned here end in '/' (on Windows in
// '\', where they are the shell's known folders: the temporary folder, ProgramData, the roaming
// application data, Program Files and Program Files (x86); the fixed drives are "C:\" and so on).
// Every function turns a failed system call into its neutral answer (false, 0, empty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::files {

// The user's temporary folder: TMPDIR when it is set and absolute, else "/tmp/".
std::string TempFolder();

// Application data shared by all users: ORQ_COMMON_DATA_DIR when it is set and absolute (tests and
// the demo keep their files apart with it), else "/var/lib/".
std::string CommonAppDataFolder();
// The calling user's application data: XDG_DATA_HOME when absolute, else "$HOME/.local/share/";
// empty when neither is known.
std::string UserAppDataFolder();
// The application data of the desktop user (SUDO_UID / PKEXEC_UID when this process is root and one
// is set, else the calling user): "<home>/.local/share/" of that account; empty when unknown.
std::string DesktopUserAppDataFolder();

// Where programs are installed, for both bitnesses: ORQ_PROGRAM_FILES_DIR when it is set and
// absolute, else "/opt/".
struct ProgramFiles {
  std::string folder32;  // the 32-bit Program Files folder
  std::string native;    // the native folder
};
ProgramFiles ProgramFilesFolders();

// Bytes available to the calling user on the volume of `path` (64-bit); 0 when the query fails.
uint64_t FreeSpace(const std::string& path);

// Mount points (each ending in '/') of the local disk file systems that can be written to, in path
// order ("/" first). Pseudo, network and read-only file systems are left out.
std::vector<std::string> FixedDrives();
// The same, computed from the text of a mounts table (the format of /proc/self/mounts).
std::vector<std::string> FixedDrivesFromMounts(const std::string& mountsText);

// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateFolderRecursive(const std::string& folder);

// True when a file can be created in `folder`: creates the probe file "orq.tmp" there and deletes it
// again. An existing file of that name is never opened or removed (a uniquely named probe is used
// instead), and a symbolic link is never followed.
bool CanWriteFolder(const std::string& folder);

bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
// Size of a regular file, or -1.
int64_t FileSize(const std::string& path);
// Deletes a file (not a folder); true when it is gone afterwards.
bool RemoveFile(const std::string& path);
// Renames, replacing an existing target file; true on success.
bool RenameFile(const std::string& from, const std::string& to);
// Appends '/' when missing (the empty text stays empty).
std::string WithTrailingSlash(const std::string& folder);
// The file name after the last '/', and the folder before it (with its '/').
std::string FileNameOf(const std::string& path);
std::string FolderOf(const std::string& path);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);
// Writes a whole file (created or replaced) with the given permission bits for a new file.
bool WriteWholeFile(const std::string& path, const std::string& data, unsigned mode = 0644);

}  // namespace platform::files
