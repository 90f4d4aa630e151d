/*
 * Copies the HTTP-DNS account, keys and both resolvers of a product configuration file into
 * download settings. The file must exist, be read whole and be parsed by the configuration
 * module's XML reader. If any of these steps fails, `why` gets one line for the user and `dns` is
 * left untouched.
 */
#include "tools/get_product.h"

#include <cstdio>

#include "config/product.h"
#include "platform/fileio.h"

namespace orqtool {
namespace {

bool ReadFileText(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

bool ReadProductHttpDns(const std::string& path, ns_TRV::HttpDnsSettings& dns, std::string& why) {
  std::string text;
  config::ProductConfig product;
  if (!platform::FileExists(path) || !ReadFileText(path, text) ||
      !config::ReadProductXmlText(text, config::ProductLoadEnv{}, product)) {
    why = path + " is not a product configuration";
    return false;
  }
  dns.accountId = product.services.HttpDnsAccountId;
  dns.secretKey = product.services.HttpDnsSecretKey;
  dns.accessKeyId = product.services.HttpDnsAccessKeyId;
  dns.primaryResolver = product.services.HttpDnsResolver;
  dns.secondaryResolver = product.services.HttpDnsBackupResolver;
  return true;
}

}  // namespace orqtool
