/*
 * Owns the window system, the skin resources, the toolkit and the installer's main window. Open or
 * Use must come first, since CreateMain needs the toolkit, and Run needs a created main window.
 * When Shutdown reports an installer still running, the main window is released rather than
 * destroyed and is left to the process's end.
 */
#include "ui/front.h"

#include "install/probes.h"
#include "log/log.h"
#include "ui/dialogs.h"
#include "uikit/gtk/web_view.h"

namespace ui {

WindowFront::WindowFront() = default;

WindowFront::~WindowFront() {
  // A main window whose run still has an installer running is left to the process's end.
  if (main_ && !main_->Shutdown(0)) static_cast<void>(main_.release());
}

bool WindowFront::Open(std::string* why, uikit::ResourceLoader* resources) {
  // After an earlier Open or Use, this returns true and builds nothing new.
  if (system_) return true;
  std::string error;
  ownSystem_ = uikit::CreateGtkSystem(&error);
  if (!ownSystem_) {
    if (why) *why = error;
    return false;
  }
  Use(*ownSystem_, resources);
  return true;
}

void WindowFront::Use(uikit::IWindowSystem& system, uikit::ResourceLoader* resources) {
  system_ = &system;
  // Without a given loader, one filled with the skin resources is kept in resources_, so it
  // outlives the toolkit that refers to it.
  if (!resources) {
    resources_ = std::make_unique<uikit::ResourceLoader>();
    uikit::LoadSkinResources(*resources_);
    resources = resources_.get();
  }
  kit_ = std::make_unique<uikit::Toolkit>(system, *resources);
}

platform::WindowId WindowFront::CreateMain(MainWindowParts parts, const std::string& productName) {
  if (!kit_) return platform::kNoWindow;
  parts.kit = kit_.get();
  main_ = std::make_unique<OrqWnd>(parts);
  if (!main_->CreateMain(productName)) {
    LOG_ERROR("create the main window failed! %s", main_->SkinError().c_str());
    main_.reset();
    return platform::kNoWindow;
  }
  LOG_INFO("OrqWnd handle=[%x]", main_->GetHWND());
  // The reports name the engine the window's pages are shown with.
  install::SetBrowserEngineVersion(uikit::gtk::WebEngineVersion());
  return main_->GetHWND();
}

int WindowFront::Run(bool show) {
  if (!main_) return 0;
  if (show) main_->ShowWindow(true, true);
  const int code = kit_->RunMessageLoop();
  // Shutdown is given 10000 to let a running installer finish before the window is released.
  if (!main_->Shutdown(10000)) {
    LOG_WARN("the run ends while an installer is still running.");
    static_cast<void>(main_.release());
  }
  return code;
}

// Opens its own front for a single modal error box (type 2) with one OK button. Returns false when
// the windows cannot be opened or the box was not created.
bool ShowStartupError(const std::string& text) {
  WindowFront front;
  if (!front.Open()) return false;
  CMessageBoxWnd box(front.Kit(), nullptr, "Error", 2, text, "OK", "");
  if (!box.IsWindow()) return false;
  box.CenterWindow();
  box.ShowModal();
  return true;
}

}  // namespace ui
