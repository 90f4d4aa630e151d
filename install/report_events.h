// The install manager's events and requests as the reporting layer carries them: the usage events go
// to the process's analytics service (report/events.h), the product web tracking id and the product
// series notice to the product services (report/webtrack.h). The program installs one with
// SetInstallEvents at start-up.
#pragma once

#include <string>

#include "install/events_hook.h"

namespace install {

class OrqMgr;

class ReportInstallEvents : public InstallEvents {
 public:
  // `mgr` gives the product configuration (its Services block and product id); it must outlive this.
  explicit ReportInstallEvents(OrqMgr& mgr) : mgr_(mgr) {}

  void DownloaderConfig(const config::DownloaderConfigEvent& values) override;
  void DownloaderDns(const std::string& domain, const std::string& ips) override;
  void DownloaderDownload(const TaskEvent& event) override;
  void DownloaderInstall(const TaskEvent& event) override;
  void DownloaderWeb(const std::string& page) override;
  void StartProduct(int errorCode) override;
  void ProductSeriesPost(const std::string& productId, const std::string& clientSign) override;
  // Asks the product-web host of the product's Services block for the product's id.
  std::string ProductWebTrackId() override;

 private:
  OrqMgr& mgr_;
};

}  // namespace install
