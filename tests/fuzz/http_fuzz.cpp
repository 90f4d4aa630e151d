// Fuzzes what the network helpers read from servers and addresses: the status line, header lookup,
// the collected length, redirect locations applied to an address, and the address splitter.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  return 0;
}
