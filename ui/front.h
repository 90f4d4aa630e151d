// The installer with its window: the desktop's window system, the skin, the main window over the
// run, the message loop and the orderly end. The start-up uses it when a display is there and the
// user did not ask for --headless.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/orq_wnd.h"
#include "uikit/uikit.h"

namespace ui {

class WindowFront {
 public:
  WindowFront();
  ~WindowFront();

  // Opens the desktop's window system; false (with the reason) when there is no display. The skin
  // comes from `resources` when given (the start-up's loader), else from a loader of the front's
  // own pointed at the program's skin resource.
  bool Open(std::string* why = nullptr, uikit::ResourceLoader* resources = nullptr);
  // Uses a window system the caller made (tests: the offscreen one).
  void Use(uikit::IWindowSystem& system, uikit::ResourceLoader* resources = nullptr);
  bool IsOpen() const { return system_ != nullptr; }
  uikit::Toolkit& Kit() { return *kit_; }

  // Creates the main window over the run (hidden) and returns its handle (0 on failure). `parts`
  // need no toolkit: the front's is used.
  platform::WindowId CreateMain(MainWindowParts parts, const std::string& productName);
  OrqWnd* Main() const { return main_.get(); }
  // Shows the main window (a normal instance) and runs the loop until the run ends (a quit signal
  // reaches it as flow::kMsgQuit with flow::kQuitBySession posted to the window). Then waits for
  // the run's workers: a run whose installer still runs is left alive. Returns the loop's code.
  int Run(bool show);

 private:
  std::unique_ptr<uikit::IWindowSystem> ownSystem_;
  uikit::IWindowSystem* system_ = nullptr;
  std::unique_ptr<uikit::ResourceLoader> resources_;
  std::unique_ptr<uikit::Toolkit> kit_;
  std::unique_ptr<OrqWnd> main_;
};

// A start-up failure shown to the user in the installer's message box ("Error", error icon, no
// owner) when a display is there. False when there is none (the caller says it otherwise).
bool ShowStartupError(const std::string& text);

}  // namespace ui
