// The sample product installer for Windows: the same behaviour as the POSIX sample installers of
// testing/installers (installer_body.sh), as a real program. Its settings are compiled in (see
// testing/installers/win32/CMakeLists.txt): ORQ_SAMPLE_KIND (product | companion | netfx), ORQ_SAMPLE_KEY
// (names the state files), ORQ_SAMPLE_BRAND, ORQ_SAMPLE_NAME, ORQ_SAMPLE_EXE, ORQ_SAMPLE_VERSION,
// ORQ_SAMPLE_PRODUCT_ID, ORQ_SAMPLE_NETFX_KEY, ORQ_SAMPLE_NETFX_VERSION, ORQ_SAMPLE_EXIT_CODE.
//
// It honours the switches a product's setup gets:
//   /VERYSILENT /NOPAGE /LANG=<code> /LOG=<file> /installpath: <folder> /DIR=<folder> /ORQWIN=<hex>
//   /PID=<id> /TOKEN_PRODUCTINSTALL_ARG=<arg> /NOTRUN /HOSTINFOPATH=<file>
// reports its progress (message 0x046F) and two event texts (copy-data) to the window given in
// /ORQWIN=, copies itself into /DIR= as the product program (started under that name, it only
// records the start), and records the product in the registry (machine hive, 32-bit view) so that
// the installed-product probes find it.
//
// Environment (all optional):
//   ORQ_INSTALLER_STATE  a folder for what the tests look at:
//                          <KEY>.args      the arguments of the last run, one per line (UTF-8)
//                          <KEY>.runs      one line per run
//                          <KEY>.fail      a number N: the next N runs fail with the exit code (counted down)
//                          <KEY>.hostinfo  a copy of the host-info file given in /HOSTINFOPATH=
//                          <KEY>.started   written by the product program: "cwd=..." and "arg=..." lines
//   ORQ_INSTALLER_DELAY  milliseconds to wait between the progress steps
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Env(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n == 0 || n >= 1024 ? std::string() : Narrow(buf);
}

bool WriteText(const std::string& path, const std::string& text, bool append = false) {
  HANDLE h = CreateFileW(Wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(h);
  return ok;
}

bool ReadText(const std::string& path, std::string& out) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return true;
}

std::vector<std::string> Arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string OwnPath() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return n == 0 ? std::string() : Narrow(buf);
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The product program: records its start for the tests.
int RunAsProduct(const std::vector<std::string>& args) {
  const std::string state = Env(L"ORQ_INSTALLER_STATE");
  if (state.empty()) return 0;
  wchar_t cwd[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  std::string text = "cwd=" + (n ? Narrow(cwd) : std::string()) + "\n";
  for (size_t i = 1; i < args.size(); ++i) text += "arg=" + args[i] + "\n";
  WriteText(state + "\\" ORQ_SAMPLE_KEY ".started", text);
  return 0;
}

struct Switches {
  std::string lang, log, dir, installpath, window, pid, token, hostinfo;
  bool silent = false, notrun = false;
};

Switches Parse(const std::vector<std::string>& args) {
  Switches s;
  auto value = [](const std::string& arg, const char* name, std::string& out) {
    const size_t n = std::char_traits<char>::length(name);
    if (arg.compare(0, n, name) != 0) return false;
    out = arg.substr(n);
    return true;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "/VERYSILENT") s.silent = true;
    else if (a == "/NOTRUN") s.notrun = true;
    else if (a == "/installpath:") { if (i + 1 < args.size()) s.installpath = args[++i]; }
    else if (value(a, "/LANG=", s.lang) || value(a, "/LOG=", s.log) || value(a, "/DIR=", s.dir) ||
             value(a, "/ORQWIN=", s.window) || value(a, "/PID=", s.pid) ||
             value(a, "/TOKEN_PRODUCTINSTALL_ARG=", s.token) || value(a, "/HOSTINFOPATH=", s.hostinfo)) {
    }
  }
  return s;
}

// Reports to the installer window as "orqtool notify" does: the progress message 0x046F, and the
// event text as copy-data (UTF-8 bytes).
class Reporter {
 public:
  explicit Reporter(const std::string& hex) {
    char* end = nullptr;
    const unsigned long long v = hex.empty() ? 0 : std::strtoull(hex.c_str(), &end, 16);
    if (v != 0 && end && *end == '\0') window_ = reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
    const std::string delay = Env(L"ORQ_INSTALLER_DELAY");
    delayMs_ = delay.empty() ? 0 : std::atoi(delay.c_str());
  }
  void Progress(int percent) {
    if (window_ && IsWindow(window_)) PostMessageW(window_, 0x046F, static_cast<WPARAM>(percent), 0);
    if (delayMs_ > 0) Sleep(static_cast<DWORD>(delayMs_));
  }
  void Event(const std::string& text) {
    if (!window_ || !IsWindow(window_)) return;
    COPYDATASTRUCT cds{};
    cds.cbData = static_cast<DWORD>(text.size());
    cds.lpData = const_cast<char*>(text.data());
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK | SMTO_ABORTIFHUNG, 5000,
                        &result);
  }

 private:
  HWND window_ = nullptr;
  int delayMs_ = 0;
};

