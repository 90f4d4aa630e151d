/*
 * Implements the browser control on a gtk::WebView, which exists only between OnNativeAttach and
 * OnNativeDetach. An address asked for before attach waits in pending_, and attach navigates to
 * it. Each navigation and reload first asks the handler for host info. View callbacks are
 * forwarded to the owner's handler when one is set. External calls from pages are decoded,
 * resolved through GetExternalId and InvokeExternal, and encoded back.
 */
#include "uikit/web_browser.h"

#include "uikit/gtk_native.h"
#include "util/text.h"

namespace uikit {

CWebBrowserUI::CWebBrowserUI() = default;

// Drops the view before any member is destroyed, because the view holds this object as its client.
CWebBrowserUI::~CWebBrowserUI() { view_.reset(); }

void* CWebBrowserUI::GetInterface(std::string_view name) {
  return util::IEquals(name, "WebBrowser") ? this : nullptr;
}

void CWebBrowserUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "homepage") {
    home_ = std::string(value);
  } else if (name == "autonavi") {
    autoNavigate_ = value == "true";
  } else if (name == "clsid" || name == "delaycreate") {
    // The engine is fixed; the view is made when the window's native container exists.
  } else {
    CNativeHostUI::SetAttribute(name, value);
  }
}

void CWebBrowserUI::Navigate2(const std::string& url) {
  if (!view_) {
    // Only the last address asked for before attach is kept.
    pending_ = url;
    return;
  }
  ApplyHostInfo();
  view_->Navigate(url);
}

void CWebBrowserUI::Refresh() {
  if (!view_) return;
  ApplyHostInfo();
  view_->Reload();
}

std::string CWebBrowserUI::GetUrl() const { return view_ ? view_->Url() : pending_; }

bool CWebBrowserUI::CallPageFunction(const std::string& name, const std::string& text,
                                     std::function<void(const gtk::ScriptCallResult&)> done) {
  if (!view_) return false;
  view_->CallFunction(name, text, std::move(done));
  return true;
}

void CWebBrowserUI::OnNativeAttach() {
  GtkFixed* container = GtkContainerOf(*this);
  // Nothing is made without a GTK container (offscreen backend), and a second attach while a view
  // exists makes no second view.
  if (!container || view_) return;
  view_ = std::make_unique<gtk::WebView>(static_cast<gtk::WebViewClient&>(*this));
  const Rect r = NativeRect();
  gtk_fixed_put(container, view_->Widget(), r.left, r.top);
  gtk_widget_set_size_request(view_->Widget(), r.Width(), r.Height());
  if (IsNativeVisible()) gtk_widget_show(view_->Widget());
  // A pending address wins over the home page, and autonavi applies only when nothing was pending.
  // Navigate2 runs after view_ is set, so it navigates instead of pending again.
  std::string first = pending_;
  pending_.clear();
  if (first.empty() && autoNavigate_) first = home_;
  if (!first.empty()) Navigate2(first);
}

void CWebBrowserUI::OnNativeLayout(const Rect& nativeRect, bool visible) {
  if (!view_) return;
  GtkWidget* widget = view_->Widget();
  if (GtkWidget* parent = gtk_widget_get_parent(widget))
    gtk_fixed_move(GTK_FIXED(parent), widget, nativeRect.left, nativeRect.top);
  gtk_widget_set_size_request(widget, nativeRect.Width(), nativeRect.Height());
  if (visible)
    gtk_widget_show(widget);
  else
    gtk_widget_hide(widget);
}

void CWebBrowserUI::OnNativeDetach() { view_.reset(); }

void CWebBrowserUI::ApplyHostInfo() {
  DocHostInfo info;
  // The handler starts from the no-border flags and may change them. Only kScrollNo and kDialog
  // reach the view, as hidden scroll bars and no selection. The handler's return value is ignored.
  info.flags = hostflag::kNo3dBorder | hostflag::kNo3dOuterBorder;
  CWebBrowserEventHandler* h = handler_ ? handler_ : &defaultHandler_;
  h->GetHostInfo(this, info);
  gtk::WebViewLook look;
  look.noScrollBars = (info.flags & hostflag::kScrollNo) != 0;
  look.noSelection = (info.flags & hostflag::kDialog) != 0;
  view_->SetLook(look);
}

void CWebBrowserUI::WebNavigateError(const std::string& url, int status, const std::string&) {
  if (handler_) handler_->NavigateError(this, true, url, status);
}
void CWebBrowserUI::WebNavigateComplete(const std::string& url) {
  if (handler_) handler_->NavigateComplete2(this, url);
}
void CWebBrowserUI::WebDocumentComplete(const std::string& url) {
  if (handler_) handler_->DocumentComplete(this, true, url);
}
void CWebBrowserUI::WebTitleChange(const std::string& title) {
  if (handler_) handler_->TitleChange(this, title);
}
void CWebBrowserUI::WebProgressChange(int percent) {
  if (handler_) handler_->ProgressChange(this, percent);
}
void CWebBrowserUI::WebNewWindow(const std::string& url) {
  // With no handler, or a handler that leaves cancel false, the address goes to OpenNewWindow.
  bool cancel = false;
  if (handler_) handler_->NewWindow3(this, url, cancel);
  if (!cancel) OpenNewWindow(url);
}
bool CWebBrowserUI::WebShowContextMenu() {
  CWebBrowserEventHandler* h = handler_ ? handler_ : &defaultHandler_;
  return h->ShowContextMenu(this) == HostAnswer::kHandled;
}

std::string CWebBrowserUI::WebExternalCall(std::string_view body) {
  ExternalCall call;
  // An unreadable body gives bad-call and a negative id gives unknown-name. Otherwise the derived
  // control's status is returned, and the result text is dropped unless the status is kOk.
  if (!DecodeExternalCall(body, call)) return EncodeExternalReply(ExternalStatus::kBadCall, "");
  const int id = GetExternalId(call.name);
  if (id < 0) return EncodeExternalReply(ExternalStatus::kUnknownName, "");
  std::string result;
  const ExternalStatus status = InvokeExternal(id, call.args, result);
  return EncodeExternalReply(status, status == ExternalStatus::kOk ? result : std::string());
}

}  // namespace uikit
