/*
 * Adapts net/http_head.h to the older text-reading interface and adds two helpers for libcurl
 * output. LastContentLength reads a size from collected header text, and RemoveCrLf strips CR LF
 * pairs from bodies.
 */
#include "net/http_text.h"

#include <cstdlib>

#include "net/http_head.h"
#include "util/text.h"

namespace net {

int HttpStatusCode(std::string_view response) { return ParseStatus(response, StatusRule::kLeadingDigits); }

bool FindHeaderValue(std::string_view head, std::string_view name, std::string& value) {
  std::optional<std::string> v = HeaderField(head, name);
  value = v.value_or(std::string());
  return v.has_value();
}

int64_t LastContentLength(const std::string& headerText) {
  static const std::string kName = "Content-Length:";
  // Only the final response of a redirect chain counts: a redirect's own length (of its little
  // HTML page) is not the file's.
  size_t last = headerText.rfind("\nHTTP/");
  // For "HTTP/1.1 302 Found\r\nContent-Length: 154\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length:
  // 4096\r\n\r\n", the block starts at the second status line and 4096 is returned. If that block
  // had no such field, the 154 would lie before blockStart and 0 would result. The name match is
  // case-sensitive.
  size_t blockStart = last == std::string::npos ? 0 : last + 1;
  size_t at = headerText.rfind(kName);
  if (at == std::string::npos || at < blockStart) return 0;
  size_t from = at + kName.size();
  size_t eol = headerText.find("\r\n", from);
  if (eol == std::string::npos) return 0;
  // After spaces are removed, strtoll reads the leading digits and gives 0 when there are none.
  std::string value = util::ReplaceAll(headerText.substr(from, eol - from), " ", "");
  return std::strtoll(value.c_str(), nullptr, 10);
}

std::string RemoveCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone CR or lone LF is kept; only the two-byte pair is dropped.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace net
