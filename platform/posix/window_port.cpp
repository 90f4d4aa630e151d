// Window ids, queues and the cross-process channel on Linux: a mutex-guarded queue with an eventfd
// that is readable while messages are pending; a datagram socket in the abstract namespace
// ("\0orq-window-<id>") read by one thread per window; a folder of small files, one per registered
// window, for finding windows by class and title.
#include "platform/window_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>

#include "log/log.h"
#include "util/sync.h"
#include "util/text.h"

namespace platform {

namespace {

constexpr size_t kWireHeader = kWindowDatagramHeader;
constexpr int kSendTimeoutSeconds = 5;
// Window ids are drawn from this range up to kLastWindowId.
constexpr WindowId kFirstId = 0x10000;
constexpr WindowId kLastId = kLastWindowId;
// Largest registry entry that is read; ReadSmallFile rejects anything bigger.
constexpr size_t kMaxEntryBytes = 64 * 1024;
constexpr const char* kEntryPrefix = "window-";
// First line of every entry file; ParseEntry refuses a file that does not start with it.
constexpr const char* kEntryHeader = "orq-window 1\n";

// --- addresses and sockets ---------------------------------------------------------------------

socklen_t WindowAddress(WindowId id, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string name = util::Format("orq-window-%u", id);
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract namespace
  // The length counts the leading NUL and the name but no terminator, so the kernel matches the
  // exact name: id 65536 gives "orq-window-65536", 16 characters, and a length of the path offset
  // plus 17.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Sends one datagram from a fresh unbound socket with a 5-second send timeout; an empty datagram
// is refused before any socket is made.
SendResult SendDatagram(WindowId id, const std::string& datagram) {
  if (datagram.empty()) return SendResult::kRejected;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG_ERROR("window %u: cannot create a socket, errno=[%d].", id, errno);
    return SendResult::kFailed;
  }
  timeval tv{kSendTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_un addr;
  socklen_t len = WindowAddress(id, addr);
  ssize_t n;
  do {
    n = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, which could change it.
  int err = errno;
  ::close(fd);
  if (n == static_cast<ssize_t>(datagram.size())) return SendResult::kOk;
  // A refused connection or a missing name means no window has the id, EAGAIN means the receiver
  // is not taking messages in time, and EMSGSIZE means the datagram is too large.
  switch (err) {
    case ECONNREFUSED:
    case ENOENT:
      return SendResult::kNoWindow;
    case EAGAIN:
      return SendResult::kBusy;
    case EMSGSIZE:
      return SendResult::kRejected;
    default:
      LOG_ERROR("window %u: sending failed, errno=[%d].", id, err);
      return SendResult::kFailed;
  }
}

// Whether a socket is bound under the window's name; nothing is sent.
bool SocketBound(WindowId id) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = WindowAddress(id, addr);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  // Connect on a datagram socket only records the peer, and it succeeds only when some socket is
  // bound to the name.
  return rc == 0;
}

// --- the registry of windows by class and title ------------------------------------------------

// A folder we made (or found) that is ours: a real directory owned by the effective user that no
// one else can write to.
bool EnsurePrivateDir(const std::string& path, mode_t mode) {
  // An existing path is accepted here and then checked by lstat.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    LOG_ERROR("window registry: cannot create [%s], errno=[%d].", path.c_str(), errno);
    return false;
  }
  struct stat st;
  // lstat refuses a symbolic link, and mode & 022 refuses a folder that group or others may write
  // to.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    LOG_ERROR("window registry: [%s] is not a private folder of this user, not used.", path.c_str());
    return false;
  }
  return true;
}

// For example dir/window-65536.
std::string EntryPath(const std::string& dir, WindowId id) {
  return dir + "/" + kEntryPrefix + std::to_string(id);
}

// What /proc/<pid>/stat tells about a process: its state letter and its start time in clock ticks
// since boot (field 22), which with the pid names one process even after the pid is reused.
struct ProcStat {
  bool read = false;
  char state = 0;
  uint64_t start = 0;
};

// Reads at most 1023 bytes; the command name in parentheses may hold spaces and ')', so parsing
// starts after the last ')'.
ProcStat ReadProcStat(int32_t pid) {
  ProcStat ps;
  std::string path = util::Format("/proc/%d/stat", pid);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ps;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return ps;
  std::string_view text(buf, static_cast<size_t>(n));
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return ps;
  // After the command: the state is field 3, so the start time (field 22) is the 20th.
  std::vector<std::string> fields = util::SplitNonEmpty(text.substr(close + 1), " ");
  // fields[0] is the state letter and fields[19] the start time; fewer fields or a bad number
  // leaves read false.
  if (fields.size() < 20 || fields[0].size() != 1 || !util::ParseUint64(fields[19], ps.start)) return ps;
  ps.state = fields[0][0];
  ps.read = true;
  return ps;
}

enum class Liveness { kAlive, kDead };

// A start of 0 accepts any process with the pid; otherwise a different start time means the pid
// now names another process.
Liveness ProcessLiveness(int32_t pid, uint64_t start) {
  if (pid <= 0) return Liveness::kDead;
  ProcStat ps = ReadProcStat(pid);
  if (ps.read) {
    if (ps.state == 'Z' || ps.state == 'X') return Liveness::kDead;  // ended, not yet reaped
    return start == 0 || ps.start == start ? Liveness::kAlive : Liveness::kDead;
  }
  // /proc does not show the process: trust the signal probe.
  return ::kill(pid, 0) == 0 || errno == EPERM ? Liveness::kAlive : Liveness::kDead;
}

// A registry entry: the window's facts plus its process start time, used to tell a reused pid.
struct Entry {
  WindowInfo info;
  uint64_t start = 0;
};

// For example "orq-window 1\nid=65536\npid=1234\nstart=99\nclass=Main\ntitle=Hello".
std::string FormatEntry(const Entry& e) {
  std::string out = kEntryHeader;
  out += util::Format("id=%u\npid=%d\nstart=%llu\n", e.info.id, e.info.pid,
                      static_cast<unsigned long long>(e.start));
  out += "class=" + e.info.className + "\n";
  out += "title=" + e.info.title;  // the title is the rest of the file: it may hold line breaks
  return out;
}

// Fields must come in exactly the order FormatEntry writes them; each line lambda consumes one
// "key=value\n" from the front of text, and everything after "title=" is the title.
bool ParseEntry(std::string_view text, Entry& out) {
  if (!util::StartsWith(text, kEntryHeader)) return false;
  text.remove_prefix(std::strlen(kEntryHeader));
  auto line = [&](std::string_view key, std::string_view& value) {
    if (!util::StartsWith(text, key)) return false;
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    value = text.substr(key.size(), end - key.size());
    text.remove_prefix(end + 1);
    return true;
  };
  std::string_view id, pid, start, cls;
  uint64_t idValue = 0, startValue = 0;
  int64_t pidValue = 0;
  if (!line("id=", id) || !line("pid=", pid) || !line("start=", start) || !line("class=", cls) ||
      !util::StartsWith(text, "title="))
    return false;
  // Ids of 0 or above kLastId, and pids of zero, negative or beyond int32 are refused.
  if (!util::ParseUint64(id, idValue) || idValue < 1 || idValue > kLastId) return false;
  if (!util::ParseInt64(pid, pidValue) || pidValue <= 0 || pidValue > INT32_MAX) return false;
  if (!util::ParseUint64(start, startValue)) return false;
  out.info.id = static_cast<WindowId>(idValue);
  out.info.pid = static_cast<int32_t>(pidValue);
  out.info.className = std::string(cls);
  // substr(6) skips "title=".
  out.info.title = std::string(text.substr(6));
  out.start = startValue;
  return true;
}

bool ReadSmallFile(const std::string& path, std::string& out) {
  // O_NONBLOCK keeps a FIFO placed at the path from blocking the open, and O_NOFOLLOW refuses a
  // link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxEntryBytes)) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Stops once the text passes the cap, for a file that grew after fstat; the result is then
    // false.
    if (out.size() > kMaxEntryBytes) break;
  }
  ::close(fd);
  return out.size() <= kMaxEntryBytes;
}

