// CHttpSocketClient::Post against the maker's services stand-in.
#include <gtest/gtest.h>

#include "net/socket.h"
#include "net_test_util.h"
#include "testing/services.h"

namespace {

using orqtest::Answer;
using orqtest::MakerServices;

// A 302 answer for path whose Location header is location, as given.
Answer RedirectFrom(const std::string& path, const std::string& location) {
  Answer a;
  a.path = path;
  a.status = 302;
  a.headers = {{"Location", location}};
  return a;
}

// An answer with a body and a status, 200 unless given.
Answer Reply(const std::string& path, const std::string& body, int status = 200) {
  Answer a;
  a.path = path;
  a.status = status;
  a.hasBody = true;
  a.body = body;
  return a;
}

class SocketClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(services_.Start()); }
  std::string Base() const { return services_.BaseUrl(); }
  // The Host value expected when the URL names the loopback address, port included.
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(services_.Port()); }
  MakerServices services_;
};

// "../b/c" from /a/x/y resolves to /a/b/c. The redirect repeats the POST with the same body.
// Referer stays the first URL's directory, and Body keeps its CR LF.
TEST_F(SocketClient, PostsAndFollowsARelativeRedirect) {
  ASSERT_TRUE(services_.SetAnswer(RedirectFrom("/a/x/y", "../b/c")));
  ASSERT_TRUE(services_.SetAnswer(Reply("/a/b/c", "{\"code\":0}\r\n")));
  CHttpSocketClient client;
  ASSERT_EQ(client.Post(Base() + "a/x/y", "application/json", "{\"k\":1}"), 0);
  EXPECT_EQ(client.Status(), 200);
  EXPECT_EQ(client.Body(), "{\"code\":0}\r\n");
  EXPECT_EQ(client.Url(), Base() + "a/b/c");
  auto reqs = services_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.body, "{\"k\":1}");
    EXPECT_EQ(r.Header("Host"), HostPort());
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Content-Length"), "7");
    EXPECT_EQ(r.Header("Connection"), "Close");
  }
  EXPECT_EQ(reqs[0].path, "/a/x/y");
  EXPECT_EQ(reqs[0].Header("Referer"), Base() + "a/x");
  EXPECT_EQ(reqs[1].path, "/a/b/c");
  EXPECT_EQ(reqs[1].Header("Referer"), Base() + "a/x");
}

TEST_F(SocketClient, RelativeRedirectAfterAnAbsoluteOneUsesTheNewAddress) {
  // After an absolute redirect to the name-based URL, "../g" resolves against the new address
  // (/d1/d2/f gives /d1/g) and the Host header names localhost.
  std::string byName = services_.BaseUrlByName();
  ASSERT_TRUE(services_.SetAnswer(RedirectFrom("/start/here", byName + "d1/d2/f")));
  ASSERT_TRUE(services_.SetAnswer(RedirectFrom("/d1/d2/f", "../g")));
  ASSERT_TRUE(services_.SetAnswer(RedirectFrom("/d1/g", "/Final/Path")));
  ASSERT_TRUE(services_.SetAnswer(Reply("/Final/Path", "ok")));
  CHttpSocketClient client;
  ASSERT_EQ(client.Post(Base() + "start/here", "text/plain", "x"), 0);
  auto reqs = services_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].path, "/d1/d2/f");
  EXPECT_EQ(reqs[1].Header("Host"), "localhost:" + std::to_string(services_.Port()));
  EXPECT_EQ(reqs[2].path, "/d1/g");
  EXPECT_EQ(reqs[3].path, "/Final/Path");  // the location's case is kept
}

TEST_F(SocketClient, PercentEncodedAddressIsDecodedOnce) {
  CHttpSocketClient client;
  // The address is decoded once and encoded again for the request line. %2B and %20 come back
  // unchanged, while %41 arrives as the plain letter A.
  ASSERT_EQ(client.Post(Base() + "rest/v2/downloader/track?client_sign=a%2Bb%20c%41", "application/json", "{}"), 0);
  auto reqs = services_.Requests("track");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "client_sign=a%2Bb%20cA");
}

TEST_F(SocketClient, FailuresReturnMinusOne) {
  // A 500 status, an endless self-redirect, a connection closed without an answer and an
  // unparsable status line each make Post return -1.
  ASSERT_TRUE(services_.SetAnswer(Reply("/err", "boom", 500)));
  ASSERT_TRUE(services_.SetAnswer(RedirectFrom("/loop", "/loop")));
  Answer closed;
  closed.path = "/closed";
  closed.mode = "close";
  ASSERT_TRUE(services_.SetAnswer(closed));
  Answer garbage;
  garbage.path = "/garbage";
  garbage.mode = "raw";
  garbage.raw = "nonsense\r\n\r\n";
  ASSERT_TRUE(services_.SetAnswer(garbage));
  for (const char* path : {"err", "loop", "closed", "garbage"}) {
    CHttpSocketClient client;
    EXPECT_EQ(client.Post(Base() + path, "text/plain", "x"), -1) << path;
  }
  // 1 + 10 redirects followed for the loop, then it gives up.
  EXPECT_EQ(services_.Requests().size(), 1u + 11u + 1u + 1u);
  CHttpSocketClient client;
  // A non-http scheme or a URL without a path fails in Post, as SetUrl refuses them.
  EXPECT_EQ(client.Post("ftp://127.0.0.1/x", "text/plain", "x"), -1);
  EXPECT_EQ(client.Post("http://127.0.0.1", "text/plain", "x"), -1);
}

TEST_F(SocketClient, LongResponseKeepsItsFirstBytes) {
  // 300000 bytes exceed both caps, so Response stops at kResponseCapacity and Body at
  // kBodyCapacity.
  std::string big(300000, 'z');
  ASSERT_TRUE(services_.SetAnswer(Reply("/big", big)));
  CHttpSocketClient client;
  ASSERT_EQ(client.Post(Base() + "big", "text/plain", "x"), 0);
  EXPECT_EQ(client.Response().size(), CHttpSocketClient::kResponseCapacity);
  EXPECT_EQ(client.Body(), std::string(CHttpSocketClient::kBodyCapacity, 'z'));
}

// Without the test authority the handshake fails, so no request is recorded. With it trusted, the
// request arrives over TLS on the port taken from the URL.
TEST(SocketClientTls, HttpsIsVerified) {
  const auto& ca = orqtest::Authority();
  ASSERT_FALSE(ca.caFile.empty());
  MakerServices services;
  ASSERT_TRUE(services.Start({.tls = true}));
  std::string url = services.BaseUrl() + "rest/v2/downloader/track?client_sign=s";
  {
    orqtest::ScopedEnv a("CURL_CA_BUNDLE", "");
    orqtest::ScopedEnv b("SSL_CERT_FILE", "");
    CHttpSocketClient client;
    EXPECT_EQ(client.Post(url, "application/json", "{}"), -1);
    EXPECT_TRUE(services.Requests().empty());
  }
  orqtest::ScopedEnv trust("CURL_CA_BUNDLE", ca.caFile);
  CHttpSocketClient client;
  nettest::LogMark mark;
  ASSERT_EQ(client.Post(url, "application/json", "{\"a\":1}"), 0) << mark.Since() << client.Response();
  EXPECT_EQ(client.TargetPort(), services.Port());
  auto reqs = services.Requests("track");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].tls);
  EXPECT_EQ(reqs[0].body, "{\"a\":1}");
}

}  // namespace
