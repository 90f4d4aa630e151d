// The toolkit's web browser control: a rectangle of the window where a web view lives, with the
// browser's events and the document host's questions passed to an event handler the owning window
// sets, and an external object ("window.external") that pages reach and derived controls serve.
//
// On GTK the view is WebKitGTK (uikit/gtk/web_view.h); without a native container (the offscreen
// backend) the control keeps its addresses and shows nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/controls.h"
#include "uikit/gtk/web_view.h"
#include "uikit/web/external.h"

namespace uikit {

class CWebBrowserUI;

// What a handler answers to a document host question: handled by the host (the browser does
// nothing more), or not handled (the browser does its own thing).
enum class HostAnswer { kHandled = 0, kNotHandled = 1 };

// The document's presentation, as the classic host-info flags say it.
struct DocHostInfo {
  uint32_t size = 0;
  uint32_t flags = 0;
  uint32_t doubleClick = 0;  // 0: default
};
namespace hostflag {
constexpr uint32_t kDialog = 0x1;             // behaves like a dialog: no text selection
constexpr uint32_t kDisableHelpMenu = 0x2;
constexpr uint32_t kNo3dBorder = 0x4;
constexpr uint32_t kScrollNo = 0x8;           // no scroll bars
constexpr uint32_t kTheme = 0x40000;
constexpr uint32_t kNoTheme = 0x80000;
constexpr uint32_t kNo3dOuterBorder = 0x200000;
}  // namespace hostflag

// The browser's events and the document host's questions. Every operation receives the control
// first. The defaults do nothing on events and answer "handled" (so no context menu is shown).
// Events without a meaning for this browser engine (UI activation, accelerators, drop targets...)
// are not offered.
class CWebBrowserEventHandler {
 public:
  virtual ~CWebBrowserEventHandler() = default;
  // The top-level document failed: a network failure (status 0) or an HTTP error status. The
  // engine does not report failures of inner frames.
  virtual void NavigateError(CWebBrowserUI* browser, bool topLevel, const std::string& url, int status) {}
  virtual void NavigateComplete2(CWebBrowserUI* browser, const std::string& url) {}
  virtual void ProgressChange(CWebBrowserUI* browser, int percent) {}
  // A page asked for a new window for `url` (a link to another window, window.open). Unless the
  // handler cancels, the control hands the address on (CWebBrowserUI::OpenNewWindow); nothing opens
  // inside the program.
  virtual void NewWindow3(CWebBrowserUI* browser, const std::string& url, bool& cancel) {}
  virtual void TitleChange(CWebBrowserUI* browser, const std::string& title) {}
  // A document completed at `url` (its final address); the engine reports the top-level one.
  virtual void DocumentComplete(CWebBrowserUI* browser, bool topLevel, const std::string& url) {}
  virtual HostAnswer ShowContextMenu(CWebBrowserUI* browser) { return HostAnswer::kHandled; }
  // Asked before each navigation; `info` arrives with the toolkit's own flags (no borders).
  virtual HostAnswer GetHostInfo(CWebBrowserUI* browser, DocHostInfo& info) { return HostAnswer::kHandled; }
};

class CWebBrowserUI : public CNativeHostUI, private gtk::WebViewClient {
 public:
  CWebBrowserUI();
  ~CWebBrowserUI() override;

  std::string_view GetClass() const override { return "WebBrowserUI"; }
  // The control itself for "WebBrowser" (any case), else nullptr.
  virtual void* GetInterface(std::string_view name);
  // "homepage" (the home address), "autonavi" ("true": go home once attached); "clsid" and
  // "delaycreate" are accepted and change nothing here.
  void SetAttribute(std::string_view name, std::string_view value) override;

  void SetWebBrowserEventHandler(CWebBrowserEventHandler* handler) { handler_ = handler; }
  CWebBrowserEventHandler* GetWebBrowserEventHandler() const { return handler_; }

  void Navigate2(const std::string& url);
  void SetHomePage(const std::string& url) { home_ = url; }
  const std::string& GetHomePage() const { return home_; }
  void NavigateHomePage() { Navigate2(home_); }
  void Refresh();
  // The address shown (or, before the view exists, the one it will show).
  std::string GetUrl() const;

  // The page's script window: calls the top-level page's global function `name` with one text
  // argument. False when there is no page to call (no view); `done` then never runs.
  bool CallPageFunction(const std::string& name, const std::string& text,
                        std::function<void(const gtk::ScriptCallResult&)> done);

 protected:
  // The external object, for derived controls: the id of a member name (-1: unknown) and the call
  // of an id with the call's arguments as texts. By default no name is known.
  virtual int GetExternalId(std::string_view name) { return -1; }
  virtual ExternalStatus InvokeExternal(int id, const std::vector<std::string>& args, std::string& result) {
    return ExternalStatus::kMemberNotFound;
  }
  // Where an address a page wanted in a new window goes; by default nowhere.
  virtual void OpenNewWindow(const std::string& url) {}

  void OnNativeAttach() override;
  void OnNativeLayout(const Rect& nativeRect, bool visible) override;
  void OnNativeDetach() override;

 private:
  void ApplyHostInfo();
  // gtk::WebViewClient
  void WebNavigateError(const std::string& url, int status, const std::string& message) override;
  void WebNavigateComplete(const std::string& url) override;
  void WebDocumentComplete(const std::string& url) override;
  void WebTitleChange(const std::string& title) override;
  void WebProgressChange(int percent) override;
  void WebNewWindow(const std::string& url) override;
  bool WebShowContextMenu() override;
  std::string WebExternalCall(std::string_view body) override;

  CWebBrowserEventHandler* handler_ = nullptr;
  CWebBrowserEventHandler defaultHandler_;
  std::unique_ptr<gtk::WebView> view_;
  std::string home_;
  std::string pending_;  // the address asked for before the view existed
  bool autoNavigate_ = false;
};

}  // namespace uikit