// Reads the entry of one window. A well-formed entry of a process that is gone is removed (after
// checking it was not rewritten in the meantime); false for anything that is not a live window.
bool ReadLiveEntry(const std::string& dir, WindowId id, Entry& out) {
  std::string path = EntryPath(dir, id), text;
  if (!ReadSmallFile(path, text)) return false;
  Entry e;
  // The id inside the file must match the id in its name.
  if (!ParseEntry(text, e) || e.info.id != id) return false;
  if (ProcessLiveness(e.info.pid, e.start) == Liveness::kDead) {
    std::string again;
    // The entry is removed only when a second read gives the same text, so an entry rewritten by a
    // new window meanwhile stays.
    if (ReadSmallFile(path, again) && again == text) ::unlink(path.c_str());
    return false;
  }
  out = std::move(e);
  return true;
}

bool WriteEntry(const std::string& dir, const Entry& e) {
  // The temporary name starts with a dot and holds the pid, so writers in different processes
  // never share it and ListWindows never takes it for an entry.
  std::string tmp = dir + "/." + kEntryPrefix + std::to_string(e.info.id) + "." + std::to_string(::getpid()) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG_ERROR("window registry: cannot write [%s], errno=[%d].", tmp.c_str(), errno);
    return false;
  }
  std::string text = FormatEntry(e);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = ::close(fd) == 0 && done == text.size();
  // Rename replaces the entry in one step, so readers see the old entry or the new one, never a
  // partial file.
  if (ok && ::rename(tmp.c_str(), EntryPath(dir, e.info.id).c_str()) == 0) return true;
  LOG_ERROR("window registry: cannot write the entry of window %u, errno=[%d].", e.info.id, errno);
  ::unlink(tmp.c_str());
  return false;
}

