/*
 * Parses and builds the HTTP text a download job uses. SplitDownloadUrl normalizes a URL into
 * scheme, host, port and escaped path. HostLine and BuildRequest turn those parts back into a Host
 * value and a ranged GET or HEAD. The helpers read status, headers and Content-Range from a
 * response head. ResolveRedirect turns a Location into the next URL, and ParseHttpDate reads an
 * HTTP date as seconds since 1970.
 */
#include "download/http_text.h"

#include <cstdint>

#include "net/http_head.h"
#include "util/text.h"

namespace ns_TRV {

bool SplitDownloadUrl(std::string_view text, DownloadUrl& out) {
  // Backslashes are turned into slashes across the whole text, host included, before the scheme is
  // looked for.
  std::string t(util::Trim(text));
  if (t.empty()) return false;
  for (char& c : t)
    if (c == '\\') c = '/';
  size_t sep = t.find("://");
  std::string scheme = "http";
  // Text without "://" is taken as http.
  if (sep != std::string::npos) {
    scheme = util::AsciiLower(t.substr(0, sep));
    t = t.substr(sep + 3);
  }
  if (scheme != "http" && scheme != "https") return false;
  size_t slash = t.find('/');
  if (slash == std::string::npos) return false;
  std::string hostPort = util::AsciiLower(t.substr(0, slash));
  std::string path = t.substr(slash);
  path = util::ReplaceAll(path, " ", "%20");
  path = util::ReplaceAll(path, "+", "%2B");
  // Control bytes never go into a request line: they travel percent-encoded, as the server named them.
  path = EscapeControlBytes(path);
  for (char c : hostPort)
    if (IsControlByte(c) || c == ' ') return false;
  DownloadUrl u;
  u.scheme = scheme;
  u.tls = scheme == "https";
  u.port = u.tls ? 443 : 80;
  // The port is taken after the last colon and must be 1 to 65535. A bad port fails the whole
  // parse rather than falling back to the default.
  size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos) {
    uint64_t port;
    // Port 0, a value over 65535 or non-digits after the colon all fail the parse.
    if (!util::ParseUint64(hostPort.substr(colon + 1), port) || port == 0 || port > 65535) return false;
    u.port = static_cast<uint16_t>(port);
    hostPort.resize(colon);
  }
  if (hostPort.empty()) return false;
  u.host = hostPort;
  u.path = path;
  out = u;
  return true;
}

bool IsControlByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes 0x00 to 0x1F and 0x7F count as control bytes; bytes from 0x80 up do not.
  return u < 0x20 || u == 0x7F;
}

std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsControlByte(c)) {
      static const char* kHex = "0123456789ABCDEF";
      unsigned char u = static_cast<unsigned char>(c);
      out += '%';
      // Uppercase hex, two digits: a tab (0x09) becomes "%09". The output holds no control byte,
      // so escaping again, as BuildRequest does, changes nothing.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool ParseContentRange(std::string_view value, int64_t& first, int64_t& last, int64_t& total) {
  std::string_view v = util::Trim(value);
  // The "bytes " prefix is matched without regard to case. "bytes 0-99/1000" gives first 0, last
  // 99, total 1000.
  if (v.size() < 6 || !util::IEquals(v.substr(0, 6), "bytes ")) return false;
  v = util::Trim(v.substr(6));
  size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
  if (!util::ParseInt64(v.substr(0, dash), first) || !util::ParseInt64(v.substr(dash + 1, slash - dash - 1), last))
    return false;
  std::string_view t = v.substr(slash + 1);
  // "*" gives total -1 (unknown). A number must be greater than last, so "0-99/99" is refused.
  if (t == "*")
    total = -1;
  else if (!util::ParseInt64(t, total) || total <= last)
    return false;
  // The last byte is one before a length: INT64_MAX would leave the range no length.
  return first >= 0 && last >= first && last < INT64_MAX;
}

std::string HostLine(const DownloadUrl& url) {
  // The default port of the scheme is left out: https on 443 gives "host", http on 8080 gives
  // "host:8080".
  if (url.port == (url.tls ? 443 : 80)) return url.host;
  return url.host + ":" + std::to_string(url.port);
}

std::string RefererOf(std::string_view url) {
  std::string_view u = url;
  size_t q = u.find('?');
  // The query is cut before the last slash is searched, so a slash inside the query cannot be
  // taken as the end of the path.
  if (q != std::string_view::npos) u = u.substr(0, q);
  size_t slash = u.rfind('/');
  if (slash != std::string_view::npos) u = u.substr(0, slash);
  return std::string(u);
}

