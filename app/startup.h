// The installer's process: the start-up order, the instance lock, the main loop and the exit code.
//
// Startup::Run performs, in order: read the arguments; open the log; install the crash handler;
// check administrator rights; store the fork flag; load the product configuration; read the run
// configuration; take over the host's values (fork instance); load the languages; take the instance
// lock; load the skin; create the main window; run the message loop; end in order. Each step that
// belongs to another module is a virtual function below, defined in app/startup_steps.cpp: that
// file is where the modules are wired in. Tests derive from Startup to drive the failure paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "platform/instance_lock.h"

namespace app {

// What the start-up learnt that the rest of the run needs (the install manager takes these over).
struct InstanceState {
  bool fork = false;             // this is a fork instance
  std::string hostLang;          // HostLang of a fork instance ("" when absent)
  std::string hostVersion;       // HostVersion of a fork instance
  uint32_t hostWindow = 0;       // HostHwnd of a fork instance, 0 when absent or not decimal
  uint32_t mainWindow = 0;       // the main window's handle once it exists
};

inline constexpr int kExitFailure = -1;  // every refused start (255 as a process status)
inline constexpr char kNormalLogName[] = "qxORQ.log";
inline constexpr char kForkLogName[] = "qxForkORQ.log";

class Startup {
 public:
  // `args`: the arguments as ProcessArguments gives them.
  explicit Startup(std::vector<std::string> args);
  virtual ~Startup();
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // Runs the program; returns the exit code: the message loop's status after an orderly end (0, or
  // the headless run's exit status), kExitFailure after a start-up failure.
  int Run();

  const ArgumentMap& Arguments() const { return args_; }
  const InstanceState& State() const { return state_; }
  bool IsFork() const { return state_.fork; }
  // The name of the instance lock: product name + "_orq", + "_fork" in a fork instance.
  std::string LockName();

 protected:
  // ---- the steps (app/startup_steps.cpp) ----
  virtual void InstallCrashHandler();
  virtual bool IsAdministrator();
  virtual void StoreForkFlag(bool fork);
  // LoadLocalXml: the product configuration from the program's resources.
  virtual bool LoadProductConfig();
  // ReadRunConfig: the run configuration file; a missing file leaves the defaults.
  virtual void ReadRunConfig();
  // HostLang of a fork instance (non-empty): replaces the run configuration's SelectLang.
  virtual void SetSelectLang(const std::string& language);
  virtual void StoreHostValues(const std::string& hostVersion, uint32_t hostWindow);
  // The language table and the language resource, for the product's brand.
  virtual bool LoadLanguages();
  virtual std::string ProductName();
  // Brings the window of the instance that holds the lock forward (normal instance only).
  virtual void ActivatePreviousInstance(const std::string& productName);
  // Points the UI toolkit at the skin archive.
  virtual void LoadSkinResources();
  // Creates the main window (hidden in a fork instance) and stores its handle in mainWindow.
  virtual bool CreateMainWindow();
  // Runs the message loop until the quit message; its status is the program's exit code. SIGTERM
  // and SIGINT call app::RequestQuit, which reaches the loop through app::SetQuitHandler.
  virtual int RunMessageLoop();
  // A start-up failure shown to the user ("Error" caption, error icon, no owner).
  virtual void ShowErrorBox(const std::string& text);

  InstanceState state_;

 private:
  int Fail(const char* boxText);
  // Says on the standard error why the program does not start (a normal instance only).
  void Refuse(const std::string& why);
  void ApplyHostValues();

  std::vector<std::string> rawArgs_;
  ArgumentMap args_;
  platform::InstanceLock lock_;
  bool signalsInstalled_ = false;
};

// The whole program: main() calls this. A normal instance without --headless needs a display for
// its window: without one it says so and ends with kExitFailure.
int Main(int argc, char** argv);

// Whether a display is named (DISPLAY or WAYLAND_DISPLAY).
bool HasDisplay();

}  // namespace app
