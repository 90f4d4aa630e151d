/*
 * Implements the window base. Create sets up a message port, a host window from the toolkit's
 * window system, and the skin. Events then reach HandleMessage either from host callbacks or from
 * port messages drained on the window thread. A SendMessage from another thread queues a Pending
 * record in a shared SendQueue, posts an internal wake, and blocks until DrainPort answers or the
 * window closes. A shared Life record is captured by callbacks and rechecked after re-entrant
 * calls, so code can notice a window destroyed or deleted mid-call.
 */
#include "uikit/window.h"

#include <functional>
#include <thread>

#include "log/log.h"
#include "platform/resources.h"

namespace uikit {

namespace {
// Wakes the window thread for sends waiting in its queue (never leaves the process).
constexpr uint32_t kMsgSendWake = 0x7FF0;

// The thread id is hashed into a number stored in threadId_. A threadId_ of 0 means Create has not
// run, and InWindowThread then counts every thread as the window thread.
uint64_t ThisThread() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }
}  // namespace

// Shared through shared_ptr with every waiting sender, so a sender that outlives the window still
// holds a valid mutex and flags. The done and result fields of each Pending are written under the
// mutex.
struct CWindowWnd::SendQueue {
  struct Pending {
    platform::WindowMessage msg;
    int64_t result = 0;
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Pending>> queue;
  bool closed = false;
};

CWindowWnd::CWindowWnd(Toolkit& kit)
    : m_pm(kit), kit_(kit), sends_(std::make_shared<SendQueue>()), life_(std::make_shared<Life>()) {
  m_pm.SetNotifier([this](TNotifyUI& msg) { Notify(msg); });
}

CWindowWnd::~CWindowWnd() {
  // Clearing the id first makes PostMessage from other threads fail from here on.
  hwnd_ = platform::kNoWindow;
  if (host_) {
    // Destroyed without DestroyWindow: no OnFinalMessage from a destructor.
    destroyed_ = true;
    life_->destroyed = true;
    for (WindowTimer& t : timers_) kit_.System().StopTimer(t.backendId);
    if (portWatch_) kit_.System().UnwatchFd(portWatch_);
    m_pm.AttachHost(nullptr);
    host_->Destroy();
    host_.reset();
  }
  {
    // Closing and notifying wakes every blocked sender, which then returns its Pending result,
    // still 0.
    std::lock_guard<std::mutex> lock(sends_->mutex);
    sends_->closed = true;
  }
  sends_->cv.notify_all();
  // Notify, ShowModal and Create check deleted after calls that may delete the object.
  life_->deleted = true;
}

bool CWindowWnd::InWindowThread() const { return threadId_ == 0 || threadId_ == ThisThread(); }

platform::WindowId CWindowWnd::GetHWND() const { return hwnd_.load(); }

bool CWindowWnd::Create(CWindowWnd* parent, const std::string& name, uint32_t style, uint32_t exStyle, int x, int y,
                        int cx, int cy) {
  // DestroyWindow resets host_, so a destroyed window can be created again.
  if (host_) return false;
  owner_ = parent;
  threadId_ = ThisThread();
  port_ = platform::WindowPort::Create(GetWindowClassName(), name);
  if (!port_) {
    LOG_ERROR("window [%s]: its message queue cannot be set up.", GetWindowClassName().c_str());
    return false;
  }
  HostWindowOptions options;
  options.title = name;
  options.className = GetWindowClassName();
  options.clientSize = {cx > 0 ? cx : 500, cy > 0 ? cy : 400};
  options.position = {x, y};
  options.toolWindow = exStyle & kExStyleToolWindow;
  options.topMost = exStyle & kExStyleTopMost;
  options.transparent = exStyle & kExStyleLayered;
  options.owner = parent ? parent->Host() : nullptr;
  host_ = kit_.System().CreateWindow(*this, options);
  if (!host_) {
    LOG_ERROR("window [%s]: the window system made no window.", GetWindowClassName().c_str());
    port_.reset();
    return false;
  }
  life_->destroyed = false;
  destroyed_ = false;
  // The id is published only once the host exists, so earlier posts fail.
  hwnd_ = port_->Id();
  m_pm.AttachHost(host_.get());
  m_pm.SetClientSize(host_->ClientSize());
  platform::WindowPort* port = port_.get();
  auto life = life_;
  // DrainPort runs when the port's fd becomes readable. The captured Life lets the callback skip
  // windows that are already gone.
  portWatch_ = kit_.System().WatchFd(port->ReadyFd(), [this, life] {
    if (!life->deleted && !life->destroyed) DrainPort();
  });
  // A dialog key closes the window only while it runs modally.
  m_pm.onDialogKey = [this](int) {
    if (modal_) OnSysCommand(kScClose);
  };

  BuildSkin();
  // Both cx and cy positive wins; otherwise the skin's initial size is used, then
  // options.clientSize. For example, cx=600 and cy=0 with no skin size gives {600, 400}.
  Size size = (cx > 0 && cy > 0) ? Size{cx, cy} : m_pm.GetInitSize();
  if (size.cx <= 0 || size.cy <= 0) size = options.clientSize;
  const WindowLook& look = m_pm.Look();
  const bool seeThrough = options.transparent || look.bkTrans || !look.layeredImage.empty();
  host_->SetFrame(look.ShadowFrame(), seeThrough || look.showShadow || look.roundCorner > 0, seeThrough);
  host_->SetClientSize(size);
  m_pm.SetClientSize(size);
  m_pm.UpdateLayout();
  InitWindow();
  // InitWindow and the windowinit notification may close or delete the window, and Create then
  // returns false without touching members.
  if (life->deleted || life->destroyed) return false;
  m_pm.SendNotify(m_pm.GetRoot(), notify::kWindowInit);
  if (life->deleted || life->destroyed) return false;
  if (style & kStyleVisible) ShowWindow(true, true);
  return true;
}

void CWindowWnd::BuildSkin() {
  skinError_.clear();
  CreateControlHook create = [this](std::string_view element) { return CreateControl(element); };
  std::string file = GetSkinFile();
  uint32_t resId = GetSkinResourceId();
  bool ok = false;
  // A skin file name wins over a resource id. A failed skin is only logged, and Create goes on
  // with whatever was built.
  if (!file.empty()) {
    ok = m_pm.LoadSkinFile(file, create, &skinError_);
  } else if (resId) {
    std::string_view bytes;
    if (platform::res::Find("XML", resId, bytes)) ok = m_pm.LoadSkin(bytes, create, &skinError_);
    else skinError_ = "skin resource XML " + std::to_string(resId) + " not found";
  } else {
    skinError_ = "the window names no skin";
  }
  if (!ok) LOG_ERROR("window [%s]: skin not built: %s.", GetWindowClassName().c_str(), skinError_.c_str());
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
  if (!host_) return;
  if (show) host_->Show(takeFocus);
  else host_->Hide();
}

bool CWindowWnd::IsVisible() const { return host_ && host_->IsVisible(); }

void CWindowWnd::CenterWindow() {
  if (!host_) return;
  // Centers over the owner's client area when the owner has a host, else over the work area, then
  // clamps into the work area. For example, with work 0..1920, an owner at x=1800 that is 400
  // wide, and a client 300 wide, x becomes 1850 and is clamped to 1620.
  Rect work = host_->WorkArea();
  Rect around = work;
  if (owner_ && owner_->host_) {
    Point p = owner_->host_->Position();
    Size s = owner_->host_->ClientSize();
    around = {p.x, p.y, p.x + s.cx, p.y + s.cy};
  }
  Size s = host_->ClientSize();
  int x = around.left + (around.Width() - s.cx) / 2;
  int y = around.top + (around.Height() - s.cy) / 2;
  if (!work.IsEmpty()) {
    x = std::max(work.left, std::min(x, work.right - s.cx));
    y = std::max(work.top, std::min(y, work.bottom - s.cy));
  }
  host_->Move({x, y});
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  if (!host_) return;
  Size s = host_->ClientSize();
  // A non-positive argument keeps the current extent on that axis.
  if (cx > 0) s.cx = cx;
  if (cy > 0) s.cy = cy;
  host_->SetClientSize(s);
  m_pm.SetClientSize(s);
}

void CWindowWnd::SetTitle(const std::string& title) {
  if (host_) host_->SetTitle(title);
  if (port_) (void)port_->SetTitle(title);
}

void CWindowWnd::SetIcon(uint32_t resourceId) {
  if (!host_) return;
  std::string_view bytes;
  if (!platform::res::Find("ICON", resourceId, bytes)) return;
  ImagePtr image = DecodeImage(bytes);
  if (image) host_->SetIcons(image, image);
}

void CWindowWnd::Minimize() {
  if (host_) host_->Minimize();
}

void CWindowWnd::Activate() {
  if (!host_) return;
  host_->Restore();
  host_->Show(true);
  host_->Present();
}

int CWindowWnd::ShowModal() {
  if (!host_) return -1;
  // Life, the owner and the owner's Life are copied first, because this object or its owner may be
  // deleted during the nested loop. RunUntil returns false when a quit request ended the loop.
  auto life = life_;
  CWindowWnd* owner = owner_;
  IHostWindow* ownerHost = owner ? owner->host_.get() : nullptr;
  auto ownerLife = owner ? owner->life_ : nullptr;
  modal_ = true;
  if (ownerHost) ownerHost->SetEnabled(false);
  ShowWindow(true, true);
  bool ended = kit_.System().RunUntil([life] { return life->destroyed || life->deleted; });
  if (!ended && !life->deleted && !life->destroyed) {
    // A quit request ended the loop: the dialog goes, the request stays for the outer loop.
    result_ = kIdCancel;
    DestroyWindow();
    life->result = kIdCancel;
  }
  // The owner is re-enabled only if it still lives.
  if (ownerLife && !ownerLife->deleted && !ownerLife->destroyed && ownerHost) {
    ownerHost->SetEnabled(true);
    ownerHost->Present();
  }
  if (!life->deleted) modal_ = false;
  // The result comes from Life, which outlives the window, so it stays readable after
  // OnFinalMessage deleted it.
  return life->result;
}

// The result travels as its 32-bit pattern: -1 becomes 0xFFFFFFFF, and HandleMessage casts it back
// to -1.
void CWindowWnd::Close(int result) { PostMessage(kMsgClose, static_cast<uint64_t>(static_cast<uint32_t>(result))); }

void CWindowWnd::DestroyWindow() {
  if (!host_ || destroyed_) return;
  // Destroying during input handling is deferred by posting a close. closing_ lets the close
  // message's own DestroyWindow proceed instead of deferring again.
  if (inEvent_ > 0 && !closing_) {
    // Called from a click or key handler: the window goes as soon as that input is handled.
    PostMessage(kMsgClose, static_cast<uint64_t>(static_cast<uint32_t>(result_)));
    return;
  }
  destroyed_ = true;
  life_->destroyed = true;
  life_->result = result_;
  for (WindowTimer& t : timers_) kit_.System().StopTimer(t.backendId);
  timers_.clear();
  if (portWatch_) kit_.System().UnwatchFd(portWatch_);
  portWatch_ = 0;
  m_pm.AttachHost(nullptr);
  if (owner_ && modal_ && owner_->host_) owner_->host_->SetEnabled(true);
  host_->Destroy();
  host_.reset();
  {
    std::lock_guard<std::mutex> lock(sends_->mutex);
    sends_->closed = true;
    // Queued senders are released with result 0, and new sends see closed.
    for (auto& p : sends_->queue) p->done = true;
    sends_->queue.clear();
  }
  sends_->cv.notify_all();
  hwnd_ = platform::kNoWindow;
  port_.reset();
  OnFinalMessage();  // may delete this
}

bool CWindowWnd::PostMessage(uint32_t msg, uint64_t wParam, uint64_t lParam) {
  // By id: safe from any thread, and false once the window is gone.
  platform::WindowId id = hwnd_.load();
  return id != platform::kNoWindow && platform::PostWindowMessage(id, msg, wParam, lParam) == platform::SendResult::kOk;
}

int64_t CWindowWnd::SendMessage(uint32_t msg, uint64_t wParam, uint64_t lParam) {
  platform::WindowMessage m;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  // On the window thread the message is handled at once. Without a host only a close is handled;
  // any other message returns 0.
  if (InWindowThread()) return host_ || msg == kMsgClose ? HandleMessage(m) : 0;
  auto queue = sends_;
  auto pending = std::make_shared<SendQueue::Pending>();
  pending->msg = m;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->closed) return 0;
    queue->queue.push_back(pending);
  }
  // If the wake cannot be posted, the sender returns 0 without waiting.
  if (!PostMessage(kMsgSendWake)) {
    std::lock_guard<std::mutex> lock(queue->mutex);
    pending->done = true;
    return 0;
  }
  std::unique_lock<std::mutex> lock(queue->mutex);
  // Waits until DrainPort or DestroyWindow marks the record done, or the destructor closes the
  // queue.
  queue->cv.wait(lock, [&] { return pending->done || queue->closed; });
  return pending->result;
}

