// Window ids and messages on Windows: each port is a hidden top-level window of the class and title
// it was created with, owned by a message thread of its own. The window procedure moves the
// messages it receives into the port's queue, which any thread of the program takes them from;
// copy-data (WM_COPYDATA) is copied out before the sender's call returns.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "platform/window_port.h"
#include "util/text.h"

namespace platform {
namespace {

// Limit, in milliseconds, for the WM_CLOSE sent by the destructor and for each copy-data send.
constexpr UINT kSendTimeoutMs = 5000;
// Name of the property set on every port window; IsPortWindow tells port windows from other
// windows by it.
constexpr wchar_t kPortProperty[] = L"orq.window.port";
// Class used when a port is created with an empty class name.
constexpr wchar_t kDefaultClass[] = L"orq.window.port";

std::wstring Wide(const std::string& utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Narrow(const wchar_t* w, size_t n) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

// Ids and window handles convert through uintptr_t in both directions.
HWND ToHwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }
WindowId ToId(HWND h) { return static_cast<WindowId>(reinterpret_cast<uintptr_t>(h)); }

std::string ClassOf(HWND h) {
  wchar_t buf[256];
  // Class names longer than the buffer are truncated.
  int n = GetClassNameW(h, buf, 256);
  return n > 0 ? Narrow(buf, static_cast<size_t>(n)) : std::string();
}

std::string TitleOf(HWND h) {
  int len = GetWindowTextLengthW(h);
  // One extra character leaves room for the terminating null that GetWindowTextW writes.
  std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
  int n = GetWindowTextW(h, buf.data(), len + 1);
  return Narrow(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// A window of this program's ports (marked with a property at creation).
bool IsPortWindow(HWND h) { return IsWindow(h) && GetPropW(h, kPortProperty) != nullptr; }

}  // namespace

// State shared by the owning WindowPort, the message thread and its window procedure. mu guards
// queue, closed and title; hwnd is written once by the message thread before Create returns and is
// only read afterwards.
struct WindowPort::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<WindowMessage> queue;
  std::string className;
  std::string title;
  HWND hwnd = nullptr;
  bool closed = false;
  std::thread thread;

  // Queues a message and wakes takers. It refuses and returns false once the port is closed or the
  // queue holds kMaxQueuedMessages, so a message arriving then is dropped.
  bool Push(WindowMessage&& m) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closed || queue.size() >= kMaxQueuedMessages) return false;
      queue.push_back(std::move(m));
    }
    cv.notify_all();
    return true;
  }

  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // GWLP_USERDATA holds the Impl pointer passed to CreateWindowExW. It is stored at WM_NCCREATE,
    // and any message arriving before that goes to the default procedure.
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      LRESULT r = DefWindowProcW(h, msg, w, l);
      if (!r) LOG_WARN("window port: the default creation step refused (%lu).", static_cast<unsigned long>(GetLastError()));
      return r;
    }
    if (!impl) return DefWindowProcW(h, msg, w, l);
    if (msg == WM_COPYDATA) {
      // The sender's buffer is valid only during this call, so its bytes are copied into the
      // message. Data above kMaxCopyDataBytes is refused.
      auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
      if (!cds || cds->cbData > kMaxCopyDataBytes) return FALSE;
      WindowMessage m;
      m.msg = kMsgCopyData;
      m.wParam = static_cast<uint64_t>(w);  // the sender's window, as Windows passes it
      m.copyDataNumber = static_cast<uint64_t>(cds->dwData);
      if (cds->cbData) m.copyData.assign(static_cast<const char*>(cds->lpData), cds->cbData);
      DWORD pid = 0;
      // The sender's process is looked up from the window handle in wParam only when another
      // thread sent the message; otherwise senderPid stays 0.
      if (InSendMessageEx(nullptr) & ISMEX_SEND) GetWindowThreadProcessId(reinterpret_cast<HWND>(w), &pid);
      m.senderPid = static_cast<int32_t>(pid);
      // A FALSE reply goes back to the sender, and SendCopyData reports it as kBusy.
      return impl->Push(std::move(m)) ? TRUE : FALSE;
    }
    if (msg == WM_CLOSE || msg == WM_DESTROY) {
      // DefWindowProc answers WM_CLOSE by destroying the window. WM_DESTROY then posts the quit
      // message that ends the message thread's loop.
      if (msg == WM_DESTROY) PostQuitMessage(0);
      return msg == WM_DESTROY ? 0 : DefWindowProcW(h, msg, w, l);
    }
    // Messages of the program's own meaning: the installer's progress, activation, and the numbers
    // posted from this program's threads.
    if (msg == kMsgInstallerProgress || msg == kMsgActivate || msg >= WM_USER) {
      WindowMessage m;
      m.msg = msg;
      m.wParam = static_cast<uint64_t>(w);
      m.lParam = static_cast<uint64_t>(l);
      // The reply is 0 whether or not the queue took the message, so a full or closed queue drops
      // it silently.
      impl->Push(std::move(m));
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }
};

