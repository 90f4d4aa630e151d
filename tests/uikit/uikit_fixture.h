// Windows of the offscreen backend over the test skins in tests/uikit/skins.
#pragma once

#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "uikit/offscreen.h"
#include "uikit/uikit.h"

namespace uikit_test {

// Builds test windows on the offscreen window system. Kit joins a system at a given scale, a
// resource loader pointed at one of the test skin folders, and a toolkit made from both. TestWnd
// loads a chosen skin file and records every notification, every custom message and the thread
// that handled it, each OnClick call and the final-message call, so tests can check them
// afterwards.
inline std::string SourceDir() { return ORQ_SOURCE_DIR; }
inline std::string SkinDir(const std::string& name = "basic") { return SourceDir() + "/tests/uikit/skins/" + name; }

// Members are built in declaration order, so system and resources already exist when kit is
// constructed from them. The folder is set in the body, before any window loads a skin.
struct Kit {
  explicit Kit(double scale = 1.0, const std::string& skin = "basic")
      : system(uikit::CreateOffscreenSystem(scale)), kit(*system, resources) {
    resources.SetFolder(SkinDir(skin));
  }
  std::unique_ptr<uikit::IWindowSystem> system;
  uikit::ResourceLoader resources;
  uikit::Toolkit kit;
};

// A window that records what reaches it.
class TestWnd : public uikit::CWindowWnd {
 public:
  TestWnd(uikit::Toolkit& kit, std::string skin = "skin.xml") : CWindowWnd(kit), skin_(std::move(skin)) {}

  struct Note {
    std::string type, sender;
    uint64_t wParam;
    int64_t lParam;
  };
  std::vector<Note> notes;
  std::vector<platform::WindowMessage> messages;
  std::vector<uint64_t> messageThreads;
  int clicks = 0;
  bool finalRan = false;
  std::function<void(uikit::TNotifyUI&)> onNotify;

  // This is the offscreen backend's side of this window, through which tests inject mouse and key
  // input and render pictures.
  uikit::OffscreenWindow& Off() { return *uikit::OffscreenWindow::Of(*this); }
  std::vector<Note> NotesOf(const std::string& type) const {
    std::vector<Note> out;
    for (const Note& n : notes)
      if (n.type == type) out.push_back(n);
    return out;
  }
  uikit::Point Center(const std::string& name) {
    uikit::CControlUI* c = m_pm.FindControl(name);
    const uikit::Rect& r = c->GetPos();
    // Integer midpoint of the control's laid-out rectangle; for example Rect{204,265,396,305}
    // gives {300,285}.
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

 protected:
  std::string GetWindowClassName() const override { return "UikitTestWnd"; }
  std::string GetSkinFile() const override { return skin_; }
  void Notify(uikit::TNotifyUI& msg) override {
    // A notification without a sender is recorded with an empty name. Recording happens before
    // onNotify runs, so a hook that counts notes already sees the current one.
    notes.push_back({msg.sType, msg.pSender ? msg.pSender->GetName() : "", msg.wParam, msg.lParam});
    if (onNotify) onNotify(msg);
    CWindowWnd::Notify(msg);
  }
  void OnClick(uikit::TNotifyUI&) override { ++clicks; }
  int64_t HandleCustomMessage(const platform::WindowMessage& msg, bool& handled) override {
    // Messages below kMsgUser are left unhandled with 0. Each other message is logged with a hash
    // of the handling thread's id and answered with twice its wParam, so 21 gives 42.
    if (msg.msg < uikit::kMsgUser) return 0;
    messages.push_back(msg);
    messageThreads.push_back(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    handled = true;
    return static_cast<int64_t>(msg.wParam * 2);
  }
  uikit::CControlUI* CreateControl(std::string_view element) override {
    // Only WebBrowserEx elements get a control from this hook; any other element name gets
    // nullptr.
    return element == "WebBrowserEx" ? new uikit::CNativeHostUI : nullptr;
  }
  void OnFinalMessage() override { finalRan = true; }

 private:
  std::string skin_;
};

}  // namespace uikit_test
