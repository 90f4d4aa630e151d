/*
 * Implements the message box, the consent box and the mask. Each box finds its controls by skin
 * name in InitWindow, fills them with the texts given to its constructor, and measures those texts
 * in the control's font. It hands the widths to the layout functions, which return the positions
 * and a height, and then resizes its client area. Clicks are matched against the stored control
 * pointers, so a control the skin lacks (nullptr) simply never matches. The mask forwards its
 * buttons and its moves to the owner window, and all three windows are dragged by the background
 * control named lay_main.
 */
#include "ui/dialogs.h"

#include "config/languages.h"
#include "flow/events.h"
#include "flow/messages.h"
#include "log/log.h"
#include "ui/layout.h"
#include "ui/window_services.h"

namespace ui {
namespace {

// A text measured as one line in the font of the control that shows it.
int TextWidth(uikit::CPaintManagerUI& pm, uikit::CControlUI* control, const std::string& text) {
  // A missing control or an empty text measures 0, which the layout functions get in place of a
  // width.
  if (!control || text.empty()) return 0;
  return pm.MeasureText(text, control->GetFont()).cx;
}

// A null control is skipped. Otherwise the box sets both the position and the fixed size.
void Place(uikit::CControlUI* control, const Box& box) {
  if (!control) return;
  control->SetFixedXY({box.x, box.y});
  control->SetFixedWidth(box.width);
  control->SetFixedHeight(box.height);
}

// Dialogs are dragged by their background.
uikit::HitTest DragByBackground(uikit::CPaintManagerUI& pm, uikit::Point point) {
  // Only a hit on the background reports Caption, which lets the window system drag the window.
  // Hits on every other control stay Client, so their clicks arrive.
  uikit::CControlUI* control = pm.FindControl(point);
  return control && control->GetName() == "lay_main" ? uikit::HitTest::Caption : uikit::HitTest::Client;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The message box

CMessageBoxWnd::CMessageBoxWnd(uikit::Toolkit& kit, uikit::CWindowWnd* owner, std::string title, int type,
                               std::string text, std::string firstButton, std::string secondButton, bool topMost)
    : CWindowWnd(kit),
      title_(std::move(title)),
      text_(std::move(text)),
      first_(std::move(firstButton)),
      second_(std::move(secondButton)),
      type_(type) {
  // Create is called last in the body, after every member above has been set.
  Create(owner, "messagebox", kInstallerWindowStyle, topMost ? uikit::kExStyleTopMost : 0);
}

void CMessageBoxWnd::InitWindow() {
  titleLabel_ = m_pm.Find<uikit::CLabelUI>("lbl_title");
  icon_ = m_pm.Find<uikit::CLabelUI>("lab_icon");
  content_ = m_pm.Find<uikit::CEditUI>("edit_content");
  close_ = m_pm.Find<uikit::CButtonUI>("btn_close");
  ok_ = m_pm.Find<uikit::CButtonUI>("btn_ok");
  cancel_ = m_pm.Find<uikit::CButtonUI>("btn_cancel");
  if (titleLabel_ && !title_.empty()) titleLabel_->SetText(title_);
  // Type 0 gets the success image and types 1 and 2 the warning image; any other type keeps the
  // skin's icon.
  if (icon_) {
    if (type_ == 0) icon_->SetBkImage("success.png");
    if (type_ == 1 || type_ == 2) icon_->SetBkImage("warn.png");
  }
  const bool hasText = content_ && !text_.empty();
  if (hasText) content_->SetText(text_);
  // A button counts only when the skin has it and it was given a text. A button that does not
  // count is neither moved nor made visible here.
  const bool hasOk = ok_ && !first_.empty();
  const bool hasCancel = cancel_ && !second_.empty();
  // Absent parts pass zeros for their width, top and height.
  const MessageBoxLayout layout = LayoutMessageBox(
      hasText, hasText ? TextWidth(m_pm, content_, text_) : 0, content_ ? content_->GetFixedRect().top : 0, hasOk,
      ok_ ? ok_->GetFixedRect().top : 0, ok_ ? ok_->GetFixedHeight() : 0, hasCancel,
      cancel_ ? cancel_->GetFixedRect().top : 0, cancel_ ? cancel_->GetFixedHeight() : 0);
  if (hasText) content_->SetFixedHeight(layout.contentHeight);
  if (hasOk) {
    // Only the vertical position comes from the layout; the skin's left edge stays.
    ok_->SetFixedXY({ok_->GetFixedRect().left, layout.okTop});
    ok_->SetText(first_);
    ok_->SetVisible(true);
  }
  if (hasCancel) {
    cancel_->SetFixedXY({cancel_->GetFixedRect().left, layout.cancelTop});
    cancel_->SetText(second_);
    cancel_->SetVisible(true);
  }
  // The width is fixed; the height is the sum the layout worked out.
  ResizeClient(kMessageBoxWidth, layout.height);
}

void CMessageBoxWnd::OnClick(uikit::TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  if (msg.pSender == ok_) Close(kResultFirst);
  else if (msg.pSender == cancel_) Close(kResultSecond);
  else if (msg.pSender == close_) Close(kResultClose);
}

uikit::HitTest CMessageBoxWnd::OnNcHitTest(uikit::Point point) { return DragByBackground(m_pm, point); }

// ---------------------------------------------------------------------------------------------
// The consent box

CPrivacyBoxWnd::CPrivacyBoxWnd(uikit::Toolkit& kit, WindowServices& services, config::LanguageTable& texts,
                               flow::UsageEvents& events, uikit::CWindowWnd* owner, std::string title,
                               std::string content, std::string agree, std::string notAgree, bool topMost)
    : CWindowWnd(kit),
      services_(services),
      texts_(texts),
      events_(events),
      title_(std::move(title)),
      content_(std::move(content)),
      agree_(std::move(agree)),
      notAgree_(std::move(notAgree)) {
  LOG_INFO("wstrTitle = %s", title_.c_str());
  LOG_INFO("wstrContent = %s", content_.c_str());
  LOG_INFO("m_wstrBtnAgreeInstall = %s", agree_.c_str());
  LOG_INFO("m_wstrBtnNotAgree = %s", notAgree_.c_str());
  Create(owner, "privacybox", kInstallerWindowStyle, topMost ? uikit::kExStyleTopMost : 0);
}

void CPrivacyBoxWnd::InitWindow() {
  // Raised once the window is built, before any control is looked up.
  events_.Raise("pop_view", {flow::EventProperty::Text("page", "Privacy_Policy")});
  contentLabel_ = m_pm.Find<uikit::CLabelUI>("lbl_content");
  titleLabel_ = m_pm.Find<uikit::CLabelUI>("lbl_title");
  agreeButton_ = m_pm.Find<uikit::CButtonUI>("btn_agree_install");
  notAgreeButton_ = m_pm.Find<uikit::CButtonUI>("btn_not_agree");
  privacy_ = m_pm.Find<uikit::CButtonUI>("box_btn_privacy");
  and_ = m_pm.Find<uikit::CLabelUI>("box_lbl_and");
  eula_ = m_pm.Find<uikit::CButtonUI>("box_btn_eula");
  tail_ = m_pm.Find<uikit::CLabelUI>("box_lbl_tail");
  // The list's type is spelled out because label and button pointers are mixed, so a plain braced
  // list could not deduce one element type.
  for (uikit::CControlUI* c : std::initializer_list<uikit::CControlUI*>{contentLabel_, privacy_, and_, eula_, tail_})
    if (c) c->SetAttribute("textcolor", "#3c3c3c");
  for (uikit::CButtonUI* b : {agreeButton_, notAgreeButton_})
    if (b) b->SetFont(3);

  const std::string privacyText = texts_.GetTextOrEmpty("privacy_wnd_privacy");
  const std::string andText = texts_.GetTextOrEmpty("privacy_wnd_and");
  const std::string tailText = texts_.GetTextOrEmpty("privacy_wnd_tip_tail");
  const std::string eulaText = texts_.GetText("privacy_wnd_eula");
  if (titleLabel_) titleLabel_->SetText(title_);
  if (contentLabel_) contentLabel_->SetText(content_);
  if (agreeButton_) agreeButton_->SetText(agree_);
  if (notAgreeButton_) notAgreeButton_->SetText(notAgree_);
  if (privacy_) privacy_->SetText(privacyText);
  if (and_) and_->SetText(andText);
  if (tail_) tail_->SetText(tailText);
  if (eula_) eula_->SetText(eulaText);

  // The fallback is 200 by 32 when the skin has no agree button or gives it no fixed size.
  const int buttonWidth = agreeButton_ && agreeButton_->GetFixedWidth() > 0 ? agreeButton_->GetFixedWidth() : 200;
  const int buttonHeight = agreeButton_ && agreeButton_->GetFixedHeight() > 0 ? agreeButton_->GetFixedHeight() : 32;
  PrivacyBoxLayout layout = LayoutPrivacyBox(
      TextWidth(m_pm, titleLabel_, title_), TextWidth(m_pm, contentLabel_, content_),
      TextWidth(m_pm, privacy_, privacyText), TextWidth(m_pm, and_, andText), TextWidth(m_pm, eula_, eulaText),
      TextWidth(m_pm, tail_, tailText), buttonWidth, buttonHeight);
  // The link boxes are mirrored before anything is placed, so the controls land at the mirrored
  // positions.
  if (IsRightToLeft(content_)) MirrorPrivacyLinks(layout);
  LOG_INFO("TitleLineNum = %d, agreeLineNum = %d,otherLineNum = %d, TailLineNum = %d", layout.titleLines,
           layout.contentLines, layout.linkLines, layout.tailLines);
  Place(titleLabel_, layout.title);
  Place(contentLabel_, layout.content);
  Place(privacy_, layout.privacy);
  Place(and_, layout.andText);
  Place(eula_, layout.eula);
  // The tail is either placed, with word wrapping, or hidden when the layout leaves it out.
  if (tail_) {
    if (layout.tailShown) {
      Place(tail_, layout.tail);
      tail_->SetAttribute("wordbreak", "true");
    } else {
      tail_->SetVisible(false);
    }
  }
  Place(agreeButton_, layout.agree);
  Place(notAgreeButton_, layout.notAgree);
  ResizeClient(kPrivacyBoxWidth, layout.height);
}

void CPrivacyBoxWnd::Click(const char* button) {
  events_.Raise("pop_click", {flow::EventProperty::Text("page", "Privacy_Policy"),
                              flow::EventProperty::Text("button", button)});
}

void CPrivacyBoxWnd::OnClick(uikit::TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  // Agree and disagree report the click and close with a result. The two links report the click
  // and open their address while the box stays open. An empty address opens nothing.
  if (msg.pSender == agreeButton_) {
    Click("agree_to_install");
    Close(kResultFirst);
  } else if (msg.pSender == notAgreeButton_) {
    Click("disagree");
    Close(kResultSecond);
  } else if (msg.pSender == privacy_) {
    Click("privacy_policy");
    const std::string url = services_.PrivacyAddress();
    LOG_INFO("PrivacyAgreementUrl = %s", url.c_str());
    if (!url.empty()) services_.OpenUrl(url);
  } else if (msg.pSender == eula_) {
    Click("user_agreement");
    const std::string url = services_.LicenseAddress();
    LOG_INFO("UserAgreementUrl = %s", url.c_str());
    if (!url.empty()) services_.OpenUrl(url);
  }
}

uikit::HitTest CPrivacyBoxWnd::OnNcHitTest(uikit::Point point) { return DragByBackground(m_pm, point); }

// ---------------------------------------------------------------------------------------------
// The mask

void CMaskWnd::InitWindow() {
  minimal_ = m_pm.Find<uikit::CButtonUI>("btn_minimal");
  close_ = m_pm.Find<uikit::CButtonUI>("btn_close");
  // The skin's size wins over the size the window was created with.
  const uikit::Size size = m_pm.GetInitSize();
  // A skin without a positive initial size leaves the size the window was created with.
  if (size.cx > 0 && size.cy > 0) ResizeClient(size.cx, size.cy);
}

void CMaskWnd::OnClick(uikit::TNotifyUI& msg) {
  // Without an owner the buttons do nothing. Minimise sends kMsgMinimizeToTray and close sends
  // kMsgMaskClose, both synchronously.
  if (!ownerWindow_ || msg.pSender == nullptr) return;
  if (msg.pSender == minimal_) ownerWindow_->SendMessage(flow::kMsgMinimizeToTray);
  else if (msg.pSender == close_) ownerWindow_->SendMessage(kMsgMaskClose);
}

uikit::HitTest CMaskWnd::OnNcHitTest(uikit::Point point) { return DragByBackground(m_pm, point); }

int64_t CMaskWnd::HandleCustomMessage(const platform::WindowMessage& msg, bool& handled) {
  // Only moves are handled here; every other message goes to the base window.
  if (msg.msg != uikit::kMsgMove) return CWindowWnd::HandleCustomMessage(msg, handled);
  uikit::IHostWindow* owner = ownerWindow_ ? ownerWindow_->Host() : nullptr;
  // The owner is moved only when its position differs from the mask's, so positions that already
  // match cause no Move. The move is marked handled even without an owner.
  if (owner && Host() && owner->Position() != Host()->Position()) owner->Move(Host()->Position());
  handled = true;
  return 0;
}

}  // namespace ui
