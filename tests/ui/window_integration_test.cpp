// The installer with its window, as a user meets it: orq (branded with orqtool pack for this test's
// services) on a private X server, driven with real input events (xdotool) against the maker's
// services stand-in and nginx on loopback: Install to Run, the consent box, the folder chooser, a
// failed run that sends its report, and a second instance bringing the first one forward.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/packed_orq.h"
#include "testing/nginx_host.h"
#include "testing/services.h"
#include "testing/virtual_display.h"
#include "util/md5.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using orqit::ReadAll;
using orqit::WaitFor;

// nginx, the services stand-in and an X server, once per process.
class Servers {
 public:
  static Servers& Get() {
    static Servers* s = new Servers();
    return *s;
  }
  orqtest::NginxHost nginx;
  orqtest::MakerServices services;  // configuration and track (HTTP)
  orqtest::MakerServices secure;    // analytics, support (HTTPS)
  orqtest::VirtualDisplay display;
  std::string caBundle;
  bool ok = false;

 private:
  Servers() {
    if (!nginx.Start({orqtest::NginxAddress("127.0.0.1")}, true)) return;
    if (!services.Start() || !secure.Start({true})) return;
    if (!display.Start(1280, 1024)) return;
    caBundle = orqtest::MakeTempDir("orq-window-ca") + "/ca.pem";
    std::ofstream(caBundle) << ReadAll(nginx.CaFile()) << ReadAll(orqtest::Authority().caFile);
    ok = true;
  }
};

// Where the window's controls are, in the window's own coordinates (the skin's places). Where the
// X server composes transparent windows, the X window is larger than the client area by the skin's
// shadow (as much on the left as on the right, 4 pixels less above than below).
struct Spot {
  int x, y;
};

