// The analytics client's transport: one HTTP(S) POST through libcurl.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace analytics {

struct HttpResponse {
  long status = -1;     // -1 when the transfer failed
  std::string body;     // the response body
  std::string error;    // the transport's error text when status is -1
  // Response header lines split at the first ':' (name and value trimmed); a line without ':'
  // (the status line) is kept with the value "present".
  std::vector<std::pair<std::string, std::string>> headers;
};

// POSTs `body` to `url` with the user agent "Analytics CPP SDK 0.8", a 3-second limit, no signals,
// no redirects followed and the given extra header lines ("Name: value"). The body goes with the
// library's default form content type. TLS peers are verified; CURL_CA_BUNDLE (or else SSL_CERT_FILE)
// names the authorities to trust instead of the system's.
HttpResponse HttpPost(const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers);

}  // namespace analytics
