/*
 * Starts installers, helper programs, detached programs and web pages through platform::proc and
 * platform::shell, with parameter strings split by SplitParameters rather than handed to a shell.
 * ShellStart and OpenUrl report in shell-style codes, where a value above 32 means started and
 * ShellCodeForError turns a platform error into 2, 5 or 31. The companion functions find its
 * executable in the registry store and, like OpenUrl for the thank-you page, record the start time
 * and code in the track store.
 */
#include "install/launch.h"

#include <cerrno>
#include <ctime>

#include "log/log.h"
#include "net/url.h"
#include "platform/fileio.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "report/track_store.h"
#include "util/text.h"

namespace install {
namespace {

// Any error not matched below becomes kShellFailed, so every failure stays at or under 32.
int ShellCodeForError(int error) {
#ifdef _WIN32
  // The system's error codes: file not found (2), path not found (3), access denied (5).
  if (error == 2 || error == 3) return kShellNotFound;
  if (error == 5) return kShellAccessDenied;
#else
  if (error == ENOENT || error == ENOTDIR) return kShellNotFound;
  if (error == EACCES || error == EPERM) return kShellAccessDenied;
#endif
  return kShellFailed;
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

std::vector<std::string> SplitParameters(const std::string& params) {
  // The splitting rule treats the first word as the program; a stand-in takes that place.
  std::vector<std::string> args = platform::proc::SplitCommandLine("p " + params);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string QuoteParameter(const std::string& value) { return platform::proc::QuoteArgument(value, true); }

int RunInstaller(const std::string& path, const std::string& params, bool noHold) {
  LOG_INFO("RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].", path.c_str(), params.c_str(), 0, 1);
  // Held open for reading until the installer ends: while it runs, nothing can write to it.
  platform::File hold;
  if (!noHold) {
    util::Status opened = hold.Open(path, platform::File::Mode::kRead);
    // A file that does not open, or is not a regular file, ends the call with -1 before anything
    // is started.
    if (!opened || !platform::files::IsRegularFile(path)) {
      LOG_ERROR("RunExe failed! err=[%d]", opened.code());
      return -1;
    }
    // The owner-only executable mode is set while the file is held; `hold` stays open until the
    // function returns, that is, for the whole wait in RunElevated.
    if (!platform::shell::SetFileMode(path, 0700)) {
      LOG_ERROR("RunExe failed! err=[%d]", 0);
      return -1;
    }
  }
  std::vector<std::string> argv{path};
  for (std::string& a : SplitParameters(params)) argv.push_back(std::move(a));
  platform::proc::RunResult r = platform::proc::RunElevated(argv);
  int ret;
  // Three outcomes: never started gives -1, a normal exit gives its code, a signal gives 128 plus
  // its number (signal 9 gives 137).
  if (!r.started) {
    LOG_ERROR("RunExe failed! err=[%d]", r.error);
    ret = -1;
  } else if (r.exited) {
    ret = r.exitCode;
  } else {
    ret = 128 + r.signal;
  }
  LOG_INFO("RunExe ret=[%d].", ret);
  return ret;
}

bool RunHiddenProcess(const std::string& commandLine) {
  // The length is counted in UTF-16 units; a longer line is refused and logged, never cut short.
  if (util::Utf16Length(commandLine) > 259) {
    LOG_WARN("command line too long, not run: [%s].", commandLine.c_str());
    return false;
  }
  std::vector<std::string> argv = platform::proc::SplitCommandLine(commandLine);
  if (argv.empty()) return false;
  // Waits at most 20000 ms; the result is whatever Succeeded reports.
  return platform::proc::RunHidden(argv, 20000).Succeeded();
}

int ShellStart(const std::string& program, const std::string& params, const std::string& workDir) {
  std::vector<std::string> argv{program};
  for (std::string& a : SplitParameters(params)) argv.push_back(std::move(a));
  platform::proc::DetachedOptions options;
  options.workDir = workDir;
  options.asDesktopUser = true;
  int error = 0;
  // Any positive process id maps to kShellStarted (42); otherwise the platform error is
  // translated.
  int pid = platform::proc::StartDetached(argv, options, &error);
  return pid > 0 ? kShellStarted : ShellCodeForError(error);
}

std::string CompanionPath() {
  using platform::reg::View;
  // The 64-bit view is tried first; an empty value or a path that is not an existing regular file
  // falls through to the 32-bit view, then to "".
  for (View view : {View::Wow64, View::Wow32}) {
    auto key = platform::reg::Key::Open(platform::reg::Hive::LocalMachine, kCompanionKey, view);
    std::string value;
    if (key && key->GetString("InstallName", value) && !value.empty() && platform::files::IsRegularFile(value))
      return value;
  }
  return {};
}

bool CompanionInstalled() { return !CompanionPath().empty(); }

void StartCompanion() {
  const std::string path = CompanionPath();
  const std::string arg = "-startmodel:floatmode";
  // With no path the start is not tried and kShellNotFound is recorded; the time and code reach
  // the track store either way.
  int ret = path.empty() ? kShellNotFound : ShellStart(path, arg, "");
  LOG_INFO("startup kpl ret=[%d]:\n product=[%s] \n arg=[%s]", ret, path.c_str(), arg.c_str());
  report::SetTrackNumber64("prodstarttime", static_cast<uint64_t>(NowSeconds()));
  report::SetTrackNumber("prodstartcode", static_cast<uint32_t>(ret));
}

std::string FindPreferredBrowser(const std::string& pathList) { return platform::shell::PreferredBrowser(pathList); }

bool OpenUrl(const std::string& url, bool thankYou) {
  if (!IsWebUrl(url)) {
    LOG_WARN("open url=[%s] refused: not an http or https address.", url.c_str());
    return false;
  }
  const std::string browser = FindPreferredBrowser();
  int ret;
  if (!browser.empty()) {
    ret = ShellStart(browser, QuoteParameter(url), "");
    LOG_INFO("priority browser open url=[%s], ret=[%d].", url.c_str(), ret);
  } else {
    int error = 0;
    // Used only when no preferred browser was found on PATH; the desktop handler's error is
    // translated like ShellStart's.
    ret = platform::shell::OpenWithDesktop(url, error) ? kShellStarted : ShellCodeForError(error);
    LOG_INFO("browser open url=[%s], ret=[%d].", url.c_str(), ret);
  }
  // Only thank-you openings are recorded in the track store, with the shell code whether or not
  // the start succeeded.
  if (thankYou) {
    report::SetTrackNumber64("installpageopentime", static_cast<uint64_t>(NowSeconds()));
    report::SetTrackNumber("installpageopencode", static_cast<uint32_t>(ret));
  }
  // Works because kShellStarted is 42 and every failure code is 31 or below.
  return ret > 32;
}

}  // namespace install