// --- the windows of this process ---------------------------------------------------------------

struct ProcessWindows {
  std::mutex mu;
  // Weak pointers let a window be looked up by id without the map keeping its Impl alive.
  std::map<WindowId, std::weak_ptr<WindowPort::Impl>> byId;
  // One generator for the whole process, seeded once and used only under mu.
  std::mt19937 random{std::random_device{}()};
};

ProcessWindows& Windows() {
  static ProcessWindows* w = new ProcessWindows;  // outlives every static window
  return *w;
}

}  // namespace

// --- the queue ----------------------------------------------------------------------------------

struct WindowPort::Impl {
  WindowId id = kNoWindow;
  std::string className;
  // Start time of this process from /proc, written into the registry entry; 0 when it could not be
  // read.
  uint64_t startTime = 0;

  mutable std::mutex mu;
  // arrived wakes Take; room wakes the reader waiting in Push for the queue to drop below its
  // limit.
  std::condition_variable arrived;
  std::condition_variable room;
  std::deque<WindowMessage> queue;
  std::string title;
  std::string registryDir;  // "" when not registered
  bool closed = false;

  int readyFd = -1;  // eventfd: non-zero exactly while the queue is not empty
  int sock = -1;     // the datagram socket other processes write to
  int stopFd = -1;   // eventfd that ends the reader
  // Thread running ReadDatagrams; started only when the socket is bound.
  util::Thread reader;

  // Closing here happens when the last shared owner lets go, which may be a sender still holding
  // the Impl after the WindowPort is gone.
  ~Impl() {
    CloseFd(readyFd);
    CloseFd(sock);
    CloseFd(stopFd);
  }

  enum class PushResult { kOk, kFull, kClosed };

