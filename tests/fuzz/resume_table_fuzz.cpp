// Fuzzes the resume table read from the end of a temporary file (the tail of a file anybody may have
// cut or changed): the count and the records decode without reading past the bytes given, and a
// table that decodes encodes back to the same bytes.
#include <cstdint>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "download/segments.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  if (tail.size() < 4) return 0;
  int count = 0;
  if (!ns_TRV::DecodeSegmentCount(std::string_view(tail).substr(tail.size() - 4), count)) return 0;
  Check(count >= 1 && count <= 63);
  // As the download reads it: the records are the 24 × n bytes before the count.
  const size_t tableBytes = 24u * static_cast<size_t>(count);
  std::vector<ns_TRV::SegmentRecord> table;
  const bool whole = tail.size() - 4 >= tableBytes;
  const std::string_view records =
      whole ? std::string_view(tail).substr(tail.size() - 4 - tableBytes, tableBytes) : std::string_view(tail).substr(0, tail.size() - 4);
  if (!ns_TRV::DecodeSegmentTable(records, count, table)) {
    Check(!whole);
    return 0;
  }
  Check(whole);
  Check(table.size() == static_cast<size_t>(count));
  (void)ns_TRV::TableUsable(table);
  // Only a table that fits its file is used; what it says is then within the file.
  for (int64_t fileSize : {int64_t{-1}, int64_t{0}, int64_t{4096}, int64_t{1} << 40, INT64_MAX}) {
    if (!ns_TRV::SegmentTableFits(table, fileSize)) continue;
    if (fileSize < 0) continue;
    const int64_t present = ns_TRV::BytesPresent(fileSize, table);
    Check(present >= 0 && present <= fileSize);
  }
  // The table's own bytes are the last 24 × n + 4 of the tail.
  const std::string encoded = ns_TRV::EncodeSegmentTable(table);
  Check(encoded.size() == 24u * static_cast<size_t>(count) + 4);
  Check(tail.compare(tail.size() - encoded.size(), encoded.size(), encoded) == 0);
  return 0;
}