// The window must be created on the thread that pumps its messages, so a new thread creates it and
// runs the loop while Create waits for it to report the handle. The thread uses references to
// Create's local mutex, flag and condition variable; these stay valid because Create does not
// return before done is set. If creation fails, the thread ends, is joined, and nullptr is
// returned.
std::unique_ptr<WindowPort> WindowPort::Create(const std::string& className, const std::string& title) {
  auto impl = std::make_shared<Impl>();
  impl->className = className;
  impl->title = title;
  std::mutex m;
  std::condition_variable ready;
  bool done = false;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, &m, &ready, &done] {
    std::wstring cls = raw->className.empty() ? std::wstring(kDefaultClass) : Wide(raw->className);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Impl::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    // Registration fails once the class exists. That result is ignored, and creation goes ahead
    // with the class already registered.
    RegisterClassExW(&wc);  // already registered by an earlier port: fine
    // A zero-sized popup tool window is never shown. The last argument reaches Proc as
    // lpCreateParams at WM_NCCREATE.
    HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, cls.c_str(), Wide(raw->title).c_str(), WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, wc.hInstance, raw);
    // Any non-null value marks the window; IsPortWindow tests only for its presence.
    if (h) SetPropW(h, kPortProperty, reinterpret_cast<HANDLE>(1));
    {
      std::lock_guard<std::mutex> lock(m);
      raw->hwnd = h;
      done = true;
    }
    ready.notify_all();
    if (!h) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ready.wait(lock, [&] { return done; });
  }
  if (!impl->hwnd) {
    LOG_ERROR("window port: CreateWindowEx failed (%lu).", static_cast<unsigned long>(GetLastError()));
    impl->thread.join();
    return nullptr;
  }
  return std::unique_ptr<WindowPort>(new WindowPort(std::move(impl)));
}

WindowPort::WindowPort(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Marking the port closed and clearing the queue first makes Push refuse new messages and makes
// waiting Take calls return false. Only then is the window closed on its own thread and the thread
// joined.
WindowPort::~WindowPort() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->closed = true;
    impl_->queue.clear();
  }
  impl_->cv.notify_all();
  // The window belongs to the message thread: it destroys it there, which ends the thread's loop.
  SendMessageTimeoutW(impl_->hwnd, WM_CLOSE, 0, 0, SMTO_BLOCK, kSendTimeoutMs, nullptr);
  PostMessageW(impl_->hwnd, WM_NULL, 0, 0);
  if (impl_->thread.joinable()) impl_->thread.join();
}

WindowId WindowPort::Id() const { return ToId(impl_->hwnd); }
const std::string& WindowPort::ClassName() const { return impl_->className; }

std::string WindowPort::Title() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->title;
}

bool WindowPort::SetTitle(const std::string& title) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->title = title;
  }
  return SetWindowTextW(impl_->hwnd, Wide(title).c_str()) != FALSE;
}

