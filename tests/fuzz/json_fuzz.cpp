// Fuzzes the JSON answers of the services: parsing any text, reading members of every type, and
// printing what was parsed, which parses again to the same text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string key = in.ConsumeRandomLengthString(16);
  const std::string text = in.ConsumeRemainingBytesAsString();
  util::CJsonObject answer;
  if (!answer.Parse(text)) return 0;
  std::string s;
  int64_t n64 = 0;
  int32_t n32 = 0;
  double d = 0;
  bool b = false;
  util::CJsonObject member;
  for (const std::string& k : {key, std::string("code"), std::string("data"), std::string("msg")}) {
    answer.Get(k, s);
    answer.Get(k, n64);
    answer.Get(k, n32);
    answer.Get(k, d);
    answer.Get(k, b);
    answer.GetRaw(k, s);
    if (answer.Get(k, member)) (void)member.ToString();
  }
  for (size_t i = 0; i < answer.Size() && i < 8; ++i) {
    answer.Get(i, s);
    answer.Get(i, n64);
    answer.Get(i, member);
  }
  const std::string printed = answer.ToString();
  util::CJsonObject again;
  Check(again.Parse(printed));
  Check(again.ToString() == printed);
  // Building with an outside key and value never changes the document's shape.
  util::CJsonObject built(util::JsonKind::Object);
  built.Add(key, text);
  util::CJsonObject back;
  Check(back.Parse(built.ToString()));
  Check(back.IsObject() && back.Size() <= 1);
  // A key is found again as it was given, unless it was not UTF-8 and was written with replacement
  // characters; a zero byte ends a key.
  if (key.find('\0') == std::string::npos && text.find('\0') == std::string::npos)
    Check(back.Get(key, s) || built.ToString().find("\xEF\xBF\xBD") != std::string::npos);
  return 0;
}
