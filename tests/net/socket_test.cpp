// CCustomizeSocket against real listeners on loopback: bounded connects, stops from another thread,
// the end of a stream, and TLS with the test authority.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "net/socket.h"
#include "net_test_util.h"
#include "testing/services.h"

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 (or ::1) with a free port.
class Listener {
 public:
  // The address is zero-initialised, so port 0 lets the system pick a free port, read back with
  // getsockname. ok_ is false if bind or listen failed.
  explicit Listener(int backlog, bool v6 = false) {
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ok_ = ok_ && listen(fd_, backlog) == 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  // Closes every accepted connection and then the listening socket.
  ~Listener() {
    for (int c : accepted_) close(c);
    close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // Blocks until a client connects; each accepted descriptor is kept so the destructor closes it.
  int Accept() {
    int c = accept(fd_, nullptr, nullptr);
    if (c >= 0) accepted_.push_back(c);
    return c;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// A listener whose accept queue is full: further connects are never answered.
struct FullListener {
  // Backlog 0 plus one connect that is never accepted fills the queue, so later connects stay
  // pending. listener is declared first, so its port exists before the filler connects.
  Listener listener{0};
  int filler = -1;
  FullListener() {
    filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listener.port());
    connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullListener() { close(filler); }
};

// The log line shows the wait ran out with no ready descriptor and err 0, and the socket is left
// neither connected nor open.
TEST(CustomizeSocket, ConnectGivesUpOnAListenerThatNeverAnswers) {
  FullListener full;
  ASSERT_TRUE(full.listener.ok());
  nettest::LogMark mark;
  CCustomizeSocket s;
  s.SetConnectWait(100, 5);
  EXPECT_FALSE(s.Connect("127.0.0.1", full.listener.port()));
  EXPECT_FALSE(s.IsConnected());
  EXPECT_FALSE(s.IsOpen());
  EXPECT_NE(mark.Since().find("[ERROR]"), std::string::npos);
  EXPECT_NE(mark.Since().find(" - socket, ip=[127.0.0.1], fd count 0, err=[0]"), std::string::npos) << mark.Since();
}

// Connect blocks on another thread. Shutdown from this thread must end it within 20 s, far below
// the default waits noted below.
TEST(CustomizeSocket, ShutdownFromAnotherThreadWakesABlockedConnect) {
  FullListener full;
  ASSERT_TRUE(full.listener.ok());
  nettest::LogMark mark;
  CCustomizeSocket s;  // the default waits: 5 x 5 s
  auto result = std::async(std::launch::async, [&] { return s.Connect("127.0.0.1", full.listener.port()); });
  std::this_thread::sleep_for(100ms);
  s.Shutdown();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  // Stopped while waiting for the connect, or (on a slow machine) before it began.
  EXPECT_NE(mark.Since().find("err=[125]"), std::string::npos) << mark.Since();
}

TEST(CustomizeSocket, ShutdownFromAnotherThreadWakesABlockedReceive) {
  Listener l(4);
  ASSERT_TRUE(l.ok());
  CCustomizeSocket s;
  // 600000 is far longer than the 20 s wait below, so only Shutdown can end the Receive in time.
  s.SetIoTimeout(10 * 60 * 1000);
  ASSERT_TRUE(s.Connect("127.0.0.1", l.port()));
  ASSERT_GE(l.Accept(), 0);
  nettest::LogMark mark;
  char buf[64];
  auto result = std::async(std::launch::async, [&] { return s.Receive(buf, sizeof buf); });
  std::this_thread::sleep_for(100ms);
  s.Shutdown();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), -1);
  EXPECT_NE(mark.Since().find("socket, receive failed! select err=[125]."), std::string::npos) << mark.Since();
}

// The shutdown flag is set before any connect and keeps Connect failing until ClearShutdown resets
// it.
TEST(CustomizeSocket, ShutdownStaysUntilCleared) {
  Listener l(4);
  ASSERT_TRUE(l.ok());
  CCustomizeSocket s;
  s.Shutdown();
  EXPECT_FALSE(s.Connect("127.0.0.1", l.port()));
  s.ClearShutdown();
  EXPECT_TRUE(s.Connect("127.0.0.1", l.port()));
}

// The peer sends "hello" and half-closes. Receive returns the bytes, then 0 at end of stream, logs
// a WARN and drops the connection, so a later Receive returns -1.
TEST(CustomizeSocket, ReceiveEndsWhenThePeerCloses) {
  Listener l(4);
  ASSERT_TRUE(l.ok());
  CCustomizeSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", l.port()));
  EXPECT_EQ(s.AddressText(), "127.0.0.1");
  // Address holds the IPv4 address in network byte order, hence the comparison with htonl.
  EXPECT_EQ(s.Address(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(s.Port(), l.port());
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(write(peer, "hello", 5), 5);
  shutdown(peer, SHUT_WR);
  nettest::LogMark mark;
  char buf[64];
  std::string got;
  int n;
  while ((n = s.Receive(buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, "hello");
  EXPECT_FALSE(s.IsConnected());
  EXPECT_EQ(s.Address(), 0u);
  EXPECT_NE(mark.Since().find("[WARN]"), std::string::npos);
  EXPECT_NE(mark.Since().find("socket, receive failed! size=[0]."), std::string::npos);
  EXPECT_EQ(s.Receive(buf, sizeof buf), -1);  // no longer connected
}

// Send refuses an unconnected socket, a null pointer and zero length; Receive refuses a null
// buffer and a negative size. A silent peer with a 50 timeout gives -1 from select returning 0,
// while the connection stays up.
TEST(CustomizeSocket, ReceiveTimesOutAndSendRefusesBadArguments) {
  Listener l(4);
  ASSERT_TRUE(l.ok());
  CCustomizeSocket s;
  char buf[8];
  EXPECT_FALSE(s.Send("x", 1));  // not connected
  ASSERT_TRUE(s.Connect("127.0.0.1", l.port()));
  EXPECT_FALSE(s.Send(nullptr, 1));
  EXPECT_FALSE(s.Send("x", 0));
  EXPECT_EQ(s.Receive(nullptr, 8), -1);
  EXPECT_EQ(s.Receive(buf, -1), -1);
  s.SetIoTimeout(50);
  nettest::LogMark mark;
  EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
  EXPECT_NE(mark.Since().find("socket, receive failed! select ret=[0], err=[0]."), std::string::npos) << mark.Since();
  EXPECT_TRUE(s.IsConnected());
}

TEST(CustomizeSocket, ConnectFailuresAreLogged) {
  // The listener is closed when its scope ends, leaving a port with nobody listening, so the
  // connect is refused and logged.
  int port;
  {
    Listener gone(1);
    port = gone.port();
  }
  nettest::LogMark mark;
  CCustomizeSocket s;
  EXPECT_FALSE(s.Connect("127.0.0.1", static_cast<uint16_t>(port)));
  EXPECT_NE(mark.Since().find("socket, connect failed! ip=[127.0.0.1], ret=[-1], err=[111]"), std::string::npos)
      << mark.Since();
  // ConnectHost logs an empty host as a WARN. Connect takes only a numeric address, so plain text
  // fails there.
  EXPECT_FALSE(s.ConnectHost("", 80));
  EXPECT_NE(mark.Since().find("[WARN]"), std::string::npos);
  EXPECT_NE(mark.Since().find("socket, host is empty."), std::string::npos);
  EXPECT_FALSE(s.Connect("not-an-address", 80));
}

// ConnectHost resolves "localhost" to 127.0.0.1. Over IPv6, AddressText gives "::1" while Address
// is 0, since it holds only IPv4. The IPv6 part is skipped where ::1 cannot be bound.
TEST(CustomizeSocket, ConnectsByNameAndOverIpv6) {
  Listener l4(4);
  ASSERT_TRUE(l4.ok());
  CCustomizeSocket s;
  EXPECT_TRUE(s.ConnectHost("localhost", l4.port()));
  EXPECT_EQ(s.AddressText(), "127.0.0.1");
  Listener l6(4, true);
  if (!l6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_TRUE(s.Connect("::1", l6.port()));
  EXPECT_EQ(s.AddressText(), "::1");
  EXPECT_EQ(s.Address(), 0u);
}

// --- TLS -----------------------------------------------------------------------------------------

class TlsSocket : public ::testing::Test {
 protected:
  // Every TLS test needs the test authority's files to exist.
  void SetUp() override {
    ASSERT_FALSE(orqtest::Authority().caFile.empty());
  }
  // Sends a GET and returns the whole answer.
  static std::string Exchange(CCustomizeSocket& s, const std::string& path) {
    // "Connection: close" makes the server end the stream, so the receive loop stops at 0.
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    EXPECT_TRUE(s.Send(req.data(), static_cast<int>(req.size())));
    std::string got;
    char buf[4096];
    int n;
    while ((n = s.Receive(buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

TEST_F(TlsSocket, TrustedServerAnswers) {
  orqtest::ScopedEnv ca("CURL_CA_BUNDLE", orqtest::Authority().caFile);
  orqtest::MakerServices services;
  ASSERT_TRUE(services.Start({.tls = true}));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    CCustomizeSocket s;
    s.EnableTls();
    ASSERT_TRUE(s.ConnectHost(host, services.Port())) << host;
    std::string answer = Exchange(s, "/__ping");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.0 200") << host;
    EXPECT_NE(answer.find("\r\n\r\npong"), std::string::npos) << host;
  }
}

TEST_F(TlsSocket, UntrustedOrMisnamedServerIsRefused) {
  orqtest::MakerServices services;
  ASSERT_TRUE(services.Start({.tls = true}));
  {
    // Only the system's authorities: the test authority is unknown.
    orqtest::ScopedEnv a("CURL_CA_BUNDLE", "");
    orqtest::ScopedEnv b("SSL_CERT_FILE", "");
    nettest::LogMark mark;
    CCustomizeSocket s;
    s.EnableTls();
    EXPECT_FALSE(s.Connect("127.0.0.1", services.Port()));
    EXPECT_FALSE(s.IsConnected());
    EXPECT_NE(mark.Since().find("socket, tls handshake failed! ip=[127.0.0.1]"), std::string::npos) << mark.Since();
  }
  // SSL_CERT_FILE alone is honoured too; the certificate must name the host asked for.
  orqtest::ScopedEnv a("CURL_CA_BUNDLE", "");
  orqtest::ScopedEnv b("SSL_CERT_FILE", orqtest::Authority().caFile);
  CCustomizeSocket s;
  // The name given to EnableTls is what the certificate is checked against, independent of the
  // address connected to. A later call replaces it.
  s.EnableTls("wrong-name.invalid");
  EXPECT_FALSE(s.Connect("127.0.0.1", services.Port()));
  s.EnableTls("localhost");
  EXPECT_TRUE(s.Connect("127.0.0.1", services.Port()));
}

// EnableTls() with no name fails against the misnamed certificate, while EnableTls with the
// certificate's name succeeds on the same address.
TEST_F(TlsSocket, NameGivenForTheAddressIsWhatIsVerified) {
  orqtest::ScopedEnv ca("CURL_CA_BUNDLE", orqtest::Authority().caFile);
  orqtest::MakerServices services;
  ASSERT_TRUE(services.Start({.tls = true, .cert = orqtest::MakerServices::Cert::WrongName}));
  CCustomizeSocket s;
  s.EnableTls();
  EXPECT_FALSE(s.Connect("127.0.0.1", services.Port()));
  s.EnableTls("wrong-name.invalid");  // the name the download host's certificate carries
  ASSERT_TRUE(s.Connect("127.0.0.1", services.Port()));
  EXPECT_NE(Exchange(s, "/__ping").find("pong"), std::string::npos);
}

// A TLS peer in this process: reads a 4-byte length and that many bytes, answers with the sum of
// the bytes it read and then `answerSize` bytes of a pattern, and closes.
class TlsPeer {
 public:
  // ctx_ is set before the thread starts, so Run sees a ready context. The destructor joins,
  // waiting for the one connection to finish.
  explicit TlsPeer(size_t answerSize) : listener_(4), answerSize_(answerSize) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, orqtest::Authority().serverCert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, orqtest::Authority().serverKey.c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this] { Run(); });
  }
  ~TlsPeer() {
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return listener_.port(); }
  uint64_t received = 0;

 private:
  // SSL_read may return fewer bytes than asked, so this loops. Each call is capped at 65536 to fit
  // an int, and it returns false on error or close.
  static bool ReadAll(SSL* ssl, void* p, size_t n) {
    auto* c = static_cast<char*>(p);
    while (n) {
      int r = SSL_read(ssl, c, static_cast<int>(n > 65536 ? 65536 : n));
      if (r <= 0) return false;
      c += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void Run() {
    int c = listener_.Accept();
    if (c < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      // The length is read in host byte order, matching the client's memcpy of sendSize.
      uint32_t len = 0;
      if (ReadAll(ssl, &len, 4)) {
        std::vector<unsigned char> data(len);
        if (ReadAll(ssl, data.data(), len)) {
          uint64_t sum = 0;
          for (unsigned char b : data) sum += b;
          received = len;
          // The sum goes out as 8 raw bytes. Then byte i of the answer is i*7+3 cut to 8 bits: i=0
          // gives 3, and i=37 gives 262, which becomes 6.
          SSL_write(ssl, &sum, sizeof sum);
          std::vector<unsigned char> answer(answerSize_);
          for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<unsigned char>(i * 7 + 3);
          size_t off = 0;
          while (off < answer.size()) {
            // Writes at most 1 MiB per call and stops on a write error.
            int w = SSL_write(ssl, answer.data() + off, static_cast<int>(std::min<size_t>(answer.size() - off, 1 << 20)));
            if (w <= 0) break;
            off += static_cast<size_t>(w);
          }
          // SSL_shutdown sends the TLS close, which the client's Receive sees as end of stream.
          SSL_shutdown(ssl);
        }
      }
    }
    SSL_free(ssl);
  }
  Listener listener_;
  size_t answerSize_;
  SSL_CTX* ctx_;
  std::thread thread_;
};

// 6 MiB out and 9 MiB back. With a 409600-byte buffer, the 9437192 bytes in take at least 24
// Receive calls.
TEST_F(TlsSocket, LargeExchangeBothWays) {
  orqtest::ScopedEnv ca("CURL_CA_BUNDLE", orqtest::Authority().caFile);
  const uint32_t sendSize = 6u << 20;
  const size_t answerSize = 9u << 20;
  TlsPeer peer(answerSize);
  CCustomizeSocket s;
  s.EnableTls("localhost");
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.port()));
  std::string out(4 + sendSize, '\0');
  // The first 4 bytes are the length in host byte order, as the peer reads them.
  std::memcpy(&out[0], &sendSize, 4);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < sendSize; ++i) {
    // Byte i is i*13+1 cut to 8 bits; the sum of these unsigned bytes is what the peer must echo
    // back.
    out[4 + i] = static_cast<char>(i * 13 + 1);
    sum += static_cast<unsigned char>(out[4 + i]);
  }
  ASSERT_TRUE(s.Send(out.data(), static_cast<int>(out.size())));
  std::string in;
  std::vector<char> buf(409600);
  int n;
  while ((n = s.Receive(buf.data(), static_cast<int>(buf.size()))) > 0) in.append(buf.data(), static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  // 8 bytes of echoed sum followed by the whole answer pattern.
  ASSERT_EQ(in.size(), 8 + answerSize);
  uint64_t echoed;
  std::memcpy(&echoed, in.data(), 8);
  EXPECT_EQ(echoed, sum);
  size_t bad = 0;
  // Mismatches are counted rather than reported one by one, so a broken stream gives one failure,
  // not millions.
  for (size_t i = 0; i < answerSize; ++i) bad += static_cast<unsigned char>(in[8 + i]) != static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(bad, 0u);
}

}  // namespace
