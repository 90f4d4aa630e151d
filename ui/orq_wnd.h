// The installer's main window: a borderless 600-pixel-wide window built from "skin.xml" with four
// pages (consent and Install, download and install, finish, failed), a caption strip, and an
// extension area below the consent page (the install folder, the companion line, the licence
// view). It is the run's View: the run (flow::Run) decides, the window shows and asks; the user's
// clicks go to the run, the window's own matters (the extension area, the links, the contact
// field) stay here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flow/messages.h"
#include "flow/run.h"
#include "flow/view.h"
#include "ui/dialogs.h"
#include "ui/layout.h"
#include "uikit/uikit.h"

namespace config {
class LanguageTable;
}
namespace uikit {
class CWebBrowserUI;
class CWebBrowserEventHandler;
}  // namespace uikit

namespace ui {

class WindowServices;

// The licence timer: once, 10 ms after the window's controls exist, the licence view loads the
// product's licence page.
constexpr uint32_t kLicenseTimerId = 1988;
constexpr uint32_t kLicenseTimerMs = 10;

struct MainWindowParts {
  uikit::Toolkit* kit = nullptr;
  flow::Manager* manager = nullptr;
  flow::Environment* env = nullptr;
  config::LanguageTable* texts = nullptr;
  report::TrackStore* track = nullptr;
  flow::UsageEvents* events = nullptr;
  WindowServices* services = nullptr;
};

class OrqWnd : public uikit::CWindowWnd {
 public:
  explicit OrqWnd(const MainWindowParts& parts);
  ~OrqWnd() override;

  // Creates the window (class "ORQ", titled with the product name), builds the controls and starts
  // the run. The window stays hidden: the caller shows it (a fork instance never does).
  bool CreateMain(const std::string& productName);
  // The run, once the window exists.
  flow::Run* GetRun() const { return run_.get(); }
  // Waits for the run's workers after the loop ended (false: one is still busy).
  bool Shutdown(uint32_t timeoutMs);

  // ---- the window's own state (tests look at it) ----
  int CurrentHeight() const { return height_; }
  int ExtensionMode() const { return extendMode_; }
  const ConsentLine& LastConsentLine() const { return consentLine_; }
  CMaskWnd* Mask() const { return mask_.get(); }
  bool TrayIconPresent() const { return trayPresent_; }
  // The message box or consent box open over the window (nullptr when none).
  uikit::CWindowWnd* OpenBox() const { return openBox_; }

  // ---- operations of the window ----
  void SetLanguageTexts();
  void LayoutPrivacyLine();
  void ShowExtendAera(int mode);
  int ExtendedHeight() const;
  // The message box of a prompt: the type's own title when none is given; modal, topmost over the
  // download page.
  int ShowMessageBox(int type, std::string title, const std::string& text, const std::string& first,
                     const std::string& second);

  // ---- what the run shows and asks (the window's flow::View) ----
  void ShowDownloadPage();
  void ShowFinishPage(const std::string& packageText);
  void ShowFailedPage(const std::string& title);
  void SetLanguageList(const std::vector<std::string>& names, int selected);
  std::string InstallDirText();
  void SetInstallDirText(const std::string& path);
  void SetLicenseHome(const std::string& url);
  void SetCompanionChoice(bool checked);
  void OfferCompanion(const std::string& label);
  bool CompanionChecked();
  bool ObtainConsent();
  std::string ChooseFolder(const std::string& title);
  void ShowProgress(const flow::ProgressDisplay& display);
  void SetTaskbarProgress(bool normal, int value);
  void NavigateBanner(const std::string& url);
  void ShowBanner();
  // Shows the window (restored; centred on the screen and activated when asked), with the mask on
  // the download page.
  void ShowMainWindow(bool activate, bool center);
  void HideMainWindow();
  bool AddTrayIcon(const std::string& text);
  void RemoveTrayIcon();
  void SetTrayTip(const std::string& text);
  void EndMessageLoop();

