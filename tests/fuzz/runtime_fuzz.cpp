// Fuzzes the reading of the runtime configuration (the configuration service's answer): an answer
// that is not taken leaves the product configuration and the runtime fields untouched.
#include <cstdint>
#include <string>

#include "config/runtime.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  config::ProductConfig product;
  product.PrivacyAgreementUrl = "http://local/privacy";
  config::RuntimeConfig runtime;
  config::RuntimeLoadEnv env;
  env.now = [] { return int64_t{1700000000}; };
  int binds = 0;
  env.markBindProduct = [&](const std::string&, bool) { ++binds; };
  const bool taken = config::ReadServerXml(body, product, runtime, env);
  if (!taken) {
    Check(runtime.version.empty() && runtime.download_url.empty() && runtime.md5.empty());
    Check(runtime.banner_url.empty());
    Check(product.PrivacyAgreementUrl == "http://local/privacy");
  }
  Check(product.Dependent.size() == static_cast<size_t>(binds) || binds > static_cast<int>(product.Dependent.size()));
  (void)runtime.DigestList();
  for (const auto& d : product.Dependent) (void)config::DigestList(d);
  return 0;
}
