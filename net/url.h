// Address helpers: the download engine's splitter and the web-address test.
#pragma once

#include <cstdint>
#include <string>

// Splits a download address into lower-case host, path (with its query, spaces written "%20" and
// plus signs "%2B") and port. An address without a scheme is taken as http://. Only http (port 80
// by default) and https (port 443) are accepted; `secure` (when given) tells which. False for an
// empty text, another scheme, no path ("/" at least), or a port that is not 1-65535.
bool ParseUrl(const std::string& text, std::string& host, std::string& path, uint16_t& port,
              bool* secure = nullptr);

// True for "http://" followed by at least one character and "https://" followed by at least one
// character (scheme compared in any case).
bool IsWebUrl(const std::string& text);

namespace net {

// Scheme check shared by every address parser: with "://" in the text, the part before it must be a
// scheme word; returns "http", "https", another lower-case scheme, or "" when there is none.
std::string UrlScheme(const std::string& text);

// "%" followed by two hexadecimal digits becomes that byte; any other "%" stays.
std::string PercentDecode(const std::string& text);

// The url without its query, up to (not including) its last "/": the Referer a request carries.
std::string RefererOf(const std::string& url);

// How a redirect's location applies to the current address.
struct Redirect {
  enum Kind { kAbsolute, kPathOnly, kRelative } kind = kAbsolute;
  std::string url;   // kAbsolute and kRelative: the new full address
  std::string path;  // kPathOnly: the new path (host and port stay)
};
// Resolves a Location value against the current full address: "%3A" and "%2F" are decoded; a value
// with "://" is a full address; otherwise "\" becomes "/"; a value starting with "/" replaces the
// path; any other value is relative to the address's folder ("../" climbs one folder each, a leading
// "./" is dropped).
Redirect ResolveRedirect(const std::string& currentUrl, const std::string& location);

}  // namespace net
