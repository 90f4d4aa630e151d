// Fuzzes the reading of the product configuration and of the language table (both come with a
// packed program, the maker's files): any text reads without a fault, and what is read is text the
// installer can show.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "config/languages.h"
#include "config/product.h"
#include "tests/fuzz/fuzz_check.h"
#include "util/text.h"

namespace {
bool IsValidUtf8(const std::string& s) { return util::Utf16ToUtf8(util::Utf8ToUtf16(s)) == s; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool lang = in.ConsumeBool();
  const std::string text = in.ConsumeRemainingBytesAsString();
  if (lang) {
    config::LanguageTable table;
    if (table.LoadLangXmlText(text, "Brand")) {
      const std::string t = table.GetText("ok");
      Check(IsValidUtf8(t));
    }
    return 0;
  }
  config::ProductLoadEnv env;
  env.is64BitSystem = true;
  config::ProductConfig cfg;
  if (!config::ReadProductXmlText(text, env, cfg)) return 0;
  Check(IsValidUtf8(cfg.ProductName) && IsValidUtf8(cfg.ProductBrand));
  Check(cfg.ServerHost.empty() || cfg.ServerHost.back() == '/');
  // Names that become path parts never name another folder once cleaned.
  for (const std::string* name : {&cfg.ProductBrand, &cfg.ProductName, &cfg.ProductExe}) {
    const std::string part = util::PathPart(*name);
    Check(part.find('/') == std::string::npos && part != "." && part != "..");
  }
  return 0;
}
