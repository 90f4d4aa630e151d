// Processes on Windows: CreateProcess with a command line built by the Windows quoting rules,
// ShellExecuteEx "runas" for elevation, job objects so that a program killed at its time-out takes
// what it started along, the Tool Help list for running executables.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

#include "platform/process.h"
#include "platform/system.h"
#include "util/text.h"

namespace platform::proc {
namespace {

// Each UTF-16 unit is copied straight into a wchar_t, which is 16 bits on Windows, so the wide
// text equals the UTF-16 text.
std::wstring Wide(std::string_view utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// The length is given, not found from a NUL, so callers can pass counted buffers such as the ones
// GetModuleFileNameW and QueryFullProcessImageNameW fill.
std::string Narrow(const wchar_t* w, size_t n) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

// The program is quoted as a whole (no backslash rules for it); the arguments by QuoteArgument.
std::string ArgumentsText(const std::vector<std::string>& argv, size_t from) {
  std::string out;
  for (size_t i = from; i < argv.size(); ++i) {
    if (i > from) out += ' ';
    out += QuoteArgument(argv[i]);
  }
  return out;
}

// The program is wrapped in quotes without escaping, which only works because Create refuses a
// program that contains '"'. For {"C:\a b\x.exe", "p"} this gives "C:\a b\x.exe" followed by a
// space and QuoteArgument("p").
std::string CommandLine(const std::vector<std::string>& argv) {
  std::string out = "\"" + argv[0] + "\"";
  if (argv.size() > 1) out += " " + ArgumentsText(argv, 1);
  return out;
}

// This waits without a limit. exited and exitCode change only if the exit code can be read;
// otherwise they keep the values they had.
void Finish(HANDLE process, RunResult& r) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process, &code)) {
    r.exited = true;
    r.exitCode = static_cast<int>(code);
  }
}

struct Started {
  PROCESS_INFORMATION pi{};
  bool ok = false;
  DWORD error = 0;
};

// The command line is passed through cmd.data() because CreateProcessW needs a writable buffer.
// The environment is inherited, and an empty workDir keeps this process's current directory.
Started Create(const std::vector<std::string>& argv, const std::string& workDir, DWORD flags, bool hidden) {
  Started s;
  if (argv.empty() || argv[0].empty() || argv[0].find('"') != std::string::npos) {
    s.error = ERROR_INVALID_PARAMETER;
    return s;
  }
  std::wstring cmd = Wide(CommandLine(argv));
  std::wstring dir = Wide(workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  s.ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        workDir.empty() ? nullptr : dir.c_str(), &si, &s.pi) != FALSE;
  if (!s.ok) s.error = GetLastError();
  return s;
}

// pid stays 0 when the program did not start, and error then holds the system code.
RunResult FromStarted(const Started& s) {
  RunResult r;
  r.started = s.ok;
  r.error = static_cast<int>(s.error);
  r.pid = s.ok ? static_cast<int>(s.pi.dwProcessId) : 0;
  return r;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  Started s = Create(argv, options.workDir, 0, options.hidden);
  RunResult r = FromStarted(s);
  if (!s.ok) return r;
  Finish(s.pi.hProcess, r);
  CloseHandle(s.pi.hThread);
  CloseHandle(s.pi.hProcess);
  return r;
}

