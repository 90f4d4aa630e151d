// The window's two browsers as the toolkit builds them from the shipped skin ("WebBrowserEx"
// elements made by the window's create-control hook), under Xvfb, with the services stand-in's test
// pages: the banner appears over its static picture only once its document completed at exactly
// the configured address and stays hidden otherwise; the banner page is told once that it is on
// screen; right-clicks show a menu only on the licence; the licence view follows its anchors.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <sstream>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/portable.h"
#include "testing/services.h"
#include "testing/temp_log.h"
#include "testing/virtual_display.h"
#include "tests/ui/gtk_test_support.h"
#include "ui/web_browser_ex.h"
#include "uikit/gtk_native.h"
#include "uikit/uikit.h"
#include "log/log.h"
#include "util/json.h"

#include <gdk/gdkx.h>

namespace {

const auto* const kTempLog = ::testing::AddGlobalTestEnvironment(
    new orqtest::TempLogEnvironment("orq-web-browser-test-", "web-browser-test.log"));
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new uitest::DisplayEnvironment(true));

using uitest::ClosedPort;
using uitest::RunFor;
using uitest::RunUntil;

// The parts of the main window the browsers live in: its skin, its create-control hook, its two
// handlers, and what the download thread does once the banner settled (show it, then tell the page).
class BrowsersWnd : public uikit::CWindowWnd {
 public:
  explicit BrowsersWnd(uikit::Toolkit& kit) : CWindowWnd(kit) {}

  ui::CWebBrowserExUI* banner = nullptr;
  ui::CWebBrowserExUI* license = nullptr;
  std::string bannerUrl;
  std::optional<bool> settled;
  std::vector<std::string> opened;

  ui::BannerBrowserHandler bannerHandler{[this] { return bannerUrl; },
                                         [this](bool noBanner) {
                                           settled = noBanner;
                                           if (noBanner) return;
                                           banner->SetVisible(true);
                                           ui::CallBannerEntry(banner);
                                         }};
  ui::CWebBrowserEventHandlerEx licenseHandler;

  void ShowDownloadPage() {
    m_pm.FindControl("lay_before")->SetVisible(false);
    m_pm.FindControl("lay_download")->SetVisible(true);
  }
  void StartBanner(const std::string& url) {
    bannerUrl = url;
    settled.reset();
    banner->SetHomePage(url);
    banner->NavigateHomePage();
  }

 protected:
  std::string GetWindowClassName() const override { return "ORQTEST"; }
  std::string GetSkinFile() const override { return "skin.xml"; }
  uikit::CControlUI* CreateControl(std::string_view element) override { return ui::CreateWebControl(element); }
  void InitWindow() override {
    banner = m_pm.Find<ui::CWebBrowserExUI>("web_banner");
    license = m_pm.Find<ui::CWebBrowserExUI>("web_license");
    if (!banner || !license) return;
    const auto record = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    banner->SetOpener(record, [] { return 1u; });
    license->SetOpener(record, [] { return 1u; });
    banner->SetWebBrowserEventHandler(&bannerHandler);
    banner->Navigate2("about:blank");
    license->SetWebBrowserEventHandler(&licenseHandler);
    license->Navigate2("about:blank");
  }
};

class WebBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(uitest::DisplayEnvironment::System());
    ASSERT_TRUE(services_.Start());
    resources_.SetFolder(std::string(ORQ_BINARY_DIR) + "/generated/skin");
    kit_ = std::make_unique<uikit::Toolkit>(*uitest::DisplayEnvironment::System(), resources_);
    wnd_ = std::make_unique<BrowsersWnd>(*kit_);
    ASSERT_TRUE(wnd_->Create(nullptr, "orq browsers", 0, 0));
    ASSERT_TRUE(wnd_->banner && wnd_->license) << "the skin's WebBrowserEx elements were not made: "
                                               << wnd_->SkinError();
    wnd_->ShowWindow(true);
    ASSERT_TRUE(RunUntil([&] { return Widget(wnd_->banner) != nullptr; }));
    RunFor(0.3);
  }
  void TearDown() override {
    if (wnd_ && wnd_->IsWindow()) wnd_->DestroyWindow();
    wnd_.reset();
    RunFor(0.1);
  }

  // The browser's GTK widget inside the window's container ("" before the view exists).
  static GtkWidget* Widget(uikit::CWebBrowserUI* browser) {
    GtkFixed* fixed = uikit::GtkContainerOf(*browser);
    if (!fixed) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    GtkWidget* found = nullptr;
    const uikit::Rect r = browser->NativeRect();
    for (GList* l = children; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!g_type_is_a(G_OBJECT_TYPE(w), g_type_from_name("WebKitWebView"))) continue;
      int x = 0, y = 0;
      gtk_container_child_get(GTK_CONTAINER(fixed), w, "x", &x, "y", &y, nullptr);
      if (x == r.left && y == r.top) found = w;
    }
    g_list_free(children);
    return found;
  }

  std::string Page(const std::string& name) { return services_.BaseUrl() + "web/" + name; }
  std::vector<util::CJsonObject> Records(const std::string& page) { return uitest::PageRecords(services_, page); }
  // Lets the page's last requests land and its late events arrive.
  void Settle() {
    RunUntil([&] { return wnd_->settled.has_value(); }, 3);
    RunFor(0.5);
  }
  bool BannerOnScreen() {
    GtkWidget* w = Widget(wnd_->banner);
    return wnd_->banner->IsVisible() && w && gtk_widget_get_mapped(w);
  }
  std::string WindowXid() {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(uikit::GtkWindowOf(*wnd_->banner)))));
  }

  orqtest::MakerServices services_;
  uikit::ResourceLoader resources_;
  std::unique_ptr<uikit::Toolkit> kit_;
  std::unique_ptr<BrowsersWnd> wnd_;
};

TEST_F(WebBrowserTest, BannerAppearsOnlyAtItsExactAddress) {
  wnd_->ShowDownloadPage();
  struct Case {
    const char* what;
    std::string url;
    bool shown;
  };
  const std::string port = std::to_string(services_.Port());
  const Case cases[] = {
      {"an HTTP error", Page("fail"), false},
      {"a redirect", Page("redirect?to=banner.html"), false},
      {"an address the engine normalises", "http://127.0.0.1:" + port + "/web/./banner.html", false},
      {"no banner address", "", false},
  };
  for (const Case& c : cases) {
    if (c.url.empty()) {
      // The download thread sets both flags itself; the browser is never sent anywhere.
      wnd_->bannerUrl.clear();
      wnd_->bannerHandler.DocumentComplete(wnd_->banner, true, "about:blank");
      EXPECT_FALSE(wnd_->settled.has_value());
    } else {
      wnd_->StartBanner(c.url);
      Settle();
    }
    EXPECT_EQ(BannerOnScreen(), c.shown) << c.what;
  }
  EXPECT_TRUE(Records("banner").empty()) << "a hidden banner is never told it is on screen";

  // The banner itself: shown over its static picture and told so exactly once.
  wnd_->StartBanner(Page("banner.html?l=en&_t=1797140000"));
  ASSERT_TRUE(RunUntil([&] { return Records("banner").size() == 1; }));
  RunFor(1.0);
  EXPECT_EQ(wnd_->settled, std::optional<bool>(false));
  EXPECT_TRUE(BannerOnScreen());
  ASSERT_NO_FATAL_FAILURE(uitest::ExpectOneEntryRecord(Records("banner"), ui::kBannerEntryText));

  // The download page as the user sees it, kept as a reference picture.
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(uikit::GtkWindowOf(*wnd_->banner)));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                               gdk_window_get_height(window));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (std::string(ORQ_BINARY_DIR) + "/tests/ui/web_download_page.png").c_str(),
                              "png", nullptr, nullptr));
  g_object_unref(shot);

  // The page's "Learn more" goes through the bridge with a real click.
  const std::string xid = WindowXid();
  const uikit::Rect r = wnd_->banner->NativeRect();
  ASSERT_EQ(std::system(("xdotool mousemove --window " + xid + " " + std::to_string(r.left + 100) + " " +
                         std::to_string(r.top + 250) + " click 1")
                            .c_str()),
            0);
  RunUntil([&] { return !wnd_->opened.empty(); }, 15);
  EXPECT_EQ(wnd_->opened, std::vector<std::string>{"https://example.com/more?_t=1"});
}

TEST_F(WebBrowserTest, AFailedBannerStaysHidden) {
  wnd_->ShowDownloadPage();
  wnd_->StartBanner("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/banner.html");
  Settle();
  EXPECT_EQ(wnd_->settled, std::optional<bool>(true));
  EXPECT_FALSE(BannerOnScreen());
}