bool CWindowWnd::SetTimer(uint32_t id, uint32_t ms) {
  if (!host_) return false;
  // Setting an id again replaces its timer. Intervals below 1 ms become 1 ms.
  KillTimer(id);
  auto life = life_;
  // Life is checked because a tick may already be pending when the window goes.
  uint64_t backend = kit_.System().StartTimer(std::max<uint32_t>(ms, 1), [this, life, id] {
    if (life->deleted || life->destroyed) return;
    platform::WindowMessage m;
    m.msg = kMsgTimer;
    m.wParam = id;
    HandleMessage(m);
  });
  if (!backend) return false;
  timers_.push_back({id, backend});
  return true;
}

void CWindowWnd::KillTimer(uint32_t id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->id == id) {
      kit_.System().StopTimer(it->backendId);
      timers_.erase(it);
      return;
    }
}

void CWindowWnd::DrainPort() {
  auto life = life_;
  platform::WindowMessage msg;
  // Takes messages without waiting until the port is empty. It stops as soon as a handled message
  // destroys or deletes the window.
  while (!life->deleted && !life->destroyed && port_ && port_->Take(msg, 0)) {
    // Only a wake with sender pid 0 drains the send queue. A wake carrying another pid falls
    // through to HandleMessage.
    if (msg.msg == kMsgSendWake && msg.senderPid == 0) {
      auto queue = sends_;
      while (true) {
        std::shared_ptr<SendQueue::Pending> p;
        {
          std::lock_guard<std::mutex> lock(queue->mutex);
          if (queue->queue.empty()) break;
          p = queue->queue.front();
          queue->queue.pop_front();
        }
        // Handled outside the lock, so the handler may itself send or post without blocking on the
        // queue mutex.
        int64_t r = HandleMessage(p->msg);
        {
          std::lock_guard<std::mutex> lock(queue->mutex);
          p->result = r;
          p->done = true;
        }
        queue->cv.notify_all();
        if (life->deleted || life->destroyed) return;
      }
      continue;
    }
    HandleMessage(msg);
  }
}

