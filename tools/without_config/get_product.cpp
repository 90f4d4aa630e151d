// For a build without the configuration module (the Windows build, until it has one).
#include "tools/get_product.h"

namespace orqtool {

bool ReadProductHttpDns(const std::string& path, ns_TRV::HttpDnsSettings&, std::string& why) {
  why = "this build reads no product configuration (" + path + "): name a resolver with --http-dns";
  return false;
}

}  // namespace orqtool
