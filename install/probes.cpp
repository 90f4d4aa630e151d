/*
 * Answers the installer's questions about the machine by wrapping platform calls and turning their
 * failures into neutral answers. Local helpers read numbers and dotted versions the way scanf's
 * "%d" does, so CompareVersion, WindowsVersion and the .NET checks treat missing or unreadable
 * parts as 0. The .NET check either scans the registry or writes an embedded checker into the
 * download folder, runs it hidden and deletes it; on Windows before 6.0 a DotNetShimGuard keeps
 * the runtime shim quiet while the checker runs. One mutex-guarded string lets the window layer
 * register the browser engine version that BrowserEngineVersion returns.
 */
#include "install/probes.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <mutex>

#include "config/installed.h"
#include "log/log.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "util/owned_path.h"
#include "util/text.h"

namespace install {
namespace {

using platform::reg::Hive;
using platform::reg::Key;
using platform::reg::View;

// Reads a decimal number the way "%d" does: blanks, an optional sign, digits (saturated). False when
// there is no digit.
bool ScanInt(const std::string& s, size_t& pos, int& out) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  bool negative = false;
  // A sign is consumed only when a digit follows; otherwise the function returns false with pos
  // already moved past the blanks and the sign.
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return false;
  long long v = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    // Once v reaches INT_MAX, further digits are consumed but no longer added, so v stays within
    // long long and overshoots INT_MAX by at most one step, which is clamped below.
    if (v < INT_MAX) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (v > INT_MAX) v = INT_MAX;
  // A saturated negative number becomes -INT_MAX, not INT_MIN; "  -12x" gives -12 and leaves pos
  // on 'x'.
  out = static_cast<int>(negative ? -v : v);
  return true;
}

// "%d.%d.%d.%d" as sscanf reads it: parts that cannot be read stay 0.
void ScanVersion(const std::string& text, int parts[4]) {
  size_t pos = 0;
  // Zeroing first keeps the prefix that was read: "1.2x" gives {1, 2, 0, 0}.
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  for (int i = 0; i < 4; ++i) {
    if (!ScanInt(text, pos, parts[i])) return;
    if (i < 3) {
      // A part that is not followed by a dot ends the scan, so "1.2 3.4" reads as {1, 2, 0, 0}.
      if (pos >= text.size() || text[pos] != '.') return;
      ++pos;
    }
  }
}

// Four numbers of 0..65535 separated by dots, printed again as "%d.%d.%d.%d".
bool NormaliseFourPartVersion(std::string_view text, std::string& out) {
  std::vector<std::string> parts = util::Split(util::Trim(text), ".");
  // Exactly four parts are needed, so "1.2.3" and "1.2.3.4.5" are both refused.
  if (parts.size() != 4) return false;
  uint64_t v[4];
  for (int i = 0; i < 4; ++i)
    if (!util::ParseUint64(parts[i], v[i]) || v[i] > 65535) return false;
  out = util::Format("%d.%d.%d.%d", static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                     static_cast<int>(v[3]));
  return true;
}

// Used to refuse launcher names and folders, where a newline would begin another line of the
// desktop entry.
bool HasControlCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Quotes one argument of a launcher's Exec line, then escapes it as a launcher's string value.
std::string DesktopExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // Inside the quotes, the four characters '"', '`', '$' and '\' get a backslash, and '%' is
    // doubled so that it is not read as a field code.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass doubles every backslash for the string-value level: a"b becomes "a\"b" after
  // quoting and then "a\\"b".
  return util::ReplaceAll(quoted, "\\", "\\\\");
}

std::string DesktopStringValue(const std::string& s) { return util::ReplaceAll(s, "\\", "\\\\"); }

std::mutex g_browserMu;
// Guarded by g_browserMu; written by SetBrowserEngineVersion and read by BrowserEngineVersion.
std::string g_browserVersion;  // registered by the window layer; empty: none

}  // namespace

bool Is64BitWindows() { return platform::sys::Is64BitMachine(); }

platform::files::ProgramFiles ProgramFilesFolders() { return platform::files::ProgramFilesFolders(); }

std::string TempFolder() { return platform::files::TempFolder(); }

std::string ShellUserLocalAppData() { return platform::files::DesktopUserAppDataFolder(); }

