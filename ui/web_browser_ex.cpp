/*
 * Implements the extended browser control and the two browsers' event handlers. The control
 * answers its page's external object through the page bridge, using its own opener and clock.
 * These start as OpenInBrowser and NowSeconds, and SetOpener can swap them before a page calls.
 * The handlers adjust the host settings; the banner handler also passes its navigation events to
 * BannerEvents.
 */
#include "ui/web_browser_ex.h"

#include <utility>

#include "log/log.h"
#include "util/text.h"

namespace ui {

CWebBrowserExUI::CWebBrowserExUI() : open_(OpenInBrowser), now_(NowSeconds) {}

void* CWebBrowserExUI::GetInterface(std::string_view name) {
  // Matching ignores case, so any spelling of WebBrowserEx finds this control; other names keep
  // the base class's answers.
  if (util::IEquals(name, "WebBrowserEx")) return this;
  return uikit::CWebBrowserUI::GetInterface(name);
}

void CWebBrowserExUI::SetOpener(UrlOpener open, SecondsClock now) {
  open_ = std::move(open);
  now_ = std::move(now);
}

int CWebBrowserExUI::GetExternalId(std::string_view name) { return BridgeNameId(name); }

uikit::ExternalStatus CWebBrowserExUI::InvokeExternal(int id, const std::vector<std::string>& args,
                                                      std::string& result) {
  // The bridge's three statuses map one to one onto the toolkit's. The result is written only on
  // kOk, so on the other two statuses it keeps whatever the caller passed in.
  const CallResult r = InvokeBridge(id, args, open_, now_);
  switch (r.status) {
    case CallStatus::kOk:
      result = r.value;
      return uikit::ExternalStatus::kOk;
    case CallStatus::kUnknownName:
      return uikit::ExternalStatus::kUnknownName;
    case CallStatus::kMemberNotFound:
      break;
  }
  return uikit::ExternalStatus::kMemberNotFound;
}

void CWebBrowserExUI::OpenNewWindow(const std::string& url) {
  // An empty address opens nothing. The opener's result is dropped, so an open that fails goes
  // unreported.
  if (!url.empty()) open_(url);
}

uikit::CControlUI* CreateWebControl(std::string_view element) {
  // Exact, case-sensitive comparison, unlike the case-blind match in GetInterface.
  if (element == "WebBrowserEx") return new CWebBrowserExUI();
  return nullptr;
}

namespace {

// Flags the two handlers add to the toolkit's: dialog, no help menu, no 3-D borders, no scroll
// bars, themes (banner); no 3-D borders, no scroll bars, no themes (licence).
constexpr uint32_t kBannerHostFlags = 0x24000F;
constexpr uint32_t kLicenseHostFlags = 0x28000C;
constexpr uint32_t kHostInfoSize = 20;

}  // namespace

BannerBrowserHandler::BannerBrowserHandler(std::function<std::string()> bannerUrl,
                                           std::function<void(bool)> settled)
    : events_(std::move(bannerUrl), std::move(settled)) {}

void BannerBrowserHandler::NavigateError(uikit::CWebBrowserUI*, bool topLevel, const std::string&, int) {
  events_.NavigateError(topLevel);
}

void BannerBrowserHandler::DocumentComplete(uikit::CWebBrowserUI*, bool, const std::string& url) {
  events_.DocumentComplete(url);
}

uikit::HostAnswer BannerBrowserHandler::GetHostInfo(uikit::CWebBrowserUI*, uikit::DocHostInfo& info) {
  // The flags are ORed into what the toolkit filled in, so its own settings stay, while the size
  // and the double-click action are overwritten.
  info.size = kHostInfoSize;
  info.doubleClick = 0;
  info.flags |= kBannerHostFlags;
  return uikit::HostAnswer::kHandled;
}

uikit::HostAnswer CWebBrowserEventHandlerEx::ShowContextMenu(uikit::CWebBrowserUI*) {
  // Answering not handled leaves the context menu to the browser itself.
  return uikit::HostAnswer::kNotHandled;
}

uikit::HostAnswer CWebBrowserEventHandlerEx::GetHostInfo(uikit::CWebBrowserUI*, uikit::DocHostInfo& info) {
  info.size = kHostInfoSize;
  info.doubleClick = 0;
  info.flags |= kLicenseHostFlags;
  return uikit::HostAnswer::kHandled;
}

void CallBannerEntry(uikit::CWebBrowserUI* banner) {
  if (!banner) return;
  banner->CallPageFunction("QXAppInvoke", kBannerEntryText, [](const uikit::gtk::ScriptCallResult& r) {
    // Only a failed call that comes with a description is logged; a successful call and a failure
    // without a description leave no trace.
    if (r.failed && !r.description.empty()) LOG_INFO("bstrDescription = %s", r.description.c_str());
  });
}

}  // namespace ui
