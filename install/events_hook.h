// The usage events and report values the install manager produces. The reporting layer implements
// InstallEvents and installs it with SetInstallEvents; until then (and in tests that do not care)
// every event goes to a sink that drops it.
//
// Events are raised on whatever thread the install manager runs on at that moment (download
// threads, the install thread, the window thread): an implementation must be thread-safe and must
// not block for long.
#pragma once

#include <cstdint>
#include <string>

#include "config/runtime.h"

namespace install {

// "downloader_download" and "downloader_install".
struct TaskEvent {
  std::string type;        // "donet", "depend", "product"
  std::string state;       // "begin", "finish"
  int times = 1;
  int resumedown = 0;      // downloads only
  std::string domain;      // downloads only: the host part of the task's address
  int64_t speed = 0;       // bytes per second
  int64_t duration = 0;    // seconds
  int errorCode = 0;
};

class InstallEvents {
 public:
  virtual ~InstallEvents() = default;
  // "downloader_config": the runtime configuration was loaded.
  virtual void DownloaderConfig(const config::DownloaderConfigEvent&) {}
  virtual void DownloaderDns(const std::string& domain, const std::string& ips) {}
  virtual void DownloaderDownload(const TaskEvent&) {}
  virtual void DownloaderInstall(const TaskEvent&) {}
  // page: "thank_you_page" or "package_page".
  virtual void DownloaderWeb(const std::string& page) {}
  virtual void StartProduct(int errorCode) {}
  // The product series notice (product id, client identity), once the product configuration was
  // loaded.
  virtual void ProductSeriesPost(const std::string& productId, const std::string& clientSign) {}
  // The product web tracking id for this run ("" when none was obtained); asked once, right after
  // the runtime configuration was loaded.
  virtual std::string ProductWebTrackId() { return {}; }
};

// Installs the implementation (not owned; it must outlive its use). nullptr restores the sink.
void SetInstallEvents(InstallEvents* events);
// The implementation in use (the sink when none was installed).
InstallEvents& Events();

}  // namespace install
