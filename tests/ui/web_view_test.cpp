// The web views under a real X server (Xvfb): pages served by the maker's services stand-in, a real
// WebKitGTK view in a GTK window, real input from xdotool, and a stand-in for xdg-open on PATH that
// records what the bridge opened.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/portable.h"
#include "testing/services.h"
#include "testing/temp_log.h"
#include "testing/virtual_display.h"
#include "tests/ui/gtk_test_support.h"
#include "ui/banner.h"
#include "ui/page_bridge.h"
#include "uikit/gtk/web_view.h"
#include "util/json.h"

// Last: the X headers define names (None, Status, Bool) that other headers use.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;

const auto* const kTempLog = ::testing::AddGlobalTestEnvironment(
    new orqtest::TempLogEnvironment("orq-web-view-test-", "web-view-test.log"));
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new uitest::DisplayEnvironment(false));

using uitest::ClosedPort;
using uitest::RunFor;
using testing_support::ReadFile;
using uitest::RunUntil;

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
    ASSERT_TRUE(uitest::DisplayEnvironment::Started());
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
  std::vector<util::CJsonObject> Records(const std::string& page) { return uitest::PageRecords(services_, page); }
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
  // The browser stand-ins run on their own, so their lines may come in any order.
  ASSERT_EQ(opened.size(), patterns.size()) << ReadFile((dir_ / "opened.txt").string());
  for (const std::string& pattern : patterns) {
    const auto matches = std::count_if(opened.begin(), opened.end(), [&](const std::string& line) {
      return std::regex_match(line, std::regex(pattern));
    });
    EXPECT_EQ(matches, 1) << pattern << "\n" << ReadFile((dir_ / "opened.txt").string());
  }
}


// What the banner's events decide for each kind of page: only a top-level document completed at
// exactly the banner address lets the banner show; a top-level failure keeps it hidden.
TEST_F(WebViewTest, BannerShowsOnlyAtItsExactAddress) {
  const std::string base = services_.BaseUrl();
  const std::string port = std::to_string(services_.Port());
  struct Case {
    const char* what;
    std::string url;
    std::optional<bool> settled;  // nothing, loaded (false) or no banner (true)
  };
  const Case cases[] = {
      {"the banner page", Page("banner.html?_t=1"), false},
      {"inner frames that fail", Page("banner_frames.html"), false},
      {"a redirect", Page("redirect?to=banner.html"), std::nullopt},
      {"an address the engine normalises", "HTTP://127.0.0.1:" + port + "/web/./banner.html", std::nullopt},
      {"an HTTP error", Page("fail"), true},
      {"a missing page", Page("missing.html"), true},
      {"no server", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/banner.html", true},
  };
  for (const Case& c : cases) {
    std::optional<bool> settled;
    int calls = 0;
    ui::BannerEvents banner([&] { return c.url; },
                            [&](bool noBanner) {
                              settled = noBanner;
                              ++calls;
                            });
    client_.onComplete = [&](const std::string& url) { banner.DocumentComplete(url); };
    client_.onError = [&](const std::string&) { banner.NavigateError(true); };
    Navigate(c.url);
    RunFor(0.3);  // late events would change the outcome now
    EXPECT_EQ(settled, c.settled) << c.what << ": " << ::testing::PrintToString(client_.events);
    EXPECT_LE(calls, 1) << c.what;
    client_.onComplete = nullptr;
    client_.onError = nullptr;
  }
  // No banner address: nothing ever loads as the banner.
  std::optional<bool> settled;
  ui::BannerEvents none([] { return std::string(); }, [&](bool noBanner) { settled = noBanner; });
  none.DocumentComplete("about:blank");
  none.DocumentComplete(Page("banner.html"));
  EXPECT_FALSE(settled.has_value());
}

// The banner shown in its window, its entry function called once with the entry text; the picture is
// kept as a reference.
TEST_F(WebViewTest, BannerEntryReachesThePageOnce) {
  Navigate(Page("banner.html"));
  ASSERT_EQ(client_.events.back(), "complete " + Page("banner.html"));
  std::vector<uikit::gtk::ScriptCallResult> results;
  view_->CallFunction("QXAppInvoke", ui::kBannerEntryText,
                      [&](const uikit::gtk::ScriptCallResult& r) { results.push_back(r); });
  ASSERT_TRUE(RunUntil([&] { return !results.empty(); }));
  EXPECT_TRUE(results[0].called);
  EXPECT_FALSE(results[0].failed);
  ASSERT_TRUE(WaitForRecords("banner", 1));
  RunFor(0.5);
  ASSERT_NO_FATAL_FAILURE(uitest::ExpectOneEntryRecord(Records("banner"), ui::kBannerEntryText));

  // The picture as the user sees it (the page marks that it was told it is on screen).
  RunFor(0.5);
  GdkWindow* window = gtk_widget_get_window(window_);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, 600, 338);
  ASSERT_NE(shot, nullptr);
  const std::string file = std::string(ORQ_BINARY_DIR) + "/tests/ui/web_banner_shown.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
  // Not a blank picture: the banner's accent colour is on it.
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int accent = 0;
  for (int y = 0; y < 338; ++y)
    for (int x = 0; x < 600; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] == 0x13 && p[1] == 0x98 && p[2] == 0xF0) ++accent;
    }
  EXPECT_GT(accent, 1000);
  g_object_unref(shot);
}

