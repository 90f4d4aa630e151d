// The start-up steps that belong to other modules, wired in here: start-up loads the product
// configuration, the run configuration and the language table into the process's context; the
// install manager takes them over with the main window, which is, until the window toolkit lands,
// the headless front end's window port (a fork instance always runs that way). A build without the
// window layer (ORQ_HEADLESS_ONLY: Windows until its window toolkit lands) always runs headless.
#include <cstdio>
#include <memory>

#include "app/context.h"
#include "app/crash.h"
#include "app/headless.h"
#include "app/message_loop.h"
#include "app/startup.h"
#include "flow/messages.h"
#include "flow/system.h"
#include "install/launch.h"
#include "install/orq_mgr.h"
#include "install/report_events.h"
#include "log/log.h"
#include "platform/system.h"
#include "platform/window_port.h"
#include "report/track_report.h"
#include "report/track_store.h"
#ifndef ORQ_HEADLESS_ONLY
#include "ui/desktop.h"
#include "ui/front.h"
#include "uikit/toolkit.h"
#endif

namespace app {
namespace {

// A build with the address sanitizer leaves the fatal signals to the sanitizer, whose report is what
// such a build is for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerOwnsFatalSignals = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerOwnsFatalSignals = true;
#else
constexpr bool kSanitizerOwnsFatalSignals = false;
#endif
#else
constexpr bool kSanitizerOwnsFatalSignals = false;
#endif

// The main window: its port, created by CreateMainWindow.
std::unique_ptr<platform::WindowPort>& MainWindow() {
  static auto* window = new std::unique_ptr<platform::WindowPort>();  // outlives every thread
  return *window;
}

#ifndef ORQ_HEADLESS_ONLY
// The window front, when this run shows the window (a display, no --headless, no fork instance).
ui::WindowFront*& Front() {
  static ui::WindowFront* front = nullptr;  // outlives every thread
  return front;
}
#endif

// What the run is driven with: the install manager, the machine, the usage events.
struct FlowParts {
  flow::OrqMgrManager* manager;
  flow::SystemEnvironment* env;
  flow::ReportUsageEvents* events;
};
FlowParts Flow() {
  static flow::OrqMgrManager* manager = new flow::OrqMgrManager(install::Mgr(), [] { report::SendTrackReport(); });
  static flow::SystemEnvironment* env = new flow::SystemEnvironment();
  static flow::ReportUsageEvents* events = new flow::ReportUsageEvents(install::Mgr());
  return {manager, env, events};
}

#ifndef ORQ_HEADLESS_ONLY
// The window's services: the agreements' addresses of the configurations, the user's browser.
ui::WindowServices& DesktopServices() {
  static auto* services = new ui::DesktopServices(ui::DesktopServices::Sources{
      [] {
        const std::string server = install::Mgr().Runtime().user_agreement_url;
        return !server.empty() ? server : install::Mgr().Product().UserAgreementUrl;
      },
      [] { return install::Mgr().Product().PrivacyAgreementUrl; },
      [] { return install::Mgr().LicenseUrl(); },
      [](const std::string& url) { return install::OpenUrl(url, false); }});
  return *services;
}
#endif
}  // namespace

void Startup::InstallCrashHandler() {
  if (kSanitizerOwnsFatalSignals) {
    LOG_INFO("no crash handler: the address sanitizer takes the fatal signals.");
    return;
  }
  app::InstallCrashHandler();
  // The report of a crash carries the task summary as it stands.
  app::SetCrashTrackFields([] { return install::Mgr().SetTrackFields(); });
}

bool Startup::IsAdministrator() { return platform::sys::IsAdministrator(); }

void Startup::StoreForkFlag(bool fork) { state_.fork = fork; }

bool Startup::LoadProductConfig() { return config::LoadLocalXml(Context().product, ProductEnvironment()); }

void Startup::ReadRunConfig() { config::ReadRunConfig(Context().product.runConfigPath, Context().run); }

void Startup::SetSelectLang(const std::string& language) {
  LOG_INFO("set select lang=[%s].", language.c_str());
  config::SetSelectLang(Context().run, language);
}

void Startup::StoreHostValues(const std::string&, uint32_t) {}

bool Startup::LoadLanguages() { return Context().languages.LoadLangXml(Context().product.ProductBrand); }

std::string Startup::ProductName() { return Context().product.ProductName; }

void Startup::ActivatePreviousInstance(const std::string& productName) {
  const platform::WindowId id = platform::FindWindowByTitle(flow::kWindowClass, productName);
  if (id != platform::kNoWindow) platform::ActivateWindow(id);
}

#ifdef ORQ_HEADLESS_ONLY
void Startup::LoadSkinResources() {}
#else
void Startup::LoadSkinResources() { uikit::LoadSkinResources(Context().skin); }
#endif

bool Startup::CreateMainWindow() {
  // The install manager takes over what start-up learnt.
  install::OrqMgr& mgr = install::Mgr();
  mgr.SetForkMode(state_.fork);
  mgr.SetHostVersion(state_.hostVersion);
  mgr.SetHostWindow(state_.hostWindow);
  mgr.AdoptConfiguration(Context().product, Context().run);
  // Its events and requests go to the maker's services.
  static install::ReportInstallEvents* events = new install::ReportInstallEvents(mgr);
  install::SetInstallEvents(events);

  FrontOptions options;
  std::string error;
  ParseFrontOptions(Arguments(), options, error);  // checked before start-up (app::Main)
#ifndef ORQ_HEADLESS_ONLY
  if (!state_.fork && !options.headless) {
    auto* front = new ui::WindowFront();
    std::string why;
    if (front->Open(&why, &Context().skin)) {
      Front() = front;
      ui::MainWindowParts parts;
      parts.manager = Flow().manager;
      parts.env = Flow().env;
      parts.texts = &Context().languages;
      parts.track = &report::Track();
      parts.events = Flow().events;
      parts.services = &DesktopServices();
      state_.mainWindow = front->CreateMain(parts, ProductName());
      if (state_.mainWindow == platform::kNoWindow) return false;
      mgr.SetMainWindow(state_.mainWindow);
      return true;
    }
    LOG_INFO("no display for the window (%s).", why.c_str());
    delete front;
  }
#endif
  MainWindow() = platform::WindowPort::Create(flow::kWindowClass, ProductName());
  if (!MainWindow()) return false;
  state_.mainWindow = MainWindow()->Id();
  LOG_INFO("OrqWnd handle=[%x]", state_.mainWindow);
  mgr.SetMainWindow(state_.mainWindow);
  return true;
}

int Startup::RunMessageLoop() {
  FrontOptions options;
  std::string error;
  ParseFrontOptions(Arguments(), options, error);  // checked before start-up (app::Main)
#ifndef ORQ_HEADLESS_ONLY
  if (Front()) {
    // The session ending the program reaches the window's run as its quit message.
    const platform::WindowId window = state_.mainWindow;
    SetQuitHandler([window] { platform::PostWindowMessage(window, flow::kMsgQuit, flow::kQuitBySession); });
    const int status = Front()->Run(true);
    SetQuitHandler(nullptr);
    return status;
  }
  if (!state_.fork && !options.headless) {
    // No display to show the window on: the process waits for a quit request.
    std::fprintf(stderr, "orq: there is no display to show the window on; run it with --headless (see orq --help)\n");
    return app::RunMessageLoop();
  }
#else
  if (!state_.fork && !options.headless) {
    // This build has no window yet.
    std::fprintf(stderr, "orq: this build shows no window yet; run it with --headless (see orq --help)\n");
    return -1;
  }
#endif
  HeadlessParts parts;
  parts.manager = Flow().manager;
  parts.env = Flow().env;
  parts.texts = &Context().languages;
  parts.track = &report::Track();
  parts.events = Flow().events;
  parts.window = MainWindow().get();
  return RunHeadless(parts, options, state_.fork);
}

void Startup::ShowErrorBox(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  // With a display (and no --headless) the user also gets the box.
  FrontOptions options;
  std::string error;
  ParseFrontOptions(Arguments(), options, error);
#ifndef ORQ_HEADLESS_ONLY
  if (!options.headless) ui::ShowStartupError(text);
#endif
}

}  // namespace app