uint64_t FreeSpace(const std::string& folder) { return platform::files::FreeSpace(folder); }

std::vector<std::string> FixedDrives() { return platform::files::FixedDrives(); }

std::string AutoSelectFolder(uint64_t size) {
  return AutoSelectFolder(size, FixedDrives(), [](const std::string& f) { return FreeSpace(f); });
}

std::string AutoSelectFolder(uint64_t size, const std::vector<std::string>& drives,
                             const std::function<uint64_t(const std::string&)>& freeSpace) {
  // Walks from the last drive to the first, so later drives are preferred when more than one has
  // room.
  for (auto it = drives.rbegin(); it != drives.rend(); ++it) {
    const std::string& root = *it;
    // Without a freeSpace function every drive counts as having 0 bytes free, and the result is
    // "".
    uint64_t free = freeSpace ? freeSpace(root) : 0;
    // Strictly more than size is needed; a drive with exactly size bytes free is skipped.
    if (free <= size) {
      LOG_WARN("root=[%s], disk_free_size=[%lld]", root.c_str(), static_cast<long long>(free));
      continue;
    }
    // The candidate is built before the ownership check so it can be logged whether it is taken or
    // refused.
    std::string candidate = platform::files::WithTrailingSlash(root) + kAutoFolderTail;
    // Packages saved here are run with this process's rights: every folder of the tail must be this
    // user's own, reached without a link and writable by nobody else. A disk where another user
    // prepared the folder is passed over (that user's folder is left as it is).
    std::string why;
    if (util::EnsureOwnFolder(platform::files::WithTrailingSlash(root), kAutoFolderTail, &why)) {
      LOG_INFO("auto select folder=[%s].", candidate.c_str());
      return candidate;
    }
    LOG_WARN("auto select folder=[%s] refused: %s.", candidate.c_str(), why.c_str());
  }
  return {};
}

bool CheckInstallSpace(const std::string& folder, bool withInstall, uint64_t packageSize) {
  const uint64_t free = FreeSpace(folder);
  // With the install, a 100 MB package needs 400 MB free; without it, 100 MB is enough.
  const uint64_t need = withInstall ? 4 * packageSize : packageSize;
  if (free >= need) return true;
  if (withInstall)
    LOG_WARN("check install space size failed! dir=[%s], free=[%lld], estimate=[%lld]", folder.c_str(),
             static_cast<long long>(free), static_cast<long long>(need));
  else
    LOG_WARN("check install space size failed! dir=[%s], free=[%lld], pkg_size=[%lld]", folder.c_str(),
             static_cast<long long>(free), static_cast<long long>(need));
  return false;
}

bool CanWriteFolder(const std::string& folder) { return platform::files::CanWriteFolder(folder); }

bool IsProtectedFolder(const std::string& path) {
#ifdef _WIN32
  std::string windir;
  if (!platform::sys::EnvironmentValue("windir", windir)) return false;
  // The appended separator lets a path equal to windir match windir + "\\". Because find is used,
  // a match anywhere in the path counts, not only at its start.
  const std::string p = path + "\\";
  // The first three characters of windir, such as "C:\", give the drive for the Program Files
  // comparisons.
  const std::string drive = windir.substr(0, 3);
  return p.find(windir + "\\") != std::string::npos || p.find(drive + "Program Files\\") != std::string::npos ||
         p.find(drive + "Program Files (x86)\\") != std::string::npos;
#else
  if (path.empty()) return false;
  // The trailing slash makes "/usr" match "/usr/" while "/usrx" does not.
  const std::string p = platform::files::WithTrailingSlash(path);
  static const char* const kSystem[] = {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/",
                                        "/libx32/", "/etc/", "/boot/"};
  for (const char* s : kSystem)
    if (util::StartsWith(p, s)) return true;
  platform::files::ProgramFiles pf = ProgramFilesFolders();
  // Both program-files folders are checked, and empty ones are skipped so that they cannot match
  // every path.
  for (const std::string& folder : {pf.folder32, pf.native})
    if (!folder.empty() && util::StartsWith(p, platform::files::WithTrailingSlash(folder))) return true;
  return false;
#endif
}

