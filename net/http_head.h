// The one reader of HTTP response heads, for every client of the program (the download engine's
// segment workers, the HTTP helpers, the report uploads). Where clients read a head differently, the
// difference is a named rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// How the status code is read from the status line.
enum class StatusRule {
  // After the first space (and any more spaces), the digits up to the first other character; more
  // than 9999 reads as 0.
  kLeadingDigits,
  // The word after the first space, up to the next space or line end, must be a number of 0 to 999
  // as a whole.
  kWholeWord,
};
// The status code; 0 when unreadable.
int ParseStatus(std::string_view head, StatusRule rule);

// A header field: looked for only inside the head (up to the first empty line) on the lines after
// the status line, its name compared without regard to case. The value is the text after the colon
// up to the line end, trimmed, exactly as received; a last line without its CR LF gives an empty
// value. Nothing when the head has no such field.
std::optional<std::string> HeaderField(std::string_view head, std::string_view name);

}  // namespace net