  // Appends under the lock; with waitForRoom the caller (the socket reader) waits while the queue
  // is full, which leaves further datagrams in the socket and holds their senders back.
  PushResult Push(WindowMessage&& m, bool waitForRoom) {
    std::unique_lock<std::mutex> lock(mu);
    // Only the socket reader waits; Post and local sends pass false and get kFull at once.
    if (waitForRoom) room.wait(lock, [&] { return closed || queue.size() < kMaxQueuedMessages; });
    if (closed) return PushResult::kClosed;
    if (queue.size() >= kMaxQueuedMessages) return PushResult::kFull;
    queue.push_back(std::move(m));
    // The eventfd is written only when the queue goes from empty to one message; Take drains it
    // when the queue empties again.
    if (queue.size() == 1) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(readyFd, &one, sizeof one);
    }
    arrived.notify_one();
    return PushResult::kOk;
  }

  void ReadDatagrams();
  bool Register();
};

void WindowPort::Impl::ReadDatagrams() {
  // Room for the header, the largest copy-data payload and one byte more; anything larger arrives
  // with MSG_TRUNC and is dropped.
  std::string buf(kWireHeader + kMaxCopyDataBytes + 1, '\0');
  // Control space for one credential record and up to 16 descriptors.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 16)];
  // Messages are taken from root and from processes running as this process's real or effective
  // user.
  const uid_t ourUid = ::getuid(), ourEuid = ::geteuid();
  for (;;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      LOG_ERROR("window %u: waiting for messages failed, errno=[%d].", id, errno);
      return;
    }
    // The stop eventfd is checked before the socket, so a stop wins over pending datagrams.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    iovec iov{buf.data(), buf.size()};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    // MSG_DONTWAIT because poll already reported data; MSG_CMSG_CLOEXEC makes any descriptors
    // received close-on-exec before they are closed below.
    ssize_t n = ::recvmsg(sock, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) continue;  // EAGAIN, EINTR: poll again

    bool haveCred = false;
    ucred cred{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      // SO_PASSCRED set in Create makes the kernel attach the sender's credentials to every
      // datagram.
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        haveCred = true;
      } else if (c->cmsg_type == SCM_RIGHTS) {
        // Descriptors are never part of a message: close whatever a sender attached.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        // The descriptor count comes from the control length minus its header, divided by the size
        // of an int.
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          ::close(fd);
        }
      }
    }
    if (!haveCred || (cred.uid != 0 && cred.uid != ourUid && cred.uid != ourEuid)) {
      LOG_WARN("window %u: dropped a message from pid %d of user %d.", id, haveCred ? cred.pid : 0,
               haveCred ? static_cast<int>(cred.uid) : -1);
      continue;
    }
    if (mh.msg_flags & MSG_TRUNC) {
      LOG_WARN("window %u: dropped a message from pid %d: too large.", id, cred.pid);
      continue;
    }
    WindowMessage m;
    std::string why;
    if (!DecodeWindowDatagram(std::string_view(buf.data(), static_cast<size_t>(n)), m, &why)) {
      LOG_WARN("window %u: dropped a message from pid %d: %s.", id, cred.pid, why.c_str());
      continue;
    }
    // The sender pid comes from the kernel's credentials, not from the datagram.
    m.senderPid = cred.pid;
    // Blocks while the queue is full and ends the thread once the window is closed.
    if (Push(std::move(m), true) == PushResult::kClosed) return;
  }
}

// The title is copied under the lock, the file is written outside it, and registryDir is set only
// after the write succeeded; SetTitle calls this again to rewrite the entry.
bool WindowPort::Impl::Register() {
  std::string dir = WindowRegistryDir();
  if (dir.empty()) return false;
  Entry e;
  e.info.id = id;
  e.info.className = className;
  e.info.pid = static_cast<int32_t>(::getpid());
  e.start = startTime;
  {
    std::lock_guard<std::mutex> lock(mu);
    e.info.title = title;
  }
  if (!WriteEntry(dir, e)) return false;
  std::lock_guard<std::mutex> lock(mu);
  registryDir = dir;
  return true;
}

