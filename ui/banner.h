// What the banner browser's events mean for the run: the banner is shown only once its top-level
// document has completed at exactly the address it was sent to; a top-level navigation error keeps
// it hidden for the rest of the run. Errors of inner frames and documents completed at any other
// address (a redirect's target, an address the engine normalised) change nothing.
#pragma once

#include <functional>
#include <string>

namespace ui {

class BannerEvents {
 public:
  // `bannerUrl` gives the address the banner is navigated to ("" when there is no banner);
  // `settled` receives the outcome once: loaded (false) or never to be shown (true).
  BannerEvents(std::function<std::string()> bannerUrl, std::function<void(bool noBanner)> settled);

  void NavigateError(bool topLevel);
  void DocumentComplete(const std::string& url);

 private:
  std::function<std::string()> bannerUrl_;
  std::function<void(bool)> settled_;
};

}  // namespace ui
