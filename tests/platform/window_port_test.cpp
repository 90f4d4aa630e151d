/*
 * Checks the POSIX window port: the in-process queue fed by Post and by PostWindowMessage and
 * drained with Take, the datagrams other programs send to a window's abstract Unix socket, the
 * parsing of window ids, and the registry folder under XDG_RUNTIME_DIR that FindWindowByTitle and
 * GetWindowInfo read. The fixture points XDG_RUNTIME_DIR at a fresh temporary folder before each
 * test and restores the old value afterwards, so registry entries of one test never reach another.
 * SendRaw plays the outside program, building datagrams with EncodeWindowDatagram or by hand.
 * Tests then Take from the port and expect only the valid messages, in the order they were sent.
 */
#include "platform/window_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::SendResult;
using platform::WindowMessage;
using platform::WindowPort;

// Used as the Take timeout wherever a message is expected, so a slow machine delays a passing test
// but never fails it.
constexpr uint32_t kWait = 5000;  // generous: a message that should come comes at once

// A zero timeout makes poll return at once, so this reports the current state without waiting; it
// is true only when poll reports one ready descriptor with POLLIN set.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Every test gets its own runtime folder, so registered windows never meet another run's.
class WindowPortTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in tmpl in place, so tmpl holds the created folder's path
  // afterwards; the old variable is saved, and whether it existed, so TearDown can restore or
  // unset it.
  void SetUp() override {
    char tmpl[] = "/tmp/orq-window-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  // Restores the environment first, so later tests see the value from before this one.
  void TearDown() override {
    if (hadOld_)
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // Gives the owner full rights on the orq folder before removing, because a test may leave it
    // with a changed mode that would stop remove_all from clearing it.
    std::filesystem::permissions(runtime_ + "/orq", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(runtime_, ec);
  }

  // Sends raw bytes to a window's socket, as any program could; attaches `fd` when given.
  static bool SendRaw(platform::WindowId id, const std::string& bytes, int fd = -1) {
    // A datagram socket of its own, closed before returning, so each call sends exactly one
    // datagram.
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The leading NUL of sun_path comes from the zeroed addr, so the name lands in the abstract
    // namespace starting at offset 1.
    std::string name = "orq-window-" + std::to_string(id);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr mh{};
    mh.msg_name = &addr;
    // The address length covers only the header, the leading NUL and the name, with no terminating
    // NUL, since an abstract name is exactly as long as the length given.
    mh.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    // Room for one descriptor; the control data is attached only when fd is 0 or more, otherwise
    // msg_control stays null.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
      mh.msg_control = control;
      mh.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&mh);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; success means the whole datagram went
    // out in one call.
    ssize_t n = ::sendmsg(s, &mh, MSG_NOSIGNAL);
    ::close(s);
    return n == static_cast<ssize_t>(bytes.size());
  }

  std::string runtime_;
  std::string old_;
  bool hadOld_ = false;
};

// --- the queue --------------------------------------------------------------------------------------

TEST_F(WindowPortTest, PostsFromManyThreadsArriveCompleteAndInPerThreadOrder) {
  auto port = WindowPort::Create("ORQ", "threads");
  ASSERT_TRUE(port);
  constexpr int kThreads = 8;
  // Eight threads of 4000 each make 32000 messages.
  constexpr uint64_t kPerThread = 4000;  // more than the queue holds in all: full queues are retried
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (uint64_t seq = 0; seq < kPerThread; ++seq) {
        // Half the threads post through the object, half by id, as worker threads do.
        for (;;) {
          // Odd t posts through the object and even t by id; either way a refusal means the queue
          // was full, so the thread yields and tries the same seq again, which keeps its numbers
          // in order.
          bool ok = t % 2 ? port->Post(0x8064, t, seq)
                          : platform::PostWindowMessage(port->Id(), 0x8064, t, seq) == SendResult::kOk;
          if (ok) break;
          std::this_thread::yield();
        }
      }
    });
  }
  // next[t] is the lParam expected next from thread t; each thread posts seq 0, 1, 2 and so on, so
  // any message whose lParam differs from next shows a lost, repeated or reordered post.
  std::vector<uint64_t> next(kThreads, 0);
  WindowMessage m;
  // Taking runs while the posters still run, which is what lets them get past a full queue.
  for (uint64_t got = 0; got < kThreads * kPerThread; ++got) {
    ASSERT_TRUE(port->Take(m, kWait)) << "after " << got << " messages";
    ASSERT_EQ(m.msg, 0x8064u);
    ASSERT_LT(m.wParam, static_cast<uint64_t>(kThreads));
    ASSERT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam << " out of order";
    ++next[m.wParam];
  }
  for (auto& t : posters) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
  EXPECT_FALSE(port->Take(m, 0));
  // Once the queue is empty, its ready descriptor must no longer poll readable.
  EXPECT_FALSE(Readable(port->ReadyFd()));
}