std::unique_ptr<WindowPort> WindowPort::Create(const std::string& className, const std::string& title) {
  // The entry format is line-based, so a class name cannot hold a line break, while a title may.
  if (className.find('\n') != std::string::npos) {
    LOG_ERROR("window: a class name cannot hold a line break.");
    return nullptr;
  }
  auto impl = std::make_shared<Impl>();
  impl->className = className;
  impl->title = title;
  // When /proc cannot be read this is 0, which ProcessLiveness treats as matching any process with
  // the pid.
  impl->startTime = ReadProcStat(static_cast<int32_t>(::getpid())).start;
  impl->readyFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl->stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The Impl's destructor closes whichever eventfd did open.
  if (impl->readyFd < 0 || impl->stopFd < 0) {
    LOG_ERROR("window: cannot create its queue, errno=[%d].", errno);
    return nullptr;
  }

  impl->sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  // Without a socket the window still works inside this process, but other processes cannot reach
  // it and it is not registered.
  if (impl->sock < 0 || ::setsockopt(impl->sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    LOG_ERROR("window: cannot create its socket, errno=[%d]; other programs cannot reach it.", errno);
    CloseFd(impl->sock);
  }

  // A fresh id: unused in this process and (when the socket exists) unbound in the system.
  ProcessWindows& windows = Windows();
  // Up to 1000 random ids are tried; each is reserved in byId before bind so two windows of this
  // process never take the same id.
  for (int attempt = 0; attempt < 1000 && impl->id == kNoWindow; ++attempt) {
    WindowId candidate;
    {
      std::lock_guard<std::mutex> lock(windows.mu);
      candidate = std::uniform_int_distribution<WindowId>(kFirstId, kLastId)(windows.random);
      // continue leaves the braces first, so the lock is released before the next attempt.
      if (windows.byId.count(candidate)) continue;
      windows.byId[candidate] = impl;  // reserved while the name is tried
    }
    if (impl->sock >= 0) {
      sockaddr_un addr;
      socklen_t len = WindowAddress(candidate, addr);
      if (::bind(impl->sock, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        // Another process owns the name: the reservation is dropped and a new id is tried.
        if (errno == EADDRINUSE) {  // a window of another process has it
          std::lock_guard<std::mutex> lock(windows.mu);
          windows.byId.erase(candidate);
          continue;
        }
        LOG_ERROR("window: cannot bind its socket, errno=[%d]; other programs cannot reach it.", errno);
        CloseFd(impl->sock);
      }
    }
    // Reached after a successful bind, with no socket, or after another bind error closed the
    // socket; in each case the id is kept.
    impl->id = candidate;
  }
  if (impl->id == kNoWindow) {
    LOG_ERROR("window: no free window id.");
    return nullptr;
  }

  if (impl->sock >= 0) {
    Impl* self = impl.get();
    // The thread gets a raw pointer; ~WindowPort joins it while impl_ still owns the Impl.
    if (!impl->reader.Start([self] { self->ReadDatagrams(); }, 256 * 1024, "orq-window")) {
      LOG_ERROR("window %u: cannot start its reader; other programs cannot reach it.", impl->id);
      CloseFd(impl->sock);
    }
  }
  // A failed registration leaves the window usable, only not findable by class and title.
  if (!className.empty() && impl->sock >= 0) impl->Register();
  return std::unique_ptr<WindowPort>(new WindowPort(std::move(impl)));
}

WindowPort::WindowPort(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Order matters: the id leaves byId first so new local sends fail, then the queue closes and
// waiters wake, the reader is stopped and joined, the entry is removed, and the socket closes
// last.
WindowPort::~WindowPort() {
  {
    ProcessWindows& windows = Windows();
    std::lock_guard<std::mutex> lock(windows.mu);
    windows.byId.erase(impl_->id);
  }
  std::string registryDir;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->closed = true;
    impl_->queue.clear();
    registryDir = impl_->registryDir;
    impl_->registryDir.clear();
  }
  // Waking room lets a reader blocked in Push see closed and end.
  impl_->room.notify_all();
  impl_->arrived.notify_all();
  if (impl_->reader.Started()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->stopFd, &one, sizeof one);
    impl_->reader.Join();
  }
  if (!registryDir.empty()) ::unlink(EntryPath(registryDir, impl_->id).c_str());
  CloseFd(impl_->sock);  // frees the name: sends to this id now fail
}

WindowId WindowPort::Id() const { return impl_->id; }
const std::string& WindowPort::ClassName() const { return impl_->className; }

std::string WindowPort::Title() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->title;
}