// The middle of a control of the shipped skin (or its top-left corner with `corner`), from its pos
// (and width and height) in skin.xml; `parent` is the corner of the layout it floats in.
Spot SkinSpot(const std::string& name, Spot parent = {0, 0}, bool corner = false) {
  static const std::string skin = ReadAll(std::string(ORQ_SOURCE_DIR) + "/resources/skin/skin.xml");
  const size_t at = skin.find("name=\"" + name + "\"");
  if (at == std::string::npos) return {-1, -1};
  const size_t end = skin.find('>', at);
  auto attribute = [&](const std::string& key) {
    const size_t k = skin.find(" " + key + "=\"", at);
    if (k == std::string::npos || k > end) return std::string();
    const size_t v = k + key.size() + 3;
    return skin.substr(v, skin.find('"', v) - v);
  };
  int l = 0, t = 0, r = 0, b = 0;
  std::sscanf(attribute("pos").c_str(), "%d,%d,%d,%d", &l, &t, &r, &b);
  if (r == 0) r = l + std::atoi(attribute("width").c_str());
  if (b == 0) b = t + std::atoi(attribute("height").c_str());
  if (corner) return {parent.x + l, parent.y + t};
  return {parent.x + (l + r) / 2, parent.y + (t + b) / 2};
}
const Spot kInstall = SkinSpot("btn_install");
const Spot kRun = SkinSpot("btn_run");
const Spot kSettings = SkinSpot("btn_settings");
const Spot kSelectDir = SkinSpot("btn_select_dir");
const Spot kContact = SkinSpot("edit_contact");
const Spot kSendReport = SkinSpot("btn_send_report");
const Spot kClose = SkinSpot("btn_close", SkinSpot("lay_caption", {0, 0}, true));

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = &Servers::Get();
    if (!servers_->ok) GTEST_SKIP() << "nginx, the services stand-in or Xvfb could not be started";
    if (geteuid() != 0) GTEST_SKIP() << "the installer needs administrator rights";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    servers_->services.Reset();
    servers_->secure.Reset();
    dir_ = orqtest::MakeTempDir("orq-window");
    for (const char* sub : {"tmp", "home", "run", "registry", "state", "apps", "bin", "chosen"})
      fs::create_directories(dir_ + "/" + sub);
    static int serial = 0;
    brand_ = "OrqWindowTest" + std::to_string(getpid()) + "x" + std::to_string(++serial);
    www_ = servers_->nginx.Root() + "/" + brand_;
    fs::create_directories(www_);
  }

  void TearDown() override {
    children_.KillAll();
    std::error_code ec;
    if (!brand_.empty()) {
      fs::remove_all("/var/lib/" + brand_, ec);
      fs::remove_all("/opt/" + brand_, ec);
      fs::remove_all(www_, ec);
    }
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_, ec);
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(servers_->nginx.Port()) + "/" + brand_ + "/demo_setup";
  }
  std::string Secure() const { return "127.0.0.1:" + std::to_string(servers_->secure.Port()); }

  // The product on the download host, described by the runtime configuration (with `extraRuntime`
  // among its elements); orq packed for it.
  void Prepare(const std::string& extraRuntime = "") {
    const std::string path = www_ + "/demo_setup";
    const std::string make = "'" + std::string(ORQ_SOURCE_DIR) + "/testing/installers/make-installer' '" + path +
                             "' product demo '" + brand_ + "' 'Velmoranth Demo' velmoranth-demo 2.3.0.7 4516";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string md5 = util::AsciiLower(util::FileMD5(path));
    const std::string runtime = "<plvx><downloader><runtime><name>Velmoranth Demo</name><version>2.3.0.7</version>"
                                "<download_url_x64>" + Url() + "</download_url_x64><md5_64>" + md5 +
                                "</md5_64><download_url>" + Url() + "</download_url><md5>" + md5 +
                                "</md5>" + extraRuntime + "</runtime><bind></bind></downloader></plvx>";
    ASSERT_TRUE(servers_->services.SetAnswer(orqtest::Answer::Body("runtime", runtime)));
    const orqit::ProductSettings settings{brand_, "Velmoranth Demo", "velmoranth-demo", "4516", Url(),
                                         servers_->services.BaseUrl(), Secure(), ""};
    ASSERT_TRUE(orqit::PackOrq(dir_, settings, Orq()));
  }

  std::string Orq() const { return dir_ + "/bin/orq"; }
  std::string Log() const { return orqit::LogsIn(dir_ + "/tmp/Velmoranth/ORQ"); }
  bool LogHas(const std::string& text, int seconds = 60) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, seconds);
  }

  pid_t Start() {
    std::vector<std::string> env = orqit::ChildEnvironment(
        {"TMPDIR=" + dir_ + "/tmp", "HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_ + "/run",
         "ORQ_RUNTIME_DIR=" + dir_ + "/run", "ORQ_REGISTRY_DIR=" + dir_ + "/registry",
         "ORQ_INSTALLER_STATE=" + dir_ + "/state", "ORQTOOL=" + std::string(ORQ_BINARY_DIR) + "/tools/orqtool",
         "SSL_CERT_FILE=" + servers_->caBundle, "CURL_CA_BUNDLE=" + servers_->caBundle,
         "DISPLAY=" + servers_->display.Name()},
        {"SUDO_UID=", "PKEXEC_UID=", "WAYLAND_DISPLAY="});
    return children_.Start({Orq()}, std::move(env), dir_ + "/stdout", dir_ + "/stderr");
  }

  int Wait(pid_t pid, int seconds = 120) { return children_.Wait(pid, seconds); }

  // An X command on the test's display; its output.
  std::string X(const std::string& command) {
    const std::string line = "DISPLAY=" + servers_->display.Name() + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(line.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return std::string(util::Trim(out));
  }
  // The visible window of that exact name ("" when none comes within the time).
  std::string Window(const std::string& name, int seconds = 30) {
    std::string id;
    WaitFor([&] {
      id = X("xdotool search --onlyvisible --name '^" + name + "$' | head -n1");
      return !id.empty();
    }, seconds);
    return id;
  }
  bool Gone(const std::string& name, int seconds = 30) {
    return WaitFor([&] { return X("xdotool search --onlyvisible --name '^" + name + "$'").empty(); }, seconds);
  }
  void ClickIn(const std::string& window, int x, int y) {
    X("xdotool mousemove --sync --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
      " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  int Geometry(const std::string& window, const char* what) {
    return std::atoi(X("xdotool getwindowgeometry --shell " + window + " | sed -n 's/^" + what + "=//p'").c_str());
  }
  // The client area's corner inside the X window of a window `clientWidth` wide.
  Spot Frame(const std::string& window, int clientWidth) {
    const int left = (Geometry(window, "WIDTH") - clientWidth) / 2;
    return Spot{left, left > 0 ? left - 4 : 0};
  }
  void Click(const std::string& window, Spot spot) {
    const Spot frame = Frame(window, 600);
    ClickIn(window, spot.x + frame.x, spot.y + frame.y);
  }
  // The consent check box, where the window placed the consent line (its log says the widths).
  void TickConsent(const std::string& window) {
    ASSERT_TRUE(LogHas(" - secondLineWidth = "));
    const std::string log = Log();
    const int first = std::atoi(log.c_str() + log.rfind(" - firstLineWidth = ") + 20);
    const int second = std::atoi(log.c_str() + log.rfind(" - secondLineWidth = ") + 21);
    Click(window, Spot{(600 - first) / 2 + 8, (second > 0 ? 320 : 330) + 8});
  }
  // A dialog's button (the dialog is `width` wide), `fromBottom` pixels above the dialog's bottom
  // edge, in its middle.
  void ClickBoxButton(const std::string& box, int width, int fromBottom) {
    const Spot frame = Frame(box, width);
    const int height = Geometry(box, "HEIGHT") - 2 * frame.y - (frame.y > 0 ? 8 : 0);
    ClickIn(box, frame.x + width / 2, frame.y + height - fromBottom);
  }
  std::string TrackValue(const std::string& key) {
    const auto track = servers_->services.Requests("track");
    if (track.empty()) return "<no record>";
    const std::string& body = track.back().body;
    const std::string mark = "\"" + key + "\":\"";
    const size_t at = body.find(mark);
    if (at == std::string::npos) return "<none>";
    return body.substr(at + mark.size(), body.find('"', at + mark.size()) - at - mark.size());
  }
  std::string Diagnostics() { return "\n--- stderr\n" + ReadAll(dir_ + "/stderr") + "--- log\n" + Log(); }
  // orq packed for the product (with `extraRuntime` in its runtime configuration) and started; its
  // main window on screen with the page filled in (the languages offered).
  void StartToWindow(pid_t& pid, std::string& window, const std::string& extraRuntime = "") {
    ASSERT_NO_FATAL_FAILURE(Prepare(extraRuntime));
    pid = Start();
    window = Window("Velmoranth Demo");
    ASSERT_FALSE(window.empty()) << Diagnostics();
    ASSERT_TRUE(LogHas(" - FilterLanglist select: ")) << Diagnostics();
  }

  Servers* servers_ = nullptr;
  std::string dir_, brand_, www_;
  orqit::Children children_;
};

TEST_F(WindowRun, FromInstallToRun) {
  pid_t orq = 0;
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartToWindow(orq, window));
  TickConsent(window);
  Click(window, kInstall);
  ASSERT_TRUE(LogHas(" - OrqWnd Install success.", 90)) << Diagnostics();
  ASSERT_TRUE(LogHas(" - run state installing -> finished.")) << Diagnostics();
  // The consent was given with the check box: no consent box came up.
  EXPECT_EQ(Log().find(" - wstrTitle = "), std::string::npos);
  Click(window, kRun);
  EXPECT_EQ(Wait(orq), 0) << Diagnostics();
  EXPECT_NE(Log().find(" - OnClick run."), std::string::npos);
  EXPECT_EQ(TrackValue("closetype"), "0");
  EXPECT_TRUE(fs::exists(dir_ + "/state/demo.runs") || fs::exists("/opt/" + brand_)) << Diagnostics();
}

