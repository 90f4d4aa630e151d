// Fuzzes the command line of orqtool reg (given by product installers and scripts): any arguments
// are read or refused with a reason, and what is read holds together.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "tools/reg_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> args;
  while (in.remaining_bytes() > 0 && args.size() < 12) args.push_back(in.ConsumeRandomLengthString(40));
  orqtool::regargs::Options o;
  std::string why;
  if (!orqtool::regargs::ParseOptions(args, o, why)) {
    Check(!why.empty());
    return 0;
  }
  Check(o.op == "query" || o.op == "add" || o.op == "delete");
  Check(!o.key.root.empty());
  Check(o.key.path.empty() || (o.key.path.back() != '\\' && o.key.path.front() != '\\'));
  Check(!(o.allValues && o.valueName));
  if (o.data) {
    uint32_t dword = 0;
    std::vector<uint8_t> bytes;
    if (orqtool::regargs::ParseHex(*o.data, bytes)) Check(bytes.size() * 2 == o.data->size());
    (void)orqtool::regargs::ParseDword(*o.data, dword);
  }
  return 0;
}
