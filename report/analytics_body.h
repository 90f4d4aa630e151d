// The form body a batch of analytics records travels in:
//   "data_list=" + percent-encoded(Base64(gzip(batch text))) + "&gzip=1"
#pragma once

#include <string>
#include <string_view>

namespace analytics {

// Compresses `data` with deflate in gzip format (level 9, window bits 31, memory level 8, default
// strategy). False, with a message on the standard error stream, when zlib fails.
bool GzipCompress(std::string_view data, std::string& out);

// Keeps ASCII letters, digits and "-", ".", "_", "~"; every other byte becomes "%" and two
// upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text);

// Builds the body for a batch text ("[record,record,...]"). False when compression failed.
bool EncodeBatchBody(std::string_view batch, std::string& body);

}  // namespace analytics