// Install without the tick: the consent box; "not now" keeps the page, the close button asks first
// (nothing is installed yet) and closes.
TEST_F(WindowRun, ConsentBoxAndClosingFromTheConsentPage) {
  pid_t orq = 0;
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartToWindow(orq, window));
  Click(window, kInstall);
  const std::string box = Window("privacybox");
  ASSERT_FALSE(box.empty()) << Diagnostics();
  ClickBoxButton(box, 248, 64 - 16);  // "not now"
  ASSERT_TRUE(Gone("privacybox")) << Diagnostics();
  EXPECT_TRUE(LogHas(" - OnClick install. user not agree privacy and eula"));

  Click(window, kClose);
  const std::string ask = Window("messagebox");
  ASSERT_FALSE(ask.empty()) << Diagnostics();
  // OK is the first of two buttons: 32 high, 8 above the second, which ends 32 above the bottom.
  ClickBoxButton(ask, 250, 32 + 32 + 8 + 16);
  EXPECT_EQ(Wait(orq), 0) << Diagnostics();
  EXPECT_NE(Log().find(" - OnClick close, page before."), std::string::npos);
}

// The settings area's folder button opens the desktop's folder chooser; the folder chosen there is
// where the product goes.
TEST_F(WindowRun, TheFolderChooserPicksTheInstallFolder) {
  pid_t orq = 0;
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartToWindow(orq, window));
  Click(window, kSettings);
  ASSERT_TRUE(LogHas(" - ShowExtendAera, flag=[1]."));
  Click(window, kSelectDir);
  const std::string chooser = Window("Choose the folder to install into", 30);
  ASSERT_FALSE(chooser.empty()) << Diagnostics();
  X("xdotool windowfocus --sync " + chooser + " key --clearmodifiers ctrl+l");
  X("xdotool type --delay 30 '" + dir_ + "/chosen/'");
  X("xdotool key Return");
  ASSERT_TRUE(LogHas(" - folder chooser answered [" + dir_ + "/chosen")) << Diagnostics();
  TickConsent(window);
  Click(window, kInstall);
  ASSERT_TRUE(LogHas(" - OrqWnd Install success.", 90)) << Diagnostics();
  EXPECT_NE(ReadAll(dir_ + "/state/demo.args").find("/DIR=" + dir_ + "/chosen/"), std::string::npos)
      << ReadAll(dir_ + "/state/demo.args");
  kill(orq, SIGTERM);
  EXPECT_EQ(Wait(orq), 0);
}