bool WindowPort::SetTitle(const std::string& title) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->title = title;
    if (impl_->className.empty() || impl_->sock < 0) return true;  // a window that is not found by title
  }
  // Rewrites the registry entry so finding by title sees the new title.
  return impl_->Register();
}

// Queues a message for this window without waiting; false when the queue is full or the window is
// closed.
bool WindowPort::Post(uint32_t msg, uint64_t wParam, uint64_t lParam) {
  WindowMessage m;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  Impl::PushResult r = impl_->Push(std::move(m), false);
  if (r == Impl::PushResult::kFull) LOG_WARN("window %u: queue full, message 0x%X lost.", impl_->id, msg);
  return r == Impl::PushResult::kOk;
}

bool WindowPort::Take(WindowMessage& out, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // Waits until a message is queued or the window is closed; util::kInfinite waits without limit.
  auto ready = [&] { return !impl_->queue.empty() || impl_->closed; };
  if (timeoutMs == util::kInfinite)
    impl_->arrived.wait(lock, ready);
  else
    impl_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  // Returns false on timeout, and after close, since the destructor empties the queue.
  if (impl_->queue.empty()) return false;
  out = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  if (impl_->queue.empty()) {
    uint64_t count;
    // The queue is now empty, so the eventfd counter is read to zero and the descriptor stops
    // being readable.
    [[maybe_unused]] ssize_t n = ::read(impl_->readyFd, &count, sizeof count);
  }
  // True only when the queue has just dropped from full to one below the limit, the point where a
  // reader waiting in Push can go on.
  if (impl_->queue.size() + 1 == kMaxQueuedMessages) impl_->room.notify_all();
  return true;
}

size_t WindowPort::Pending() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->queue.size();
}

// Readable exactly while messages are pending, for use in a poll loop.
int WindowPort::ReadyFd() const { return impl_->readyFd; }

bool WindowPort::Reachable() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sock >= 0;
}

bool WindowPort::Registered() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return !impl_->registryDir.empty();
}

// --- messages addressed by id -------------------------------------------------------------------

namespace {
// lock yields null when the Impl is already gone.
std::shared_ptr<WindowPort::Impl> LocalWindow(WindowId id) {
  ProcessWindows& windows = Windows();
  std::lock_guard<std::mutex> lock(windows.mu);
  auto it = windows.byId.find(id);
  return it == windows.byId.end() ? nullptr : it->second.lock();
}

// A closed local window reports kNoWindow and a full queue reports kBusy.
SendResult PushLocal(WindowPort::Impl& impl, WindowMessage&& m) {
  switch (impl.Push(std::move(m), false)) {
    case WindowPort::Impl::PushResult::kOk:
      return SendResult::kOk;
    case WindowPort::Impl::PushResult::kFull:
      LOG_WARN("window %u: queue full, message lost.", impl.id);
      return SendResult::kBusy;
    default:
      return SendResult::kNoWindow;
  }
}
}  // namespace

// A window in this process takes any message number; a window elsewhere only numbers accepted from
// other processes.
SendResult PostWindowMessage(WindowId id, uint32_t msg, uint64_t wParam, uint64_t lParam) {
  if (id == kNoWindow) return SendResult::kNoWindow;
  if (auto local = LocalWindow(id)) {
    WindowMessage m;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    return PushLocal(*local, std::move(m));
  }
  if (!AcceptedFromOtherProcesses(msg)) {
    // Tell a missing window from a refused number: the caller's error should name the real cause.
    return SocketBound(id) ? SendResult::kRejected : SendResult::kNoWindow;
  }
  // A plain message is sent as a datagram with no copy data.
  return SendDatagram(id, EncodeWindowDatagram(msg, wParam, lParam, {}));
}