// A key of the machine hive, created when missing, in the given view (KEY_WOW64_32KEY or
// KEY_WOW64_64KEY); below ORQ_REGISTRY_ROOT when the tests set one, as the installer's own keys are.
class MachineKey {
 public:
  MachineKey(const std::string& path, REGSAM view) {
    const std::string root = Env(L"ORQ_REGISTRY_ROOT");
    const std::string full = root.empty() ? path : root + "\\" + path;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(full).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | view, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~MachineKey() {
    if (key_) RegCloseKey(key_);
  }
  explicit operator bool() const { return key_ != nullptr; }
  bool SetString(const char* name, const std::string& value) {
    const std::wstring w = Wide(value);
    return key_ && RegSetValueExW(key_, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                  static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool SetDword(const char* name, DWORD value) {
    return key_ && RegSetValueExW(key_, Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value) == ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
};

int RunAsInstaller(const std::vector<std::string>& args) {
  const Switches s = Parse(args);
  const std::string state = Env(L"ORQ_INSTALLER_STATE");
  const std::string key = ORQ_SAMPLE_KEY;
  if (!state.empty()) {
    CreateDirectoryW(Wide(state).c_str(), nullptr);
    std::string lines;
    for (size_t i = 1; i < args.size(); ++i) lines += args[i] + "\n";
    WriteText(state + "\\" + key + ".args", lines);
    WriteText(state + "\\" + key + ".runs", "run\n", true);
    std::string hostinfo;
    if (!s.hostinfo.empty() && ReadText(s.hostinfo, hostinfo)) WriteText(state + "\\" + key + ".hostinfo", hostinfo);
  }
  auto say = [&](const std::string& line) {
    if (!s.log.empty()) WriteText(s.log, line + "\r\n", true);
  };
  Reporter report(s.window);
  say(std::string(ORQ_SAMPLE_NAME " setup " ORQ_SAMPLE_VERSION ": lang=") + s.lang + " silent=" +
      (s.silent ? "1" : "0") + " pid=" + s.pid);

  std::string left;
  if (!state.empty() && ReadText(state + "\\" + key + ".fail", left)) {
    const int n = std::atoi(left.c_str());
    if (n > 0) {
      WriteText(state + "\\" + key + ".fail", std::to_string(n - 1));
      say("failing on purpose (" + std::to_string(n) + " left)");
      report.Event(ORQ_SAMPLE_NAME " setup failed on purpose");
      return ORQ_SAMPLE_EXIT_CODE;
    }
  }

  report.Progress(10);
  report.Event(ORQ_SAMPLE_NAME " setup " ORQ_SAMPLE_VERSION " started");

  const std::string kind = ORQ_SAMPLE_KIND;
  if (kind == "netfx") {
    const std::string ndp = std::string("Software\\Microsoft\\NET Framework Setup\\NDP\\") + ORQ_SAMPLE_NETFX_KEY;
    MachineKey k(ndp, KEY_WOW64_32KEY);
    if (!k.SetDword("Install", 1) || !k.SetString("Version", ORQ_SAMPLE_NETFX_VERSION)) return 5;
  } else {
    std::string target = !s.dir.empty() ? s.dir : s.installpath;
    if (target.empty()) {  // no folder given: the product chooses its own below Program Files (x86)
      wchar_t pf[MAX_PATH];
      DWORD n = GetEnvironmentVariableW(L"ProgramFiles(x86)", pf, MAX_PATH);
      if (n == 0 || n >= MAX_PATH) n = GetEnvironmentVariableW(L"ProgramFiles", pf, MAX_PATH);
      target = (n && n < MAX_PATH ? Narrow(pf) : std::string("C:\\Program Files")) +
               "\\" ORQ_SAMPLE_BRAND "\\" ORQ_SAMPLE_NAME;
    }
    if (target.back() != '\\' && target.back() != '/') target += '\\';
    for (size_t i = 3; i <= target.size(); ++i)  // the folder and its parents
      if (i == target.size() || target[i] == '\\' || target[i] == '/')
        CreateDirectoryW(Wide(target.substr(0, i)).c_str(), nullptr);
    report.Progress(50);
    const std::string exe = target + ORQ_SAMPLE_EXE;
    if (!CopyFileW(Wide(OwnPath()).c_str(), Wide(exe).c_str(), FALSE)) return 4;
    const std::string product = std::string("Software\\") + ORQ_SAMPLE_BRAND + "\\" + ORQ_SAMPLE_NAME;
    MachineKey k(product, KEY_WOW64_32KEY);
    char date[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
    if (!k.SetDword("PID", static_cast<DWORD>(std::atoi(ORQ_SAMPLE_PRODUCT_ID))) ||
        !k.SetString("InstallInfo", ORQ_SAMPLE_VERSION) || !k.SetString("InstallDate", date) ||
        !k.SetString("Version", ORQ_SAMPLE_VERSION) || !k.SetString("InstallName", exe) ||
        !k.SetString("InstallPath", target))
      return 5;
    if (kind == "companion") {
      MachineKey c("Software\\Velmoranth\\Velmoranth Pellavine", KEY_WOW64_64KEY);
      if (!c.SetString("InstallName", exe)) return 5;
    }
  }

  report.Progress(100);
  report.Event(ORQ_SAMPLE_NAME " setup " ORQ_SAMPLE_VERSION " finished");
  say("done");
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> args = Arguments();
  const std::string self = args.empty() ? OwnPath() : args[0];
  if (Lower(FileNameOf(self)) == Lower(ORQ_SAMPLE_EXE)) return RunAsProduct(args);
  return RunAsInstaller(args);
}