// A run whose installer keeps failing ends on the failed page; the report goes with the contact
// typed there, and the box that confirms it closes the program.
TEST_F(WindowRun, AFailedRunSendsItsReport) {
  std::ofstream(dir_ + "/state/demo.fail") << 9 << "\n";
  pid_t orq = 0;
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartToWindow(orq, window));
  TickConsent(window);
  Click(window, kInstall);
  ASSERT_TRUE(LogHas(" - run state installing -> failed.", 120) || LogHas(" - run state downloading -> failed.", 5))
      << Diagnostics();
  Click(window, kContact);
  X("xdotool type --delay 20 'user@example.com'");
  Click(window, kSendReport);
  const std::string box = Window("messagebox", 60);
  ASSERT_FALSE(box.empty()) << Diagnostics();
  ClickBoxButton(box, 250, 32 + 16);
  EXPECT_EQ(Wait(orq), 0) << Diagnostics();
  EXPECT_EQ(TrackValue("closetype"), "10");
  ASSERT_EQ(servers_->secure.Requests("ticket").size(), 1u);
  EXPECT_NE(servers_->secure.Requests("ticket")[0].body.find("user@example.com"), std::string::npos);
}

// A second start gives way and brings the first window forward.
TEST_F(WindowRun, ASecondInstanceBringsTheFirstForward) {
  pid_t first = 0;
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartToWindow(first, window));
  const pid_t second = Start();
  EXPECT_EQ(Wait(second), 255);
  EXPECT_TRUE(LogHas(" - another instance asked this window to come forward.")) << Diagnostics();
  EXPECT_EQ(Window("Velmoranth Demo"), window);
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(TrackValue("closetype"), "<no record>");  // nothing was accepted: no record
}

// The banner: the runtime configuration's page comes on screen over the download page once its
// document completed at that address (with the run's time stamp), and the page is told so once.
TEST_F(WindowRun, TheBannerComesOnScreenAtItsAddress) {
  orqtest::ScopedEnv slow("ORQ_INSTALLER_DELAY", "0.5");  // the download page stays a few seconds
  const std::string banner = servers_->services.BaseUrl() + "web/banner.html";
  pid_t orq = 0;
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartToWindow(orq, window, "<banner_url>" + banner + "</banner_url>"));
  TickConsent(window);
  Click(window, kInstall);
  const auto entries = [&] {
    std::vector<std::string> out;
    for (const auto& r : servers_->services.Requests("web_record"))
      if (r.body.find("\"page\":\"banner\"") != std::string::npos) out.push_back(r.body);
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return !entries().empty(); }, 60)) << Diagnostics();
  EXPECT_NE(entries()[0].find("QX_APP_SHOW_CONTENT"), std::string::npos) << entries()[0];
  EXPECT_NE(Log().find(" - DocumentComplete: " + banner + "?_t="), std::string::npos) << Diagnostics();
  ASSERT_TRUE(LogHas(" - OrqWnd Install success.", 90)) << Diagnostics();
  EXPECT_EQ(entries().size(), 1u) << "the banner page is told once";
  Click(window, kRun);
  EXPECT_EQ(Wait(orq), 0) << Diagnostics();
}

}  // namespace
