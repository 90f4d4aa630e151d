// The size probe of one content-delivery address over the program's own sockets: WinHTTP cannot
// send a request for one host to a chosen address and still check the certificate against the host.
#include <cstdint>
#include <string>

#include "log/log.h"
#include "net/curl.h"
#include "net/http_head.h"
#include "net/http_text.h"
#include "net/socket.h"
#include "net/url.h"

namespace {

constexpr int kMaxRedirects = 10;
constexpr size_t kHeadCapacity = 64 * 1024;

// One HEAD exchange; the response head as received ("" when none came).
std::string HeadExchange(CCustomizeSocket& socket, const std::string& hostLine, const std::string& path) {
  std::string request = "HEAD " + path + " HTTP/1.1\r\nHost: " + hostLine +
                        "\r\nAccept: */*\r\nconnection: close\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n";
  if (!socket.Send(request.data(), static_cast<int>(request.size()))) return {};
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadCapacity) {
    int n = socket.Receive(buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

}  // namespace

int64_t GetContentLengthAt(const std::string& url, const std::string& host, uint16_t port, const std::string& address) {
  std::string current = url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::string h, path;
    uint16_t p = 0;
    bool secure = false;
    if (!ParseUrl(current, h, path, p, &secure)) return 0;
    CCustomizeSocket socket;
    socket.SetConnectWait(6000, 1);
    socket.SetIoTimeout(10000);
    if (secure) socket.EnableTls(h);
    const bool pinned = h == host && p == port;
    if (!(pinned ? socket.Connect(address, p) : socket.ConnectHost(h, p))) {
      LOG_ERROR("curl request, curl easy perform failed, code=[%d].", 7);
      return 0;
    }
    const bool defaultPort = p == (secure ? 443 : 80);
    std::string head = HeadExchange(socket, defaultPort ? h : h + ":" + std::to_string(p), path);
    int status = net::ParseStatus(head, net::StatusRule::kWholeWord);
    if (status >= 300 && status < 400) {
      std::optional<std::string> location = net::HeaderField(head, "Location");
      if (!location || location->empty()) return 0;
      net::Redirect r = net::ResolveRedirect(current, *location);
      if (r.kind == net::Redirect::kPathOnly)
        current = (secure ? "https://" : "http://") + (defaultPort ? h : h + ":" + std::to_string(p)) + r.path;
      else
        current = r.url;
      // An https address never hands over to plain http.
      if (secure && net::UrlScheme(current) != "https") return 0;
      continue;
    }
    if (status < 200 || status >= 300) return 0;
    return net::LastContentLength(head);
  }
  return 0;
}
