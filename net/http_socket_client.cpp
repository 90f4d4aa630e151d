/*
 * Implements CHttpSocketClient::Post as a loop. The target fields set by SetUrl feed BuildRequest,
 * and the request goes out over a fresh connection of the inherited socket. ReadResponse then
 * collects bytes until the server closes. HandleResponse either ends the loop on 2xx or rewrites
 * the target for a 3xx before the next pass. url_ is the base that redirects are resolved against,
 * and referer_, once set, replaces the referer derived from url_.
 */
#include <cstring>

#include "log/log.h"
#include "net/http_text.h"
#include "net/socket.h"
#include "net/url.h"
#include "util/text.h"

namespace {
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
}

CHttpSocketClient::CHttpSocketClient() = default;
CHttpSocketClient::~CHttpSocketClient() = default;

bool CHttpSocketClient::SetUrl(const std::string& text) {
  std::string host, path;
  uint16_t port = 0;
  bool secure = false;
  // The fields change only when parsing succeeds with a host, so a failed call keeps the previous
  // target.
  if (!ParseUrl(text, host, path, port, &secure) || host.empty()) return false;
  host_ = host;
  path_ = path;
  targetPort_ = port;
  secure_ = secure;
  return true;
}

std::string CHttpSocketClient::BuildRequest(const std::string& contentType, const std::string& body) const {
  std::string r;
  r.reserve(512 + body.size());
  r += "POST " + path_ + " HTTP/1.1\r\n";
  r += "Accept: */*\r\n";
  r += "Referer: " + (referer_.empty() ? net::RefererOf(url_) : referer_) + "\r\n";
  r += std::string("User-Agent: ") + kUserAgent + "\r\n";
  r += "Host: " + host_;
  // The port is written only when it differs from the scheme default (443 for https, 80 for http):
  // http on 8080 sends "Host: h:8080".
  if (targetPort_ != (secure_ ? 443 : 80)) r += ":" + std::to_string(targetPort_);
  r += "\r\n";
  r += "Content-Type: " + contentType + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Connection: Close\r\n\r\n";
  r += body;
  return r;
}

bool CHttpSocketClient::ReadResponse() {
  // Receive writes straight into this pre-sized buffer; the resize after the loop drops the unused
  // bytes.
  response_.assign(kResponseCapacity, '\0');
  body_.clear();
  size_t len = 0;
  bool ok = true;
  while (len < kResponseCapacity) {
    int n = Receive(&response_[len], static_cast<int>(kResponseCapacity - len));
    if (n == 0) break;  // the server closed: the response is complete
    if (n < 0) {
      ok = false;
      break;
    }
    len += static_cast<size_t>(n);
  }
  // A response longer than the buffer keeps its first kResponseCapacity bytes; the rest is not read.
  Close();
  response_.resize(len);
  size_t end = response_.find("\r\n\r\n");
  // body_ is at most kBodyCapacity bytes starting after the first blank line, and stays empty when
  // there is none.
  if (end != std::string::npos) body_ = response_.substr(end + 4, kBodyCapacity);
  return ok;
}

int CHttpSocketClient::HandleResponse() {
  status_ = net::HttpStatusCode(response_);
  if (status_ >= 200 && status_ <= 299) return 1;
  // Any status outside 200 to 399, including 0 for an unreadable status line, is a failure.
  if (status_ < 300 || status_ > 399) return -1;
  std::string location;
  net::FindHeaderValue(response_, "location", location);
  // The next request names the address that answered with the redirect as its referer.
  referer_ = net::RefererOf(url_);
  net::Redirect r = net::ResolveRedirect(url_, location);
  switch (r.kind) {
    case net::Redirect::kPathOnly:
      path_ = r.path;
      return 2;
    case net::Redirect::kAbsolute:
    case net::Redirect::kRelative:
      // The new address is also the base of any later relative redirect.
      url_ = r.url;
      return SetUrl(r.url) ? 2 : -1;
  }
  return -1;
}

int CHttpSocketClient::Post(const std::string& url, const std::string& contentType, const std::string& body) {
  url_ = url;
  referer_.clear();
  response_.clear();
  body_.clear();
  status_ = 0;
  // The URL as given is kept in url_ for referers and redirects, while the connection target comes
  // from its percent-decoded form.
  if (!SetUrl(net::PercentDecode(url))) return -1;
  for (int redirects = 0;; ++redirects) {
    // `redirects` counts the passes already made, so at most 11 requests go out: the first plus 10
    // redirects.
    if (redirects > kMaxRedirects) {
      LOG_ERROR("http request, too many redirects, url=[%s].", url.c_str());
      return -1;
    }
    std::string request = BuildRequest(contentType, body);
    // TLS is chosen on every pass because a redirect may switch between http and https; the
    // certificate must name the current host.
    if (secure_)
      EnableTls(host_);
    else
      DisableTls();
    // Every pass makes a new connection, because the request asks the server to close and
    // ConnectHost closes any earlier connection first.
    if (!ConnectHost(host_, targetPort_)) return -1;
    if (!Send(request.data(), static_cast<int>(request.size()))) {
      LOG_ERROR("http request send failed!");
      Close();
      return -1;
    }
    if (!ReadResponse()) {
      LOG_INFO("http request receive failed!");
      return -1;
    }
    int handled = HandleResponse();
    if (handled < 0) return -1;
    if (handled == 1) return 0;
  }
}
