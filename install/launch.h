// Everything the installer starts (but the fork instance): package installers (with administrator
// rights, waited for), short hidden helper programs (waited for with a time-out), the product and
// the companion application (detached, as the desktop user) and web pages (in the desktop user's
// browser). No shell is ever involved: parameter strings are split into arguments with the
// command-line splitting rule (platform::proc::SplitCommandLine), so a quoted path arrives as one
// argument without its quotes.
#pragma once

#include <string>
#include <vector>

namespace install {

// What the desktop shell answers for a start: above 32 when the program started, else an error
// (2: the program was not found, 5: access denied, 31: any other failure).
constexpr int kShellStarted = 42;
constexpr int kShellNotFound = 2;
constexpr int kShellAccessDenied = 5;
constexpr int kShellFailed = 31;

// The arguments of a parameter string, split as the command line is.
std::vector<std::string> SplitParameters(const std::string& params);
// One value inside quotation marks so that SplitParameters gives it back unchanged (a quotation mark
// inside is escaped; backslashes before it are doubled). Plain paths come out as '"' + path + '"'.
std::string QuoteParameter(const std::string& value);

// Runs an installer with administrator rights (directly when root, else through pkexec) and waits
// without time-out. Unless `noHold`, the file is opened for reading and held until the program ends,
// and made executable first. A bare name (noHold) is looked up on PATH. Returns the exit code; -1
// when the file cannot be opened or the program cannot be started; 128 + the signal when a signal
// ended it.
int RunInstaller(const std::string& path, const std::string& params, bool noHold);

// Runs a command line (at most 259 characters) hidden and waits at most 20 seconds (a program still
// running then is ended). True when it exited with 0.
bool RunHiddenProcess(const std::string& commandLine);

// Starts a program detached from this process, as the desktop user, with the arguments of
// `params`, in `workDir` ("" for none). The shell's answer (above 32 on success).
int ShellStart(const std::string& program, const std::string& params, const std::string& workDir);

// ---- companion application ---------------------------------------------------------------------
constexpr const char* kCompanionKey = "Software\\Velmoranth\\Velmoranth Pellavine";
// Its executable as the registry store records it ("InstallName", 64-bit view first), when that
// names an existing file; "" otherwise.
std::string CompanionPath();
bool CompanionInstalled();
// Starts it with "-startmodel:floatmode"; records the start in the track store.
void StartCompanion();

// ---- web pages ---------------------------------------------------------------------------------
// The preferred browser (platform::shell::PreferredBrowser; on POSIX systems the first known one on
// `pathList`, the process's PATH when empty), or "".
std::string FindPreferredBrowser(const std::string& pathList = {});
// Opens an http or https address in the preferred browser, else with the desktop's own handler
// (the shell's "Open" on Windows, xdg-open elsewhere), as the desktop user.
// With `thankYou` the opening time and answer go to the track store. True when it started. Any
// other kind of address is refused (and logged).
bool OpenUrl(const std::string& url, bool thankYou);

}  // namespace install
