// What the window tests under a real X server share: a virtual display for the whole test program
// (with GTK alone, or with the toolkit's GTK window system on it), running the GTK main loop until
// something holds, a loopback port nobody listens on, whether a context menu is on screen, and the
// records the test pages send to the services stand-in.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/services.h"
#include "testing/virtual_display.h"
#include "uikit/backend.h"
#include "util/json.h"

namespace uitest {

// Starts Xvfb for the test program and points GTK at it; with `toolkit`, also creates the
// toolkit's GTK window system (System()). Ends both at the end of the program.
class DisplayEnvironment : public ::testing::Environment {
 public:
  explicit DisplayEnvironment(bool toolkit) : toolkit_(toolkit) {}
  void SetUp() override {
    display_ = std::make_unique<orqtest::VirtualDisplay>();
    ASSERT_TRUE(display_->Start());
    setenv("DISPLAY", display_->Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    if (toolkit_) {
      std::string error;
      System() = uikit::CreateGtkSystem(&error);
      ASSERT_TRUE(System()) << error;
    } else {
      ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    Started() = true;
  }
  void TearDown() override {
    System().reset();
    display_.reset();
    Started() = false;
  }

  static std::unique_ptr<uikit::IWindowSystem>& System() {
    static std::unique_ptr<uikit::IWindowSystem> system;
    return system;
  }
  static bool& Started() {
    static bool started = false;
    return started;
  }

 private:
  bool toolkit_;
  std::unique_ptr<orqtest::VirtualDisplay> display_;
};

// Runs the GTK main loop until `done` holds or `seconds` pass; true when it held.
inline bool RunUntil(const std::function<bool()>& done, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
inline void RunFor(double seconds) { RunUntil([] { return false; }, seconds); }

// A loopback port nobody listens on (taken from the system, then released).
inline int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// A pop-up menu (a web view's context menu) is on screen.
inline bool PopupMenuShown() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP && gtk_widget_get_visible(w) &&
        GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w))))
      shown = true;
  }
  g_list_free(toplevels);
  return shown;
}

// The records the test pages sent to the services stand-in ("web_record") with page == `page`.
inline std::vector<util::CJsonObject> PageRecords(orqtest::MakerServices& services, const std::string& page) {
  std::vector<util::CJsonObject> out;
  for (const auto& r : services.Requests("web_record")) {
    util::CJsonObject o;
    std::string p;
    if (o.Parse(r.body) && o.Get("page", p) && p == page) out.push_back(o);
  }
  return out;
}

// `records` (what one page sent) is a single record, and it carries `entryText` as its entry.
inline void ExpectOneEntryRecord(const std::vector<util::CJsonObject>& records, const std::string& entryText) {
  ASSERT_EQ(records.size(), 1u);
  std::string entry;
  EXPECT_TRUE(records[0].Get("entry", entry));
  EXPECT_EQ(entry, entryText);
}

}  // namespace uitest
