// The HTTP text of the segment workers: the address split, the request head, and the pieces read
// from a response head. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ns_TRV {

struct DownloadUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
  uint16_t port = 80;  // 80 for http, 443 for https unless the address names another
  std::string path;    // path and query as given, spaces as "%20" and "+" as "%2B"
  bool tls = false;
};

// Bytes below 0x20 and 0x7F.
bool IsControlByte(char c);
// The text with every control byte written as "%XX".
std::string EscapeControlBytes(std::string_view text);

// Splits an address: trims it, turns "\" into "/", puts "http://" in front when there is no "://";
// the host is lower-cased, the path keeps its case (control bytes in it are percent-encoded). Fails
// on an empty text, a missing path ("/" at least), an empty host, a host with a control byte or a
// space, a bad port and any scheme but http and https.
bool SplitDownloadUrl(std::string_view text, DownloadUrl& out);
// The host written for a Host line: with ":" and the port when it is not the scheme's default.
std::string HostLine(const DownloadUrl& url);

struct RangeRequest {
  bool head = false;       // HEAD instead of GET
  bool http10 = false;
  int64_t from = 0;
  int64_t to = -1;         // -1: open range
  std::string referer;
  std::string userAgent;
  std::string user, password;  // Basic authorisation when the user is not empty
  std::string cookie;
  bool keepAlive = false;  // the connection is to carry further requests
};
// The request head, every line ending in CR LF, closed by an empty line.
std::string BuildRequest(const DownloadUrl& url, const RangeRequest& req);

// The referer derived from an address: the query removed, then everything from the last "/" on.
std::string RefererOf(std::string_view url);

// The status code: the word after the first space must be a number (net::StatusRule::kWholeWord);
// 0 when unreadable.
int StatusCode(std::string_view head);
// A header's value as net::HeaderField reads it; empty when missing.
std::string HeaderValue(std::string_view head, std::string_view name);
bool HasHeader(std::string_view head, std::string_view name);

// Where a redirect leads from `currentUrl`. "%3A" and "%2F" in the location become ":" and "/". An
// absolute location (with "://") is taken as it is; one beginning with "/" replaces the path; any
// other is relative: each leading "../" drops one more segment of the current url. Sets `absolute`
// for a location with "://".
std::string ResolveRedirect(std::string_view currentUrl, std::string_view location, bool& absolute);

// A Content-Range value "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", giving -1). False when it is
// not that form or the numbers do not make a range.
bool ParseContentRange(std::string_view value, int64_t& first, int64_t& last, int64_t& total);

// Parses an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the two older forms) to seconds since
// 1970; years before 1971 count as 1971. -1 when unreadable.
int64_t ParseHttpDate(std::string_view text);

}  // namespace ns_TRV