TEST_F(WindowPortTest, ReadyFdIsReadableExactlyWhileMessagesArePending) {
  auto port = WindowPort::Create("", "");
  ASSERT_TRUE(port);
  WindowMessage m;
  EXPECT_FALSE(Readable(port->ReadyFd()));
  EXPECT_FALSE(port->Take(m, 0));
  ASSERT_TRUE(port->Post(1, 10, 20));
  ASSERT_TRUE(port->Post(2));
  EXPECT_TRUE(Readable(port->ReadyFd()));
  ASSERT_TRUE(port->Take(m, 0));
  EXPECT_EQ(m.msg, 1u);
  EXPECT_EQ(m.wParam, 10u);
  EXPECT_EQ(m.lParam, 20u);
  // Posts made inside the process carry sender pid 0; datagrams carry the sender's pid instead.
  EXPECT_EQ(m.senderPid, 0);
  EXPECT_TRUE(Readable(port->ReadyFd()));
  ASSERT_TRUE(port->Take(m, 0));
  EXPECT_EQ(m.msg, 2u);
  EXPECT_FALSE(Readable(port->ReadyFd()));
  EXPECT_EQ(port->Pending(), 0u);
}

TEST_F(WindowPortTest, AFullQueueRefusesPostsUntilOneIsTaken) {
  auto port = WindowPort::Create("", "");
  ASSERT_TRUE(port);
  // Fills the queue to exactly kMaxQueuedMessages, with wParam counting from 0.
  for (size_t i = 0; i < platform::kMaxQueuedMessages; ++i) ASSERT_TRUE(port->Post(0x8066, i));
  EXPECT_FALSE(port->Post(0x8066, 99999));
  // The same full queue answers a post by id with kBusy rather than a bare false.
  EXPECT_EQ(platform::PostWindowMessage(port->Id(), 0x8066), SendResult::kBusy);
  WindowMessage m;
  ASSERT_TRUE(port->Take(m, 0));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_TRUE(port->Post(0x8066, 12345));
  // Taking one and posting one brings the count back to the limit, not above it.
  EXPECT_EQ(port->Pending(), platform::kMaxQueuedMessages);
}

TEST_F(WindowPortTest, MessagesByIdReachWindowsOfThisProcess) {
  auto port = WindowPort::Create("ORQ", "by id");
  ASSERT_TRUE(port);
  const platform::WindowId id = port->Id();
  EXPECT_EQ(platform::PostWindowMessage(id, 0x81BC, 1, 2), SendResult::kOk);  // any number in-process
  // The payload is three bytes with a NUL in the middle; the length-taking constructor keeps it
  // all.
  EXPECT_EQ(platform::SendCopyData(id, 7, std::string("a\0b", 3)), SendResult::kOk);
  EXPECT_EQ(platform::ActivateWindow(id), SendResult::kOk);
  // The oversized copy-data is refused and queues nothing: the Take after the third message finds
  // the queue empty.
  EXPECT_EQ(platform::SendCopyData(id, 0, std::string(platform::kMaxCopyDataBytes + 1, 'x')),
            SendResult::kRejected);

  WindowMessage m;
  ASSERT_TRUE(port->Take(m, 0));
  EXPECT_EQ(m.msg, 0x81BCu);
  ASSERT_TRUE(port->Take(m, 0));
  EXPECT_EQ(m.msg, platform::kMsgCopyData);
  EXPECT_EQ(m.copyDataNumber, 7u);
  EXPECT_EQ(m.copyData, std::string("a\0b", 3));
  ASSERT_TRUE(port->Take(m, 0));
  EXPECT_EQ(m.msg, platform::kMsgActivate);
  EXPECT_FALSE(port->Take(m, 0));
}

