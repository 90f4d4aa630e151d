// Fuzzes the resource bundle at the end of a program file (a download cut short or changed on the
// way): decoding never reads past the bytes, a valid bundle's entries lie inside it, and encoding
// the entries again decodes to the same entries.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/resources.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const platform::res::AppendedBundle b = platform::res::DecodeBundle(bytes);
  if (b.state == platform::res::BundleState::Damaged) Check(!b.problem.empty());
  if (b.state != platform::res::BundleState::Valid) return 0;
  Check(b.start <= size);
  size_t total = 0;
  for (const auto& r : b.resources) {
    Check(!r.type.empty() && r.type.size() <= 255);
    total += r.data.size();
  }
  Check(total <= size - b.start);
  const std::string again = platform::res::EncodeBundle(b.resources);
  const platform::res::AppendedBundle b2 = platform::res::DecodeBundle(again);
  Check(b2.state == platform::res::BundleState::Valid);
  Check(b2.start == 0 && b2.resources.size() == b.resources.size());
  for (size_t i = 0; i < b.resources.size(); ++i)
    Check(b2.resources[i].type == b.resources[i].type && b2.resources[i].id == b.resources[i].id &&
          b2.resources[i].data == b.resources[i].data);
  return 0;
}
