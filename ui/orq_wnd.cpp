/*
 * Drives the installer's main window: it finds the skin's controls, lays out the consent line and
 * extension area through the layout functions, and starts a flow::Run. The run steers the window
 * through RunView, which forwards each View call to the matching window method. The user's clicks,
 * notifications, close commands and custom messages travel the other way, into the run. Window
 * state shared between these paths includes the current height and extension mode, the open modal
 * box, the tray icon flag and the mask window laid over the download page. The run is made inside
 * InitControls, so CreateMain reports success only if it exists once Create returns.
 */
#include "ui/orq_wnd.h"

#include "config/languages.h"
#include "config/product.h"
#include "flow/manager.h"
#include "flow/messages.h"
#include "log/log.h"
#include "ui/web_browser_ex.h"
#include "ui/window_services.h"
#include "uikit/web_browser.h"

namespace ui {
namespace {

// Messages with this value are marked handled and answered 0 before the run sees them.
constexpr uint32_t kMsgIgnored = 0x8001;  // left alone at once

}  // namespace

// The window as the run sees it: every call goes to the window's own operation.
class OrqWnd::RunView : public flow::View {
 public:
  // Holds a reference to the window. The window owns this object and shuts the run down in its
  // destructor before its members are destroyed.
  explicit RunView(OrqWnd& w) : w_(w) {}
  void ShowDownloadPage() override { w_.ShowDownloadPage(); }
  void ShowFinishPage(const std::string& packageText) override { w_.ShowFinishPage(packageText); }
  void ShowFailedPage(const std::string& title) override { w_.ShowFailedPage(title); }
  void SetLanguageList(const std::vector<std::string>& names, int selected) override {
    w_.SetLanguageList(names, selected);
  }
  std::string InstallDirText() override { return w_.InstallDirText(); }
  void SetInstallDirText(const std::string& path) override { w_.SetInstallDirText(path); }
  void SetLicenseHome(const std::string& url) override { w_.SetLicenseHome(url); }
  void SetCompanionChoice(bool checked) override { w_.SetCompanionChoice(checked); }
  void OfferCompanion(const std::string& label) override { w_.OfferCompanion(label); }
  bool CompanionChecked() override { return w_.CompanionChecked(); }
  bool ObtainConsent() override { return w_.ObtainConsent(); }
  std::string ChooseFolder(const std::string& title) override { return w_.ChooseFolder(title); }
  void ShowProgress(const flow::ProgressDisplay& display) override { w_.ShowProgress(display); }
  void SetTaskbarProgress(bool normal, int value) override { w_.SetTaskbarProgress(normal, value); }
  void NavigateBanner(const std::string& url) override { w_.NavigateBanner(url); }
  void ShowBanner() override { w_.ShowBanner(); }
  void ShowWindow(bool activate, bool center) override { w_.ShowMainWindow(activate, center); }
  void HideWindow() override { w_.HideMainWindow(); }
  bool AddTrayIcon(const std::string& text) override { return w_.AddTrayIcon(text); }
  void RemoveTrayIcon() override { w_.RemoveTrayIcon(); }
  void SetTrayTip(const std::string& text) override { w_.SetTrayTip(text); }
  int ShowMessageBox(const flow::MessageBoxRequest& r) override {
    // The request's fields are unpacked, so the run gets the same button result as any other
    // message box.
    return w_.ShowMessageBox(r.type, r.title, r.text, r.firstButton, r.secondButton);
  }
  void EndMessageLoop() override { w_.EndMessageLoop(); }

