/*
 * Runs the installer's process from its arguments to its exit code. Main first handles bad usage,
 * help, version and a missing display, all before any Startup exists. Startup::Run then performs
 * the steps in order, and every start-up failure returns through Fail, which releases the instance
 * lock and yields kExitFailure. The quit-signal handler that Run installs calls RequestQuit.
 * Either the end of Run or the destructor removes it, whichever comes first. InstanceState carries
 * what the early steps learn to the later ones.
 */
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "app/headless.h"
#include "app/message_loop.h"
#include "app/version.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/signals.h"

namespace app {

Startup::Startup(std::vector<std::string> args) : rawArgs_(std::move(args)) {}

Startup::~Startup() {
  if (signalsInstalled_) platform::QuitSignals::Uninstall();
}

// For example, a product named Orq gives "Orq_orq", or "Orq_orq_fork" in a fork instance, so a
// fork instance and a normal one take separate locks.
std::string Startup::LockName() { return ProductName() + "_orq" + (state_.fork ? "_fork" : ""); }

void Startup::Refuse(const std::string& why) {
  // A fork instance shows nothing: its host reports for it.
  if (!state_.fork) std::fprintf(stderr, "orq: %s\n", why.c_str());
}

// A null boxText shows no box. The AlreadyExists and window-creation paths pass null.
int Startup::Fail(const char* boxText) {
  if (boxText && !state_.fork) ShowErrorBox(boxText);
  lock_.Release();
  return kExitFailure;
}

// An empty HostLang keeps the run configuration's language. A HostHwnd that does not parse leaves
// hostWindow at 0. StoreHostValues is called even when both values are empty.
void Startup::ApplyHostValues() {
  std::string lang = args_.Get(kHostLangKey);
  state_.hostLang = lang;
  if (!lang.empty()) SetSelectLang(lang);
  state_.hostVersion = args_.Get(kHostVersionKey);
  std::string hwnd = args_.Get(kHostHwndKey);
  if (!hwnd.empty()) {
    uint32_t value = 0;
    if (ParseWindowHandle(hwnd, value)) {
      LOG_INFO("set host hwnd=[%x].", value);
      state_.hostWindow = value;
    } else {
      LOG_WARN("host hwnd=[%s] is not a decimal number, ignored.", hwnd.c_str());
    }
  }
  StoreHostValues(state_.hostVersion, state_.hostWindow);
}

int Startup::Run() {
  // 1. Arguments.
  args_ = ParseArguments(rawArgs_);
  state_.fork = IsForkInstance(args_);

  // 2. The log, the resources (so that a damaged appended bundle is reported), and the quit
  //    signals (a quit asked for during start-up ends the loop as soon as it runs).
  orqlog::OpenLog(state_.fork ? kForkLogName : kNormalLogName);
  LOG_INFO("start, fork=[%d].", state_.fork ? 1 : 0);
  platform::res::LoadOwnResources();
  // The damaged bundle is only reported on the standard error; start-up goes on.
  if (std::string problem; platform::res::OwnBundleDamaged(&problem))
    std::fprintf(stderr, "orq: this program's resources are damaged (%s); download the installer again\n",
                 problem.c_str());
  // The flag keeps a second call of Run from installing the handler again.
  if (!signalsInstalled_)
    signalsInstalled_ = platform::QuitSignals::Install([](int signo) {
      LOG_INFO("quit requested by signal %d.", signo);
      RequestQuit();
    });

  // 3. Crash handler.
  InstallCrashHandler();

  // 4. Administrator rights.
  if (!IsAdministrator()) {
    LOG_ERROR("You must be logged in as administrator when installing this program.");
    return Fail("You must be logged in as administrator when installing this program.");
  }

  // 5-9. Configuration, host values, languages.
  StoreForkFlag(state_.fork);
  if (!LoadProductConfig()) {
    LOG_ERROR("LoadLocalXml failed!");
    return Fail("Load product xml error.");
  }
  ReadRunConfig();
  // This must follow ReadRunConfig, which fills the same run configuration that SetSelectLang
  // changes.
  if (state_.fork) ApplyHostValues();
  if (!LoadLanguages()) {
    LOG_ERROR("loadLangXML failed!");
    return Fail("Load lang xml error.");
  }

  // 10. The instance lock.
  const std::string lockName = LockName();
  switch (lock_.Acquire(lockName)) {
    case platform::InstanceLock::Result::Acquired:
      break;
    case platform::InstanceLock::Result::AlreadyExists:
      LOG_WARN("Already exist PreInstance.");
      if (!state_.fork) {
        ActivatePreviousInstance(ProductName());
        std::string holder;
        platform::files::ReadWholeFile(platform::InstanceLock::LockFilePath(lockName), holder);
        // Keeps only the leading digits: "4312\n" becomes "4312". An all-digit text is kept whole.
        // Empty or non-digit text becomes "", and then no process is named.
        holder = holder.substr(0, holder.find_first_not_of("0123456789"));
        Refuse("the " + ProductName() + " installer is already running" +
               (holder.empty() ? std::string() : " (process " + holder + ")") + "; this one ends");
      }
      // A fork instance ends here without saying anything.
      return Fail(nullptr);
    case platform::InstanceLock::Result::Failed:
      // Without a lock file the run goes on, as it always did when the lock could not be made.
      LOG_ERROR("create instance lock [%s] failed!", platform::InstanceLock::LockFilePath(lockName).c_str());
      break;
  }

  // 12-17. Skin and main window.
  LoadSkinResources();
  if (!CreateMainWindow()) {
    LOG_ERROR("create OrqWnd failed!");
    Refuse("the installer window could not be created (the log is in " + orqlog::LogFolder() + ")");
    return Fail(nullptr);
  }

  // 18-19. The loop, then the orderly end.
  LOG_INFO("MessageLoop");
  // This calls the virtual member Startup::RunMessageLoop, not app::RunMessageLoop, so derived
  // classes and the window front decide how the loop runs.
  const int status = RunMessageLoop();
  LOG_INFO("MessageLoop end");
  lock_.Release();
  // The flag is cleared so the destructor does not uninstall a second time.
  if (signalsInstalled_) {
    platform::QuitSignals::Uninstall();
    signalsInstalled_ = false;
  }
  LOG_INFO("exit!");
  return status;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args = ProcessArguments(argc, argv);
  FrontOptions options;
  std::string error;
  if (!ParseFrontOptions(ParseArguments(args), options, error)) {
    std::fprintf(stderr, "orq: %s\n%s", error.c_str(), UsageText().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("orq %s\n", GetProgramVersion(true).c_str());
    return 0;
  }
  // A fork instance is exempt from the display check.
  const bool fork = IsForkInstance(ParseArguments(args));
  if (!fork && !options.headless && !HasDisplay()) {
    std::fprintf(stderr,
                 "orq: there is no display to show the installer window on (DISPLAY is not set).\n"
                 "     To install without a window: orq --headless --accept-license (see orq --help).\n");
    return kExitFailure;
  }
  Startup startup(std::move(args));
  const int status = startup.Run();
  if (options.headless && !fork) {
    // The log is renamed when the program ends: name the file the reader will find.
    const std::string log = orqlog::RotateAtExit();
    // A successful run names the log on stdout; a failed run names it on stderr.
    if (!log.empty()) std::fprintf(status == 0 ? stdout : stderr, "%s%s\n", status == 0 ? "The log is " : "orq: the log is ", log.c_str());
  }
  return status;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (value && *value) return true;
  }
  return false;
}

}  // namespace app
