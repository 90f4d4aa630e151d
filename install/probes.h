// Small, independent looks at the machine: bitness, folders, free space, the installed .NET runtime,
// installed products and their versions, running processes, file versions, and the few registry
// settings the installer reads or writes. Each turns a failed system call into its neutral answer
// (false, 0, empty); none shows anything. Registry keys that are only read are never created.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace install {

// A 64-bit system.
bool Is64BitWindows();
// Where programs are installed, each ending in '/'.
platform::files::ProgramFiles ProgramFilesFolders();
// The user's temporary folder, ending in '/'.
std::string TempFolder();
// The desktop user's local application data folder ("" when unknown).
std::string ShellUserLocalAppData();
// Bytes free for the calling user on the volume of the folder; 0 when unknown.
uint64_t FreeSpace(const std::string& folder);
// Mount points of the local disks (each ending in '/'), in path order.
std::vector<std::string> FixedDrives();

// What the automatic folder choice appends to a disk's root.
#ifdef _WIN32
constexpr const char* kAutoFolderTail = "Velmoranth\\Download\\";
#else
constexpr const char* kAutoFolderTail = "Velmoranth/Download/";
#endif
// Walks the disks from the last to the first and takes the first with more than `size` bytes free:
// its root + kAutoFolderTail, created with its parents. A disk whose folders of that tail are not this
// user's own (another owner, a link, writable by others) is passed over. "" when no disk qualifies.
std::string AutoSelectFolder(uint64_t size);
std::string AutoSelectFolder(uint64_t size, const std::vector<std::string>& drives,
                             const std::function<uint64_t(const std::string&)>& freeSpace);

// Enough space for a package of `packageSize` bytes in the folder: 4 × the size with the install,
// the size alone without.
bool CheckInstallSpace(const std::string& folder, bool withInstall, uint64_t packageSize);
// A file can be created in the folder.
bool CanWriteFolder(const std::string& folder);
// The path lies in a folder of the system (/usr, /bin, /sbin, /lib*, /etc, /boot) or in the
// folder programs are installed to (/opt). On Windows: the path + "\\" holds the Windows folder
// (windir) + "\\", or its drive followed by "Program Files\\" or "Program Files (x86)\\" (as written:
// the comparison is exact); false when windir is not set.
bool IsProtectedFolder(const std::string& path);

// ---- .NET runtime ----------------------------------------------------------------------------------
// Where the registry store records the installed runtimes (machine hive, 32-bit view).
constexpr const char* kNdpKey = "Software\\Microsoft\\NET Framework Setup\\NDP";
// The registry's answer for a required version "M.N" (M of 2, 3 or 4): an installed 2.x or 3.x
// satisfies it when M is below its major, or equal with N not above its minor; an installed 4.x only
// satisfies M = 4 with N not above its minor. A runtime counts when its key has the DWORD Install=1.
bool DotNetSatisfiedByRegistry(const std::string& required);
// Writes the embedded checker ("NFWCHK.exe" and "NFWCHK.exe.config") into the folder, runs it
// hidden (20 s at most), deletes both files; true when it exited with 0.
bool RunDotNetChecker(const std::string& folder);
// While it lives, the .NET 2.0 runtime's start-up shim shows no message box (older Windows, before
// 6.0, runs the checker under it): when a 2.0 policy key ("...\\.NETFramework\\policy\\v2.0" or
// "...\\v2.0.50727") and a non-empty "InstallRoot" of "SOFTWARE\\Microsoft\\.NETFramework" exist, a
// DWORD "NoGuiFromShim" that is 0 or missing is set to 1, and deleted again at the end. Nothing
// happens for an empty required version.
class DotNetShimGuard {
 public:
  explicit DotNetShimGuard(const std::string& required);
  ~DotNetShimGuard();
  DotNetShimGuard(const DotNetShimGuard&) = delete;
  DotNetShimGuard& operator=(const DotNetShimGuard&) = delete;
  bool Applied() const { return applied_; }

 private:
  bool applied_ = false;
};
constexpr const char* kNetFrameworkKey = "SOFTWARE\\Microsoft\\.NETFramework";

// True when no check is needed (empty version) or the runtime is usable: the registry's answer,
// except for exactly "2.0", which the embedded checker decides (on Windows before 6.0 under a
// DotNetShimGuard).
bool IsDotNetSatisfied(const std::string& required, const std::string& downloadFolder);

// ---- products and versions -------------------------------------------------------------------------
// A value ("Version", "InstallName", "InstallPath") of the installed product (brand, product id).
bool InstalledProductValue(const std::string& brand, const std::string& productId,
                           const std::string& valueName, std::string& out);
// Compares two "%d.%d.%d.%d" texts (missing parts are 0) part by part: 1, 0 or -1.
int CompareVersion(const std::string& a, const std::string& b);
// The file version of a package, "%d.%d.%d.%d": the version resource of a program built with a
// resource bundle, or, for a script, a line "# FileVersion: a.b.c.d" among its first 4 KiB (on
// Windows: the fixed file version of the version resource only). False when the file has none.
bool GetFileVersion(const std::string& path, std::string& out);
// This program's version ("%d.%d.%d.%d", or three parts without the revision).
std::string OwnVersion(bool withRevision);
// The operating system's version: the kernel's major, minor and patch numbers joined with ".".
std::string WindowsVersion();
// The browser engine's version: the one the window layer registered (the engine its pages are shown
// with), else the system's (Internet Explorer's "Version" in the machine's 32-bit registry view),
// else "-".
std::string BrowserEngineVersion();
void SetBrowserEngineVersion(const std::string& version);
// Another process runs exactly this executable.
bool IsProcessRunning(const std::string& fullPath);

// ---- registry settings -----------------------------------------------------------------------------
constexpr const char* kCompatLayersKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\\";
// Records the compatibility layer (at most 50 characters) for the executable, in both views.
void SetCompatibilityLayer(const std::string& layer, const std::string& exePath);
// A DWORD of the current user's hive; 0 when the key or value is missing.
uint32_t ReadUserDword(const std::string& key, const std::string& name);
bool WriteUserDword(const std::string& key, const std::string& name, uint32_t value);

// ---- desktop -------------------------------------------------------------------------------------
// A launcher "<fileName>.desktop" on the desktop user's desktop that starts folder/fileName in that
// folder (on Windows a shell link "<fileName>.lnk" on the user's desktop). False for a name or
// folder with control characters, or when it cannot be written.
bool CreateDesktopShortcut(const std::string& fileName, const std::string& folder);
// The launcher text CreateDesktopShortcut writes.
std::string DesktopEntryText(const std::string& fileName, const std::string& folder);
// Removes the launcher (".lnk" on Windows) named after this program (its file name without extension).
bool RemoveOwnDesktopShortcut();

}  // namespace install