TEST_F(WindowPortTest, AWindowThatNoLongerExistsFailsCleanly) {
  platform::WindowId id;
  {
    auto port = WindowPort::Create("ORQ", "short-lived");
    ASSERT_TRUE(port);
    id = port->Id();
    EXPECT_TRUE(platform::IsWindowAlive(id));
    ASSERT_TRUE(port->Post(1));  // pending messages go with the window
  }
  EXPECT_FALSE(platform::IsWindowAlive(id));
  platform::WindowInfo info;
  EXPECT_FALSE(platform::GetWindowInfo(id, info));
  EXPECT_EQ(platform::PostWindowMessage(id, platform::kMsgInstallerProgress, 50), SendResult::kNoWindow);
  EXPECT_EQ(platform::PostWindowMessage(id, 0x8064), SendResult::kNoWindow);
  EXPECT_EQ(platform::SendCopyData(id, 0, "text"), SendResult::kNoWindow);
  EXPECT_EQ(platform::ActivateWindow(id), SendResult::kNoWindow);
  // kNoWindow itself is never a live window.
  EXPECT_EQ(platform::PostWindowMessage(platform::kNoWindow, 1), SendResult::kNoWindow);
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", "short-lived"), platform::kNoWindow);
}

// --- ids --------------------------------------------------------------------------------------------

TEST_F(WindowPortTest, IdsAreDistinctAndSurviveBothTextForms) {
  // The ports stay alive in the vector, so no id can be freed and handed out again within the
  // loop.
  std::vector<std::unique_ptr<WindowPort>> ports;
  std::set<platform::WindowId> seen;
  for (int i = 0; i < 50; ++i) {
    ports.push_back(WindowPort::Create("", ""));
    ASSERT_TRUE(ports.back());
    platform::WindowId id = ports.back()->Id();
    EXPECT_TRUE(seen.insert(id).second);
    platform::WindowId back = 0;
    // Both text forms, hex and decimal, must parse back to the same id.
    ASSERT_TRUE(platform::ParseWindowId(platform::WindowIdToHex(id), 16, back));
    EXPECT_EQ(back, id);
    ASSERT_TRUE(platform::ParseWindowId(std::to_string(id), 10, back));
    EXPECT_EQ(back, id);
    EXPECT_LE(id, 0x7FFFFFFFu);  // a signed 32-bit parse of "HostHwnd" keeps it
  }
}

