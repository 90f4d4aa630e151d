// Reading HTTP response heads received as text.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The status code: the number after the first space, up to the next space; 0 when unreadable.
int HttpStatusCode(std::string_view response);

// Finds the header `name` (without the colon) in a response head, the name compared without regard
// to case and only at the start of a line. `value` receives the text after the colon up to the line
// end, trimmed, exactly as received. False when there is no such header (value then "").
bool FindHeaderValue(std::string_view head, std::string_view name, std::string& value);

// Removes every CR LF pair.
std::string RemoveCrLf(std::string_view text);

}  // namespace net
