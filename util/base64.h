// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks).
#pragma once

#include <string>
#include <string_view>

namespace util {

// Every three bytes give four characters; a final one or two bytes give two or three characters
// and "=" padding to four.
std::string Base64Encode(std::string_view bytes);

// Decodes groups of four characters; a "=" in the third or fourth place ends its group. Characters
// outside the alphabet (line breaks, blanks, anything else) are skipped; a final group of two or
// three characters without padding still gives its one or two bytes.
std::string Base64Decode(std::string_view text);

}  // namespace util