// The table gives the rules: hex takes an optional 0x, decimal takes no prefix or sign, any space
// or stray digit fails, zero fails, and 0x80000000 or 2147483648 fails. "00000000001" fails
// although its value is 1, so the length of the text is limited too.
TEST(WindowIdText, ParsesOnlyWholeNonZeroIdsBelowTwoToThe31) {
  struct Case {
    const char* text;
    int base;
    bool ok;
    platform::WindowId value;
  } cases[] = {
      {"1a2b3c", 16, true, 0x1a2b3c},     {"0x1A2B3C", 16, true, 0x1a2b3c}, {"7fffffff", 16, true, 0x7fffffff},
      {"80000000", 16, false, 0},         {"0", 16, false, 0},              {"", 16, false, 0},
      {"0x", 16, false, 0},               {"12 ", 16, false, 0},            {" 12", 16, false, 0},
      {"1g", 16, false, 0},               {"00000000001", 16, false, 0},    {"2147483647", 10, true, 2147483647},
      {"2147483648", 10, false, 0},       {"-5", 10, false, 0},             {"1a", 10, false, 0},
      {"0x10", 10, false, 0},             {"99999999999", 10, false, 0},    {"65536", 10, true, 65536},
  };
  for (const Case& c : cases) {
    platform::WindowId v = 0;
    EXPECT_EQ(platform::ParseWindowId(c.text, c.base, v), c.ok) << c.text << " base " << c.base;
    // The value is checked only for accepted texts; on failure the cases make no claim about v.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// --- the datagram from other programs -----------------------------------------------------------------

TEST_F(WindowPortTest, MalformedOrOversizedDatagramsAreDroppedAndValidOnesKept) {
  auto port = WindowPort::Create("ORQ", "datagrams");
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->Reachable());
  const std::string progress = platform::EncodeWindowDatagram(platform::kMsgInstallerProgress, 57, 0, {});
  const std::string event = platform::EncodeWindowDatagram(platform::kMsgCopyData, 3, 0, "abc");
  // A message without payload encodes to 32 bytes, so any shorter datagram is a cut header.
  ASSERT_EQ(progress.size(), 32u);
  // Copies s and changes one byte. The cases use offsets 0 (magic), 4 (version), 5 (kind), 6
  // (reserved) and 8 (message number).
  auto with = [](std::string s, size_t at, char c) {
    s[at] = c;
    return s;
  };
  // Writes n little-endian into bytes 12 to 15, the payload length; n = 10 gives bytes 0A 00 00
  // 00.
  auto payloadLength = [](std::string s, uint32_t n) {
    for (int i = 0; i < 4; ++i) s[12 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
  };
  // A payload of exactly kMaxCopyDataBytes is still valid; it is sent at the end and must arrive
  // whole.
  std::string big = platform::EncodeWindowDatagram(platform::kMsgCopyData, 0, 0,
                                                   std::string(platform::kMaxCopyDataBytes, 'x'));
  ASSERT_FALSE(big.empty());
  // One byte is appended and the length field raised to match, so only the size limit makes tooBig
  // invalid.
  std::string tooBig = payloadLength(big + "y", static_cast<uint32_t>(platform::kMaxCopyDataBytes + 1));

  // Each case breaks one rule of an otherwise well-formed datagram: a length field that disagrees
  // with the bytes sent, a payload on a plain message, a number not taken from outside, a
  // copy-data kind carrying another number, or a payload over the limit.
  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"empty", ""},
      {"short header", progress.substr(0, 31)},
      {"wrong magic", with(progress, 0, 'X')},
      {"unknown version", with(progress, 4, 2)},
      {"unknown kind", with(progress, 5, 3)},
      {"reserved byte set", with(progress, 6, 1)},
      {"length larger than sent", payloadLength(event, 10)},
      {"length smaller than sent", payloadLength(event, 2)},
      {"payload on a plain message", payloadLength(progress + "zz", 2)},
      {"number not accepted from outside", platform::EncodeWindowDatagram(0x81BC, 0, 0, {})},
      {"copy-data kind with another number", with(event, 8, 0x6F)},
      {"payload one byte too large", tooBig},
      {"payload far too large", payloadLength(big + std::string(4096, 'y'),
                                              static_cast<uint32_t>(platform::kMaxCopyDataBytes + 4096))},
  };
  // Each bad datagram is refused by the decoder and also sent to the live socket; the send must
  // succeed, so dropping it is the receiver's doing.
  for (const Case& c : bad) {
    WindowMessage ignored;
    EXPECT_FALSE(platform::DecodeWindowDatagram(c.bytes, ignored)) << c.what;
    ASSERT_TRUE(SendRaw(port->Id(), c.bytes)) << c.what;
  }
  ASSERT_TRUE(SendRaw(port->Id(), progress));
  ASSERT_TRUE(SendRaw(port->Id(), big));

  WindowMessage m;
  // The first message taken is the valid progress one, so every bad datagram sent before it was
  // dropped.
  ASSERT_TRUE(port->Take(m, kWait));
  EXPECT_EQ(m.msg, platform::kMsgInstallerProgress);
  EXPECT_EQ(m.wParam, 57u);
  // SendRaw runs in this process, so the recorded sender pid is this process's own.
  EXPECT_EQ(m.senderPid, static_cast<int32_t>(::getpid()));
  ASSERT_TRUE(port->Take(m, kWait));
  EXPECT_EQ(m.msg, platform::kMsgCopyData);
  EXPECT_EQ(m.copyData.size(), platform::kMaxCopyDataBytes);
  EXPECT_FALSE(port->Take(m, 200));  // nothing of the bad ones came through
}

