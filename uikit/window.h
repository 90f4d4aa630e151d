// The window base every window of the program derives from (the main window and the dialogs).
//
//   class CMyWnd : public uikit::CWindowWnd {
//    public:
//     using CWindowWnd::CWindowWnd;
//    protected:
//     std::string GetWindowClassName() const override { return "MyWnd"; }
//     std::string GetSkinFile() const override { return "messagebox.xml"; }
//     void InitWindow() override { ok_ = m_pm.Find<uikit::CButtonUI>("btn_ok"); }
//     void OnClick(uikit::TNotifyUI& msg) override { if (msg.pSender == ok_) Close(IDOK); }
//   };
//   CMyWnd wnd(kit);
//   wnd.Create(owner, "Title", kStyle, 0, 0, 0, 0, 0);
//   int result = wnd.ShowModal();
//
// Each window has a platform::WindowPort: its id is the window's handle (GetHWND), messages posted
// to it from any thread or from another process (the product installer's progress and event texts,
// a second instance's activation) reach HandleCustomMessage on the window's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/window_port.h"
#include "uikit/backend.h"
#include "uikit/controls.h"
#include "uikit/notify.h"
#include "uikit/paint_manager.h"
#include "uikit/toolkit.h"

namespace uikit {

// Message numbers the window base gives a meaning to (Windows' values).
constexpr uint32_t kMsgMove = 0x0003;        // the window moved; lParam: x | y << 16 (screen, 16 bits each)
constexpr uint32_t kMsgClose = 0x0010;       // wParam: the result Close passed
constexpr uint32_t kMsgTimer = 0x0113;       // wParam: the window timer id
constexpr uint32_t kMsgSysCommand = 0x0112;  // wParam: kScMinimize, ...
constexpr uint32_t kMsgUser = 0x0400;        // first number free for the program's own messages
constexpr uint32_t kMsgApp = 0x8000;         // first number of the application range

constexpr uint32_t kScMinimize = 0xF020;
constexpr uint32_t kScMaximize = 0xF030;
constexpr uint32_t kScClose = 0xF060;
constexpr uint32_t kScRestore = 0xF120;

// Results of dialogs (Windows' values).
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Window style bits the toolkit reads (the rest is kept and ignored).
constexpr uint32_t kStyleVisible = 0x10000000;      // show at once
constexpr uint32_t kExStyleTopMost = 0x00000008;
constexpr uint32_t kExStyleToolWindow = 0x00000080; // no taskbar entry
constexpr uint32_t kExStyleLayered = 0x00080000;    // per-pixel alpha

class CWindowWnd : private IHostEvents {
 public:
  explicit CWindowWnd(Toolkit& kit);
  ~CWindowWnd() override;
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  // Creates the window: registers the class (GetWindowClassName) and the title with the window
  // port, builds the controls from the skin, runs InitWindow and sends "windowinit". Size 0 x 0
  // takes the skin's size. The window is hidden until ShowWindow (or kStyleVisible). False when the
  // backend cannot make a window; a missing or malformed skin leaves the window without controls
  // (logged with the reason).
  bool Create(CWindowWnd* parent, const std::string& name, uint32_t style, uint32_t exStyle,
              int x = 0, int y = 0, int cx = 0, int cy = 0);
  // The window's handle: its port id (kNoWindow before Create and after destruction).
  platform::WindowId GetHWND() const;
  bool IsWindow() const { return host_ != nullptr; }
  CWindowWnd* GetOwner() const { return owner_; }

  void ShowWindow(bool show = true, bool takeFocus = true);
  bool IsVisible() const;
  // Centres on the owner window, or without one on the work area, kept inside the work area.
  void CenterWindow();
  void ResizeClient(int cx, int cy);
  void SetTitle(const std::string& title);
  // Big and small icons from the ICON resource `resourceId` (a PNG).
  void SetIcon(uint32_t resourceId);
  void Minimize();
  // Brings the window forward (restored when minimised), or its modal dialog when one is up.
  void Activate();

  // Shows the window modally: disables the owner, runs a loop until the window is destroyed, then
  // enables and focuses the owner again; returns the value given to Close. A quit request made
  // meanwhile still ends the outer loop afterwards.
  int ShowModal();
  // Posts the close message carrying `result`; the window closes when it takes it.
  void Close(int result = kIdOk);
  // Destroys the window now (OnFinalMessage runs).
  void DestroyWindow();

