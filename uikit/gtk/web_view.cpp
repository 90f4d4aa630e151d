#include "uikit/gtk/web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <utility>

#include "uikit/web/external.h"
#include "util/json.h"

// The engine's view, sized only by its place: its natural size would otherwise be the document's
// (a long page would make the window that holds it grow to fit).
typedef struct {
  WebKitWebView parent;
} OrqWebView;
typedef struct {
  WebKitWebViewClass parent_class;
} OrqWebViewClass;
G_DEFINE_TYPE(OrqWebView, orq_web_view, WEBKIT_TYPE_WEB_VIEW)

static void orq_web_view_no_size(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }
static void orq_web_view_no_size_for(GtkWidget*, gint, gint* minimum, gint* natural) {
  *minimum = *natural = 0;
}
static void orq_web_view_class_init(OrqWebViewClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = orq_web_view_no_size;
  widget->get_preferred_height = orq_web_view_no_size;
  widget->get_preferred_width_for_height = orq_web_view_no_size_for;
  widget->get_preferred_height_for_width = orq_web_view_no_size_for;
}
static void orq_web_view_init(OrqWebView*) {}

namespace uikit::gtk {

namespace {

// Views by their engine view, for the external object's calls (which the engine delivers to the
// process-wide scheme handler with the view that made them).
std::map<WebKitWebView*, WebView::Impl*>& Views() {
  static std::map<WebKitWebView*, WebView::Impl*> views;
  return views;
}

void AnswerExternalCall(WebKitURISchemeRequest* request, gpointer);

// One engine context for every view of the process: nothing is kept on disk (no cache, cookies or
// local storage survive the run), and the external object's scheme is registered once.
WebKitWebContext* SharedContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Pages come from the network and the installer runs as an administrator: the engine's web
    // processes run in its bubblewrap sandbox wherever the sandbox tool is installed (the engine's
    // own WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 turns it off where namespaces are unavailable).
    if (g_file_test("/usr/bin/bwrap", G_FILE_TEST_IS_EXECUTABLE)) webkit_web_context_set_sandbox_enabled(c, TRUE);
    webkit_web_context_register_uri_scheme(c, kExternalScheme, AnswerExternalCall, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
    // Reachable from pages of any origin (as the object itself is), also from https pages.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kExternalScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kExternalScheme);
    return c;
  }();
  return context;
}

std::string ReadBody(WebKitURISchemeRequest* request, bool* tooLarge) {
  std::string body;
  *tooLarge = false;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
    if (body.size() > kExternalMaxBody) {
      *tooLarge = true;
      break;
    }
  }
  g_object_unref(stream);
  return body;
}

void FinishWithText(WebKitURISchemeRequest* request, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_content_type(response, "application/json; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void FinishRefused(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

struct WebView::Impl {
  WebViewClient& client;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GCancellable* cancellable = nullptr;
  bool loadFailed = false;

  explicit Impl(WebViewClient& c) : client(c) {}

  static void OnLoadChanged(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_web_view_get_uri(v);
    const std::string url = uri ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->loadFailed = false;
        break;
      case WEBKIT_LOAD_COMMITTED:
        self->client.WebNavigateComplete(url);
        break;
      case WEBKIT_LOAD_FINISHED: {
        if (self->loadFailed) break;
        // An HTTP error page is a failed navigation, as a network failure is.
        int status = 0;
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(v))
          if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
            status = static_cast<int>(webkit_uri_response_get_status_code(response));
        if (status >= 400) {
          self->client.WebNavigateError(url, status, "HTTP error");
          break;
        }
        self->client.WebDocumentComplete(url);
        break;
      }
      default:
        break;
    }
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error,
                               gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->loadFailed = true;
    // A load stopped by a newer navigation or by the program is no failure of the page.
    const bool stopped =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (!stopped)
      self->client.WebNavigateError(failingUri ? failingUri : "", 0, error ? error->message : "");
    return TRUE;  // no engine error page: the view keeps what it showed
  }

  static void OnTitle(WebKitWebView* v, GParamSpec*, gpointer data) {
    const char* title = webkit_web_view_get_title(v);
    static_cast<Impl*>(data)->client.WebTitleChange(title ? title : "");
  }

  static void OnProgress(WebKitWebView* v, GParamSpec*, gpointer data) {
    static_cast<Impl*>(data)->client.WebProgressChange(
        static_cast<int>(webkit_web_view_get_estimated_load_progress(v) * 100.0 + 0.5));
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer data) {
    return static_cast<Impl*>(data)->client.WebShowContextMenu() ? TRUE : FALSE;
  }

  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    static_cast<Impl*>(data)->client.WebNewWindow(uri ? uri : "");
    return nullptr;
  }
};

