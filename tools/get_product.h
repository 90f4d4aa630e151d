// The HTTP-DNS settings `orqtool get --product` takes from a product configuration.
#pragma once

#include <string>

#include "download/host_pool.h"

namespace orqtool {

// Fills the account and resolver fields of `dns` from the product configuration at `path`; false
// with `why` (a line for the user) when the file is not one.
bool ReadProductHttpDns(const std::string& path, ns_TRV::HttpDnsSettings& dns, std::string& why);

}  // namespace orqtool
