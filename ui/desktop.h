// The window services on a Linux desktop: the desktop's own folder chooser (GTK), a status icon
// where the desktop runs a system tray (none under a bare X server: the window then stays on
// screen), no taskbar progress (the desktops have no common one), and the browser through the
// installer's launcher.
#pragma once

#include <functional>
#include <string>

#include "ui/window_services.h"

namespace ui {

class DesktopServices : public WindowServices {
 public:
  struct Sources {
    std::function<std::string()> licenseAddress;
    std::function<std::string()> privacyAddress;
    std::function<std::string()> licensePage;
    std::function<bool(const std::string&)> openUrl;
  };
  explicit DesktopServices(Sources sources);
  ~DesktopServices() override;

  std::string LicenseAddress() override;
  std::string PrivacyAddress() override;
  std::string LicensePage() override;
  bool OpenUrl(const std::string& url) override;
  std::string ChooseFolder(uikit::CWindowWnd& owner, const std::string& title, const std::string& start) override;
  bool AddStatusIcon(const std::string& text, const std::string& title, const std::string& menuText,
                     std::function<void()> activate, std::function<void()> exit) override;
  void SetStatusTip(const std::string& text) override;
  void RemoveStatusIcon() override;
  void SetTaskbarProgress(uikit::CWindowWnd& window, bool normal, int value) override {}

  // Whether the desktop runs a system tray that would show a status icon.
  static bool DesktopHasTray();

  struct Icon;

 private:
  Sources sources_;
  Icon* icon_ = nullptr;
};

}  // namespace ui