TEST_F(WebViewTest, EntryFunctionMissingOrFailing) {
  Navigate(Page("license.html"));  // a page without the function
  std::optional<uikit::gtk::ScriptCallResult> result;
  view_->CallFunction("QXAppInvoke", ui::kBannerEntryText,
                      [&](const uikit::gtk::ScriptCallResult& r) { result = r; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->called);
  EXPECT_FALSE(result->failed);

  Navigate(Page("banner.html#throw"));
  result.reset();
  view_->CallFunction("QXAppInvoke", ui::kBannerEntryText,
                      [&](const uikit::gtk::ScriptCallResult& r) { result = r; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->failed);
  EXPECT_NE(result->description.find("banner entry failed on purpose"), std::string::npos) << result->description;

  // A view that goes away before its call returns never reports it.
  bool reported = false;
  view_->CallFunction("QXAppInvoke", "x", [&](const uikit::gtk::ScriptCallResult&) { reported = true; });
  view_.reset();
  RunFor(0.5);
  EXPECT_FALSE(reported);
}

// Right-clicking with a real pointer: the banner's handler takes the menu away, the licence's lets
// the engine show its own.
TEST_F(WebViewTest, ContextMenuOnlyWhereTheHandlerLeavesIt) {
  Navigate(Page("license.html"));
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window_)));
  const auto rightClick = [&] {
    const std::string command = "xdotool mousemove --window " + xid + " 300 120 click 3";
    return std::system(command.c_str()) == 0;
  };
  for (const bool handled : {true, false}) {
    client_.handleContextMenu = handled;
    ASSERT_TRUE(rightClick());
    if (handled) {
      RunFor(1.0);
      EXPECT_FALSE(uitest::PopupMenuShown()) << "the banner shows no context menu";
    } else {
      EXPECT_TRUE(RunUntil(uitest::PopupMenuShown, 5)) << "the licence shows the browser's context menu";
      std::system(("xdotool key --window " + xid + " Escape").c_str());
      RunUntil([&] { return !uitest::PopupMenuShown(); }, 3);
    }
  }
}

// The licence view follows the licence and the privacy links of the window (anchors of one page).
TEST_F(WebViewTest, LicenceViewFollowsTheAnchors) {
  gtk_widget_set_size_request(view_->Widget(), 568, 132);
  Navigate(Page("license.html#license"));
  ASSERT_TRUE(WaitForRecords("license", 1));
  view_->Navigate(Page("license.html#privacy"));
  ASSERT_TRUE(WaitForRecords("license", 2));
  const auto records = Records("license");
  std::string hash;
  int64_t top = -1;
  EXPECT_TRUE(records[0].Get("hash", hash));
  EXPECT_EQ(hash, "#license");
  EXPECT_TRUE(records.back().Get("hash", hash));
  EXPECT_EQ(hash, "#privacy");
  EXPECT_TRUE(records.back().Get("top", top));
  EXPECT_GT(top, 0) << "the privacy section is scrolled into view";
  EXPECT_EQ(view_->Url(), Page("license.html#privacy"));
}

}  // namespace
