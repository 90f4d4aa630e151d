// The banner of the real main window on the GTK backend under Xvfb, over the real run with scripted
// downloads: the runtime configuration's banner address points at the services stand-in's pages.
// The banner comes on screen (and its page is told so, once) only when its document completed at
// exactly that address; after a redirect, an HTTP error or without an address it stays hidden over
// the static picture.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flow/messages.h"
#include "run_harness.h"
#include "testing/services.h"
#include "testing/virtual_display.h"
#include "tests/ui/gtk_test_support.h"
#include "ui/front.h"
#include "ui/orq_wnd.h"
#include "ui/window_services.h"
#include "uikit/gtk_native.h"
#include "uikit/web_browser.h"
#include "util/json.h"

namespace {

using flowtest::Harness;

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new uitest::DisplayEnvironment(true));
auto& gSystem = uitest::DisplayEnvironment::System();

class QuietServices : public ui::WindowServices {
 public:
  std::string LicenseAddress() override { return {}; }
  std::string PrivacyAddress() override { return {}; }
  std::string LicensePage() override { return {}; }
  bool OpenUrl(const std::string&) override { return true; }
  std::string ChooseFolder(uikit::CWindowWnd&, const std::string&, const std::string&) override { return {}; }
  bool AddStatusIcon(const std::string&, const std::string&, const std::string&, std::function<void()>,
                     std::function<void()>) override {
    return false;
  }
  void SetStatusTip(const std::string&) override {}
  void RemoveStatusIcon() override {}
  void SetTaskbarProgress(uikit::CWindowWnd&, bool, int) override {}
};

class BannerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gSystem);
    ASSERT_TRUE(services_.Start());
  }
  void TearDown() override { CloseWindow(); }

  // Ends the run and its window, then the run's parts (in that order).
  void CloseWindow() {
    if (ui::OrqWnd* w = front_ ? front_->Main() : nullptr) {
      EXPECT_TRUE(w->Shutdown(5000));
      if (w->IsWindow()) w->DestroyWindow();
    }
    front_.reset();
    Wait(100);
    harness_.reset();
  }

  bool Until(const std::function<bool()>& done, uint32_t ms = 20000) {
    bool late = false;
    const auto timer = gSystem->StartTimer(ms, [&] { late = true; });
    gSystem->RunUntil([&] { return done() || late; });
    gSystem->StopTimer(timer);
    return done();
  }
  void Wait(uint32_t ms) { Until([] { return false; }, ms); }

  std::string Page(const std::string& name) { return services_.BaseUrl() + "web/" + name; }
  size_t BannerRecords() { return uitest::PageRecords(services_, "banner").size(); }

  // The main window over a run whose server named `bannerUrl`, on its download page (downloads
  // held, so it stays there).
  ui::OrqWnd& OpenOnDownloadPage(const std::string& bannerUrl) {
    CloseWindow();
    front_ = std::make_unique<ui::WindowFront>();
    front_->Use(*gSystem);
    harness_ = std::make_unique<Harness>();
    harness_->mgr->Runtime().banner_url = bannerUrl;
    harness_->service->Hold();
    ui::MainWindowParts parts;
    parts.manager = harness_->manager.get();
    parts.env = &harness_->env;
    parts.texts = &harness_->texts;
    parts.track = &harness_->track;
    parts.events = &harness_->events;
    parts.services = &windowServices_;
    EXPECT_NE(front_->CreateMain(parts, "Velmoranth Demo"), platform::kNoWindow);
    ui::OrqWnd& w = *front_->Main();
    w.ShowWindow(true, true);
    EXPECT_TRUE(Until([&] { return w.GetRun()->PreparationDone(); }));
    w.PaintManager().Find<uikit::CCheckBoxUI>("cbx_agree")->Selected(true);
    w.PaintManager().SendNotify(w.PaintManager().FindControl("btn_install"), "click");
    EXPECT_TRUE(Until([&] { return w.GetRun()->CurrentPage() == flow::Page::Download; }));
    return w;
  }
  static uikit::CWebBrowserUI* Banner(ui::OrqWnd& w) {
    return w.PaintManager().Find<uikit::CWebBrowserUI>("web_banner");
  }

  orqtest::MakerServices services_;
  QuietServices windowServices_;
  std::unique_ptr<Harness> harness_;
  std::unique_ptr<ui::WindowFront> front_;
};

TEST_F(BannerWindow, ShownAtItsAddressAndToldOnce) {
  ui::OrqWnd& w = OpenOnDownloadPage(Page("banner.html?l=en"));
  uikit::CWebBrowserUI* banner = Banner(w);
  ASSERT_NE(banner, nullptr);
  ASSERT_TRUE(Until([&] { return banner->IsVisible() && BannerRecords() == 1; }));
  Wait(1000);
  EXPECT_EQ(BannerRecords(), 1u) << "the banner page is told once that it is on screen";
  EXPECT_EQ(banner->GetUrl(), Page("banner.html?l=en"));

  // The download page with its banner, as the user sees it, kept as a reference picture. The nearly
  // transparent mask over the page's top needs a compositor to look through, which Xvfb has not:
  // it is put away for the picture.
  if (w.Mask()) w.Mask()->ShowWindow(false, false);
  Wait(500);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(uikit::GtkWindowOf(*banner)));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                               gdk_window_get_height(window));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (std::string(ORQ_BINARY_DIR) + "/tests/ui/banner_main_window.png").c_str(),
                              "png", nullptr, nullptr));
  g_object_unref(shot);
}

TEST_F(BannerWindow, HiddenWithoutItsDocumentAtItsAddress) {
  struct Case {
    const char* what;
    std::string url;
  };
  const Case cases[] = {
      {"a redirect", Page("redirect?to=banner.html")},
      {"an HTTP error", Page("fail")},
      {"no banner address", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::OrqWnd& w = OpenOnDownloadPage(c.url);
    uikit::CWebBrowserUI* banner = Banner(w);
    ASSERT_NE(banner, nullptr);
    if (!c.url.empty()) {
      EXPECT_TRUE(Until([&] { return banner->GetUrl() != "about:blank"; }, 5000));
    }
    Wait(2500);
    EXPECT_FALSE(banner->IsVisible());
    EXPECT_EQ(BannerRecords(), 0u);
  }
}

}  // namespace