int64_t CWindowWnd::HandleMessage(const platform::WindowMessage& msg) {
  // A close is acted on only with sender pid 0. Its wParam holds the 32-bit result from Close.
  if (msg.msg == kMsgClose && msg.senderPid == 0) {
    result_ = static_cast<int>(static_cast<uint32_t>(msg.wParam));
    closing_ = true;
    DestroyWindow();
    return 0;
  }
  bool handled = false;
  int64_t r = HandleCustomMessage(msg, handled);
  if (handled) return r;
  // For system commands the reply is 0 when OnSysCommand took the command, 1 otherwise.
  if (msg.msg == kMsgSysCommand) return OnSysCommand(static_cast<uint32_t>(msg.wParam)) ? 0 : 1;
  if (msg.msg == platform::kMsgActivate) {
    Activate();
    return 0;
  }
  return 0;
}

void CWindowWnd::OnNotify(std::string type, std::string control, NotifyHandler handler) {
  routes_.push_back({std::move(type), std::move(control), std::move(handler)});
}

void CWindowWnd::Notify(TNotifyUI& msg) {
  auto life = life_;
  const std::string sender = msg.pSender ? msg.pSender->GetName() : std::string();
  // Handlers may close the window or add routes: run copies, the control's own before the general.
  std::vector<NotifyHandler> run;
  // Pass 0 collects routes naming the sender, pass 1 routes with no control. For a click on "ok",
  // the "ok" routes run before the general click routes, then OnClick.
  for (int pass = 0; pass < 2; ++pass)
    for (const Route& r : routes_)
      if (r.type == msg.sType && (pass == 0 ? (!r.control.empty() && r.control == sender) : r.control.empty()))
        run.push_back(r.handler);
  for (NotifyHandler& h : run) {
    h(msg);
    // Only deletion stops the remaining handlers; a destroyed but still living window still gets
    // them.
    if (life->deleted) return;
  }
  if (msg.sType == notify::kClick) OnClick(msg);
}

