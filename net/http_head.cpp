/*
 * Parses the status code and single header fields out of raw HTTP response text, working on string
 * views so nothing is copied until a header value is returned.
 */
#include "net/http_head.h"

#include "util/text.h"

namespace net {

// For "HTTP/1.1 200OK", kLeadingDigits stops at 'O' and gives 200, while kWholeWord rejects the
// word and gives 0. kWholeWord does not skip extra spaces, so "HTTP/1.1  200" gives 0.
int ParseStatus(std::string_view head, StatusRule rule) {
  size_t space = head.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = head.substr(space + 1);
  if (rule == StatusRule::kLeadingDigits) rest = util::TrimLeft(rest);
  std::string_view word = rest.substr(0, rest.find_first_of(" \r\n"));
  int code = 0;
  for (char c : word) {
    if (c < '0' || c > '9') {
      if (rule == StatusRule::kWholeWord) return 0;
      break;
    }
    code = code * 10 + (c - '0');
    // The early exit keeps a long run of digits from overflowing `code`.
    if (code > 9999) return 0;
  }
  if (rule == StatusRule::kWholeWord && (word.empty() || code > 999)) return 0;
  return code;
}

std::optional<std::string> HeaderField(std::string_view head, std::string_view name) {
  size_t end = head.find("\r\n\r\n");
  // The +2 keeps the head's final CR LF, so the last field still has a line end.
  if (end != std::string_view::npos) head = head.substr(0, end + 2);
  // Starting each candidate just after a newline skips the status line and matches names only at
  // line starts.
  for (size_t pos = 0; (pos = head.find('\n', pos)) != std::string_view::npos;) {
    ++pos;
    std::string_view line = head.substr(pos);
    if (line.size() > name.size() && line[name.size()] == ':' && util::IEquals(line.substr(0, name.size()), name)) {
      std::string_view v = line.substr(name.size() + 1);
      size_t eol = v.find("\r\n");
      if (eol == std::string_view::npos) return std::string();
      return std::string(util::Trim(v.substr(0, eol)));
    }
  }
  return std::nullopt;
}

}  // namespace net
