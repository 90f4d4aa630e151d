// Window handles and their message queues.
//
// Every window of the installer has a numeric id (what Windows calls the window handle): a 32-bit
// value below 2^31, so that it survives being printed in decimal ("HostHwnd=") or hexadecimal
// ("/ORQWIN=") and parsed back as a signed integer. The window owns a queue of messages (number,
// wParam, lParam), fed by
//   * threads of this process, through WindowPort::Post or PostWindowMessage(id, ...);
//   * other processes, through a Unix datagram socket named after the id: a product installer's
//     progress (kMsgInstallerProgress), its event texts (kMsgCopyData, a number and a byte payload)
//     and the request to come forward (kMsgActivate). Other message numbers are not accepted from
//     outside the process, and only processes of the same user or of root are heard.
// The window's own thread takes the messages in order (WindowPort::Take), or watches ReadyFd() from
// an event loop. A window that registers a class name and title can be found by other processes
// (FindWindowByTitle) the way the second instance of the installer finds the first.
//
// On Windows the id is the real window handle of a hidden top-level window of that class and title,
// run by a message thread of the port: posts are PostMessage, copy-data is WM_COPYDATA (sent with a
// time-out), finding is FindWindow. The system's message filtering for elevated programs stays as it
// is: a program with fewer rights cannot post to an elevated installer window. ReadyFd is -1 there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using WindowId = uint32_t;
constexpr WindowId kNoWindow = 0;

// Message numbers the port itself gives a meaning to.
constexpr uint32_t kMsgCopyData = 0x004A;           // an event text from another program
constexpr uint32_t kMsgInstallerProgress = 0x046F;  // wParam = the product installer's progress 0..100
constexpr uint32_t kMsgActivate = 0xC001;           // another instance asks the window to come forward

// The largest window id (ids are below 2^31).
constexpr WindowId kLastWindowId = 0x7FFFFFFF;
// The size of the datagram header (below).
constexpr size_t kWindowDatagramHeader = 32;

// The largest copy-data payload; larger ones are refused by the sender and dropped on arrival.
constexpr size_t kMaxCopyDataBytes = 32 * 1024;
// The most messages a queue holds; posting to a full queue fails, as it does on Windows.
constexpr size_t kMaxQueuedMessages = 10000;

struct WindowMessage {
  uint32_t msg = 0;
  uint64_t wParam = 0;
  uint64_t lParam = 0;
  // kMsgCopyData only: the sender's number (dwData) and the bytes it sent.
  uint64_t copyDataNumber = 0;
  std::string copyData;
  // The process that sent it when it came from another process (0 when posted in this one).
  int32_t senderPid = 0;

  // The copy-data bytes read as a text: up to the first NUL, malformed UTF-8 replaced by U+FFFD.
  std::string CopyDataText() const;
};

// The outcome of a post or a send addressed by id.
enum class SendResult {
  kOk = 0,
  kNoWindow,   // no window has this id (any more)
  kRejected,   // the message cannot go there: too large, or a number not accepted across processes
  kBusy,       // the window's queue is full or its process did not take the message in time
  kFailed,     // the system refused (socket could not be created, ...); logged
};
const char* SendResultText(SendResult result);

class WindowPort {
 public:
  // Creates a window with a fresh id. With a non-empty class name the window is also registered
  // under its class and title for FindWindowByTitle. Null only when the queue cannot be set up; a
  // window that other processes cannot reach (or find) still works inside the process (logged).
  static std::unique_ptr<WindowPort> Create(const std::string& className, const std::string& title);
  // Unregisters the window; its id stops working at once and pending messages are dropped.
  ~WindowPort();
  WindowPort(const WindowPort&) = delete;
  WindowPort& operator=(const WindowPort&) = delete;

  WindowId Id() const;
  const std::string& ClassName() const;
  std::string Title() const;
  // Changes the title under which the window is found.
  bool SetTitle(const std::string& title);

  // Appends a message to the queue, from any thread. False when the queue is full.
  bool Post(uint32_t msg, uint64_t wParam = 0, uint64_t lParam = 0);
  // Takes the oldest message, waiting up to timeoutMs (0: do not wait; 0xFFFFFFFF: no limit).
  // False when none arrived in time.
  bool Take(WindowMessage& out, uint32_t timeoutMs);
  size_t Pending() const;
  // A descriptor that is readable exactly while messages are pending (for poll or an event loop's
  // watch). Owned by the port; do not read or close it.
  int ReadyFd() const;
  // Whether other processes can reach and find this window.
  bool Reachable() const;
  bool Registered() const;

  struct Impl;

 private:
  explicit WindowPort(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The message numbers another process may post (kMsgInstallerProgress, kMsgActivate); copy-data
// travels as kMsgCopyData.
bool AcceptedFromOtherProcesses(uint32_t msg);

// Posts to a window of this process, or (for the numbers accepted across processes) of another.
SendResult PostWindowMessage(WindowId id, uint32_t msg, uint64_t wParam = 0, uint64_t lParam = 0);
// Sends an event text (or any bytes up to kMaxCopyDataBytes) as a kMsgCopyData message.
SendResult SendCopyData(WindowId id, uint64_t number, std::string_view data);
// Asks a window to come forward: it receives kMsgActivate and its UI decides what that means.
SendResult ActivateWindow(WindowId id);

struct WindowInfo {
  WindowId id = kNoWindow;
  std::string className;
  std::string title;
  int32_t pid = 0;
};

// Whether a window with this id exists now, in this process or another.
bool IsWindowAlive(WindowId id);
// The registration of a live window (class, title, process); false when it has none or is gone.
bool GetWindowInfo(WindowId id, WindowInfo& out);
// A live registered window whose class name equals `className` (ASCII case ignored, as Windows
// compares class names) and whose title equals `title` exactly; kNoWindow when there is none.
// Entries left by processes that died are removed on the way.
WindowId FindWindowByTitle(const std::string& className, const std::string& title);
// Every live registered window, by ascending id.
std::vector<WindowInfo> ListWindows();

// The id as "/ORQWIN=" carries it: lower-case hexadecimal without prefix ("1a2b3c").
std::string WindowIdToHex(WindowId id);
// Parses an id written in hexadecimal (an optional "0x" prefix is allowed) or decimal (base 10).
// The whole text must be the number, non-zero and below 2^31.
bool ParseWindowId(std::string_view text, int base, WindowId& out);

// The datagram another process sends to a window (what PostWindowMessage and SendCopyData write):
// a 32-byte little-endian header - "ORQW", version 1, kind (1 message, 2 copy-data), two zero
// bytes, the message number, the payload length, wParam (the copy-data number), lParam - followed
// by the payload. Empty when the message cannot be carried (a payload on a plain message, or one
// above kMaxCopyDataBytes).
std::string EncodeWindowDatagram(uint32_t msg, uint64_t wParam, uint64_t lParam, std::string_view data);
// Reads a datagram as it arrived; false (with the reason) when it is malformed, its length does
// not add up, or it carries a number not accepted from other processes.
bool DecodeWindowDatagram(std::string_view bytes, WindowMessage& out, std::string* why = nullptr);

// The folder holding one entry per registered window: "<runtime dir>/windows", where the runtime
// dir is $XDG_RUNTIME_DIR/orq, else /run/orq for root, else /tmp/orq-<uid>. Created on demand;
// "" when it cannot be made or is not safely owned.
std::string WindowRegistryDir();

}  // namespace platform