HitTest CWindowWnd::OnNcHitTest(Point p) {
  Rect cap = m_pm.GetCaptionRect();
  Size client = m_pm.GetClientSize();
  // Points outside the caption band count as client. The band ends at the client width minus
  // cap.right: width 500 and cap.right 100 leave x below 400.
  if (!(p.x >= cap.left && p.x < client.cx - cap.right && p.y >= cap.top && p.y < cap.bottom)) return HitTest::Client;
  CControlUI* c = m_pm.FindControl(p);
  if (!c) return HitTest::Caption;
  // Inside the band, interactive controls stay clickable, while empty space and other controls
  // drag the window.
  switch (c->GetAccessibleRole()) {
    case AccessibleRole::PushButton:
    case AccessibleRole::CheckBox:
    case AccessibleRole::ComboBox:
    case AccessibleRole::ListItem:
    case AccessibleRole::Entry:
    case AccessibleRole::Text:
    case AccessibleRole::Link:
    case AccessibleRole::Document:
      return HitTest::Client;
    default:
      return HitTest::Caption;
  }
}

bool CWindowWnd::OnSysCommand(uint32_t command) {
  switch (command) {
    case kScMinimize:
      Minimize();
      return true;
    case kScRestore:
      if (host_) host_->Restore();
      return true;
    case kScClose:
      OnCloseRequest();
      return true;
    default:
      return false;
  }
}

