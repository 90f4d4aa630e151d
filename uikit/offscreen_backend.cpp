// The offscreen backend: windows that exist only as images. The loop runs timers and descriptor
// watches with poll(); input comes from OffscreenWindow (tests, orqtool render).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "uikit/backend.h"
#include "uikit/nested_loop.h"
#include "uikit/offscreen.h"

namespace uikit {
namespace {

using Clock = std::chrono::steady_clock;

// The clipboard of windows that have no desktop: one for the process.
std::string& Clipboard() {
  // One clipboard string, created on first use and shared by every offscreen host in the process.
  static std::string text;
  return text;
}

// The two faces of one offscreen window: the toolkit drives it as an IHostWindow, and tests drive
// it as an OffscreenWindow, whose input is turned into IHostEvents calls on events_.
class OffscreenHost : public IHostWindow, public OffscreenWindow {
 public:
  OffscreenHost(IHostEvents& events, const HostWindowOptions& o, double scale)
      : events_(events), size_(o.clientSize), position_(o.position), frame_(o.frame), transparent_(o.transparent),
        title_(o.title), scale_(scale) {}

  // IHostWindow
  void SetTitle(const std::string& title) override { title_ = title; }
  // Reports a resize only when the size really changes, so setting the same size twice sends one
  // OnHostResize.
  void SetClientSize(Size size) override {
    if (size == size_) return;
    size_ = size;
    events_.OnHostResize(size_);
  }
  Size ClientSize() const override { return size_; }
  // Like SetClientSize, OnHostMove is sent only for a new position.
  void Move(Point p) override {
    if (p == position_) return;
    position_ = p;
    events_.OnHostMove(p);
  }
  Point Position() const override { return position_; }
  // A fixed work area, so placement code gets the same numbers on every machine.
  Rect WorkArea() const override { return {0, 0, 1920, 1040}; }
  // Activating an unfocused window sends OnHostFocus(true) through Focus; a window that already
  // has focus gets no second focus event.
  void Show(bool activate) override {
    visible_ = true;
    if (activate && !focused_) Focus(true);
  }
  void Hide() override { visible_ = false; }
  bool IsVisible() const override { return visible_; }
  void Minimize() override { minimized_ = true; }
  void Restore() override { minimized_ = false; }
  void Present() override { visible_ = true; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool IsEnabled() const override { return enabled_; }
  void SetFrame(const Rect& frame, bool transparent, bool) override {
    frame_ = frame;
    transparent_ = transparent;
  }
  void Invalidate(const Rect&) override {}
  void SetCursor(Cursor cursor) override { cursor_ = cursor; }
  void SetIcons(const ImagePtr&, const ImagePtr&) override {}
  void SetToolTip(const std::string& text) override { toolTip_ = text; }
  void SetTextInput(bool, const Rect&) override {}
  void BeginMoveDrag(Point) override { moveDrag_ = true; }
  double Scale() const override { return scale_; }
  void AccessibilityChanged() override {}
  void* NativeWindow() const override { return nullptr; }
  void* NativeContainer() const override { return nullptr; }
  // The client area starts inside the frame insets, so a frame of {8, 8, 8, 8} puts the client
  // origin at (8, 8).
  Point ClientOrigin() const override { return {frame_.left, frame_.top}; }
  void SetClipboardText(const std::string& text) override { Clipboard() = text; }
  bool GetClipboardText(std::string& text) override {
    text = Clipboard();
    return true;
  }
  void Destroy() override { visible_ = false; }

  // OffscreenWindow
  Image Render(bool withFrame) override {
    // Without the frame the insets are zero and the image is exactly the client size; with it the
    // image grows by the insets, and the canvas is shifted so the client still paints at its own
    // (0, 0).
    Rect f = withFrame ? frame_ : Rect{};
    auto canvas = CreateImageCanvas({size_.cx + f.left + f.right, size_.cy + f.top + f.bottom}, scale_);
    canvas->Translate(f.left, f.top);
    // The whole client rectangle is passed as the dirty area, so every control paints.
    events_.OnHostPaint(*canvas, Rect{0, 0, size_.cx, size_.cy});
    return canvas->Snapshot();
  }
  void MouseMove(Point p) override { Mouse(MouseAction::Move, MouseButton::None, p); }
  // Each press clears the drag flag, so MoveDragStarted tells only about the latest press.
  void MouseDown(Point p, MouseButton b) override {
    moveDrag_ = false;
    // An enabled window's left press on a caption starts a move drag and is not sent on as a
    // mouse-down.
    if (b == MouseButton::Left && enabled_ && events_.OnHostHitTest(p) == HitTest::Caption) {
      BeginMoveDrag(p);
      return;
    }
    Mouse(MouseAction::Down, b, p);
  }
  void MouseUp(Point p, MouseButton b) override {
    // The release that ends a caption drag is swallowed as well, so controls never see an up
    // without its down.
    if (moveDrag_) return;
    Mouse(MouseAction::Up, b, p);
  }
  void Wheel(Point p, int delta) override {
    MouseEvent e;
    e.action = MouseAction::Wheel;
    e.point = p;
    e.wheelDelta = delta;
    events_.OnHostMouse(e);
  }
  bool Key(uikit::Key key, uint32_t modifiers, uint32_t character) override {
    KeyEvent k;
    k.key = key;
    k.modifiers = modifiers;
    k.character = character;
    bool used = events_.OnHostKey(k);
    // A printable key that nothing used types its character, as a keyboard would.
    if (!used && key == uikit::Key::Character && character >= 0x20 && !(modifiers & (kModCtrl | kModAlt))) {
      std::string s;
      if (character < 0x80) s += static_cast<char>(character);
      if (!s.empty()) events_.OnHostText(s);
    } else if (!used && key == uikit::Key::Space && !(modifiers & (kModCtrl | kModAlt))) {
      events_.OnHostText(" ");
    }
    return used;
  }
  void Type(std::string_view utf8) override { events_.OnHostText(utf8); }
  void Preedit(std::string_view utf8, size_t cursor) override { events_.OnHostPreedit(utf8, cursor); }
  void Focus(bool focused) override {
    focused_ = focused;
    events_.OnHostFocus(focused);
  }
  void RequestClose() override { events_.OnHostCloseRequest(); }
  bool Enabled() const override { return enabled_; }
  bool Visible() const override { return visible_; }
  Cursor CurrentCursor() const override { return cursor_; }
  std::string CurrentToolTip() const override { return toolTip_; }
  bool MoveDragStarted() const override { return moveDrag_; }

 private:
  void Mouse(MouseAction a, MouseButton b, Point p) {
    MouseEvent e;
    e.action = a;
    e.button = b;
    e.point = p;
    events_.OnHostMouse(e);
  }

  IHostEvents& events_;
  Size size_;
  Point position_;
  Rect frame_;
  bool transparent_;
  std::string title_;
  double scale_;
  bool visible_ = false, enabled_ = true, minimized_ = false, focused_ = false, moveDrag_ = false;
  Cursor cursor_ = Cursor::Arrow;
  std::string toolTip_;
};

// Offscreen window system: timers and descriptor watches live in two maps keyed by ids from one
// counter, and Step serves both for Pump and for the nested run loop.
class OffscreenSystem : public internal::NestedLoopSystem {
 public:
  // A 1×1 image canvas used only for measuring text, so measuring needs no window.
  explicit OffscreenSystem(double scale) : scale_(scale), measure_(CreateImageCanvas({1, 1}, scale)) {}
  std::string_view Name() const override { return "offscreen"; }
  std::unique_ptr<IHostWindow> CreateWindow(IHostEvents& events, const HostWindowOptions& options) override {
    return std::make_unique<OffscreenHost>(events, options, scale_);
  }

