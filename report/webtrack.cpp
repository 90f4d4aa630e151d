/*
 * Makes two requests to product services and only logs their outcome. RequestWebTrackId fetches an
 * id with a GET and cuts it out of the raw answer through WebTrackIdFromAnswer. PostProductSeries
 * gets a client token, posts a JSON body, and leaves the choice of host and any second try to
 * RequestWithBackup.
 */
#include "report/webtrack.h"

#include "log/log.h"
#include "net/curl.h"
#include "report/support.h"
#include "util/json.h"

namespace report {
namespace {
constexpr const char* kSeriesPath = "/v1/product/series";
// Used only as the version argument of GetClientToken for the series token.
constexpr const char* kSeriesProgramVersion = "1.1.1";
}  // namespace

std::string WebTrackIdFromAnswer(const std::string& answer) {
  static const std::string kCode = "\"code\":0";
  static const std::string kData = "\"data\":\"";
  // A plain text search, so the JSON layout does not matter: for {"code":0,"data":"ab12"} the id
  // starts after the 8-character data key and ends at the next quote, giving "ab12". Any missing
  // piece gives "".
  if (answer.find(kCode) == std::string::npos) return {};
  size_t at = answer.find(kData);
  if (at == std::string::npos) return {};
  at += kData.size();
  size_t end = answer.find('"', at);
  if (end == std::string::npos) return {};
  return answer.substr(at, end - at);
}

std::string RequestWebTrackId(const std::string& productWebHost, const std::string& productId) {
  const std::string url = "https://" + productWebHost + "/api/v1/prodweb/trk?pid=" + productId + "&os=Windows";
  LOG_INFO("get tid: %s", url.c_str());
  int code = -1;
  const std::string body = CurlRequest(kCurlGet, url, {}, true, false, "", code);
  LOG_INFO("response tid: %s", body.c_str());
  return WebTrackIdFromAnswer(body);
}

std::string RequestWebTrackId(const config::Services& services, const std::string& productId) {
  return RequestWebTrackId(services.ProductWebHost, productId);
}

void PostProductSeries(const config::Services& services, const std::string& productId,
                       const std::string& clientSign) {
  const SupportSettings settings = SupportSettingsFrom(services);
  // An empty token is not a reason to stay silent: the service answers for itself.
  const std::string token = GetClientToken(settings, productId, clientSign, kSeriesProgramVersion);
  const std::vector<std::string> headers = {
      "Content-Type: application/json",
      "Authorization: Bearer " + token,
  };
  util::CJsonObject body(util::JsonKind::Object);
  body.AddNumber("product_id", productId);
  body.Add("client_sign", clientSign);
  const std::string bodyText = body.ToString();
  // The lambda gets each host's base URL, so the same headers and body text serve the primary and
  // the backup request.
  SupportAnswer answer = RequestWithBackup(settings, false, [&](const std::string& base) {
    int code = -1;
    return CurlRequest(kCurlPost, base + kSeriesPath, headers, true, false, bodyText, code);
  });
  if (answer.code != 0)
    LOG_ERROR("post info failed! result=[%s].", answer.text.c_str());
  else
    LOG_INFO("post info ok.");
}

}  // namespace report