TEST_F(WindowPortTest, DescriptorsAttachedToAMessageAreClosed) {
  auto port = WindowPort::Create("", "");
  ASSERT_TRUE(port);
  // A spare descriptor to attach to a datagram, to see whether the port keeps it open.
  int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(spare, 0);
  // Counts entries in /proc/self/fd; the iterator's own descriptor is open during both counts, so
  // they compare like for like.
  auto openFds = [] {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  size_t before = openFds();
  ASSERT_TRUE(SendRaw(port->Id(), platform::EncodeWindowDatagram(platform::kMsgInstallerProgress, 5, 0, {}), spare));
  WindowMessage m;
  ASSERT_TRUE(port->Take(m, kWait));
  EXPECT_EQ(m.wParam, 5u);
  // A received descriptor would add an entry to the table; an unchanged count shows the port
  // closed it after reading.
  EXPECT_EQ(openFds(), before);
  ::close(spare);
}

TEST_F(WindowPortTest, MessagesFromOtherUsersAreNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  auto port = WindowPort::Create("", "");
  ASSERT_TRUE(port);
  const std::string bytes = platform::EncodeWindowDatagram(platform::kMsgInstallerProgress, 42, 0, {});
  // The child drops to another user and group and sends; exit code 10 means the switch failed, 11
  // that the send failed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first because once the user id is dropped, changing the group is no
    // longer permitted.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    ::_exit(SendRaw(port->Id(), bytes) ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The send itself must succeed, so a missing 42 comes from the receiver filtering by sender, not
  // from a refused send.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not send at all";
  ASSERT_TRUE(SendRaw(port->Id(), platform::EncodeWindowDatagram(platform::kMsgInstallerProgress, 43, 0, {})));
  WindowMessage m;
  ASSERT_TRUE(port->Take(m, kWait));
  // Only 43 from this process arrives; the queue is empty after it.
  EXPECT_EQ(m.wParam, 43u);
  EXPECT_FALSE(port->Take(m, 0));
}

TEST(WindowMessageText, CopyDataTextStopsAtNulAndRepairsBadUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"setup started", "setup started"},
      {std::string("ab\0cd", 5), "ab"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    WindowMessage m;
    m.msg = platform::kMsgCopyData;
    m.copyData = c.bytes;
    EXPECT_EQ(m.CopyDataText(), c.text);
  }
}

// --- finding windows by class and title ---------------------------------------------------------------

TEST_F(WindowPortTest, FindSeesLiveWindowsByClassAndExactTitle) {
  // a and b share a class, a and c share a title, so each lookup needs both to match.
  auto a = WindowPort::Create("ORQ", "Product X");
  auto b = WindowPort::Create("ORQ", "Other");
  auto c = WindowPort::Create("Other", "Product X");
  ASSERT_TRUE(a && b && c);
  // Registered means an entry was written to the registry folder, which the lookups below depend
  // on.
  ASSERT_TRUE(a->Registered());
  struct Case {
    const char* cls;
    const char* title;
    platform::WindowId expected;
  } cases[] = {
      {"ORQ", "Product X", a->Id()}, {"orq", "Product X", a->Id()}, {"ORQ", "product x", platform::kNoWindow},
      {"ORQ", "Product", platform::kNoWindow}, {"Other", "Product X", c->Id()}, {"ORQ", "Other", b->Id()},
  };
  // The class is matched without regard to case, the title exactly, including case and length.
  for (const Case& k : cases) EXPECT_EQ(platform::FindWindowByTitle(k.cls, k.title), k.expected) << k.cls << "/" << k.title;

  platform::WindowInfo info;
  ASSERT_TRUE(platform::GetWindowInfo(a->Id(), info));
  EXPECT_EQ(info.className, "ORQ");
  EXPECT_EQ(info.title, "Product X");
  EXPECT_EQ(info.pid, static_cast<int32_t>(::getpid()));

  // The registry entry is line-based, as replaceLine shows, so a title with a newline must still
  // be stored and matched whole.
  ASSERT_TRUE(a->SetTitle("Line one\nline two"));
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", "Product X"), platform::kNoWindow);
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", "Line one\nline two"), a->Id());
  // The count covers a, b and c; destroying a removes its entry.
  EXPECT_EQ(platform::ListWindows().size(), 3u);
  a.reset();
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", "Line one\nline two"), platform::kNoWindow);
  EXPECT_EQ(platform::ListWindows().size(), 2u);
}