RunResult RunHidden(const std::vector<std::string>& argv, uint32_t timeoutMs) {
  // In a job of its own (started suspended until it is in the job), so that the time-out ends the
  // program together with everything it started.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  // The breakaway flag fails with access denied inside a job that forbids it, so the retry drops
  // it. Without a job object, the time-out ends only the program itself.
  Started s = Create(argv, {}, CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB, true);
  if (!s.ok && s.error == ERROR_ACCESS_DENIED) s = Create(argv, {}, CREATE_SUSPENDED, true);
  RunResult r = FromStarted(s);
  if (!s.ok) {
    if (job) CloseHandle(job);
    return r;
  }
  if (job) AssignProcessToJobObject(job, s.pi.hProcess);
  ResumeThread(s.pi.hThread);
  // After WAIT_OBJECT_0 the process has ended, so Finish returns at once with the exit code.
  if (WaitForSingleObject(s.pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    Finish(s.pi.hProcess, r);
  } else {
    // The job ends everything it holds, and TerminateProcess covers the case without a job. The
    // wait makes sure the program is gone before its handles are closed and exitCode is reported
    // as -1.
    if (job) TerminateJobObject(job, 1);
    TerminateProcess(s.pi.hProcess, 1);
    WaitForSingleObject(s.pi.hProcess, INFINITE);
    r.timedOut = true;
    r.exited = false;
    r.exitCode = -1;
  }
  CloseHandle(s.pi.hThread);
  CloseHandle(s.pi.hProcess);
  if (job) CloseHandle(job);
  return r;
}

// If this process is already an administrator, the program simply runs with Run. Otherwise
// NOCLOSEPROCESS returns a process handle to wait on, and FLAG_NO_UI keeps the shell from showing
// its own error dialogs.
RunResult RunElevated(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty() || sys::IsAdministrator()) return Run(argv, options);
  // The "runas" verb: the system asks the user to confirm, then starts the program elevated.
  std::wstring file = Wide(argv[0]);
  std::wstring params = Wide(ArgumentsText(argv, 1));
  std::wstring dir = Wide(options.workDir);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.lpDirectory = options.workDir.empty() ? nullptr : dir.c_str();
  info.nShow = options.hidden ? SW_HIDE : SW_SHOWNORMAL;
  RunResult r;
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    r.error = static_cast<int>(GetLastError());
    return r;
  }
  r.started = true;
  r.pid = static_cast<int>(GetProcessId(info.hProcess));
  Finish(info.hProcess, r);
  CloseHandle(info.hProcess);
  return r;
}

// This returns the new pid, or 0 with *error set. The handles are closed at once, so only the pid
// is left to identify the program.
int StartDetached(const std::vector<std::string>& argv, const DetachedOptions& options, int* error) {
  std::vector<std::string> command = argv;
  if (options.asDesktopUser && sys::IsAdministrator() && argv.size() == 1) {
    // Started by the desktop's shell, the program runs with the user's own (not elevated) rights and
    // is no child of this process.
    wchar_t windows[MAX_PATH];
    // The call returns 0 on failure, or a length of MAX_PATH or more when the buffer is too small,
    // so both cases fall back to C:\Windows.
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    std::string explorer = (n && n < MAX_PATH ? Narrow(windows, n) : std::string("C:\\Windows")) + "\\explorer.exe";
    command = {explorer, argv[0]};
  }
  // DETACHED_PROCESS gives the program no console, and the new process group keeps console control
  // events of this process from reaching it.
  Started s = Create(command, options.workDir,
                     DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB, false);
  if (!s.ok && s.error == ERROR_ACCESS_DENIED)  // a job that does not allow breaking away
    s = Create(command, options.workDir, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, false);
  if (!s.ok) {
    if (error) *error = static_cast<int>(s.error);
    return 0;
  }
  CloseHandle(s.pi.hThread);
  CloseHandle(s.pi.hProcess);
  return static_cast<int>(s.pi.dwProcessId);
}

// Splitting the UTF-16 command line keeps non-ASCII arguments intact. The narrow argv is only used
// when parsing fails.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return out;
}

// When the path is cut off, n equals the buffer size and the buffer doubles: 260, 520, and so on
// up to 33280. The next step, 66560, is over the limit and returns empty.
std::string OwnExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return Narrow(buf.data(), n);
    buf.resize(buf.size() * 2);
    if (buf.size() > 65536) return {};
  }
}

// The comparison is on the lowercased full path with '/' turned into '\', and only ASCII letters
// are folded. Processes that cannot be opened are skipped, so they never count as a match.
bool IsExecutableRunning(const std::string& path) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  const std::string wanted = util::AsciiLower(util::ReplaceAll(path, "/", "\\"));
  const DWORD self = GetCurrentProcessId();
  bool found = false;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == self || e.th32ProcessID == 0) continue;
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    if (!p) continue;
    wchar_t image[32768];
    DWORD size = static_cast<DWORD>(std::size(image));
    if (QueryFullProcessImageNameW(p, 0, image, &size))
      found = util::AsciiLower(Narrow(image, size)) == wanted;
    CloseHandle(p);
  }
  CloseHandle(snap);
  return found;
}

// Access denied means the process exists, so it counts as alive; any other failure to open counts
// as not alive. A zero wait that times out means the process has not ended.
bool IsProcessAlive(int pid) {
  if (pid <= 0) return false;
  HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours to open
  bool alive = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  CloseHandle(p);
  return alive;
}

// The mode from before an 'on' call is kept in a static and restored by the next 'off' call, so
// the two calls are meant to come in pairs.
void SetQuietErrorMode(bool on) {
  static UINT previous = 0;
  if (on)
    previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  else
    SetErrorMode(previous);
}

}  // namespace platform::proc