TEST_F(WebBrowserTest, ContextMenuOnTheLicenceOnly) {
  const std::string xid = WindowXid();
  const auto rightClick = [&](uikit::CWebBrowserUI* browser) {
    const uikit::Rect r = browser->NativeRect();
    return std::system(("xdotool mousemove --window " + xid + " " + std::to_string(r.left + 40) + " " +
                        std::to_string(r.top + 40) + " click 3")
                           .c_str()) == 0;
  };

  // The licence area open below the before page with its document.
  wnd_->ResizeClient(600, 536);
  wnd_->PaintManager().FindControl("lay_license")->SetVisible(true);
  wnd_->license->SetHomePage(Page("license.html"));
  wnd_->license->NavigateHomePage();
  ASSERT_TRUE(RunUntil([&] { return !Records("license").empty(); }));
  ASSERT_TRUE(rightClick(wnd_->license));
  EXPECT_TRUE(RunUntil(uitest::PopupMenuShown, 15)) << "the licence shows the browser's own menu";
  std::system(("xdotool key --window " + xid + " Escape").c_str());
  RunUntil([&] { return !uitest::PopupMenuShown(); }, 3);

  wnd_->ResizeClient(600, 400);
  wnd_->ShowDownloadPage();
  wnd_->StartBanner(Page("banner.html"));
  ASSERT_TRUE(RunUntil([&] { return BannerOnScreen(); }));
  RunFor(0.3);
  ASSERT_TRUE(rightClick(wnd_->banner));
  RunFor(1.0);
  EXPECT_FALSE(uitest::PopupMenuShown()) << "the banner shows no menu";
}

// What the licence and privacy links do with the licence view: the licence page's address with
// "#license" or "#privacy" as its home, navigated there.
TEST_F(WebBrowserTest, LicenceViewFollowsTheLicenceAndPrivacyLinks) {
  wnd_->ResizeClient(600, 536);
  wnd_->PaintManager().FindControl("lay_license")->SetVisible(true);
  for (const char* anchor : {"#license", "#privacy", "#license"}) {
    const size_t before = Records("license").size();
    wnd_->license->SetHomePage(Page("license.html") + anchor);
    wnd_->license->NavigateHomePage();
    ASSERT_TRUE(RunUntil([&] { return Records("license").size() > before; })) << anchor;
    std::string hash;
    EXPECT_TRUE(Records("license").back().Get("hash", hash));
    EXPECT_EQ(hash, anchor);
    EXPECT_EQ(wnd_->license->GetUrl(), Page("license.html") + anchor);
  }
  // A link meant for another window goes to the user's browser, with a real click.
  const uikit::Rect r = wnd_->license->NativeRect();
  ASSERT_EQ(std::system(("xdotool mousemove --window " + WindowXid() + " " + std::to_string(r.right - 30) + " " +
                         std::to_string(r.top + 16) + " click 1")
                            .c_str()),
            0);
  RunUntil([&] { return !wnd_->opened.empty(); }, 15);
  EXPECT_EQ(wnd_->opened, std::vector<std::string>{"https://example.com/full-licence"});

  // The bridge answers in the licence view as well.
  EXPECT_TRUE(wnd_->license->GetInterface("webbrowserex") == wnd_->license);
  EXPECT_TRUE(wnd_->license->GetInterface("WebBrowser") == wnd_->license);
  EXPECT_EQ(wnd_->license->GetInterface("Other"), nullptr);
  EXPECT_EQ(wnd_->license->GetClass(), "WebBrowserExUI");
}

// The banner's lines in the log: every completed document, the one at the banner address, and the
// description of an error thrown by the page's entry function (the banner stays on screen).
TEST_F(WebBrowserTest, BannerLinesInTheLog) {
  wnd_->ShowDownloadPage();
  const std::string url = Page("banner.html#throw");
  wnd_->StartBanner(url);
  ASSERT_TRUE(RunUntil([&] { return Records("banner").size() == 1; }));
  const auto log = [] { return testing_support::ReadFile(orqlog::LogPath()); };
  EXPECT_TRUE(RunUntil([&] { return log().find("bstrDescription = ") != std::string::npos; }, 15));
  std::vector<std::string> lines;
  {
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  const auto has = [&](const std::string& end) {
    for (const std::string& line : lines)
      if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("[INFO] " + std::to_string(getpid()) + " - DocumentComplete: " + url));
  EXPECT_TRUE(has("[INFO] " + std::to_string(getpid()) + " - DocumentComplete"));
  EXPECT_TRUE(has(": Error: banner entry failed on purpose"));
  EXPECT_NE(log().find(" - bstrDescription = "), std::string::npos);
  EXPECT_TRUE(BannerOnScreen());
}

}  // namespace