  // Runs what is ready now without sleeping, and tells whether anything ran.
  bool Pump() override { return Step(0); }

  TimerId StartTimer(uint32_t ms, std::function<void()> tick) override {
    // Timer and watch ids come from the same counter, so they never collide and the first is 1; 0
    // is never handed out.
    TimerId id = ++nextId_;
    // The repeat interval is at least 1 ms; the first due time uses ms as given, so a 0 ms timer
    // fires on the next step.
    timers_[id] = {std::chrono::milliseconds(std::max<uint32_t>(ms, 1)), Clock::now() + std::chrono::milliseconds(ms),
                   std::make_shared<std::function<void()>>(std::move(tick))};
    return id;
  }
  void StopTimer(TimerId id) override { timers_.erase(id); }
  uint64_t WatchFd(int fd, std::function<void()> ready) override {
    uint64_t id = ++nextId_;
    watches_[id] = {fd, std::make_shared<std::function<void()>>(std::move(ready))};
    return id;
  }
  void UnwatchFd(uint64_t id) override { watches_.erase(id); }
  ICanvas& MeasureCanvas() override { return *measure_; }
  double DefaultScale() const override { return scale_; }

 private:
  struct Timer {
    Clock::duration interval;
    Clock::time_point due;
    std::shared_ptr<std::function<void()>> tick;
  };
  struct Watch {
    int fd;
    std::shared_ptr<std::function<void()>> ready;
  };