 protected:
  std::string GetWindowClassName() const override { return flow::kWindowClass; }
  std::string GetSkinFile() const override { return "skin.xml"; }
  void InitWindow() override;
  void OnClick(uikit::TNotifyUI& msg) override;
  void Notify(uikit::TNotifyUI& msg) override;
  uikit::HitTest OnNcHitTest(uikit::Point point) override;
  bool OnSysCommand(uint32_t command) override;
  int64_t HandleCustomMessage(const platform::WindowMessage& msg, bool& handled) override;
  uikit::CControlUI* CreateControl(std::string_view element) override;
  void OnCloseRequest() override;

 private:
  void InitControls();
  void Resize(int height);
  void OpenAgreement(int linkMode);
  void OnTrayActivate();
  void ShowMask(bool show);
  bool PageVisible(uikit::CControlUI* page) const { return page && page->IsVisible(); }
  std::string Text(const char* key) const;

  class RunView;

  MainWindowParts p_;
  std::unique_ptr<RunView> view_;
  std::unique_ptr<flow::Run> run_;
  std::string bannerUrl_;
  bool fillingLanguages_ = false;
  std::string productName_;

  // The controls, looked up once.
  uikit::CHorizontalLayoutUI* layCaption_ = nullptr;
  uikit::CButtonUI* btnClose_ = nullptr;
  uikit::CButtonUI* btnMinimal_ = nullptr;
  uikit::CControlUI* layBefore_ = nullptr;
  uikit::CButtonUI* btnInstall_ = nullptr;
  uikit::CCheckBoxUI* cbxAgree_ = nullptr;
  uikit::CLabelUI* lblAgree_ = nullptr;
  uikit::CLabelUI* lblAnd_ = nullptr;
  uikit::CLabelUI* lblTail_ = nullptr;
  uikit::CButtonUI* btnPrivacy_ = nullptr;
  uikit::CButtonUI* btnEula_ = nullptr;
  uikit::CButtonUI* btnSettings_ = nullptr;
  uikit::CButtonUI* btnDownIcon_ = nullptr;
  uikit::CButtonUI* btnUpIcon_ = nullptr;
  uikit::CLabelUI* lblInstallDir_ = nullptr;
  uikit::CEditUI* editInstallDir_ = nullptr;
  uikit::CButtonUI* btnSelectDir_ = nullptr;
  uikit::CLabelUI* lblFolderBk_ = nullptr;
  uikit::CComboUI* cmbLanguage_ = nullptr;
  uikit::CLabelUI* lblLanguage_ = nullptr;
  uikit::CCheckBoxUI* cbxExtInstall_ = nullptr;
  uikit::CControlUI* layDownload_ = nullptr;
  uikit::CWebBrowserUI* webBanner_ = nullptr;
  uikit::CProgressUI* progress_ = nullptr;
  uikit::CLabelUI* lblProgressTip_ = nullptr;
  uikit::CLabelUI* lblProgressValue_ = nullptr;
  uikit::CLabelUI* lblWaitTip_ = nullptr;
  uikit::CControlUI* layAfter_ = nullptr;
  uikit::CButtonUI* btnRun_ = nullptr;
  uikit::CEditUI* editPackage_ = nullptr;
  uikit::CControlUI* layFailed_ = nullptr;
  uikit::CLabelUI* lblTitle_ = nullptr;
  uikit::CButtonUI* btnDownloadPkg_ = nullptr;
  uikit::CButtonUI* btnHelp_ = nullptr;
  uikit::CButtonUI* btnSendReport_ = nullptr;
  uikit::CEditUI* editContact_ = nullptr;
  uikit::CEditUI* editRemark_ = nullptr;
  uikit::CControlUI* layLicense_ = nullptr;
  uikit::CWebBrowserUI* webLicense_ = nullptr;

  int width_ = kWindowWidth;
  int height_ = kPageHeight;
  int extendMode_ = kExtendNone;
  std::string licensePage_;   // the licence page's address from the preparation ("" before)
  bool companionOffered_ = false;
  bool trayPresent_ = false;
  uikit::CWindowWnd* openBox_ = nullptr;
  ConsentLine consentLine_;
  std::unique_ptr<CMaskWnd> mask_;
  std::unique_ptr<uikit::CWebBrowserEventHandler> bannerHandler_;
  std::unique_ptr<uikit::CWebBrowserEventHandler> licenseHandler_;
};

}  // namespace ui
