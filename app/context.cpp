#include "app/context.h"

#include "report/track_store.h"
#include "report/webtrack.h"
#include "util/text.h"

namespace app {

AppContext& Context() {
  static AppContext* context = new AppContext();  // lives until the process ends
  return *context;
}

config::ProductLoadEnv ProductEnvironment() {
  config::ProductLoadEnv env = config::SystemLoadEnv();
  env.setTrackServer = [](const std::string& base) { report::SetTrackServer(base); };
  env.setTrackText = [](const std::string& key, const std::string& value) { report::SetTrackText(key, value); };
  env.markBindProduct = [](const std::string& productId, bool forced) {
    int64_t id = 0;
    if (util::ParseInt64(productId, id)) report::MarkBindProduct(static_cast<int32_t>(id), forced);
  };
  // The product-series notice, once the configuration (and with it the support hosts) is read.
  env.postSeriesNotice = [](const std::string& productId, const std::string& clientSign) {
    report::PostProductSeries(Context().product.services, productId, clientSign);
  };
  return env;
}

}  // namespace app
