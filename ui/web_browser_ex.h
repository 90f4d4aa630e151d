// The window's two browsers: the banner over the download page and the licence view below the
// before page. Both are CWebBrowserExUI controls, which serve the page bridge (ui/page_bridge.h) as
// their external object; each has its own event handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/banner.h"
#include "ui/page_bridge.h"
#include "uikit/web_browser.h"

namespace ui {

class CWebBrowserExUI : public uikit::CWebBrowserUI {
 public:
  CWebBrowserExUI();
  std::string_view GetClass() const override { return "WebBrowserExUI"; }
  // The control itself for "WebBrowserEx" (any case); other names go to the base.
  void* GetInterface(std::string_view name) override;

  // Where the bridge opens addresses and what time it stamps them with (tests replace them).
  void SetOpener(UrlOpener open, SecondsClock now);

 protected:
  int GetExternalId(std::string_view name) override;
  uikit::ExternalStatus InvokeExternal(int id, const std::vector<std::string>& args,
                                       std::string& result) override;
  // A link meant for another window opens in the user's browser (http and https only).
  void OpenNewWindow(const std::string& url) override;

 private:
  UrlOpener open_;
  SecondsClock now_;
};

// The control for a skin element the toolkit does not know: "WebBrowserEx" gives a
// CWebBrowserExUI, anything else nullptr. For the main window's CreateControl.
uikit::CControlUI* CreateWebControl(std::string_view element);

// The banner browser's handler: a top-level navigation error means no banner; a document completed
// at exactly the banner address means the banner has loaded (BannerEvents). No context menu.
class BannerBrowserHandler : public uikit::CWebBrowserEventHandler {
 public:
  BannerBrowserHandler(std::function<std::string()> bannerUrl, std::function<void(bool noBanner)> settled);
  void NavigateError(uikit::CWebBrowserUI* browser, bool topLevel, const std::string& url, int status) override;
  void DocumentComplete(uikit::CWebBrowserUI* browser, bool topLevel, const std::string& url) override;
  uikit::HostAnswer GetHostInfo(uikit::CWebBrowserUI* browser, uikit::DocHostInfo& info) override;

 private:
  BannerEvents events_;
};

// The licence browser's handler: the browser's own context menu, no scroll bars, no themes.
class CWebBrowserEventHandlerEx : public uikit::CWebBrowserEventHandler {
 public:
  uikit::HostAnswer ShowContextMenu(uikit::CWebBrowserUI* browser) override;
  uikit::HostAnswer GetHostInfo(uikit::CWebBrowserUI* browser, uikit::DocHostInfo& info) override;
};

// Tells the banner page it has come on screen: calls its "QXAppInvoke" once with kBannerEntryText.
// A failure inside the page's function is logged with its description; a page without the function
// is left alone. Nothing happens without a banner control.
void CallBannerEntry(uikit::CWebBrowserUI* banner);

}  // namespace ui
