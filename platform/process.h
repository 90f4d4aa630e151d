// Processes: starting programs (always from an argument array, never through a shell), waiting for
// them, starting detached programs as the desktop user, the own executable, finding a running
// executable, and the Windows command-line splitting rule.
//
// On Windows: CreateProcess with a command line quoted by QuoteArgument; RunElevated uses the
// "runas" verb of ShellExecuteEx unless the program is elevated already; RunHidden puts the program
// in a job object that the time-out ends as a whole; StartDetached with asDesktopUser from an
// elevated program hands a lone program to explorer.exe, which starts it with the user's own rights;
// `error` and RunResult::error hold the system error code; exit codes are the full 32-bit values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::proc {

// What the file name of a program ends with on this system.
#ifdef _WIN32
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

struct RunOptions {
  std::string workDir;      // empty: the current folder
  bool hidden = false;      // standard input, output and error go to /dev/null
};

struct RunResult {
  bool started = false;   // the program could be started (false: `error` holds the errno)
  bool exited = false;    // it ended by itself through exit()
  bool timedOut = false;  // it was still running at the time-out and has been killed
  int exitCode = -1;      // exit status 0..255 when `exited`
  int signal = 0;         // the signal that ended it, when it did not exit by itself
  int error = 0;          // errno of a failed start
  int pid = 0;

  bool Succeeded() const { return started && exited && exitCode == 0; }
};

// Starts argv[0] (a path, or a bare name looked up on PATH) with the arguments and waits for it.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts the program hidden (no terminal: all three standard streams on /dev/null, own process
// group) and waits at most `timeoutMs`. A program still running then is killed together with its
// process group, reaped, and reported with timedOut set.
RunResult RunHidden(const std::vector<std::string>& argv, uint32_t timeoutMs);

// Runs a program with administrator rights and waits for it: directly when this process is already
// root, else through pkexec.
RunResult RunElevated(const std::vector<std::string>& argv, const RunOptions& options = {});

struct DetachedOptions {
  std::string workDir;          // empty: the current folder
  bool asDesktopUser = false;   // drop to SUDO_UID / PKEXEC_UID when this process is root
};

// Starts a program that is not a child of this process: it runs in its own session, with the
// standard streams on /dev/null and no descriptor of this process other than those. With
// asDesktopUser it runs with the desktop user's identity (user, group, supplementary groups,
// HOME/USER/LOGNAME); when that user cannot be resolved nothing is started. Returns the process id
// of the started program, or 0 (errno-style code in *error when given).
int StartDetached(const std::vector<std::string>& argv, const DetachedOptions& options,
                  int* error = nullptr);

// The program's command-line arguments as UTF-8 (argv[0] first). On Windows they are read from the
// wide command line, so texts outside the ANSI code page arrive intact; elsewhere they are argv.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Full path of this program's executable ("" when unknown).
std::string OwnExecutablePath();

// True when a process other than this one runs the executable at exactly `path`.
bool IsExecutableRunning(const std::string& path);

// Whether the process with this id still exists (a zombie counts as ended).
bool IsProcessAlive(int pid);

// Splits a command line as Windows' CommandLineToArgvW does: spaces and tabs separate arguments,
// double quotes group (a doubled quote inside quotes is a literal quote and ends the group),
// 2n backslashes before a quote give n backslashes and the quote acts, 2n+1 give n backslashes and
// a literal quote, other backslashes are literal. The first argument (the program) ends at the
// next quote when it starts with one, else at the first space or tab, with no backslash rules.
// An empty (or all-blank) command line gives one argument: this program's own path.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged (not for the first
// argument, which has its own rule). Arguments without spaces, tabs or quotes are left as they are
// unless `always` asks for the quotes.
std::string QuoteArgument(std::string_view arg, bool always = false);

// Windows: while on, the system shows no box for critical errors, faults or files it cannot open
// in this process and the programs it starts (SetErrorMode); off puts back the mode found when it
// was turned on. Elsewhere it does nothing.
void SetQuietErrorMode(bool on);

}  // namespace platform::proc
