#include "net/http_text.h"

#include "util/text.h"

namespace net {

int HttpStatusCode(std::string_view response) {
  size_t space = response.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = util::TrimLeft(response.substr(space + 1));
  size_t end = rest.find_first_of(" \r\n");
  std::string_view digits = rest.substr(0, end);
  int code = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    code = code * 10 + (c - '0');
    if (code > 9999) return 0;
  }
  return code;
}

bool FindHeaderValue(std::string_view head, std::string_view name, std::string& value) {
  value.clear();
  size_t end = head.find("\r\n\r\n");
  if (end != std::string_view::npos) head = head.substr(0, end + 2);
  for (size_t pos = 0; (pos = head.find('\n', pos)) != std::string_view::npos;) {
    ++pos;
    std::string_view line = head.substr(pos);
    if (line.size() > name.size() && line[name.size()] == ':' && util::IEquals(line.substr(0, name.size()), name)) {
      std::string_view v = line.substr(name.size() + 1);
      size_t eol = v.find("\r\n");
      if (eol == std::string_view::npos) return true;  // no line end: an empty value
      value = std::string(util::Trim(v.substr(0, eol)));
      return true;
    }
  }
  return false;
}

std::string RemoveCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace net
