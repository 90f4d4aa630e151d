// Fuzzes what the network helpers and the download engine's segment workers read from servers and
// addresses: the status line under both rules, header lookup, the collected length, Content-Range,
// redirect locations applied to an address, the address splitters, and the request a segment worker
// writes from a decoded address (which must never carry a control byte outside its own line ends).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/http_text.h"
#include "download/segments.h"
#include "net/http_head.h"
#include "net/http_text.h"
#include "net/url.h"

namespace {

void Fail(const char* what, int line) {
  std::fprintf(stderr, "http_fuzz: check failed at line %d: %s\n", line, what);
  std::abort();
}
#define Check(x) ((x) ? (void)0 : Fail(#x, __LINE__))

bool IsLower(const std::string& s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

void CheckParsed(const std::string& url) {
  std::string host, path;
  uint16_t port = 0;
  bool secure = false;
  if (!ParseUrl(url, host, path, port, &secure)) return;
  Check(port != 0);
  Check(!path.empty() && path[0] == '/');
  Check(path.find(' ') == std::string::npos && path.find('+') == std::string::npos);
  Check(host.find('/') == std::string::npos);
  Check(IsLower(host));
}

// What a segment worker does with a response head and an address.
void CheckSegmentWorker(const std::string& url, const std::string& head) {
  int code = ns_TRV::StatusCode(head);
  Check(code >= 0 && code <= 999);
  Check(code == 0 || code == net::ParseStatus(head, net::StatusRule::kLeadingDigits));
  std::string range = ns_TRV::HeaderValue(head, "content-range");
  int64_t first = 0, last = 0, total = 0;
  // A range taken has a length that a 64-bit count holds (last + 1 - first).
  if (ns_TRV::ParseContentRange(range, first, last, total))
    Check(first >= 0 && first <= last && last < INT64_MAX && (total < 0 || last < total));
  std::string decoded = ns_TRV::DecodeDownloadUrl(url);
  for (char c : decoded) Check(!ns_TRV::IsControlByte(c));
  ns_TRV::DownloadUrl parts;
  if (!ns_TRV::SplitDownloadUrl(decoded, parts)) return;
  ns_TRV::RangeRequest req;
  req.referer = ns_TRV::RefererOf(decoded);
  req.cookie = ns_TRV::HeaderValue(head, "set-cookie");
  req.from = first;
  req.to = last;
  std::string text = ns_TRV::BuildRequest(parts, req);
  Check(text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') Check(i + 1 < text.size() && text[i + 1] == '\n');
    else if (c == '\n') Check(i > 0 && text[i - 1] == '\r');
    else Check(!ns_TRV::IsControlByte(c));
  }
  // Only the empty line ends the head.
  Check(text.find("\r\n\r\n") == text.size() - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string url = in.ConsumeRandomLengthString(256);
  const std::string name = in.ConsumeRandomLengthString(24);
  const std::string response = in.ConsumeRemainingBytesAsString();

  int status = net::HttpStatusCode(response);
  Check(status >= 0 && status <= 9999);

  std::string value;
  if (net::FindHeaderValue(response, name.empty() ? "location" : name, value)) {
    Check(value.find("\r\n") == std::string::npos);
    Check(value.empty() || (value.front() != ' ' && value.back() != ' '));
    Check(response.find(value) != std::string::npos);  // taken as received
  }
  (void)net::LastContentLength(response);
  std::string joined = net::RemoveCrLf(response);
  Check(joined.size() <= response.size() && (response.size() - joined.size()) % 2 == 0);
  Check(net::PercentDecode(url).size() <= url.size());

  CheckParsed(url);
  net::Redirect r = net::ResolveRedirect(url, value);
  if (r.kind == net::Redirect::kPathOnly) Check(!r.path.empty() && r.path[0] == '/');
  else CheckParsed(r.url);
  (void)IsWebUrl(url);
  CheckSegmentWorker(url, response);
  return 0;
}
