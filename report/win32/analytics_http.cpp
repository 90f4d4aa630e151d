// The analytics transport on Windows: the same POST through the request helpers (WinHTTP, the
// system's certificate checks), with the header block split off the answer.
#include <string_view>

#include "net/curl.h"
#include "report/analytics_http.h"
#include "util/text.h"

namespace analytics {

HttpResponse HttpPost(const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers) {
  // The fixed agent and form content type come first, and the caller's headers are appended after
  // them.
  std::vector<std::string> all = {"User-Agent: Analytics CPP SDK 0.8",
                                  "Content-Type: application/x-www-form-urlencoded"};
  all.insert(all.end(), headers.begin(), headers.end());
  int code = 0;
  const std::string answer = CurlRequest(kCurlPost, url, all, false, true, body, code);
  HttpResponse response;
  // A non-zero transport code ends here with only the error text set.
  if (code != 0) {
    response.error = "request failed, code " + std::to_string(code);
    return response;
  }
  // The header block ends at the first blank line. Without one, the whole answer is treated as
  // headers and the body stays empty.
  const size_t end = answer.find("\r\n\r\n");
  std::string_view head = std::string_view(answer).substr(0, end == std::string::npos ? answer.size() : end);
  response.body = end == std::string::npos ? std::string() : answer.substr(end + 4);
  bool first = true;
  while (!head.empty()) {
    const size_t eol = head.find("\r\n");
    const std::string_view line = util::Trim(head.substr(0, eol));
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    if (line.empty()) continue;
    if (first) {  // "HTTP/1.1 200 OK"
      first = false;
      const size_t sp = line.find(' ');
      // For "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give status 200.
      // The status line then falls through and is also stored as a header, with the value
      // "present" since it has no colon.
      if (sp != std::string_view::npos) response.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      response.headers.emplace_back(std::string(line), "present");
    } else {
      response.headers.emplace_back(std::string(util::Trim(line.substr(0, colon))),
                                    std::string(util::Trim(line.substr(colon + 1))));
    }
  }
  return response;
}

}  // namespace analytics
