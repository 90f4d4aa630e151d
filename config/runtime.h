// The server's runtime configuration: what the maker's configuration service says about this run —
// the product version on offer, the package addresses and digests of both bitnesses, the banner,
// agreement and help pages, the .NET requirement and the bound products. It refines the product
// configuration; a missing or unreadable answer is not fatal, every consumer then falls back to the
// product configuration.
//
//   config::RuntimeConfig runtime;
//   config::ServerXmlResult r = config::LoadServerXml(product, runtime, request);
//   for (const auto& bound : r.bound) ...   // bound products now at the end of product.Dependent
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/product.h"

namespace config {

// Fields named after the elements of plvx/downloader/runtime. A field is set whenever its element is
// present, even when the element is empty.
struct RuntimeConfig {
  std::string name;
  std::string version;
  std::string process_name;
  std::string install_url;
  std::string download_url;
  std::string download_url_x64;
  std::string banner_url;
  std::string oiap_url;
  std::string user_agreement_url;
  std::string md5;
  std::string history_md5_32;
  std::string md5_64;
  std::string history_md5_64;
  std::string filesize;
  std::string netfx_minver;
  std::string netfxlite_url;
  std::string languages;
  std::string Url_Jump;
  std::string install_error_url;
  std::string custom_install_path;
  std::string is_allow_install_admin_path;
  std::string not_support_win32;
};

// What the request needs beyond the product configuration.
struct RuntimeRequest {
  std::string clientSign;      // the client identity for the product's brand
  std::string programVersion;  // this program's version without revision ("3.0.5")
  bool is64BitSystem = true;   // asks for the "win_x64" platform
  int64_t now = 0;             // seconds since 1970, for the banner's time stamp
};

// The outcome of one load.
struct ServerXmlResult {
  bool ok = false;          // the exchange happened and the answer held plvx/downloader/runtime
  int requestCode = -1;     // libcurl's result of the request (0: an answer arrived)
  bool runtimeFound = false;
  // The bound products that were taken into product.Dependent, in document order.
  std::vector<DependentEntry> bound;
};

// The address asked: with both an app id and a channel the static file beside the 32-bit package
// (its address up to the last "/", then "/xml/<app id>_<channel>.xml"); otherwise the service query
// ServerHost + "rest/v2/downloader/runtime/?client_sign=..&product_id=..&orq=..&platform=win_x64|win_x86".
std::string RuntimeRequestUrl(const ProductConfig& product, const RuntimeRequest& request);

// The non-empty ones of md5, history_md5_32, history_md5_64 and md5_64, joined with ",".
std::string RuntimeDigestList(const RuntimeConfig& runtime);
std::string DependentDigestList(const DependentEntry& entry);

// Reads an answer (UTF-8 XML) into `runtime` and `product` without any network: the runtime fields;
// the privacy page (replaced by privacy_agreement_url when present, also when empty); the bound
// products of a `bind` that follows `runtime` (each retained one replaces a dependent of the same
// product id and goes to the end of the list). A banner address just read gets "?_t=<now>" (or
// "&_t=<now>" when it has a query). `ok` and `requestCode` are left for the caller.
ServerXmlResult ApplyServerXml(const std::string& body, int64_t now, ProductConfig& product,
                               RuntimeConfig& runtime);

// Fetches the runtime configuration (GET over HTTP/1.0, 5-second time-outs) and applies it. `ok` is
// true when an answer arrived and it held a runtime block.
ServerXmlResult LoadServerXml(ProductConfig& product, RuntimeConfig& runtime, const RuntimeRequest& request);

}  // namespace config
