// What the installer's windows ask of the rest of the program and of the desktop, beyond the run:
// the agreement addresses, the browser, the folder chooser, the status icon and the taskbar
// button. The program passes the desktop's implementation (ui/desktop.h); tests pass their own.
#pragma once

#include <functional>
#include <string>

namespace uikit {
class CWindowWnd;
}

namespace ui {

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // The licence agreement's address: the server's, else the product configuration's ("" none).
  virtual std::string LicenseAddress() = 0;
  // The privacy policy's address (the server's has replaced the product's) ("" none).
  virtual std::string PrivacyAddress() = 0;
  // The licence document shown below the consent page before the server answered.
  virtual std::string LicensePage() = 0;
  // Opens an address in the user's browser; false when it could not.
  virtual bool OpenUrl(const std::string& url) = 0;

  // The desktop's folder chooser over `owner`, titled `title`, starting in `start`; "" when the
  // user cancelled.
  virtual std::string ChooseFolder(uikit::CWindowWnd& owner, const std::string& title, const std::string& start) = 0;

  // The status icon ("tray"): added with a balloon text and the product name as its title; true
  // when the desktop shows it. `activate` runs when the user clicks it; its menu (right button)
  // holds one item, `menuText`, which runs `exit`.
  virtual bool AddStatusIcon(const std::string& text, const std::string& title, const std::string& menuText,
                             std::function<void()> activate, std::function<void()> exit) = 0;
  virtual void SetStatusTip(const std::string& text) = 0;
  virtual void RemoveStatusIcon() = 0;

  // The taskbar button's progress: normal with a value 0..100, or the error state. Nothing where
  // the desktop has no such thing.
  virtual void SetTaskbarProgress(uikit::CWindowWnd& window, bool normal, int value) = 0;
};

}  // namespace ui
