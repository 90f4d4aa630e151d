// The start-up steps that belong to other modules, wired in here: the install manager holds the
// configuration, the language table is the process's, and the main window is, until the window
// toolkit lands, the headless front end's window port (a fork instance always runs that way).
#include <cstdio>
#include <memory>

#include "app/headless.h"
#include "app/message_loop.h"
#include "app/startup.h"
#include "config/languages.h"
#include "flow/events.h"
#include "flow/messages.h"
#include "flow/system.h"
#include "install/orq_mgr.h"
#include "log/log.h"
#include "platform/system.h"
#include "platform/window_port.h"
#include "report/track_store.h"

namespace app {
namespace {
// The product name until the product configuration is read: it names the instance lock.
constexpr char kDefaultProductName[] = "orq";

config::LanguageTable& Texts() {
  static config::LanguageTable* texts = new config::LanguageTable();  // outlives every thread
  return *texts;
}

// The main window: its port, created by CreateMainWindow.
std::unique_ptr<platform::WindowPort>& MainWindow() {
  static auto* window = new std::unique_ptr<platform::WindowPort>();
  return *window;
}
}  // namespace

void Startup::InstallCrashHandler() {}

bool Startup::IsAdministrator() { return platform::sys::IsAdministrator(); }

void Startup::StoreForkFlag(bool fork) {
  state_.fork = fork;
  install::Mgr().SetForkMode(fork);
}

bool Startup::LoadProductConfig() { return install::Mgr().LoadLocalXml(); }

void Startup::ReadRunConfig() { install::Mgr().ReadRunConfig(); }

void Startup::SetSelectLang(const std::string& language) {
  LOG_INFO("set select lang=[%s].", language.c_str());
  config::SetSelectLang(install::Mgr().Run(), language);
}

void Startup::StoreHostValues(const std::string& hostVersion, uint32_t hostWindow) {
  install::Mgr().SetHostVersion(hostVersion);
  install::Mgr().SetHostWindow(hostWindow);
}

bool Startup::LoadLanguages() { return Texts().LoadLangXml(install::Mgr().Product().ProductBrand); }

std::string Startup::ProductName() {
  const std::string& name = install::Mgr().Product().ProductName;
  return name.empty() ? kDefaultProductName : name;
}

void Startup::ActivatePreviousInstance(const std::string& productName) {
  const platform::WindowId id = platform::FindWindowByTitle(flow::kWindowClass, productName);
  if (id != platform::kNoWindow) platform::ActivateWindow(id);
}

void Startup::LoadSkinResources() {}

bool Startup::CreateMainWindow() {
  MainWindow() = platform::WindowPort::Create(flow::kWindowClass, ProductName());
  if (!MainWindow()) return false;
  state_.mainWindow = MainWindow()->Id();
  LOG_INFO("OrqWnd handle=[%x]", state_.mainWindow);
  install::Mgr().SetMainWindow(state_.mainWindow);
  return true;
}

int Startup::RunMessageLoop() {
  FrontOptions options;
  std::string error;
  ParseFrontOptions(Arguments(), options, error);  // checked before start-up (app::Main)
  if (!state_.fork && !options.headless) {
    // No window toolkit in this build yet: the process waits for a quit request.
    std::fprintf(stderr, "orq: this build shows no window; run it with --headless (see orq --help)\n");
    return app::RunMessageLoop();
  }
  static flow::OrqMgrManager* manager = new flow::OrqMgrManager(install::Mgr());
  static flow::SystemEnvironment* env = new flow::SystemEnvironment();
  static flow::NoUsageEvents* events = new flow::NoUsageEvents();
  HeadlessParts parts;
  parts.manager = manager;
  parts.env = env;
  parts.texts = &Texts();
  parts.track = &report::Track();
  parts.events = events;
  parts.window = MainWindow().get();
  return RunHeadless(parts, options, state_.fork);
}

void Startup::ShowErrorBox(const std::string& text) {
  // Until the window toolkit is here, the box is a line on the standard error.
  std::fprintf(stderr, "Error: %s\n", text.c_str());
}

}  // namespace app