  // At most 100 ms per wait: Wake is not overridden here, so a quit is noticed when this sleep
  // ends.
  void WaitOnce() override { Step(100); }

  // Waits up to maxWaitMs for a descriptor or the next timer, then runs what is ready.
  bool Step(int maxWaitMs) {
    // The wait is the smallest time left before any timer, floored at 0 and capped at maxWaitMs:
    // with a cap of 100 and timers due in 30 ms and 5 ms ago, it becomes 30, then 0.
    auto now = Clock::now();
    int wait = maxWaitMs;
    for (auto& [id, t] : timers_) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
      wait = static_cast<int>(std::clamp<long long>(ms, 0, wait));
    }
    // ids runs parallel to fds, so a ready descriptor can be traced back to its watch.
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (auto& [id, w] : watches_) {
      fds.push_back({w.fd, POLLIN, 0});
      ids.push_back(id);
    }
    // With no watches poll just sleeps for the wait, which is how timers are waited for.
    int n = poll(fds.data(), fds.size(), wait);
    bool ran = false;
    if (n > 0)
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Looked up again because an earlier callback in this step may have removed this watch.
        auto it = watches_.find(ids[i]);
        if (it == watches_.end()) continue;
        // A copy of the shared callback keeps the function alive even if the callback unwatches
        // itself.
        auto cb = it->second.ready;
        (*cb)();
        ran = true;
      }
    // Time is read again after polling, so timers that came due during the wait fire in this same
    // step.
    now = Clock::now();
    // Due ids are gathered first, since ticks may start or stop timers and change the map while it
    // is walked.
    std::vector<TimerId> due;
    for (auto& [id, t] : timers_)
      if (t.due <= now) due.push_back(id);
    for (TimerId id : due) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      // Rescheduled before the tick runs, counting from now rather than from the old due time, so
      // a late step does not fire a burst of catch-up ticks.
      it->second.due = now + it->second.interval;
      auto cb = it->second.tick;
      (*cb)();
      ran = true;
    }
    return ran;
  }

  double scale_;
  std::unique_ptr<ImageCanvas> measure_;
  std::map<TimerId, Timer> timers_;
  std::map<uint64_t, Watch> watches_;
  uint64_t nextId_ = 0;
};

}  // namespace

std::unique_ptr<IWindowSystem> CreateOffscreenSystem(double scale) { return std::make_unique<OffscreenSystem>(scale); }

// nullptr when the window's host is not an offscreen one, for example on a desktop backend.
OffscreenWindow* OffscreenWindow::Of(const CWindowWnd& window) { return dynamic_cast<OffscreenHost*>(window.Host()); }

// Counts a pixel as different when any of its four 8-bit channels differs by more than tolerance:
// with tolerance 2, 0xFF102030 against 0xFF102034 differs by 4 in the low byte and counts, and 5
// such pixels out of 100 give 0.05.
double ImageDifference(const Image& a, const Image& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 1.0;
  // Two empty images of equal size are the same, which also avoids dividing by zero.
  if (a.pixels.empty()) return 0.0;
  size_t bad = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    uint32_t x = a.pixels[i], y = b.pixels[i];
    for (int s = 0; s < 32; s += 8) {
      int d = static_cast<int>((x >> s) & 0xFF) - static_cast<int>((y >> s) & 0xFF);
      if (d > tolerance || d < -tolerance) {
        ++bad;
        break;
      }
    }
  }
  return static_cast<double>(bad) / a.pixels.size();
}

}  // namespace uikit