int64_t CWindowWnd::HandleCustomMessage(const platform::WindowMessage&, bool& handled) {
  handled = false;
  return 0;
}

// ---- backend events ----

void CWindowWnd::OnHostPaint(ICanvas& canvas, const Rect& dirty) { m_pm.Paint(canvas, dirty); }

void CWindowWnd::OnHostMouse(const MouseEvent& event) {
  // Input is ignored while the host is disabled. inEvent_ counts nesting so that DestroyWindow
  // defers during handling.
  if (!host_ || !host_->IsEnabled()) return;
  ++inEvent_;
  m_pm.OnMouse(event);
  --inEvent_;
}

bool CWindowWnd::OnHostKey(const KeyEvent& event) {
  if (!host_ || !host_->IsEnabled()) return false;
  ++inEvent_;
  bool used = m_pm.OnKey(event);
  --inEvent_;
  return used;
}

void CWindowWnd::OnHostText(std::string_view utf8) {
  if (!host_ || !host_->IsEnabled()) return;
  ++inEvent_;
  m_pm.OnText(utf8);
  --inEvent_;
}

void CWindowWnd::OnHostPreedit(std::string_view utf8, size_t cursor) {
  if (host_ && host_->IsEnabled()) m_pm.OnPreedit(utf8, cursor);
}

void CWindowWnd::OnHostFocus(bool focused) { m_pm.OnWindowFocus(focused); }

void CWindowWnd::OnHostResize(Size client) { m_pm.SetClientSize(client); }

void CWindowWnd::OnHostScale(double) { m_pm.Invalidate(); }

void CWindowWnd::OnHostCloseRequest() {
  if (host_ && !host_->IsEnabled()) return;  // its modal dialog answers first
  OnSysCommand(kScClose);
}

void CWindowWnd::OnHostMove(Point screen) {
  platform::WindowMessage m;
  m.msg = kMsgMove;
  // x goes into bits 0-15 and y into bits 16-31 as 16-bit two's complement, so (-10, 20) gives
  // 0x0014FFF6.
  m.lParam = (static_cast<uint64_t>(static_cast<uint16_t>(screen.x))) |
             (static_cast<uint64_t>(static_cast<uint16_t>(screen.y)) << 16);
  HandleMessage(m);
}

HitTest CWindowWnd::OnHostHitTest(Point client) {
  // A disabled host reports every point as client, so its caption cannot be dragged.
  if (!host_ || !host_->IsEnabled()) return HitTest::Client;
  return OnNcHitTest(client);
}

}  // namespace uikit