std::string BuildRequest(const DownloadUrl& url, const RangeRequest& req) {
  std::string s;
  s.reserve(512);
  s += req.head ? "HEAD " : "GET ";
  s += EscapeControlBytes(url.path);
  s += req.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
  if (!req.user.empty()) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = req.user + ":" + req.password, b64;
    // Basic credentials: each three input bytes become four characters. A last group of one byte
    // ends with "==", and a last group of two bytes ends with "=".
    for (size_t i = 0; i < in.size(); i += 3) {
      uint32_t n = static_cast<uint8_t>(in[i]) << 16;
      if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
      if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
      b64 += kAlphabet[(n >> 18) & 63];
      b64 += kAlphabet[(n >> 12) & 63];
      b64 += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
      b64 += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
    }
    s += "Authorization: Basic " + b64 + "\r\n";
  }
  s += "Accept: */*\r\n";
  s += "Referer: " + EscapeControlBytes(req.referer) + "\r\n";
  s += "User-Agent: " + EscapeControlBytes(req.userAgent) + "\r\n";
  s += "Host: " + HostLine(url) + "\r\n";
  s += req.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n";
  if (!req.cookie.empty()) s += "Cookie: " + EscapeControlBytes(req.cookie) + "\r\n";
  // A Range header is always sent. A negative `to` gives an open end: from 100 and to -1 give
  // "bytes=100-", while to 199 gives "bytes=100-199".
  if (req.to >= 0)
    s += "Range: bytes=" + std::to_string(req.from) + "-" + std::to_string(req.to) + "\r\n";
  else
    s += "Range: bytes=" + std::to_string(req.from) + "-\r\n";
  s += "\r\n";
  return s;
}

int StatusCode(std::string_view head) { return net::ParseStatus(head, net::StatusRule::kWholeWord); }

bool HasHeader(std::string_view head, std::string_view name) { return net::HeaderField(head, name).has_value(); }

std::string HeaderValue(std::string_view head, std::string_view name) {
  // Returns an empty string both for a missing header and for an empty one; HasHeader tells the
  // two apart.
  return net::HeaderField(head, name).value_or(std::string());
}

std::string ResolveRedirect(std::string_view currentUrl, std::string_view location, bool& absolute) {
  // Encoded colons and slashes are decoded first, so an encoded absolute Location is seen as
  // absolute.
  std::string loc = util::ReplaceAll(location, "%3A", ":");
  loc = util::ReplaceAll(loc, "%2F", "/");
  // An absolute Location is returned as decoded, without the backslash or query handling below.
  absolute = loc.find("://") != std::string::npos;
  if (absolute) return loc;
  for (char& c : loc)
    if (c == '\\') c = '/';
  std::string cur(currentUrl);
  size_t q = cur.find('?');
  if (q != std::string::npos) cur.resize(q);
  // A Location that starts with "/" keeps only the scheme and host of the current URL.
  if (!loc.empty() && loc[0] == '/') {
    size_t sep = cur.find("://");
    size_t hostStart = sep == std::string::npos ? 0 : sep + 3;
    size_t pathStart = cur.find('/', hostStart);
    if (pathStart != std::string::npos) cur.resize(pathStart);
    return cur + loc;
  }
  int up = 0;
  size_t dots;
  // Each "../" is cut together with everything before it, and each adds one more level to climb.
  while ((dots = loc.find("../")) != std::string::npos) {
    loc.erase(0, dots + 3);
    ++up;
  }
  size_t sep = cur.find("://");
  size_t minLen = cur.find('/', sep == std::string::npos ? 0 : sep + 3);
  for (int i = 0; i <= up; ++i) {
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos || (minLen != std::string::npos && slash < minLen)) break;
    cur.resize(slash);
  }
  // A leading "./" is dropped after the climb.
  if (util::StartsWith(loc, "./")) loc.erase(0, 2);
  return cur + "/" + loc;
}

int64_t ParseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"; the older forms are not sent by any server of this product.
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string t(util::Trim(text));
  size_t comma = t.find(',');
  if (comma != std::string::npos) t = t.substr(comma + 1);
  auto parts = util::SplitNonEmpty(t, " ");
  // Needs at least day, month, year and time after the weekday; a fifth field such as the zone is
  // not read.
  if (parts.size() < 4) return -1;
  int64_t day, year, h, m, s;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (util::IEquals(parts[1], kMonths[i])) month = i + 1;
  auto hms = util::Split(parts[3], ":");
  if (month < 0 || hms.size() != 3 || !util::ParseInt64(parts[0], day) ||
      !util::ParseInt64(parts[2], year) || !util::ParseInt64(hms[0], h) ||
      !util::ParseInt64(hms[1], m) || !util::ParseInt64(hms[2], s))
    return -1;
  // Years before 1971 are raised to 1971, so the result never comes before the start of 1971.
  if (year < 1971) year = 1971;
  // Days from 1970-01-01 of a civil date.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from this count's origin to 1970-01-01, so 2000-03-01 00:00:00 gives
  // 11017 × 86400 = 951868800.
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + m * 60 + s;
}

}  // namespace ns_TRV