 private:
  OrqWnd& w_;
};

OrqWnd::OrqWnd(const MainWindowParts& parts) : CWindowWnd(*parts.kit), p_(parts) {
  // The view must exist before InitControls, which passes its pointer into the run's parts.
  view_ = std::make_unique<RunView>(*this);
  licenseHandler_ = std::make_unique<CWebBrowserEventHandlerEx>();
}

OrqWnd::~OrqWnd() {
  // Order matters: the tray icon goes first, then the run gets up to 5000 ms to stop its workers
  // while the window and its handlers still exist, and only then is the mask destroyed.
  RemoveTrayIcon();
  if (run_) run_->Shutdown(5000);
  if (mask_ && mask_->IsWindow()) mask_->DestroyWindow();
}

bool OrqWnd::CreateMain(const std::string& productName) {
  productName_ = productName;
  if (!Create(nullptr, productName, kInstallerWindowStyle, 0)) return false;
  SetIcon(101);
  CenterWindow();
  // A created window is still a failure when the run was not made during creation.
  return run_ != nullptr;
}

// Without a run there is nothing to wait for, so this reports success.
bool OrqWnd::Shutdown(uint32_t timeoutMs) { return !run_ || run_->Shutdown(timeoutMs); }

std::string OrqWnd::Text(const char* key) const { return p_.texts->GetText(key); }

// ---------------------------------------------------------------------------------------------
// Building

uikit::CControlUI* OrqWnd::CreateControl(std::string_view element) { return CreateWebControl(element); }

void OrqWnd::InitWindow() { InitControls(); }

void OrqWnd::InitControls() {
  // The skin's initial width is kept for every later resize. A missing or zero size leaves the
  // default width.
  const uikit::Size initial = m_pm.GetInitSize();
  if (initial.cx > 0) width_ = initial.cx;
  // Any control may be absent from the skin and is then null; every later use checks for that.
  auto button = [&](const char* name) { return m_pm.Find<uikit::CButtonUI>(name); };
  auto label = [&](const char* name) { return m_pm.Find<uikit::CLabelUI>(name); };
  layCaption_ = m_pm.Find<uikit::CHorizontalLayoutUI>("lay_caption");
  btnClose_ = button("btn_close");
  btnMinimal_ = button("btn_minimal");
  layBefore_ = m_pm.FindControl("lay_before");
  btnInstall_ = button("btn_install");
  cbxAgree_ = m_pm.Find<uikit::CCheckBoxUI>("cbx_agree");
  lblAgree_ = label("lbl_agree");
  lblAnd_ = label("lbl_and");
  lblTail_ = label("lbl_tail");
  btnPrivacy_ = button("btn_privacy");
  btnEula_ = button("btn_eula");
  btnSettings_ = button("btn_settings");
  btnDownIcon_ = button("btn_downIcon");
  btnUpIcon_ = button("btn_upIcon");
  lblInstallDir_ = label("lbl_install_dir");
  editInstallDir_ = m_pm.Find<uikit::CEditUI>("edit_install_dir");
  btnSelectDir_ = button("btn_select_dir");
  lblFolderBk_ = label("lbl_folder_bk");
  cmbLanguage_ = m_pm.Find<uikit::CComboUI>("cmb_language");
  lblLanguage_ = label("lbl_language");
  cbxExtInstall_ = m_pm.Find<uikit::CCheckBoxUI>("cbx_ext_install");
  layDownload_ = m_pm.FindControl("lay_download");
  webBanner_ = m_pm.Find<uikit::CWebBrowserUI>("web_banner");
  progress_ = m_pm.Find<uikit::CProgressUI>("progress_download");
  lblProgressTip_ = label("lbl_progress_tip");
  lblProgressValue_ = label("lbl_progress_value");
  lblWaitTip_ = label("lbl_wait_for_time_tip");
  layAfter_ = m_pm.FindControl("lay_after");
  btnRun_ = button("btn_run");
  editPackage_ = m_pm.Find<uikit::CEditUI>("edit_package");
  layFailed_ = m_pm.FindControl("lay_failed");
  lblTitle_ = label("lbl_title");
  btnDownloadPkg_ = button("btn_download_pkg");
  btnHelp_ = button("btn_help");
  btnSendReport_ = button("btn_send_report");
  editContact_ = m_pm.Find<uikit::CEditUI>("edit_contact");
  editRemark_ = m_pm.Find<uikit::CEditUI>("edit_remark");
  layLicense_ = m_pm.FindControl("lay_license");
  webLicense_ = m_pm.Find<uikit::CWebBrowserUI>("web_license");

  if (btnInstall_) btnInstall_->SetEnabled(true);
  if (lblFolderBk_) lblFolderBk_->SetAttribute("bkimage", "file='folder_bk.png' corner='5,5,5,5'");
  if (editInstallDir_) editInstallDir_->SetAttribute("pos", "174,404,442,428");
  if (cmbLanguage_) {
    cmbLanguage_->SetSelectedItemBkColor(0xFF1398F0u);
    cmbLanguage_->SetHotItemBkColor(0xFFAFDCFAu);
  }
  // At this point the run does not exist yet, so the progress value reads 0%.
  SetLanguageTexts();

  if (webBanner_) {
    // The handler reads bannerUrl_ each time it asks for it, so a later NavigateBanner is seen. It
    // reports a finished load only once the run exists.
    bannerHandler_ = std::make_unique<BannerBrowserHandler>(
        [this] { return bannerUrl_; },
        [this](bool noBanner) {
          if (run_) run_->OnBannerLoaded(noBanner);
        });
    webBanner_->SetWebBrowserEventHandler(bannerHandler_.get());
    webBanner_->Navigate2("about:blank");
  }
  if (webLicense_) {
    webLicense_->SetWebBrowserEventHandler(licenseHandler_.get());
    webLicense_->Navigate2("about:blank");
  }
  if (layBefore_) layBefore_->SetVisible(true);
  if (layCaption_) layCaption_->SetVisible(true);
  // This also sets height_, which every extension plan compares against.
  Resize(kPageHeight);

  // The run: the selected language, the language list, the folder, the companion choice, the
  // start-up event, the preparation and, for a fork instance or a resumed download, the download.
  flow::RunParts parts;
  parts.manager = p_.manager;
  parts.env = p_.env;
  parts.view = view_.get();
  parts.texts = p_.texts;
  parts.track = p_.track;
  parts.events = p_.events;
  // The run receives the window's port so it can post messages back to this window.
  parts.window = Port();
  run_ = std::make_unique<flow::Run>(parts);
  run_->Start();
  // Only a normal, fresh instance starts the licence timer; its first tick in Notify loads the
  // product's licence address.
  if (!p_.manager->ForkMode() && !p_.manager->ResumedDownload() && webLicense_)
    m_pm.SetTimer(webLicense_, kLicenseTimerId, kLicenseTimerMs);
  // A product with FoldBottom "0" opens the settings area at start.
  if (p_.manager->Product().FoldBottom == "0") ShowExtendAera(kExtendSettings);
  // The consent line is laid out last, after the texts for the selected language are set.
  LayoutPrivacyLine();
}

void OrqWnd::SetLanguageTexts() {
  auto set = [](uikit::CControlUI* control, const std::string& text) {
    // Missing controls are skipped, so a skin without some labels still loads.
    if (control) control->SetText(text);
  };
  set(btnInstall_, Text("Btn_Install"));
  set(btnRun_, Text("Btn_Run"));
  set(btnSettings_, Text("Btn_Modify"));
  set(lblInstallDir_, Text("Lbl_InstallFolder"));
  set(lblLanguage_, Text("Lbl_selectlang"));
  if (progress_) progress_->SetValue(0);
  set(lblProgressTip_, Text("downloading_tip"));
  set(lblProgressValue_, std::to_string(run_ ? run_->Progress().Shown() : 0) + "%");
  set(m_pm.FindControl("lbl_install_failed"), Text("install_failed"));
  set(m_pm.FindControl("lbl_tip1"), Text("if_install_failed_tip"));
  set(m_pm.FindControl("lbl_tip2"), Text("check_network"));
  set(m_pm.FindControl("lbl_tip3"), Text("check_disk"));
  set(m_pm.FindControl("lbl_tip4"), Text("retry"));
  set(btnDownloadPkg_, Text("download_pkg"));
  set(m_pm.FindControl("lbl_contact"), Text("report_contact_tip"));
  if (editContact_) {
    editContact_->SetTipValue(Text("contact_tip"));
    editContact_->SetToolTip(Text("contact_tip"));
  }
  if (editRemark_) {
    editRemark_->SetTipValue(Text("remark_tip"));
    editRemark_->SetToolTip(Text("remark_tip"));
  }
  set(btnHelp_, Text("get_help"));
  set(btnSendReport_, Text("send_error_report"));
}

void OrqWnd::LayoutPrivacyLine() {
  uikit::CControlUI* const parts[] = {lblAgree_, btnPrivacy_, lblAnd_, btnEula_, lblTail_};
  for (uikit::CControlUI* c : parts)
    if (c) c->SetAttribute("textcolor", "#7a7b7f");
  const std::string agree = Text("main_privacy_tip");
  const std::string privacy = Text("privacy_wnd_privacy");
  const std::string andText = Text("privacy_wnd_and");
  const std::string eula = Text("privacy_wnd_eula");
  // The tail may be absent from the texts; an empty tail measures 0 wide and is hidden.
  const std::string tail = p_.texts->GetTextOrEmpty("main_privacy_tip_tail");
  if (lblAgree_) lblAgree_->SetText(agree);
  if (btnPrivacy_) btnPrivacy_->SetText(privacy);
  if (lblAnd_) lblAnd_->SetText(andText);
  if (btnEula_) btnEula_->SetText(eula);
  if (lblTail_) lblTail_->SetText(tail);
  auto measure = [&](uikit::CControlUI* control, const std::string& text) {
    // A missing control or an empty text measures 0 by 0. LayoutConsentLine reads a zero tail as
    // no tail.
    if (!control || text.empty()) return TextSize{};
    const uikit::Size size = m_pm.MeasureText(text, control->GetFont());
    return TextSize{size.cx, size.cy};
  };
  consentLine_ = LayoutConsentLine(measure(lblAgree_, agree), measure(btnPrivacy_, privacy),
                                   measure(lblAnd_, andText), measure(btnEula_, eula), measure(lblTail_, tail));
  // The agree text decides the direction for the whole line. In a right-to-left language, the
  // check box ends up at the right.
  if (IsRightToLeft(agree)) MirrorConsentLine(consentLine_);
  LOG_INFO("totalWidth = %d", consentLine_.total);
  LOG_INFO("firstLineWidth = %d", consentLine_.first);
  LOG_INFO("secondLineWidth = %d", consentLine_.second);
  auto place = [](uikit::CControlUI* control, const Box& box) {
    if (!control) return;
    control->SetFixedXY({box.x, box.y});
    control->SetFixedWidth(box.width);
    control->SetFixedHeight(box.height);
  };
  // The check box's own text is cleared, so it takes only its 16 by 16 box.
  if (cbxAgree_) cbxAgree_->SetText("");
  place(cbxAgree_, consentLine_.check);
  place(lblAgree_, consentLine_.agree);
  place(btnPrivacy_, consentLine_.privacy);
  place(lblAnd_, consentLine_.andText);
  place(btnEula_, consentLine_.eula);
  if (lblTail_) {
    if (consentLine_.tailShown) {
      place(lblTail_, consentLine_.tail);
    } else {
      // A shown tail is only placed, not made visible here; only a missing tail is hidden
      // explicitly.
      lblTail_->SetVisible(false);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pages and the extension area

void OrqWnd::Resize(int height) {
  ResizeClient(width_, height);
  // height_ is updated only here, so page changes and extension plans share one notion of the
  // current height.
  height_ = height;
}

int OrqWnd::ExtendedHeight() const { return ui::ExtendedHeight(companionOffered_); }

void OrqWnd::ShowExtendAera(int mode) {
  LOG_INFO("ShowExtendAera, flag=[%d].", mode);
  const ExtendPlan plan = PlanExtendArea(mode, height_, extendMode_, ExtendedHeight());
  if (!plan.anchor.empty() && webLicense_) {
    // The run's licence address wins; otherwise the product's is used. Example: an anchor of
    // "privacy" loads the address followed by "#privacy". It reloads even when the area is already
    // open.
    const std::string page = !licensePage_.empty() ? licensePage_ : p_.manager->Product().Url_License;
    webLicense_->SetHomePage(page + "#" + plan.anchor);
    webLicense_->NavigateHomePage();
  }
  for (const auto& [name, visible] : plan.visibility)
    if (uikit::CControlUI* control = m_pm.FindControl(name)) control->SetVisible(visible);
  // A plan height of -1 means no resize.
  if (plan.height > 0) Resize(plan.height);
  extendMode_ = plan.mode;
}

void OrqWnd::ShowMask(bool show) {
  if (!mask_ || !mask_->IsWindow()) return;
  if (show) {
    if (uikit::IHostWindow* host = Host()) {
      // The mask jumps to the window's current position before it appears, because it may have
      // been hidden while the window moved.
      if (uikit::IHostWindow* maskHost = mask_->Host()) maskHost->Move(host->Position());
    }
    mask_->ShowWindow(true, false);
  } else {
    mask_->ShowWindow(false, false);
  }
}

void OrqWnd::ShowDownloadPage() {
  if (layBefore_) layBefore_->SetVisible(false);
  if (layCaption_) layCaption_->SetVisible(false);
  if (layDownload_) layDownload_->SetVisible(true);
  Resize(kPageHeight);
  // The mask is made once. Later calls only switch the page, and the mask keeps its window.
  if (!mask_) {
    mask_ = std::make_unique<CMaskWnd>(Kit());
    uikit::Point corner;
    if (Host()) corner = Host()->Position();
    mask_->Create(this, "orq_mask", kInstallerWindowStyle, 0, corner.x, corner.y, kMaskCreateWidth,
                  kMaskCreateHeight);
    mask_->SetOwnerWindow(this);
    // The minimise button is moved to (608, 4), which lies beyond the mask's right edge after its
    // skin sizes it.
    if (uikit::CButtonUI* minimal = mask_->MinimizeButton()) minimal->SetFixedXY({kMaskMinimizeX, kMaskMinimizeY});
    if (uikit::CButtonUI* close = mask_->CloseButton()) close->SetVisible(false);
    // A window that is not on screen (a fork instance, a run in the tray) shows no mask.
    if (IsVisible()) ShowMask(true);
  }
}

void OrqWnd::ShowFinishPage(const std::string& packageText) {
  if (layBefore_) layBefore_->SetVisible(false);
  if (layCaption_) layCaption_->SetVisible(true);
  if (layDownload_) layDownload_->SetVisible(false);
  ShowMask(false);
  if (layAfter_) layAfter_->SetVisible(true);
  if (editPackage_) {
    editPackage_->SetText(packageText);
    editPackage_->SetVisible(true);
  }
  Resize(kPageHeight);
}

void OrqWnd::ShowFailedPage(const std::string& title) {
  if (lblTitle_) lblTitle_->SetText(title);
  if (layBefore_) layBefore_->SetVisible(false);
  if (layCaption_) layCaption_->SetVisible(true);
  if (layDownload_) layDownload_->SetVisible(false);
  ShowMask(false);
  if (layAfter_) layAfter_->SetVisible(false);
  if (layFailed_) layFailed_->SetVisible(true);
}

// ---------------------------------------------------------------------------------------------
// The consent page's fields

void OrqWnd::SetLanguageList(const std::vector<std::string>& names, int selected) {
  if (!cmbLanguage_) return;
  // The flag stops Notify from handing the list's own item selection to the run as a user choice.
  fillingLanguages_ = true;
  cmbLanguage_->RemoveAll();
  for (const std::string& name : names) {
    // Each item is created here and handed to the combo with Add.
    auto* item = new uikit::CListLabelElementUI();
    item->SetText(name);
    item->SetFixedHeight(32);
    cmbLanguage_->Add(item);
  }
  // A negative index leaves no item selected.
  if (selected >= 0) cmbLanguage_->SelectItem(selected, false);
  // The drop box is 32 pixels per item plus 2. For example, 5 names give 162. Its width is the
  // combo's fixed width, or its placed width when none is fixed.
  cmbLanguage_->SetDropBoxSize({cmbLanguage_->GetFixedWidth() > 0 ? cmbLanguage_->GetFixedWidth()
                                                                  : cmbLanguage_->GetFixedRect().Width(),
                                static_cast<int>(names.size()) * 32 + 2});
  fillingLanguages_ = false;
}

std::string OrqWnd::InstallDirText() { return editInstallDir_ ? editInstallDir_->GetText() : std::string(); }

void OrqWnd::SetInstallDirText(const std::string& path) {
  if (editInstallDir_) editInstallDir_->SetText(path);
}

void OrqWnd::SetLicenseHome(const std::string& url) {
  // The address is remembered so that later licence or privacy anchors are added to it.
  licensePage_ = url;
  if (webLicense_) webLicense_->SetHomePage(url);
}

void OrqWnd::SetCompanionChoice(bool checked) {
  if (cbxExtInstall_) cbxExtInstall_->Selected(checked, true);
}

void OrqWnd::OfferCompanion(const std::string& label) {
  if (cbxExtInstall_) cbxExtInstall_->SetText(label);
  companionOffered_ = true;
  // If the settings area is open at 440, it is reopened so it grows to 472 and makes room for the
  // companion line.
  if (height_ == kSettingsHeight) ShowExtendAera(kExtendSettings);
}

bool OrqWnd::CompanionChecked() { return cbxExtInstall_ && cbxExtInstall_->IsSelected(); }

bool OrqWnd::ObtainConsent() {
  // A checked agree box counts as consent without showing the consent box.
  if (cbxAgree_ && cbxAgree_->IsSelected()) return true;
  CPrivacyBoxWnd box(Kit(), *p_.services, *p_.texts, *p_.events, this, Text("privacy_wnd_title"),
                     Text("privacy_wnd_tip"), Text("privacy_wnd_agree_install"), Text("privacy_wnd_not_agree"),
                     PageVisible(layDownload_));
  box.CenterWindow();
  // openBox_ points at the box only while it is modal, because it lives on this stack frame.
  openBox_ = &box;
  const int result = box.ShowModal();
  openBox_ = nullptr;
  // Only the first button, agree, counts as consent; any other way of closing the box refuses.
  return result == kResultFirst;
}

std::string OrqWnd::ChooseFolder(const std::string& title) {
  return p_.services->ChooseFolder(*this, title, InstallDirText());
}

int OrqWnd::ShowMessageBox(int type, std::string title, const std::string& text, const std::string& first,
                           const std::string& second) {
  if (title.empty()) {
    // Types 0 to 2 get a title from the texts. Any other type keeps the empty title.
    static const char* const kTypeTitles[] = {"information", "warning", "error"};
    if (type >= 0 && type <= 2) title = Text(kTypeTitles[type]);
  }
  CMessageBoxWnd box(Kit(), this, title, type, text, first, second, PageVisible(layDownload_));
  box.CenterWindow();
  // The outer box is saved and restored, so a message box shown over the consent box hands
  // openBox_ back to it afterwards.
  uikit::CWindowWnd* const outer = openBox_;
  openBox_ = &box;
  const int result = box.ShowModal();
  openBox_ = outer;
  return result;
}

// ---------------------------------------------------------------------------------------------
// The download page

void OrqWnd::ShowProgress(const flow::ProgressDisplay& display) {
  if (progress_) progress_->SetValue(display.bar);
  if (lblProgressValue_) lblProgressValue_->SetText(display.percent);
  if (lblWaitTip_) lblWaitTip_->SetVisible(false);
  if (lblProgressTip_) lblProgressTip_->SetText(display.tip);
}

void OrqWnd::SetTaskbarProgress(bool normal, int value) { p_.services->SetTaskbarProgress(*this, normal, value); }

void OrqWnd::NavigateBanner(const std::string& url) {
  bannerUrl_ = url;
  // Without a browser, the run is told that no banner loaded, so it does not wait for one.
  if (!webBanner_) {
    if (run_) run_->OnBannerLoaded(true);  // nothing to show it in
    return;
  }
  webBanner_->SetHomePage(url);
  webBanner_->Navigate2(url);
}

void OrqWnd::ShowBanner() {
  if (webBanner_) webBanner_->SetVisible(true);
}

// ---------------------------------------------------------------------------------------------
// The window and the status icon

void OrqWnd::ShowMainWindow(bool activate, bool center) {
  if (center) CenterWindow();
  ShowWindow(true, activate);
  if (activate) Activate();
  // The mask returns with the window only while the download page is shown.
  if (PageVisible(layDownload_)) ShowMask(true);
}

void OrqWnd::HideMainWindow() {
  // The mask is hidden first, so it does not stay on screen over a hidden window.
  ShowMask(false);
  ShowWindow(false, false);
}

bool OrqWnd::AddTrayIcon(const std::string& text) {
  // Adding is done only once. A failed add leaves the flag false, so a later call tries again.
  if (!trayPresent_) {
    trayPresent_ = p_.services->AddStatusIcon(
        text, productName_, Text("TrayMenuTxt"), [this] { OnTrayActivate(); },
        [this] { PostMessage(flow::kMsgCommand, flow::kCmdTrayExit); });
  }
  return trayPresent_;
}

void OrqWnd::RemoveTrayIcon() {
  if (!trayPresent_) return;
  // The flag is cleared before removal, so a second call, such as the destructor's, does nothing.
  trayPresent_ = false;
  p_.services->RemoveStatusIcon();
}

void OrqWnd::SetTrayTip(const std::string& text) {
  // A tip is set only while the icon exists; an empty text keeps the old tip.
  if (trayPresent_ && !text.empty()) p_.services->SetStatusTip(text);
}

void OrqWnd::OnTrayActivate() {
  ShowMainWindow(true, true);
  // The window is shown and centred before the icon goes, so the run never has neither.
  RemoveTrayIcon();
}

void OrqWnd::EndMessageLoop() {
  // The mask is hidden before the quit message is posted, so it is gone when the loop ends.
  ShowMask(false);
  Kit().PostQuitMessage(0);
}

// ---------------------------------------------------------------------------------------------
// The user's actions

void OrqWnd::OpenAgreement(int linkMode) {
  // When the services give an address, the document opens outside the window. With none, the
  // in-window licence view is shown or collapsed.
  const std::string url = linkMode == kExtendLicense ? p_.services->LicenseAddress() : p_.services->PrivacyAddress();
  if (!url.empty()) {
    p_.services->OpenUrl(url);
  } else {
    ShowExtendAera(LinkExtendMode(linkMode, height_, extendMode_));
  }
}

void OrqWnd::OnClick(uikit::TNotifyUI& msg) {
  uikit::CControlUI* sender = msg.pSender;
  // Clicks that arrive before the run exists are dropped.
  if (!sender || !run_) return;
  auto click = [&](const char* button) {
    p_.events->Raise("downloader_click", {flow::EventProperty::Text("button", button)});
  };
  if (sender == btnClose_) {
    run_->CloseClicked();
  } else if (sender == btnSettings_ || sender == btnDownIcon_ || sender == btnUpIcon_) {
    LOG_INFO("OnClick ext_btn.");
    // The settings button and both arrow icons all toggle the same area.
    ShowExtendAera(SettingsExtendMode(height_, ExtendedHeight()));
    // Waits up to 500 ms for the run's preparation before raising the click event.
    run_->WaitForPreparation(500);
    click("settings");
  } else if (sender == btnEula_) {
    LOG_INFO("OnClick license.");
    OpenAgreement(kExtendLicense);
    run_->WaitForPreparation(500);
    click("eula");
  } else if (sender == btnPrivacy_) {
    LOG_INFO("OnClick privacy.");
    OpenAgreement(kExtendPrivacy);
    run_->WaitForPreparation(500);
    click("privacy_policy");
  } else if (sender == btnSelectDir_) {
    run_->SelectInstallFolder();
  } else if (sender == btnMinimal_) {
    LOG_INFO("OnClick minmal.");
    run_->MinimizeToTray();
  } else if (sender == btnRun_) {
    // The button is disabled first, so a second click cannot start the product twice.
    btnRun_->SetEnabled(false);
    run_->RunProductClicked();
  } else if (sender == btnDownloadPkg_) {
    run_->DownloadPackageClicked();
  } else if (sender == btnHelp_) {
    run_->HelpClicked();
  } else if (sender == btnSendReport_) {
    const std::string contact = editContact_ ? editContact_->GetText() : std::string();
    const std::string remark = editRemark_ ? editRemark_->GetText() : std::string();
    run_->SendReportClicked(contact, remark);
  } else if (sender == btnInstall_) {
    run_->Install();
  }
}

void OrqWnd::Notify(uikit::TNotifyUI& msg) {
  if (msg.sType == uikit::notify::kTimer && msg.pSender == webLicense_ && msg.wParam == kLicenseTimerId) {
    // The timer fires once: it is killed before the licence page loads.
    m_pm.KillTimer(webLicense_, kLicenseTimerId);
    webLicense_->SetHomePage(p_.manager->Product().Url_License);
    webLicense_->Refresh();
    return;
  }
  if (msg.sType == uikit::notify::kItemSelect && msg.pSender == cmbLanguage_) {
    if (!fillingLanguages_ && run_) run_->SelectLanguage(cmbLanguage_->GetText());
    return;
  }
  if (msg.sType == uikit::notify::kTextChanged && msg.pSender == editContact_) {
    // Send report stays disabled while the contact field holds only blanks.
    if (btnSendReport_) btnSendReport_->SetEnabled(ContactAllowsReport(editContact_->GetText()));
    return;
  }
  CWindowWnd::Notify(msg);
}

uikit::HitTest OrqWnd::OnNcHitTest(uikit::Point point) {
  uikit::CControlUI* control = m_pm.FindControl(point);
  const uikit::Rect caption = m_pm.GetCaptionRect();
  const std::string name = control ? control->GetName() : std::string();
  // Points over caption controls or inside the caption corner drag the window; everything else
  // stays client.
  return MainWindowCaptionAt(name, point.x, point.y, caption.right, caption.bottom) ? uikit::HitTest::Caption
                                                                                   : uikit::HitTest::Client;
}

bool OrqWnd::OnSysCommand(uint32_t command) {
  // The close command goes to the run instead of closing the window. It counts as handled even
  // without a run, so the window is not closed this way.
  if (command == uikit::kScClose) {
    if (run_) run_->SystemClose();
    return true;
  }
  return CWindowWnd::OnSysCommand(command);
}

void OrqWnd::OnCloseRequest() {
  // Alt+F4 or the window manager's close: the system's close command.
  if (run_) run_->SystemClose();
}

int64_t OrqWnd::HandleCustomMessage(const platform::WindowMessage& msg, bool& handled) {
  switch (msg.msg) {
    case kMsgIgnored:
      handled = true;
      return 0;
    case platform::kMsgActivate:
      // Another instance was started: this one comes forward.
      LOG_INFO("another instance asked this window to come forward.");
      // A hidden window, unless this is a fork instance, is brought back from the tray. A visible
      // window, or a fork instance, is only activated.
      if (!IsVisible() && !(p_.manager && p_.manager->ForkMode())) {
        OnTrayActivate();
      } else {
        Activate();
      }
      handled = true;
      return 1;
    case flow::kMsgBannerReady:
      // The banner page signalled readiness, and the banner browser's entry point is called.
      CallBannerEntry(webBanner_);
      handled = true;
      return 1;
    case kMsgMaskClose:
      return 0;  // the mask's close button is hidden; nothing closes through it
    case uikit::kMsgMove:
      // The mask follows the window's top-left corner (its size stays).
      if (mask_ && mask_->IsWindow() && mask_->Host() && Host() && mask_->Host()->Position() != Host()->Position())
        mask_->Host()->Move(Host()->Position());
      handled = true;
      return 0;
    default:
      break;
  }
  // Messages that arrive before the run exists are left unhandled; after that, the run decides.
  if (!run_) return 0;
  handled = run_->HandleMessage(msg);
  return handled ? 1 : 0;
}

}  // namespace ui