bool DotNetSatisfiedByRegistry(const std::string& required) {
  // "3.5" gives major 3 and minor 5; "4" gives major 4 and minor 0; an unreadable major is 0 and
  // is refused below.
  size_t dot = required.find('.');
  int major = 0, minor = 0;
  size_t pos = 0;
  std::string majorText = required.substr(0, dot);
  if (!ScanInt(majorText, pos, major)) major = 0;
  if (dot != std::string::npos) {
    std::string minorText = required.substr(dot + 1);
    pos = 0;
    if (!ScanInt(minorText, pos, minor)) minor = 0;
  }
  if (major < 2 || major > 4) return false;

  auto ndp = Key::Open(Hive::LocalMachine, kNdpKey, View::Wow32);
  if (!ndp) return false;
  for (const std::string& name : ndp->SubkeyNames()) {
    // Subkey names such as "v2.0.50727" or "v4" are reduced to the text between the first
    // character and the first dot, here "2" or "4".
    if (name.size() < 2) continue;
    std::string installedMajor = name.substr(1, name.find('.') == std::string::npos ? std::string::npos
                                                                                     : name.find('.') - 1);
    if (installedMajor != "2" && installedMajor != "3" && installedMajor != "4") continue;
    // A 4.x runtime keeps its Install and Version values under the "Full" subkey.
    std::string path = std::string(kNdpKey) + "\\" + name + (installedMajor == "4" ? "\\Full" : "");
    auto sub = Key::Open(Hive::LocalMachine, path, View::Wow32);
    if (!sub) continue;
    uint32_t install = 0;
    if (!sub->GetDword("Install", install) || install != 1) continue;
    std::string version;
    sub->GetString("Version", version);
    // The installed minor is the second field of Version: "3.5.30729" gives 5, and no dot gives 0.
    size_t first = version.find('.');
    std::string minorText;
    if (first != std::string::npos) {
      size_t second = version.find('.', first + 1);
      minorText = version.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    int instMinor = 0;
    pos = 0;
    if (!ScanInt(minorText, pos, instMinor)) instMinor = 0;
    const int instMajor = installedMajor[0] - '0';
    bool ok;
    // Required 3.5 is met by an installed 3.x with minor 5 or above, and also by an installed 4.x?
    // No: a 4.x runtime only meets a 4.N requirement. Required 2.0 is met by an installed 3.0
    // because 2 < 3.
    if (instMajor == 4)
      ok = major == 4 && minor <= instMinor;
    else
      ok = major < instMajor || (major == instMajor && minor <= instMinor);
    if (ok) return true;
  }
  return false;
}

bool RunDotNetChecker(const std::string& folder) {
  std::string_view exe, cfg;
  const bool haveExe = platform::res::Find(platform::res::kCheckerExe, exe);
  const bool haveCfg = platform::res::Find(platform::res::kCheckerConfig, cfg);
  const std::string dir = platform::files::WithTrailingSlash(folder);
  const std::string exePath = dir + "NFWCHK.exe";
  const std::string cfgPath = exePath + ".config";

  // Written afresh, never through an existing file or link of that name.
  auto write = [](const std::string& path, std::string_view data) {
    (void)platform::DeleteFile(path);  // a failure shows in the exclusive creation below
    platform::File f;
    return f.Open(path, platform::File::Mode::kCreateExclusive) && f.WriteAt(data.data(), data.size(), 0);
  };
  bool ok = false;
  if (!haveExe || !haveCfg) {
    LOG_WARN("the .NET checker is not part of this program.");
  } else if (exePath.size() > 259) {
    LOG_WARN("the .NET checker path is too long: [%s].", exePath.c_str());
  } else if (write(exePath, exe) && write(cfgPath, cfg) && platform::shell::SetFileMode(exePath, 0700)) {
    // The checker runs hidden with a limit of 20000 ms; ok is true only when it succeeded.
    platform::proc::RunResult r = platform::proc::RunHidden({exePath}, 20000);
    ok = r.Succeeded();
  }
  (void)platform::DeleteFile(exePath);  // left-overs are replaced by the next check
  (void)platform::DeleteFile(cfgPath);
  return ok;
}

DotNetShimGuard::DotNetShimGuard(const std::string& required) {
  if (required.empty()) return;
  const std::string root = kNetFrameworkKey;
  // Either 2.0 policy key is enough; with neither, nothing is changed and applied_ stays false.
  if (!Key::Open(Hive::LocalMachine, root + "\\policy\\v2.0", View::Wow32) &&
      !Key::Open(Hive::LocalMachine, root + "\\policy\\v2.0.50727", View::Wow32))
    return;
  auto key = Key::Open(Hive::LocalMachine, root, View::Wow32);
  std::string installRoot;
  if (!key || !key->GetString("InstallRoot", installRoot) || installRoot.empty()) return;
  uint32_t value = 0;
  // A value that is already non-zero is left alone, and applied_ stays false so the destructor
  // does not delete a value this guard did not set.
  if (key->GetDword("NoGuiFromShim", value) && value != 0) return;
  // Quiet error mode is turned on only when the DWORD was actually written.
  applied_ = key->SetDword("NoGuiFromShim", 1);
  platform::proc::SetQuietErrorMode(true);
}

DotNetShimGuard::~DotNetShimGuard() {
  if (!applied_) return;
  platform::proc::SetQuietErrorMode(false);
  // Undoes the constructor: error mode is restored, then the value is deleted, leaving the key as
  // it was before.
  if (auto key = Key::Open(Hive::LocalMachine, kNetFrameworkKey, View::Wow32)) key->DeleteValue("NoGuiFromShim");
}

bool IsDotNetSatisfied(const std::string& required, const std::string& downloadFolder) {
  if (required.empty()) return true;
  // Only the exact text "2.0" goes to the checker; "2.0.0" and "2" use the registry scan.
  if (required == "2.0") {
#ifdef _WIN32
    int major = 0;
    size_t pos = 0;
    // The guard lives only for the checker call in this block, so the shim setting is removed as
    // soon as the check returns.
    if (ScanInt(WindowsVersion(), pos, major) && major < 6) {  // the shim of older Windows
      DotNetShimGuard guard(required);
      return RunDotNetChecker(downloadFolder);
    }
#endif
    return RunDotNetChecker(downloadFolder);
  }
  return DotNetSatisfiedByRegistry(required);
}

bool InstalledProductValue(const std::string& brand, const std::string& productId,
                           const std::string& valueName, std::string& out) {
  return config::ReadInstalledProductValue(brand, productId, valueName, out);
}

int CompareVersion(const std::string& a, const std::string& b) {
  int va[4], vb[4];
  ScanVersion(a, va);
  ScanVersion(b, vb);
  for (int i = 0; i < 4; ++i) {
    if (va[i] > vb[i]) return 1;
    if (va[i] < vb[i]) return -1;
  }
  return 0;
}

bool GetFileVersion(const std::string& path, std::string& out) {
  if (!platform::files::IsRegularFile(path)) return false;
  std::vector<platform::res::Resource> resources;
  // When resources can be read but none is a version resource, the answer is false and the script
  // fallback is not tried.
  if (platform::res::ReadResources(path, resources)) {
    for (const auto& r : resources)
      if (r.type == platform::res::kVersion.type && r.id == platform::res::kVersion.id)
        return NormaliseFourPartVersion(r.data, out);
    return false;
  }
#ifdef _WIN32
  return false;  // a program without a version resource has no version
#else
  platform::File f;
  if (!f.Open(path, platform::File::Mode::kRead)) return false;
  std::string head(4096, '\0');
  int64_t n = f.ReadAt(head.data(), head.size(), 0).value_or(-1);
  if (n <= 0) return false;
  head.resize(static_cast<size_t>(n));
  // Only scripts beginning with "#!" are searched for the marker line.
  if (!util::StartsWith(head, "#!")) return false;
  for (const std::string& line : util::Split(head, "\n")) {
    std::string_view l = util::Trim(line);
    constexpr std::string_view kMarker = "# FileVersion:";
    // The first marker line decides: a malformed version there gives false without looking at
    // later lines.
    if (util::StartsWith(l, kMarker)) return NormaliseFourPartVersion(l.substr(kMarker.size()), out);
  }
  return false;
#endif
}

std::string OwnVersion(bool withRevision) { return platform::res::ProgramVersion(withRevision); }

std::string WindowsVersion() {
  const std::string release = platform::sys::OsVersion();
  int parts[3] = {0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    // Each part must begin with a digit, so ScanInt's blank and sign skipping never applies;
    // "5.15.0-91-generic" gives "5.15.0" and "10.0" gives "10.0.0".
    if (pos < release.size() && !std::isdigit(static_cast<unsigned char>(release[pos]))) break;
    if (!ScanInt(release, pos, parts[i])) break;
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  return util::Format("%d.%d.%d", parts[0], parts[1], parts[2]);
}

std::string BrowserEngineVersion() {
  {
    // The lock covers only the registered value; the registry read below happens without it.
    std::lock_guard<std::mutex> lock(g_browserMu);
    if (!g_browserVersion.empty()) return g_browserVersion;
  }
  // The system's browser engine: Internet Explorer's version, in the 32-bit view.
  std::string version;
  auto key = platform::reg::Key::Open(platform::reg::Hive::LocalMachine, "Software\\Microsoft\\Internet Explorer",
                                      platform::reg::View::Wow32);
  if (key && key->GetString("Version", version) && !version.empty())
    return std::string(util::Utf16Prefix(version, 49));
  return "-";
}

void SetBrowserEngineVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(g_browserMu);
  g_browserVersion = std::string(util::Utf16Prefix(version, 49));
}

bool IsProcessRunning(const std::string& fullPath) { return platform::proc::IsExecutableRunning(fullPath); }

void SetCompatibilityLayer(const std::string& layer, const std::string& exePath) {
  const std::string data(util::Utf16Prefix(layer, 50));
  // Key::Create makes the key in each view if it is missing; a failure in one view does not stop
  // the other.
  for (View view : {View::Wow64, View::Wow32}) {
    auto key = Key::Create(Hive::LocalMachine, kCompatLayersKey, view);
    if (key) key->SetString(exePath, data);
  }
}

uint32_t ReadUserDword(const std::string& key, const std::string& name) {
  auto k = Key::Open(Hive::CurrentUser, key);
  uint32_t value = 0;
  // A missing key or value also returns 0, so a stored 0 cannot be told apart from no value.
  if (!k || !k->GetDword(name, value)) return 0;
  return value;
}

bool WriteUserDword(const std::string& key, const std::string& name, uint32_t value) {
  // Key::Open, not Create, so a missing key gives false and no key is created.
  auto k = Key::Open(Hive::CurrentUser, key);
  return k && k->SetDword(name, value);
}

std::string DesktopEntryText(const std::string& fileName, const std::string& folder) {
  const std::string dir = platform::files::WithTrailingSlash(folder);
  // Only Exec receives the quoted, escaped path; Name and Path are escaped for backslashes alone.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + DesktopStringValue(fileName) + "\n"
         "Exec=" + DesktopExecArgument(dir + fileName) + "\n"
         "Path=" + DesktopStringValue(dir) + "\n"
         "Terminal=false\n";
}

bool CreateDesktopShortcut(const std::string& fileName, const std::string& folder) {
  // A '/' in the name is refused so the launcher cannot be written outside the desktop folder.
  if (fileName.empty() || fileName.find('/') != std::string::npos || HasControlCharacter(fileName) ||
      HasControlCharacter(folder))
    return false;
  const std::string desktop = platform::shell::DesktopFolder();
  if (desktop.empty() || !platform::files::IsFolder(desktop)) return false;
#ifdef _WIN32
  // On Windows a backslash is refused as well, for the same reason.
  if (fileName.find('\\') != std::string::npos) return false;
  const std::string dir = platform::files::WithTrailingSlash(folder);
  return platform::shell::CreateShellLink(desktop + fileName + ".lnk", dir + fileName, folder);
#else
  return platform::shell::WriteUserFile(desktop + fileName + ".desktop", DesktopEntryText(fileName, folder), 0755);
#endif
}

bool RemoveOwnDesktopShortcut() {
  std::string name = platform::files::FileNameOf(platform::proc::OwnExecutablePath());
  size_t dot = name.rfind('.');
  // A dot at position 0 is not treated as an extension, so a name like ".tool" is kept whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  const std::string desktop = platform::shell::DesktopFolder();
  if (name.empty() || desktop.empty()) return false;
#ifdef _WIN32
  return platform::files::RemoveFile(desktop + name + ".lnk");
#else
  return platform::files::RemoveFile(desktop + name + ".desktop");
#endif
}

}  // namespace install
