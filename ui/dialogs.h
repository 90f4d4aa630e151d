// The installer's three small windows, owned by the main window: the message box every prompt uses,
// the consent box shown when Install is pressed without consent, and the nearly transparent mask
// over the top of the download page that lets the user drag the window by the banner.
#pragma once

#include <cstdint>
#include <string>

#include "uikit/uikit.h"

namespace config {
class LanguageTable;
}
namespace flow {
class UsageEvents;
}

namespace ui {

class WindowServices;

// Window messages between the mask and the main window.
constexpr uint32_t kMsgMaskClose = 0x806A;  // the mask's close button (the main window leaves it)

// The window style the installer's windows are created with (a borderless pop-up that has a system
// menu and a minimise box, as the window system knows it).
constexpr uint32_t kInstallerWindowStyle = 0x80B;

// Results of the boxes.
constexpr int kResultFirst = 1;   // the message box's first button; the consent box's agree
constexpr int kResultSecond = 2;  // the message box's second button; the consent box's not agree
constexpr int kResultClose = 8;   // the message box's close button

class CMessageBoxWnd : public uikit::CWindowWnd {
 public:
  // Creates the window at once (hidden); `topMost` keeps it above every other window (a box over
  // the download page). `type`: 0 information, 1 warning, 2 error.
  CMessageBoxWnd(uikit::Toolkit& kit, uikit::CWindowWnd* owner, std::string title, int type, std::string text,
                 std::string firstButton, std::string secondButton, bool topMost = false);

 protected:
  std::string GetWindowClassName() const override { return "orq_messagebox"; }
  std::string GetSkinFile() const override { return "messagebox.xml"; }
  void InitWindow() override;
  void OnClick(uikit::TNotifyUI& msg) override;
  uikit::HitTest OnNcHitTest(uikit::Point point) override;
  void OnCloseRequest() override { Close(kResultClose); }

 private:
  std::string title_, text_, first_, second_;
  int type_;
  uikit::CLabelUI* titleLabel_ = nullptr;
  uikit::CLabelUI* icon_ = nullptr;
  uikit::CEditUI* content_ = nullptr;
  uikit::CButtonUI* close_ = nullptr;
  uikit::CButtonUI* ok_ = nullptr;
  uikit::CButtonUI* cancel_ = nullptr;
};

class CPrivacyBoxWnd : public uikit::CWindowWnd {
 public:
  // Logs its texts and creates the window at once (hidden).
  CPrivacyBoxWnd(uikit::Toolkit& kit, WindowServices& services, config::LanguageTable& texts,
                 flow::UsageEvents& events, uikit::CWindowWnd* owner, std::string title, std::string content,
                 std::string agree, std::string notAgree, bool topMost = false);

 protected:
  std::string GetWindowClassName() const override { return "orq_privacybox"; }
  std::string GetSkinFile() const override { return "privacybox.xml"; }
  void InitWindow() override;
  void OnClick(uikit::TNotifyUI& msg) override;
  uikit::HitTest OnNcHitTest(uikit::Point point) override;
  void OnCloseRequest() override { Close(kResultSecond); }

 private:
  void Click(const char* button);

  WindowServices& services_;
  config::LanguageTable& texts_;
  flow::UsageEvents& events_;
  std::string title_, content_, agree_, notAgree_;
  uikit::CLabelUI* contentLabel_ = nullptr;
  uikit::CLabelUI* titleLabel_ = nullptr;
  uikit::CButtonUI* agreeButton_ = nullptr;
  uikit::CButtonUI* notAgreeButton_ = nullptr;
  uikit::CButtonUI* privacy_ = nullptr;
  uikit::CLabelUI* and_ = nullptr;
  uikit::CButtonUI* eula_ = nullptr;
  uikit::CLabelUI* tail_ = nullptr;
};

class CMaskWnd : public uikit::CWindowWnd {
 public:
  explicit CMaskWnd(uikit::Toolkit& kit) : CWindowWnd(kit) {}
  // The window the mask sends its buttons' messages to.
  void SetOwnerWindow(uikit::CWindowWnd* owner) { ownerWindow_ = owner; }
  uikit::CButtonUI* MinimizeButton() const { return minimal_; }
  uikit::CButtonUI* CloseButton() const { return close_; }

 protected:
  std::string GetWindowClassName() const override { return "orq_mask"; }
  std::string GetSkinFile() const override { return "mask.xml"; }
  void InitWindow() override;
  void OnClick(uikit::TNotifyUI& msg) override;
  uikit::HitTest OnNcHitTest(uikit::Point point) override;
  // A move of the mask (the user drags the banner) moves the main window to the same corner.
  int64_t HandleCustomMessage(const platform::WindowMessage& msg, bool& handled) override;
  // Closing the mask by itself is not the user's close of the installer.
  void OnCloseRequest() override {}

 private:
  uikit::CWindowWnd* ownerWindow_ = nullptr;
  uikit::CButtonUI* minimal_ = nullptr;
  uikit::CButtonUI* close_ = nullptr;
};

}  // namespace ui