namespace {

void AnswerExternalCall(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto found = Views().find(view);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_uri(request);
  // Only the object's own calls: a POST to its one address from one of our views.
  if (found == Views().end() || !method || g_strcmp0(method, "POST") != 0 ||
      g_strcmp0(path, kExternalCallUrl) != 0) {
    FinishRefused(request);
    return;
  }
  bool tooLarge = false;
  const std::string body = ReadBody(request, &tooLarge);
  const std::string reply = tooLarge ? EncodeExternalReply(ExternalStatus::kBadCall, "")
                                     : found->second->client.WebExternalCall(body);
  FinishWithText(request, reply);
}

struct CallState {
  GCancellable* cancellable;
  std::function<void(const ScriptCallResult&)> done;
};

void OnScriptCalled(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallState> state(static_cast<CallState*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool gone = g_cancellable_is_cancelled(state->cancellable);
  g_object_unref(state->cancellable);
  ScriptCallResult outcome;
  if (value) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      outcome.called = g_strcmp0(text, "called") == 0;
      g_free(text);
    }
    g_object_unref(value);
  } else {
    outcome.called = true;
    outcome.failed = true;
    outcome.description = error ? error->message : "";
  }
  if (error) g_error_free(error);
  if (!gone && state->done) state->done(outcome);
}

}  // namespace

WebView::WebView(WebViewClient& client) : impl_(new Impl(client)) {
  impl_->content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      ExternalObjectScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);

  GtkWidget* widget = GTK_WIDGET(g_object_new(orq_web_view_get_type(), "web-context", SharedContext(),
                                              "user-content-manager", impl_->content, nullptr));
  impl_->view = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Pages are drawn in software: the window that holds the view may have an alpha channel (its
  // shadow), where an accelerated view's picture can come out upside down on X servers without GL.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  impl_->cancellable = g_cancellable_new();
  Views()[impl_->view] = impl_;

  g_signal_connect(impl_->view, "load-changed", G_CALLBACK(Impl::OnLoadChanged), impl_);
  g_signal_connect(impl_->view, "load-failed", G_CALLBACK(Impl::OnLoadFailed), impl_);
  g_signal_connect(impl_->view, "notify::title", G_CALLBACK(Impl::OnTitle), impl_);
  g_signal_connect(impl_->view, "notify::estimated-load-progress", G_CALLBACK(Impl::OnProgress), impl_);
  g_signal_connect(impl_->view, "context-menu", G_CALLBACK(Impl::OnContextMenu), impl_);
  g_signal_connect(impl_->view, "create", G_CALLBACK(Impl::OnCreate), impl_);
}

WebView::~WebView() {
  g_cancellable_cancel(impl_->cancellable);
  g_object_unref(impl_->cancellable);
  g_signal_handlers_disconnect_by_data(impl_->view, impl_);
  Views().erase(impl_->view);
  webkit_web_view_stop_loading(impl_->view);
  GtkWidget* widget = GTK_WIDGET(impl_->view);
  if (GtkWidget* parent = gtk_widget_get_parent(widget))
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  g_object_unref(impl_->view);
  g_object_unref(impl_->content);
  delete impl_;
}

GtkWidget* WebView::Widget() const { return GTK_WIDGET(impl_->view); }

void WebView::Navigate(const std::string& url) { webkit_web_view_load_uri(impl_->view, url.c_str()); }

void WebView::Reload() { webkit_web_view_reload(impl_->view); }

void WebView::Stop() { webkit_web_view_stop_loading(impl_->view); }

std::string WebView::Url() const {
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri ? uri : "";
}

void WebView::SetLook(const WebViewLook& look) {
  webkit_user_content_manager_remove_all_style_sheets(impl_->content);
  std::string css;
  if (look.noScrollBars) css += "::-webkit-scrollbar{display:none!important;width:0!important;height:0!important}";
  if (look.noSelection) css += "html,body{-webkit-user-select:none!important;user-select:none!important}";
  if (css.empty()) return;
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(impl_->content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void WebView::CallFunction(const std::string& name, const std::string& text,
                           std::function<void(const ScriptCallResult&)> done) {
  // The name and the argument travel as a JSON array, so no text can change the script.
  util::CJsonObject args(util::JsonKind::Array);
  args.Append(name);
  args.Append(text);
  const std::string script = "(function (a) { var f = window[a[0]]; if (typeof f !== 'function') "
                             "return 'missing'; f.call(window, a[1]); return 'called'; })(" +
                             args.ToString() + ")";
  auto* state = new CallState{G_CANCELLABLE(g_object_ref(impl_->cancellable)), std::move(done)};
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, impl_->cancellable, OnScriptCalled, state);
}

std::string WebEngineVersion() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace uikit::gtk