// Entries as a process leaves them when it dies without closing its window.
TEST_F(WindowPortTest, EntriesOfDeadProcessesAreIgnoredAndRemoved) {
  // An empty result would mean no usable registry folder, as in the last test.
  std::string dir = platform::WindowRegistryDir();
  ASSERT_FALSE(dir.empty());
  std::string entryText;
  platform::WindowId oldId;
  {
    auto port = WindowPort::Create("ORQ", "Crashed");
    ASSERT_TRUE(port && port->Registered());
    oldId = port->Id();
    // The entry is read raw, in binary, so it can be written back byte for byte below.
    std::ifstream in(dir + "/window-" + std::to_string(oldId), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    entryText = ss.str();
  }
  ASSERT_FALSE(entryText.empty());
  // Finds "\n<key>=" and swaps the text up to the next newline; for key "pid" the result keeps
  // everything through "pid=", then the new value, then the rest from that newline on. The key
  // must not be on the first line.
  auto replaceLine = [&](const std::string& key, const std::string& value) {
    std::string s = entryText;
    size_t at = s.find("\n" + key + "=");
    size_t end = s.find('\n', at + 1);
    return s.substr(0, at + 2 + key.size()) + value + s.substr(end);
  };
  // The child exits at once and is reaped, so its pid names no live process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a pid that names no process now

  // Replacing start with 1 keeps this live process's pid but breaks the match with its start, so
  // the entry is taken as a reused pid. Those two are deleted when found; a file that does not
  // parse is skipped but left in place.
  struct Case {
    const char* what;
    std::string text;
    bool removed;
  } cases[] = {
      {"process gone", replaceLine("pid", std::to_string(child)), true},
      {"pid reused by another process", replaceLine("start", "1"), true},
      {"unreadable entry", "not an entry", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/window-" + std::to_string(oldId);
    {
      std::ofstream out(path, std::ios::binary);
      out << c.text;
    }
    EXPECT_EQ(platform::FindWindowByTitle("ORQ", "Crashed"), platform::kNoWindow);
    platform::WindowInfo info;
    EXPECT_FALSE(platform::GetWindowInfo(oldId, info));
    // Lookups delete stale entries they come across, so the file's existence tells which case
    // applied.
    EXPECT_EQ(std::filesystem::exists(path), !c.removed);
    std::filesystem::remove(path);
  }

  // The same entry, put back unchanged, is a live window of this process: found.
  { std::ofstream(dir + "/window-" + std::to_string(oldId), std::ios::binary) << entryText; }
  // The unchanged entry names this live process with its real start, so it is believed again.
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", "Crashed"), oldId);
  // An entry filed under another id than it names is not believed.
  std::filesystem::rename(dir + "/window-" + std::to_string(oldId), dir + "/window-" + std::to_string(oldId + 1));
  // The file name and the id inside must agree, so the renamed entry is ignored.
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", "Crashed"), platform::kNoWindow);
}

TEST_F(WindowPortTest, ARegistryFolderOthersCanWriteIsNotUsed) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer.
    void (*prepare)(const std::string& orqDir, const std::string& runtime);
  } cases[] = {
      {"world-writable", [](const std::string& d, const std::string&) {
         ::mkdir(d.c_str(), 0700);
         ::chmod(d.c_str(), 0777);
       }},
      {"symbolic link", [](const std::string& d, const std::string& runtime) {
         std::filesystem::create_directory(runtime + "/elsewhere");
         std::filesystem::create_directory_symlink(runtime + "/elsewhere", d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string orqDir = runtime_ + "/orq";
    std::error_code ec;
    // Clears the previous case's folder, restoring owner rights first, so each case starts with no
    // orq folder.
    std::filesystem::permissions(orqDir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(orqDir, ec);
    c.prepare(orqDir, runtime_);
    // An empty answer means the folder is refused.
    EXPECT_EQ(platform::WindowRegistryDir(), "");
    auto port = WindowPort::Create("ORQ", "unsafe folder");
    ASSERT_TRUE(port);
    // The port still works through its socket but writes no entry, so the lookup by title finds
    // nothing.
    EXPECT_FALSE(port->Registered());
    EXPECT_TRUE(port->Reachable());  // still reachable by id
    EXPECT_EQ(platform::FindWindowByTitle("ORQ", "unsafe folder"), platform::kNoWindow);
  }
}

}  // namespace
