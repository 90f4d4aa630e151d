// The shell on Windows: programs on PATH (with the extensions of PATHEXT), the user's desktop
// folder, files written there (the user's own files: an elevated program keeps its user).
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <shellapi.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "util/text.h"

namespace platform::shell {
namespace {

// Reads an environment variable as UTF-8. The first call asks for the size, which counts the
// terminating null; the second returns the length without it, so the string carries no trailing
// null. A variable that is unset or empty gives an empty string.
std::string EnvUtf8(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(name, buf.data(), n);
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), n));
}

}  // namespace

// Returns the first existing regular file, searching directories in list order and, within each
// directory, the bare name before any extension. An empty name or no match gives an empty string.
std::string FindOnPath(const std::string& name, const std::string& pathList) {
  if (name.empty()) return {};
  const std::string list = pathList.empty() ? EnvUtf8(L"PATH") : pathList;
  std::string exts = EnvUtf8(L"PATHEXT");
  if (exts.empty()) exts = ".COM;.EXE;.BAT;.CMD";
  // A name containing a dot is tried only as given. For example, "git" tries git, then git.COM,
  // git.EXE and so on in PATHEXT order in each directory, while "git.exe" tries only git.exe.
  std::vector<std::string> suffixes = {""};
  if (name.find('.') == std::string::npos)
    for (const std::string& e : util::SplitNonEmpty(exts, ";")) suffixes.push_back(e);
  for (const std::string& dir : util::SplitNonEmpty(list, ";")) {
    for (const std::string& suffix : suffixes) {
      // PATH entries may be quoted, so surrounding quotes are trimmed before the name is joined
      // on.
      std::string candidate = files::WithTrailingSlash(std::string(util::TrimAny(dir, "\""))) + name + suffix;
      if (files::IsRegularFile(candidate)) return candidate;
    }
  }
  return {};
}

std::string DesktopFolder() {
  PWSTR path = nullptr;
  std::string out;
  // The shell allocates the path with the COM allocator, so it is freed with CoTaskMemFree whether
  // or not the call succeeded. Failure yields an empty string.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path)
    out = files::WithTrailingSlash(util::Utf16ToUtf8(reinterpret_cast<const char16_t*>(path)));
  CoTaskMemFree(path);
  return out;
}

bool WriteUserFile(const std::string& path, const std::string& data, unsigned mode) {
  return files::WriteWholeFile(path, data, mode);
}

// Windows files carry no permission bits; a regular file is accepted as it is.
bool SetFileMode(const std::string& path, unsigned) { return files::IsRegularFile(path); }

bool CreateShellLink(const std::string& linkPath, const std::string& target, const std::string& workDir) {
  auto wide = [](const std::string& s) {
    std::u16string w = util::Utf8ToUtf16(s);
    return std::wstring(w.begin(), w.end());
  };
  // When COM is already started on this thread the call still succeeds and must be balanced. If
  // the thread runs another apartment model it fails, and CoUninitialize is skipped.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool saved = false;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    // The results of SetPath and SetWorkingDirectory are not checked; only the save decides the
    // return value.
    link->SetPath(wide(target).c_str());
    link->SetWorkingDirectory(wide(workDir).c_str());
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      saved = SUCCEEDED(file->Save(wide(linkPath).c_str(), TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return saved;
}

std::string PreferredBrowser(const std::string&) {
  using reg::Hive;
  using reg::Key;
  using reg::View;
  // The listed programs are tried in order, each in the default and the 32-bit registry view. The
  // first whose App Paths default value names an existing file wins. The argument is ignored.
  for (const char* name : {"chrome.exe", "firefox.exe", "Safari.exe"}) {
    for (View view : {View::Default, View::Wow32}) {
      auto key = Key::Open(Hive::LocalMachine,
                           std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + name, view);
      std::string path;
      if (key && key->GetString("", path) && !path.empty() && files::IsRegularFile(path)) return path;
    }
  }
  // Opera registers only its open command: the program is the text inside its leading quotes.
  auto key = Key::Open(Hive::ClassesRoot, "Applications\\opera.exe\\shell\\open\\command");
  std::string command;
  if (key && key->GetString("", command) && command.size() > 1) {
    // For a command such as "C:\Dir\prog.exe" "%1", the text after the first character up to the
    // next quote is taken, giving C:\Dir\prog.exe.
    const size_t end = command.find('"', 1);
    const std::string path = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (!path.empty() && files::IsRegularFile(path)) return path;
  }
  return {};
}

bool OpenWithDesktop(const std::string& address, int& error) {
  const std::u16string wide = util::Utf8ToUtf16(address);
  const INT_PTR r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(wide.c_str()),
                                                            nullptr, nullptr, SW_SHOWNOACTIVATE));
  // ShellExecute signals success with a value above 32; smaller values are error codes handed back
  // in error.
  if (r > 32) return true;
  error = static_cast<int>(r);
  return false;
}

}  // namespace platform::shell
