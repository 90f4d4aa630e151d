/*
 * Forwards each install event to a report function, passing a TaskEvent's fields one by one. The
 * two product-service calls read the manager's current product configuration on every call: its
 * Services block, and for the tracking id also the product id.
 */
#include "install/report_events.h"

#include "install/orq_mgr.h"
#include "report/events.h"
#include "report/webtrack.h"

namespace install {

void ReportInstallEvents::DownloaderConfig(const config::DownloaderConfigEvent& values) {
  report::SendDownloaderConfig(values);
}

void ReportInstallEvents::DownloaderDns(const std::string& domain, const std::string& ips) {
  report::SendDownloaderDns(domain, ips);
}

void ReportInstallEvents::DownloaderDownload(const TaskEvent& t) {
  // The download report also carries the resume flag and the domain, which the install report
  // below leaves out.
  report::SendDownloaderDownload(t.type, t.state, t.resumedown, t.domain, t.times, t.speed, t.duration, t.errorCode);
}

void ReportInstallEvents::DownloaderInstall(const TaskEvent& t) {
  report::SendDownloaderInstall(t.type, t.state, t.times, t.speed, t.duration, t.errorCode);
}

void ReportInstallEvents::DownloaderWeb(const std::string& page) { report::SendDownloaderWeb(page); }

void ReportInstallEvents::StartProduct(int errorCode) { report::SendStartProduct(errorCode); }

void ReportInstallEvents::ProductSeriesPost(const std::string& productId, const std::string& clientSign) {
  report::PostProductSeries(mgr_.Product().services, productId, clientSign);
}

std::string ReportInstallEvents::ProductWebTrackId() {
  return report::RequestWebTrackId(mgr_.Product().services, mgr_.Product().ProductID);
}

}  // namespace install
