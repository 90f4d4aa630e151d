// The server's runtime configuration: what the maker's configuration service says to install right
// now (current version, package addresses and digests, pages, .NET requirement, bound products). It
// is fetched once per preparation of the download and refines the product configuration; a missing
// or unreadable answer is not fatal, every consumer then falls back to the product configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/product.h"

namespace config {

// Fields are named after the elements of plvx/downloader/runtime; each is set whenever its element
// is present, even when the element is empty.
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
  // Read and without effect.
  std::string download_url_with_framework;
  std::string download_url_net;
  std::string download_url_net_with_framework;

  // The non-empty ones of md5, history_md5_32, history_md5_64 and md5_64, in that order, joined with ",".
  std::string DigestList() const;
};

// The digest list of a bound product, in the same order.
std::string DigestList(const DependentEntry& entry);

// What the "downloader_config" usage event reports.
struct DownloaderConfigEvent {
  std::string name;
  std::string processName;
  int64_t fileSize = 0;  // 0 when filesize is not a number
  std::string downloadUrl;
  std::string md5;
  std::string downloadUrlX64;
  std::string md5X64;
  int code = 0;  // the request's libcurl result
};

// What loading needs besides the product configuration; the hooks may be empty.
struct RuntimeLoadEnv {
  bool is64BitSystem = true;
  std::string programVersion;  // without revision, e.g. "4.0.4"
  // The client identity for the brand (default: GetClientSign).
  std::function<std::string(const std::string& brand)> clientSign;
  // Seconds since 1970 (default: the system clock).
  std::function<int64_t()> now;
  // The track store: a bound product's entry (product id, forced), its digest list, a text field.
  std::function<void(const std::string&, bool)> markBindProduct;
  std::function<void(const std::string&, const std::string&)> setBindDigests;
  std::function<void(const std::string&, const std::string&)> setTrackText;
  // The usage event.
  std::function<void(const DownloaderConfigEvent&)> raiseConfigEvent;
  // Asks the product-web tracking service for the tracking id, and stores it.
  std::function<std::string()> requestTrackingId;
  std::function<void(const std::string&)> setTrackingId;
};

// The request address: the static file beside the 32-bit package when both AppID and Channel are
// set (<Downurl up to its last "/">/xml/<AppID>_<Channel>.xml), otherwise the service query
// <ServerHost>rest/v2/downloader/runtime/?client_sign=..&product_id=..&orq=..&platform=<os>_x64|<os>_x86
// (<os> is "win" in a Windows build, "linux" in a Linux build).
// `clientSign` is asked only for the service query.
std::string RuntimeRequestUrl(const ProductConfig& product, const std::function<std::string()>& clientSign,
                              const std::string& programVersion, bool is64BitSystem);

// Fetches and reads the runtime configuration into `runtime`, writes the privacy page address and
// the bound products into `product`, and reports through the env's hooks. True when the answer had a
// plvx/downloader/runtime element; false otherwise (transport failure, HTML page, empty or broken
// answer), in which case no runtime field and no bound product was taken.
bool LoadServerXml(ProductConfig& product, RuntimeConfig& runtime, const RuntimeLoadEnv& env);

// The reading part on its own, for a given answer body (UTF-8 bytes).
bool ReadServerXml(const std::string& body, ProductConfig& product, RuntimeConfig& runtime,
                   const RuntimeLoadEnv& env);

}  // namespace config