SendResult SendCopyData(WindowId id, uint64_t number, std::string_view data) {
  if (id == kNoWindow) return SendResult::kNoWindow;
  // The size limit is checked before either path, so local and remote windows refuse the same
  // sizes.
  if (data.size() > kMaxCopyDataBytes) return SendResult::kRejected;
  if (auto local = LocalWindow(id)) {
    WindowMessage m;
    m.msg = kMsgCopyData;
    m.copyDataNumber = number;
    m.copyData = std::string(data);
    return PushLocal(*local, std::move(m));
  }
  return SendDatagram(id, EncodeWindowDatagram(kMsgCopyData, number, 0, data));
}

// --- finding windows ------------------------------------------------------------------------------

std::string WindowRegistryDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  mode_t mode = 0700;
  // XDG_RUNTIME_DIR/orq with mode 0700 comes first; root without it uses /run/orq with 0755, and
  // anyone else /tmp/orq-<euid>, such as /tmp/orq-1000/windows for euid 1000.
  if (xdg && xdg[0] == '/') {
    base = std::string(xdg) + "/orq";
  } else if (::geteuid() == 0) {
    base = "/run/orq";
    mode = 0755;
  } else {
    base = util::Format("/tmp/orq-%u", static_cast<unsigned>(::geteuid()));
  }
  // The base and its windows subfolder must both pass EnsurePrivateDir, or "" is returned and the
  // registry is not used.
  if (!EnsurePrivateDir(base, mode)) return {};
  std::string dir = base + "/windows";
  if (!EnsurePrivateDir(dir, mode)) return {};
  return dir;
}

// Alive means known in this process or bound as a socket elsewhere; the registry is not consulted.
bool IsWindowAlive(WindowId id) {
  if (id == kNoWindow) return false;
  if (LocalWindow(id)) return true;
  return SocketBound(id);
}

bool GetWindowInfo(WindowId id, WindowInfo& out) {
  if (id == kNoWindow) return false;
  // A local window is answered from memory; other windows only through their registry entry, so an
  // unregistered remote window gives false.
  if (auto local = LocalWindow(id)) {
    std::lock_guard<std::mutex> lock(local->mu);
    if (local->closed) return false;
    out.id = id;
    out.className = local->className;
    out.title = local->title;
    out.pid = static_cast<int32_t>(::getpid());
    return true;
  }
  std::string dir = WindowRegistryDir();
  Entry e;
  if (dir.empty() || !ReadLiveEntry(dir, id, e)) return false;
  out = e.info;
  return true;
}

std::vector<WindowInfo> ListWindows() {
  std::vector<WindowInfo> result;
  std::string dir = WindowRegistryDir();
  if (dir.empty()) return result;
  std::vector<WindowId> ids;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d)) {
      std::string_view name = de->d_name;
      uint64_t id = 0;
      if (!util::StartsWith(name, kEntryPrefix)) continue;
      // Only names of the form window-<id> with an id in range are taken; temporary files start
      // with a dot and never match.
      if (!util::ParseUint64(name.substr(std::strlen(kEntryPrefix)), id) || id == 0 || id > kLastId) continue;
      ids.push_back(static_cast<WindowId>(id));
    }
    ::closedir(d);
  }
  // Entries are read in id order, so the list is sorted by id; entries of dead processes are
  // removed while listing.
  std::sort(ids.begin(), ids.end());
  for (WindowId id : ids) {
    Entry e;
    if (ReadLiveEntry(dir, id, e)) result.push_back(std::move(e.info));
  }
  return result;
}

WindowId FindWindowByTitle(const std::string& className, const std::string& title) {
  for (const WindowInfo& w : ListWindows())
    if (util::IEquals(w.className, className) && w.title == title) return w.id;
  return kNoWindow;
}

}  // namespace platform
