// The web views under a real X server (Xvfb): pages served by the maker's services stand-in, a real
// WebKitGTK view in a GTK window, real input from xdotool, and a stand-in for xdg-open on PATH that
// records what the bridge opened.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/services.h"
#include "testing/temp_log.h"
#include "testing/virtual_display.h"
#include "ui/banner.h"
#include "ui/page_bridge.h"
#include "uikit/gtk/web_view.h"
#include "util/json.h"

// Last: the X headers define names (None, Status, Bool) that other headers use.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;

orqtest::VirtualDisplay* gDisplay = nullptr;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gDisplay = new orqtest::VirtualDisplay;
    ASSERT_TRUE(gDisplay->Start());
    setenv("DISPLAY", gDisplay->Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    delete gDisplay;
    gDisplay = nullptr;
  }
};
const auto* const kTempLog = ::testing::AddGlobalTestEnvironment(
    new orqtest::TempLogEnvironment("orq-web-view-test-", "web-view-test.log"));
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Runs the GTK main loop until `done` holds or `seconds` pass; true when it held.
bool RunUntil(const std::function<bool()>& done, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
void RunFor(double seconds) { RunUntil([] { return false; }, seconds); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// A web view's client that keeps every event and answers the external object with the bridge.
struct Client : uikit::gtk::WebViewClient {
  std::vector<std::string> events;
  int completes = 0;
  int errors = 0;
  bool handleContextMenu = true;
  std::function<void(const std::string&)> onComplete;
  std::function<void(const std::string&)> onError;

  void WebNavigateError(const std::string& url, int status, const std::string& message) override {
    events.push_back("error " + std::to_string(status) + " " + url);
    ++errors;
    if (onError) onError(url);
  }
  void WebDocumentComplete(const std::string& url) override {
    events.push_back("complete " + url);
    ++completes;
    if (onComplete) onComplete(url);
  }
  bool WebShowContextMenu() override { return handleContextMenu; }
  std::string WebExternalCall(std::string_view body) override {
    return ui::AnswerExternalCall(body, ui::OpenInBrowser, ui::NowSeconds);
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gDisplay, nullptr);
    ASSERT_TRUE(services_.Start());
    dir_ = fs::temp_directory_path() / ("web-view-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "bin");
    const std::string opened = (dir_ / "opened.txt").string();
    {
      std::ofstream stub(dir_ / "bin/xdg-open");
      stub << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << opened << "'; done\n";
    }
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    path_.emplace("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 600, 400);
    gtk_window_move(GTK_WINDOW(window_), 40, 40);
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    view_ = std::make_unique<uikit::gtk::WebView>(client_);
    gtk_widget_set_size_request(view_->Widget(), 600, 338);
    gtk_fixed_put(GTK_FIXED(fixed_), view_->Widget(), 0, 0);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(view_->Widget()); }));
  }

  void TearDown() override {
    view_.reset();
    if (window_) gtk_widget_destroy(window_);
    RunFor(0.1);
    path_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Page(const std::string& name) { return services_.BaseUrl() + "web/" + name; }

  // The records the pages sent with page == `page`, as JSON texts.
  std::vector<util::CJsonObject> Records(const std::string& page) {
    std::vector<util::CJsonObject> out;
    for (const auto& r : services_.Requests("web_record")) {
      util::CJsonObject o;
      std::string p;
      if (o.Parse(r.body) && o.Get("page", p) && p == page) out.push_back(o);
    }
    return out;
  }
  bool WaitForRecords(const std::string& page, size_t count, double seconds = 20) {
    return RunUntil([&] { return Records(page).size() >= count; }, seconds);
  }
  std::vector<std::string> Opened(size_t count) {
    RunUntil([&] { return Lines(ReadFile((dir_ / "opened.txt").string())).size() >= count; }, 10);
    RunFor(0.2);  // anything more would show up now
    return Lines(ReadFile((dir_ / "opened.txt").string()));
  }
  void Navigate(const std::string& url) {
    const int before = client_.completes + client_.errors;
    view_->Navigate(url);
    ASSERT_TRUE(RunUntil([&] { return client_.completes + client_.errors > before; })) << url;
  }

  orqtest::MakerServices services_;
  fs::path dir_;
  std::optional<orqtest::ScopedEnv> path_;
  Client client_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  std::unique_ptr<uikit::gtk::WebView> view_;
};

TEST_F(WebViewTest, PageCallsGetTheBridgeReplies) {
  view_->Navigate(Page("bridge.html"));
  ASSERT_TRUE(WaitForRecords("bridge", 1)) << "the page never reported";
  util::CJsonObject results;
  ASSERT_TRUE(Records("bridge")[0].Get("results", results));

  struct Expect {
    const char* name;
    std::optional<std::string> reply;  // else the call threw
    const char* error;
    int64_t number;
  };
  const Expect cases[] = {
      {"plain", ui::kReplyOpened, "", 0},
      {"query", ui::kReplyOpened, "", 0},
      {"blank", ui::kReplyRefused, "", 0},
      {"reordered", ui::kReplyOpened, "", 0},
      {"escaped_path", ui::kReplyOpened, "", 0},
      {"escaped_scheme", ui::kReplyOpenFailed, "", 0},  // not an http or https address: refused
      {"no_url", ui::kReplyOpenFailed, "", 0},
      {"file_url", ui::kReplyOpenFailed, "", 0},
      {"last_argument", ui::kReplyOpened, "", 0},
      {"number", ui::kReplyRefused, "", 0},
      {"no_argument", std::nullopt, "Member not found.", -2147352573},
      {"label", std::nullopt, "Member not found.", -2147352573},
      {"unknown", std::nullopt, "Unknown name.", -2147352570},
      {"wrong_case", std::nullopt, "Unknown name.", -2147352570},
  };
  for (const Expect& e : cases) {
    util::CJsonObject r;
    ASSERT_TRUE(results.Get(e.name, r)) << e.name;
    bool ok = false;
    r.Get("ok", ok);
    ASSERT_EQ(ok, e.reply.has_value()) << e.name << " " << r.ToString();
    if (ok) {
      std::string value;
      EXPECT_TRUE(r.Get("value", value));
      EXPECT_EQ(value, *e.reply) << e.name;
    } else {
      std::string error;
      int64_t number = 0;
      r.Get("error", error);
      r.Get("number", number);
      EXPECT_EQ(error, e.error) << e.name;
      EXPECT_EQ(number, e.number) << e.name;
    }
  }

  const std::vector<std::string> opened = Opened(5);
  const std::vector<std::string> patterns = {
      R"(http://open\.example/a\?_t=\d+)", R"(https://open\.example/b\?l=en&_t=\d+)",
      R"(http://open\.example/d\?_t=\d+)", R"(http://open\.example\\/e\\/f\?_t=\d+)",
      R"(http://open\.example/h\?_t=\d+)"};
  ASSERT_EQ(opened.size(), patterns.size()) << ReadFile((dir_ / "opened.txt").string());
  for (size_t i = 0; i < patterns.size(); ++i)
    EXPECT_TRUE(std::regex_match(opened[i], std::regex(patterns[i]))) << opened[i];
}

}  // namespace
