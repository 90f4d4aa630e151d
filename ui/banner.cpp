/*
 * Turns the banner browser's events into outcomes through settled: a top-level error reports no
 * banner, and a document completed at the expected address reports it loaded.
 */
#include "ui/banner.h"

#include <utility>

#include "log/log.h"

namespace ui {

BannerEvents::BannerEvents(std::function<std::string()> bannerUrl, std::function<void(bool)> settled)
    : bannerUrl_(std::move(bannerUrl)), settled_(std::move(settled)) {}

void BannerEvents::NavigateError(bool topLevel) {
  if (!topLevel) return;
  settled_(true);
}

void BannerEvents::DocumentComplete(const std::string& url) {
  LOG_INFO("DocumentComplete: %s", url.c_str());
  const std::string expected = bannerUrl_();
  if (!expected.empty() && expected == url) {
    LOG_INFO("DocumentComplete");
    settled_(false);
  }
}

}  // namespace ui
