// The installer's windows on the offscreen backend (no display), over the real run with scripted
// downloads and installers: every page and dialog as the user gets it, compared with reference
// images; the user's clicks and their events; the consent line, the boxes' sizes, the mask's size,
// the licence link twice and the contact field that enables the report.
//
// ORQ_UPDATE_REFERENCES=1 writes the reference images instead of comparing (look at them before
// committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "flow/messages.h"
#include "run_harness.h"
#include "ui/dialogs.h"
#include "ui/front.h"
#include "ui/orq_wnd.h"
#include "ui/window_services.h"
#include "uikit/offscreen.h"

namespace {

using flowtest::Harness;

constexpr int kProduct = 4516;

// The desktop as the test sets it: addresses, a folder chooser that answers from a list, no tray
// unless asked for.
class FakeServices : public ui::WindowServices {
 public:
  std::string license, privacy;
  std::vector<std::string> opened;
  std::deque<std::string> folders;
  bool tray = false;
  bool trayShown = false;
  std::function<void()> trayActivate, trayExit;

  std::string LicenseAddress() override { return license; }
  std::string PrivacyAddress() override { return privacy; }
  std::string LicensePage() override { return {}; }
  bool OpenUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::string ChooseFolder(uikit::CWindowWnd&, const std::string&, const std::string&) override {
    if (folders.empty()) return {};
    std::string f = folders.front();
    folders.pop_front();
    return f;
  }
  bool AddStatusIcon(const std::string&, const std::string&, const std::string&, std::function<void()> activate,
                     std::function<void()> exit) override {
    trayShown = tray;
    trayActivate = activate;
    trayExit = exit;
    return tray;
  }
  void SetStatusTip(const std::string&) override {}
  void RemoveStatusIcon() override { trayShown = false; }
  void SetTaskbarProgress(uikit::CWindowWnd&, bool, int) override {}
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares a window's picture with its reference image (a few pixels may differ by a little).
void ExpectLooksLike(const uikit::Image& image, const std::string& name) {
  const std::string path = std::string(ORQ_SOURCE_DIR) + "/tests/ui/reference/" + name + ".png";
  if (std::getenv("ORQ_UPDATE_REFERENCES")) {
    std::ofstream(path, std::ios::binary) << uikit::EncodePng(image);
    return;
  }
  uikit::ImagePtr reference = uikit::DecodeImage(ReadAll(path));
  ASSERT_TRUE(reference) << "no reference image " << path;
  const double differs = uikit::ImageDifference(image, *reference, 16);
  EXPECT_LT(differs, 0.003) << name << ": " << differs * 100 << "% of the pixels differ";
  if (differs >= 0.003) std::ofstream(::testing::TempDir() + name + ".actual.png", std::ios::binary) << uikit::EncodePng(image);
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { front_.Use(*(system_ = uikit::CreateOffscreenSystem(1.0))); }
  void TearDown() override {
    if (OrqWnd* w = front_.Main()) {
      EXPECT_TRUE(w->Shutdown(5000));
    }
  }
  using OrqWnd = ui::OrqWnd;

  OrqWnd& Open(Harness& h) {
    ui::MainWindowParts parts;
    parts.manager = h.manager.get();
    parts.env = &h.env;
    parts.texts = &h.texts;
    parts.track = &h.track;
    parts.events = &h.events;
    parts.services = &services_;
    EXPECT_NE(front_.CreateMain(parts, "Velmoranth Demo"), platform::kNoWindow);
    OrqWnd& w = *front_.Main();
    w.ShowWindow(true, true);
    EXPECT_TRUE(Until([&] { return w.GetRun()->PreparationDone(); }));
    return w;
  }

  // Runs the loop until `done` holds (false after `ms`).
  bool Until(const std::function<bool()>& done, uint32_t ms = 20000) {
    bool late = false;
    const auto timer = system_->StartTimer(ms, [&] { late = true; });
    system_->RunUntil([&] { return done() || late; });
    system_->StopTimer(timer);
    return done();
  }

  // Answers the next box that opens over `w` with `answer` (after looking at it with `look`).
  void WhenABoxOpens(OrqWnd& w, std::function<void(uikit::CWindowWnd&)> answer) {
    auto id = std::make_shared<uikit::IWindowSystem::TimerId>(0);
    *id = system_->StartTimer(20, [this, &w, answer, id] {
      uikit::CWindowWnd* box = w.OpenBox();
      if (!box) return;
      system_->StopTimer(*id);
      answer(*box);
    });
  }

  static uikit::Point Center(uikit::CControlUI* c) {
    const uikit::Rect r = c->GetPos();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static void Click(uikit::CWindowWnd& w, const char* name) {
    uikit::CControlUI* c = w.PaintManager().FindControl(name);
    ASSERT_TRUE(c) << name;
    w.PaintManager().UpdateLayout();
    uikit::OffscreenWindow::Of(w)->Click(Center(c));
  }
  static uikit::Image Picture(uikit::CWindowWnd& w) { return uikit::OffscreenWindow::Of(w)->Render(); }
  // The window's picture with the test's temporary folder written as the folder a user would see.
  uikit::Image PictureOfMain(ui::OrqWnd& w) {
    for (const char* name : {"edit_install_dir", "edit_package"}) {
      uikit::CControlUI* c = w.PaintManager().FindControl(name);
      std::string text = c->GetText();
      const size_t at = text.find(harness_->dir);
      if (at != std::string::npos) c->SetText(text.replace(at, harness_->dir.size(), "/var/lib/Velmoranth"));
    }
    return Picture(w);
  }
  static uikit::Size ClientSize(uikit::CWindowWnd& w) { return w.Host()->ClientSize(); }

  Harness& NewHarness() {
    harness_ = std::make_unique<Harness>();
    return *harness_;
  }

  // In the order they go away last to first: the window before the run's parts.
  std::unique_ptr<uikit::IWindowSystem> system_;
  std::unique_ptr<Harness> harness_;
  FakeServices services_;
  ui::WindowFront front_;
};

// The whole run as a user clicks through it: the consent page, the consent box when the box is not
// ticked, the download page, the finish page, Run.
TEST_F(MainWindow, FromInstallToRun) {
  Harness& h = NewHarness();
  h.service->Hold();
  OrqWnd& w = Open(h);
  EXPECT_EQ(ClientSize(w), (uikit::Size{600, 400}));
  ExpectLooksLike(Picture(w), "before");

  // Install without consent: the consent box; agreeing goes on.
  WhenABoxOpens(w, [&](uikit::CWindowWnd& box) {
    EXPECT_EQ(ClientSize(box).cx, 248);
    ExpectLooksLike(Picture(box), "consent_box");
    Click(box, "btn_agree_install");
  });
  Click(w, "btn_install");
  ASSERT_TRUE(Until([&] { return w.GetRun()->CurrentPage() == flow::Page::Download; }));
  EXPECT_EQ(h.events.Of("pop_view")[0], "page=Privacy_Policy");
  EXPECT_EQ(h.events.Of("pop_click")[0], "page=Privacy_Policy,button=agree_to_install");
  // The download page with the mask over its top: 600 x 330 once built, its minimise button
  // beyond its right edge.
  ASSERT_TRUE(w.Mask());
  EXPECT_EQ(ClientSize(*w.Mask()), (uikit::Size{600, 330}));
  EXPECT_EQ(w.Mask()->MinimizeButton()->GetFixedXY().x, 608);
  EXPECT_FALSE(w.Mask()->CloseButton()->IsVisible());
  EXPECT_TRUE(w.Mask()->IsVisible());
  ASSERT_TRUE(Until([&] { return w.GetRun()->Progress().LastBar() > 0; }));
  ExpectLooksLike(Picture(w), "download");

  h.service->Release();
  ASSERT_TRUE(Until([&] { return w.GetRun()->CurrentPage() == flow::Page::Finish; }));
  EXPECT_FALSE(w.Mask()->IsVisible());
  EXPECT_EQ(w.PaintManager().FindControl("edit_package")->GetText(),
            h.texts.GetText("Lbl_offlineInstaller") + " " + h.mgr->DownloadFolder());
  ExpectLooksLike(PictureOfMain(w), "finish");
  Click(w, "btn_run");
  ASSERT_TRUE(Until([&] { return w.GetRun()->Closed(); }));
  EXPECT_EQ(h.manager->productStarts, 1);
  EXPECT_EQ(h.track.GetText("closetype"), "0");
  EXPECT_EQ(h.events.Of("downloader_click").back(), "button=start_product");
}

// The consent page's own controls: the settings area, the licence link twice without an address,
// the privacy link over the licence, a link with an address going to the browser, and not agreeing.
TEST_F(MainWindow, ConsentPageControls) {
  Harness& h = NewHarness();
  OrqWnd& w = Open(h);
  // The consent line: one line at y 330 in English, its parts in reading order.
  const ui::ConsentLine& line = w.LastConsentLine();
  EXPECT_LT(line.total, 480);
  EXPECT_EQ(line.check.y, 330);
  EXPECT_LT(line.check.x, line.agree.x);
  EXPECT_LT(line.agree.x, line.privacy.x);
  EXPECT_LT(line.privacy.x, line.andText.x);
  EXPECT_LT(line.andText.x, line.eula.x);
  EXPECT_FALSE(w.PaintManager().FindControl("lbl_tail")->IsVisible());

  Click(w, "btn_settings");
  EXPECT_EQ(ClientSize(w).cy, 440);
  ExpectLooksLike(PictureOfMain(w), "settings");
  Click(w, "btn_upIcon");
  EXPECT_EQ(ClientSize(w).cy, 400);

  Click(w, "btn_eula");
  EXPECT_EQ(ClientSize(w).cy, 536);
  EXPECT_EQ(w.ExtensionMode(), ui::kExtendLicense);
  Click(w, "btn_privacy");
  EXPECT_EQ(ClientSize(w).cy, 536);
  EXPECT_EQ(w.ExtensionMode(), ui::kExtendPrivacy);
  Click(w, "btn_privacy");
  EXPECT_EQ(ClientSize(w).cy, 400);
  Click(w, "btn_eula");
  Click(w, "btn_eula");
  EXPECT_EQ(ClientSize(w).cy, 400);
  EXPECT_EQ(h.events.Of("downloader_click"),
            (std::vector<std::string>{"button=settings", "button=settings", "button=eula", "button=privacy_policy",
                                      "button=privacy_policy", "button=eula", "button=eula"}));
  services_.license = "https://example.invalid/eula";
  Click(w, "btn_eula");
  EXPECT_EQ(services_.opened, (std::vector<std::string>{"https://example.invalid/eula"}));
  EXPECT_EQ(ClientSize(w).cy, 400);

  // Not agreeing in the consent box leaves the page as it was.
  WhenABoxOpens(w, [&](uikit::CWindowWnd& box) { Click(box, "btn_not_agree"); });
  Click(w, "btn_install");
  EXPECT_EQ(w.GetRun()->CurrentPage(), flow::Page::Before);
  EXPECT_EQ(h.events.Of("pop_click").back(), "page=Privacy_Policy,button=disagree");
}

// A run that fails ends on the failed page; a contact of blanks keeps "send report" disabled; the
// report goes with the contact and the remark and is confirmed with a box.
TEST_F(MainWindow, FailedPageAndTheReport) {
  Harness& h = NewHarness();
  h.service->Fail(kProduct, std::vector<int>(9, 5));
  OrqWnd& w = Open(h);
  uikit::CCheckBoxUI* agree = w.PaintManager().Find<uikit::CCheckBoxUI>("cbx_agree");
  agree->Selected(true);
  Click(w, "btn_install");
  ASSERT_TRUE(Until([&] { return w.GetRun()->CurrentPage() == flow::Page::Failed; }, 60000));
  ExpectLooksLike(Picture(w), "failed");

  uikit::CControlUI* send = w.PaintManager().FindControl("btn_send_report");
  EXPECT_FALSE(send->IsEnabled());
  Click(w, "edit_contact");
  uikit::OffscreenWindow::Of(w)->Type("   ");
  EXPECT_FALSE(send->IsEnabled());
  uikit::OffscreenWindow::Of(w)->Type("user@example.com");
  EXPECT_TRUE(send->IsEnabled());

  std::string boxText;
  WhenABoxOpens(w, [&](uikit::CWindowWnd& box) {
    boxText = box.PaintManager().FindControl("edit_content")->GetText();
    EXPECT_EQ(ClientSize(box).cx, 250);
    ExpectLooksLike(Picture(box), "report_sent");
    Click(box, "btn_ok");
  });
  Click(w, "btn_send_report");
  ASSERT_TRUE(Until([&] { return w.GetRun()->Closed(); }));
  ASSERT_EQ(h.manager->errorReports.size(), 1u);
  EXPECT_EQ(h.manager->errorReports[0].contact, "   user@example.com");
  EXPECT_EQ(boxText, h.texts.GetText("reported_tip"));
  EXPECT_EQ(h.track.GetText("closetype"), "10");
}

// Minimise goes to the status icon only where the desktop shows one (else the window stays); the
// icon's click brings the window back, its menu's exit asks first on the consent page and quits.
TEST_F(MainWindow, MinimiseToTheStatusIconAndBack) {
  Harness& h = NewHarness();
  OrqWnd& w = Open(h);
  Click(w, "btn_minimal");
  EXPECT_TRUE(w.IsVisible());
  EXPECT_FALSE(w.TrayIconPresent());

  services_.tray = true;
  Click(w, "btn_minimal");
  EXPECT_FALSE(w.IsVisible());
  EXPECT_TRUE(services_.trayShown);
  services_.trayActivate();
  EXPECT_TRUE(w.IsVisible());
  EXPECT_FALSE(services_.trayShown);

  Click(w, "btn_minimal");
  ASSERT_TRUE(services_.trayShown);
  std::string asked;
  WhenABoxOpens(w, [&](uikit::CWindowWnd& box) {
    asked = box.PaintManager().FindControl("edit_content")->GetText();
    Click(box, "btn_ok");
  });
  services_.trayExit();
  ASSERT_TRUE(Until([&] { return w.GetRun()->Closed(); }));
  EXPECT_EQ(asked, h.texts.GetText("tipmsg_close"));
  EXPECT_EQ(h.track.GetText("closetype"), "1");
  EXPECT_EQ(h.events.Of("downloader_click").back(), "button=tray_exit");
  EXPECT_FALSE(services_.trayShown);
}

// The message box's size follows its text and buttons; a box without buttons closes with 8.
TEST_F(MainWindow, MessageBoxSizes) {
  Harness& h = NewHarness();
  OrqWnd& w = Open(h);
  {
    ui::CMessageBoxWnd box(front_.Kit(), &w, "Warning", 1, "Short.", "OK", "Cancel");
    EXPECT_EQ(ClientSize(box), (uikit::Size{250, 284}));
    EXPECT_EQ(box.PaintManager().FindControl("btn_ok")->GetFixedXY().y, 180);
    EXPECT_EQ(box.PaintManager().FindControl("btn_cancel")->GetFixedXY().y, 220);
    ExpectLooksLike(Picture(box), "message_box");
    box.DestroyWindow();
  }
  {
    ui::CMessageBoxWnd box(front_.Kit(), &w, "", 2, std::string(6, 'W') + " " + std::string(60, 'w'), "OK", "");
    const int content = box.PaintManager().FindControl("edit_content")->GetFixedHeight();
    EXPECT_GT(content, 52);
    EXPECT_EQ(content % 26, 0);
    EXPECT_FALSE(box.PaintManager().FindControl("btn_cancel")->IsVisible());
    EXPECT_EQ(ClientSize(box).cy, std::max(250, 104 + content + 24 + 32 + 32));
    box.DestroyWindow();
  }
  {
    ui::CMessageBoxWnd box(front_.Kit(), &w, "", 1, "No buttons", "", "");
    EXPECT_FALSE(box.PaintManager().FindControl("btn_ok")->IsVisible());
    uikit::IWindowSystem::TimerId timer = 0;
    timer = system_->StartTimer(50, [&] {
      system_->StopTimer(timer);
      Click(box, "btn_close");
    });
    EXPECT_EQ(box.ShowModal(), ui::kResultClose);
  }
}

}  // namespace