  // Posts a message to this window: from any thread. False when the window is gone or its queue full.
  bool PostMessage(uint32_t msg, uint64_t wParam = 0, uint64_t lParam = 0);
  // Handles a message on the window's thread and returns its result; from another thread it waits
  // until the window thread took it (0 when the window went away meanwhile).
  int64_t SendMessage(uint32_t msg, uint64_t wParam = 0, uint64_t lParam = 0);
  // The notification table: `handler` runs for notifications of `type` from the control named
  // `control` ("" for any control). The default Notify runs the matching entries (a control's own
  // first), then sends "click" to OnClick.
  using NotifyHandler = std::function<void(TNotifyUI&)>;
  void OnNotify(std::string type, std::string control, NotifyHandler handler);
  // A window timer: kMsgTimer with wParam = id every `ms` (through HandleCustomMessage).
  bool SetTimer(uint32_t id, uint32_t ms);
  void KillTimer(uint32_t id);

  CPaintManagerUI& PaintManager() { return m_pm; }
  IHostWindow* Host() const { return host_.get(); }
  platform::WindowPort* Port() const { return port_.get(); }
  Toolkit& Kit() { return kit_; }
  // The last skin error ("" when the skin was built).
  const std::string& SkinError() const { return skinError_; }

 protected:
  // ---- what a window overrides ----
  virtual std::string GetWindowClassName() const = 0;
  // The skin file in the skin archive ("skin.xml"); "" for none.
  virtual std::string GetSkinFile() const { return {}; }
  // A skin given as the program's XML resource of this id instead of a file (0: none).
  virtual uint32_t GetSkinResourceId() const { return 0; }
  // After the controls are built, before "windowinit".
  virtual void InitWindow() {}
  // "click" notifications.
  virtual void OnClick(TNotifyUI& msg) {}
  // Every notification; the default sends "click" to OnClick.
  virtual void Notify(TNotifyUI& msg);
  // Where a client point lies: the default is Caption inside the caption rectangle where no
  // control that takes input is, else Client.
  virtual HitTest OnNcHitTest(Point point);
  // kScMinimize, kScClose, ...: true when handled (the default does what the command says; close
  // asks Close(kIdCancel)).
  virtual bool OnSysCommand(uint32_t command);
  // Every message that is not the window base's own; set `handled` when used.
  virtual int64_t HandleCustomMessage(const platform::WindowMessage& msg, bool& handled);
  // Controls for elements the toolkit does not know; nullptr: none.
  virtual CControlUI* CreateControl(std::string_view element) { return nullptr; }
  // The user closed the window (close button, Esc in a dialog, window manager): the default is
  // Close(kIdCancel).
  virtual void OnCloseRequest() { Close(kIdCancel); }
  // The window is destroyed; the object may delete itself here.
  virtual void OnFinalMessage() {}

  // All messages; the default handles the base's own and calls HandleCustomMessage.
  virtual int64_t HandleMessage(const platform::WindowMessage& msg);

  CPaintManagerUI m_pm;

 private:
  // IHostEvents
  void OnHostPaint(ICanvas& canvas, const Rect& dirty) override;
  void OnHostMouse(const MouseEvent& event) override;
  bool OnHostKey(const KeyEvent& event) override;
  void OnHostText(std::string_view utf8) override;
  void OnHostPreedit(std::string_view utf8, size_t cursor) override;
  void OnHostFocus(bool focused) override;
  void OnHostResize(Size client) override;
  void OnHostScale(double scale) override;
  void OnHostCloseRequest() override;
  HitTest OnHostHitTest(Point client) override;
  CPaintManagerUI* HostPaintManager() override { return &m_pm; }
  void OnHostMove(Point screen) override;

  void DrainPort();
  void BuildSkin();

  Toolkit& kit_;
  CWindowWnd* owner_ = nullptr;
  std::unique_ptr<IHostWindow> host_;
  std::unique_ptr<platform::WindowPort> port_;
  std::atomic<platform::WindowId> hwnd_{platform::kNoWindow};  // what other threads post to
  uint64_t portWatch_ = 0;
  std::string skinError_;
  bool modal_ = false;
  bool destroyed_ = false;
  int inEvent_ = 0;  // input being handled: destroying now would pull the window from under it
  bool closing_ = false;  // the close message is being handled
  int result_ = 0;
  struct WindowTimer {
    uint32_t id;
    uint64_t backendId;
  };
  std::vector<WindowTimer> timers_;
  struct Route {
    std::string type, control;
    NotifyHandler handler;
  };
  std::vector<Route> routes_;
  // Sends from other threads wait here.
  struct SendQueue;
  std::shared_ptr<SendQueue> sends_;
  struct Life {
    bool destroyed = false;  // the window is gone (the object may live on)
    bool deleted = false;    // the object is gone
    int result = 0;
  };
  std::shared_ptr<Life> life_;
  uint64_t threadId_ = 0;
  bool InWindowThread() const;
};

}  // namespace uikit
