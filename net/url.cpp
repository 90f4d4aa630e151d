#include "net/url.h"

#include <cstdlib>

#include "util/text.h"

namespace net {
namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // A digit, "+", "-" or "." may follow the first letter but not start the scheme: "svn+ssh"
  // passes, "1ftp" yields "".
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cuts the text from its last "/" on.
std::string CutLastSegment(const std::string& url) {
  size_t slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash);
}

}  // namespace

std::string UrlScheme(const std::string& text) {
  size_t sep = text.find("://");
  // "://x" has no scheme word, so it counts as schemeless.
  if (sep == std::string::npos || sep == 0) return {};
  for (size_t i = 0; i < sep; ++i)
    if (!IsSchemeChar(text[i], i == 0)) return {};
  return util::AsciiLower(std::string_view(text).substr(0, sep));
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a complete "%XY" is decoded: "a%2Fb" gives "a/b", while "%zz" and a trailing "%4" stay
    // as they are.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string RefererOf(const std::string& url) {
  std::string u = url.substr(0, url.find('?'));
  return CutLastSegment(u);
}

Redirect ResolveRedirect(const std::string& currentUrl, const std::string& location) {
  Redirect r;
  // Decoding runs before the "://" test, so "http%3A%2F%2Fh/x" counts as absolute. Only upper-case
  // hex is matched.
  std::string loc = util::ReplaceAll(util::ReplaceAll(location, "%3A", ":"), "%2F", "/");
  if (loc.find("://") != std::string::npos) {
    r.kind = Redirect::kAbsolute;
    r.url = loc;
    return r;
  }
  loc = util::ReplaceAll(loc, "\\", "/");
  if (!loc.empty() && loc[0] == '/') {
    r.kind = Redirect::kPathOnly;
    r.path = loc;
    return r;
  }
  size_t ups = 0;
  for (size_t p; (p = loc.find("../")) != std::string::npos;) {
    // Each "../" is dropped together with everything before it, counting one climb.
    loc.erase(0, p + 3);
    ++ups;
  }
  std::string base = currentUrl;
  for (size_t i = 0; i < ups + 1; ++i) base = CutLastSegment(base);
  if (util::StartsWith(loc, "./")) loc.erase(0, 2);
  r.kind = Redirect::kRelative;
  r.url = base + "/" + loc;
  return r;
}

}  // namespace net

bool ParseUrl(const std::string& text, std::string& host, std::string& path, uint16_t& port, bool* secure) {
  if (text.empty()) return false;
  std::string given(util::Trim(text));
  given = util::ReplaceAll(given, "\\", "/");
  std::string scheme = net::UrlScheme(given);
  if (scheme.empty()) {
    given = "http://" + given;
    scheme = "http";
  }
  if (scheme != "http" && scheme != "https") return false;
  given.erase(0, scheme.size() + 3);
  std::string lower = util::AsciiLower(given);
  size_t slash = lower.find('/');
  if (slash == std::string::npos) return false;
  std::string authority = lower.substr(0, slash);
  uint16_t p = scheme == "https" ? 443 : 80;
  size_t colon = authority.rfind(':');
  // A bracketed IPv6 literal keeps its colons.
  if (colon != std::string::npos && authority.find(']') != std::string::npos && colon < authority.find(']'))
    colon = std::string::npos;
  if (colon != std::string::npos) {
    uint64_t v = 0;
    if (!util::ParseUint64(authority.substr(colon + 1), v) || v == 0 || v > 65535) return false;
    p = static_cast<uint16_t>(v);
    authority.resize(colon);
  }
  host = authority;
  // The path is cut from `given`, not `lower`, so it keeps its case.
  path = util::ReplaceAll(util::ReplaceAll(given.substr(slash), " ", "%20"), "+", "%2B");
  port = p;
  if (secure) *secure = scheme == "https";
  return true;
}

bool IsWebUrl(const std::string& text) {
  std::string lower = util::AsciiLower(text);
  return (util::StartsWith(lower, "http://") && lower.size() >= 8) ||
         (util::StartsWith(lower, "https://") && lower.size() >= 9);
}
