// The two requests to the maker's product services made while the configuration is loaded: the
// product-web tracking id (later sent in the track record as "orqtrackid") and the product-series
// notice that registers this client with the product. Neither result changes the installation;
// failures are only logged.
#pragma once

#include <string>

#include "config/product.h"

namespace report {

// GET https://<product-web host>/api/v1/prodweb/trk?pid=<product id>&os=Windows and take the id from
// the answer: when it holds "code":0 and "data":"<id>", the id is the text up to the next quotation
// mark; otherwise "" (the answer is searched as text).
std::string RequestWebTrackId(const std::string& productWebHost, const std::string& productId);
std::string RequestWebTrackId(const config::Services& services, const std::string& productId);

// The tracking id in an answer text, "" when there is none (see above).
std::string WebTrackIdFromAnswer(const std::string& answer);

// Registers the client with the product series: a token for (product id, client identity, "1.1.1"),
// then POST {"product_id":<id>,"client_sign":"<identity>"} to /v1/product/series on the primary
// support host, once more to the backup host when the answer's "code" is not 0. A product id that is
// not a number is sent as a JSON string. Logs "post info ok." or "post info failed! result=[...]".
void PostProductSeries(const config::Services& services, const std::string& productId,
                       const std::string& clientSign);

}  // namespace report
