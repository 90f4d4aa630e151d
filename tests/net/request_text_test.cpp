// The socket client's request text and target fields, without a network.
#include <gtest/gtest.h>

#include "net/socket.h"

namespace {

// Searching for CR LF before the name keeps the request line and longer names from matching. The 4
// skips the CR LF and ": "; "<missing>" stands for an absent header.
std::string Line(const std::string& request, const std::string& name) {
  size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<missing>";
  at += 4 + name.size();
  return request.substr(at, request.find("\r\n", at) - at);
}

TEST(SocketClientRequest, HostLineNamesPortOnlyWhenNotTheDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h:8080/x", "h:8080"},  {"http://h/x", "h"},          {"http://H:80/x", "h"},
      {"https://h/x", "h"},           {"https://h:8443/x", "h:8443"}, {"h/x", "h"},
  };
  for (const auto& c : cases) {
    CHttpSocketClient client;
    ASSERT_TRUE(client.SetUrl(c.first)) << c.first;
    EXPECT_EQ(Line(client.BuildRequest("text/plain", "x"), "Host"), c.second) << c.first;
  }
}

TEST(SocketClientRequest, RequestTextLayout) {
  CHttpSocketClient client;
  // The space in the query goes out as %20. Content-Length counts bytes: the body is 10 bytes, two
  // of them for the one non-ASCII character. Referer is empty for a first request.
  ASSERT_TRUE(client.SetUrl("http://h:81/rest/v2/downloader/track?client_sign=A B"));
  std::string body = "{\"k\":\"\xC3\xA9\"}";
  std::string r = client.BuildRequest("application/json", body);
  EXPECT_EQ(r,
            "POST /rest/v2/downloader/track?client_sign=A%20B HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Referer: \r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)\r\n"
            "Host: h:81\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 10\r\n"
            "Connection: Close\r\n\r\n" +
                body);
}

TEST(SocketClientRequest, SetUrlRefusesWhatItCannotReach) {
  // Refused: no path after the host, schemes other than http and https, no host, and empty or
  // blank text.
  for (const char* bad : {"http://h", "ftp://h/x", "http:///x", "", "   ", "gopher://h/"}) {
    CHttpSocketClient client;
    EXPECT_FALSE(client.SetUrl(bad)) << bad;
  }
}

}  // namespace
