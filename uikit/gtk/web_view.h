// One web view of the window system: a WebKitGTK view with the toolkit's external object
// ("window.external") in every frame, and the few events and looks the browser control needs.
// Everything here runs on the window thread (the GTK main loop).
#pragma once

#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace uikit::gtk {

class WebViewClient {
 public:
  virtual ~WebViewClient() = default;
  // The top-level document could not be loaded: a network failure (status 0) or an HTTP error
  // status of 400 and above. No document-complete follows for it.
  virtual void WebNavigateError(const std::string& url, int status, const std::string& message) {}
  // The top-level document's first bytes arrived (its address is now the view's address).
  virtual void WebNavigateComplete(const std::string& url) {}
  // The top-level document and everything it loads have arrived; `url` is the document's final
  // address (after redirects, as the engine normalised it).
  virtual void WebDocumentComplete(const std::string& url) {}
  virtual void WebTitleChange(const std::string& title) {}
  virtual void WebProgressChange(int percent) {}
  // The page asked for a new window for `url` (nothing opens inside the program).
  virtual void WebNewWindow(const std::string& url) {}
  // True: the program has handled the context menu (none is shown); false: the engine shows its own.
  virtual bool WebShowContextMenu() { return true; }
  // A member call of the external object: the call's body, answered with the reply body (see
  // uikit/web/external.h). The page's script waits for the answer.
  virtual std::string WebExternalCall(std::string_view body) = 0;
};

// How the document is presented.
struct WebViewLook {
  bool noScrollBars = false;  // the document shows no scroll bars (it still scrolls)
  bool noSelection = false;   // text cannot be selected, like a dialog's
};

// What became of a call of a page's global function.
struct ScriptCallResult {
  bool called = false;        // the function existed and was called
  bool failed = false;        // it threw (or the page could not be reached)
  std::string description;    // the error's description when it threw
};

class WebView {
 public:
  explicit WebView(WebViewClient& client);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The GTK widget to place in a container (owned by this object and by its container).
  GtkWidget* Widget() const;

  void Navigate(const std::string& url);
  void Reload();
  void Stop();
  // The current top-level address ("" before the first navigation).
  std::string Url() const;
  void SetLook(const WebViewLook& look);

  // Calls the top-level page's global function `name` with one text argument; `done` (may be empty)
  // receives the outcome later on the window thread, never after this view is gone.
  void CallFunction(const std::string& name, const std::string& text,
                    std::function<void(const ScriptCallResult&)> done);

  struct Impl;

 private:
  Impl* impl_;
};

// The version of the web engine in use ("2.42.1": WebKitGTK's major, minor and micro numbers).
std::string WebEngineVersion();

}  // namespace uikit::gtk