bool WindowPort::Post(uint32_t msg, uint64_t wParam, uint64_t lParam) {
  return PostMessageW(impl_->hwnd, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != FALSE;
}

// A timeout of 0xFFFFFFFF waits without limit; otherwise it returns false when nothing arrives in
// time. It also returns false once the port is closed, because the destructor empties the queue.
bool WindowPort::Take(WindowMessage& out, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  auto ready = [&] { return !impl_->queue.empty() || impl_->closed; };
  if (timeoutMs == 0xFFFFFFFFu)
    impl_->cv.wait(lock, ready);
  else if (!impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
    return false;
  if (impl_->queue.empty()) return false;
  out = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return true;
}

size_t WindowPort::Pending() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->queue.size();
}

// There is no descriptor to poll here; messages are taken with Take.
int WindowPort::ReadyFd() const { return -1; }
bool WindowPort::Reachable() const { return impl_->hwnd != nullptr; }
bool WindowPort::Registered() const { return impl_->hwnd != nullptr && !impl_->className.empty(); }

// Refuses a message to another process's window unless AcceptedFromOtherProcesses allows its
// number. PostMessage errors are then mapped: a full message queue gives kBusy, a vanished window
// kNoWindow, and a refused post kRejected.
SendResult PostWindowMessage(WindowId id, uint32_t msg, uint64_t wParam, uint64_t lParam) {
  HWND h = ToHwnd(id);
  if (id == kNoWindow || !IsWindow(h)) return SendResult::kNoWindow;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != GetCurrentProcessId() && !AcceptedFromOtherProcesses(msg)) return SendResult::kRejected;
  if (PostMessageW(h, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam))) return SendResult::kOk;
  DWORD e = GetLastError();
  if (e == ERROR_NOT_ENOUGH_QUOTA) return SendResult::kBusy;
  if (e == ERROR_INVALID_WINDOW_HANDLE) return SendResult::kNoWindow;
  if (e == ERROR_ACCESS_DENIED) return SendResult::kRejected;  // a window with more rights
  return SendResult::kFailed;
}

SendResult SendCopyData(WindowId id, uint64_t number, std::string_view data) {
  // Oversized data is refused before any system call, matching the limit the receiving window
  // procedure applies.
  if (data.size() > kMaxCopyDataBytes) return SendResult::kRejected;
  HWND h = ToHwnd(id);
  if (id == kNoWindow || !IsWindow(h)) return SendResult::kNoWindow;
  COPYDATASTRUCT cds{};
  cds.dwData = static_cast<ULONG_PTR>(number);
  cds.cbData = static_cast<DWORD>(data.size());
  cds.lpData = const_cast<char*>(data.data());
  DWORD_PTR result = 0;
  SetLastError(0);
  // SMTO_ABORTIFHUNG returns at once for a window the system considers hung. A time-out, a hung
  // window and a FALSE reply from the receiver all come back as kBusy.
  if (!SendMessageTimeoutW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK | SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &result)) {
    DWORD e = GetLastError();
    if (e == ERROR_INVALID_WINDOW_HANDLE) return SendResult::kNoWindow;
    if (e == ERROR_ACCESS_DENIED) return SendResult::kRejected;
    return SendResult::kBusy;  // time-out or a hung window
  }
  return result ? SendResult::kOk : SendResult::kBusy;
}

bool IsWindowAlive(WindowId id) { return id != kNoWindow && IsWindow(ToHwnd(id)); }

// Only windows carrying the port property are described, so the id of any other window gives
// false.
bool GetWindowInfo(WindowId id, WindowInfo& out) {
  HWND h = ToHwnd(id);
  if (id == kNoWindow || !IsPortWindow(h)) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  out.id = id;
  out.className = ClassOf(h);
  out.title = TitleOf(h);
  out.pid = static_cast<int32_t>(pid);
  return true;
}

WindowId FindWindowByTitle(const std::string& className, const std::string& title) {
  HWND h = FindWindowW(Wide(className).c_str(), Wide(title).c_str());
  return h ? ToId(h) : kNoWindow;
}

namespace {
BOOL CALLBACK CollectPortWindow(HWND h, LPARAM p) {
  WindowInfo info;
  if (GetWindowInfo(ToId(h), info)) reinterpret_cast<std::vector<WindowInfo>*>(p)->push_back(info);
  return TRUE;
}
}  // namespace

// EnumWindows visits top-level windows. Only port windows are kept, and they are sorted by
// ascending id.
std::vector<WindowInfo> ListWindows() {
  std::vector<WindowInfo> result;
  EnumWindows(CollectPortWindow, reinterpret_cast<LPARAM>(&result));
  std::sort(result.begin(), result.end(), [](const WindowInfo& a, const WindowInfo& b) { return a.id < b.id; });
  return result;
}

std::string WindowRegistryDir() { return {}; }  // windows are found through the system

}  // namespace platform
