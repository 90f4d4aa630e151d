// The usage event service against receivers on loopback: every sender's event as the server decodes
// it, one send right after each event, events raised before the initialisation, and the bounded stop
// with a server that never answers.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/runtime.h"
#include "platform/files.h"
#include "report/analytics.h"
#include "report/events.h"
#include "tests/report/analytics_decode.h"
#include "tests/report/loopback_http.h"
#include "tests/report/senders_env.h"

namespace report {
namespace {

using analytics_testing::DecodeBody;
using analytics_testing::HttpRequest;
using analytics_testing::LoopbackHttp;

// One decoded record.
struct Record {
  std::string distinctId;
  std::string event;
  std::string own;     // the event's own properties, as JSON in key order
  std::string common;  // the super properties the program registers, as JSON in key order
};

const char* const kSuperKeys[] = {"$lib", "$lib_version", "tid", "ostype", "os_version", "osbit", "oslang",
                                  "oszone", "downloader_ver", "pid", "pver", "psource", "pbrand", "plang"};

std::string Print(cJSON* item) {
  char* text = cJSON_PrintUnformatted(item);
  std::string out = text != nullptr ? text : "";
  cJSON_free(text);
  return out;
}

std::vector<Record> RecordsOf(const std::vector<HttpRequest>& requests) {
  std::vector<Record> records;
  for (const HttpRequest& request : requests) {
    auto decoded = DecodeBody(request.body);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) continue;
    cJSON* batch = cJSON_Parse(decoded->batch.c_str());
    cJSON* item = nullptr;
    cJSON_ArrayForEach(item, batch) {
      Record r;
      r.distinctId = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, "distinct_id"));
      r.event = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, "event"));
      cJSON* own = cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(item, "properties"), true);
      cJSON* common = cJSON_CreateObject();
      for (const char* key : kSuperKeys) {
        if (cJSON* value = cJSON_DetachItemFromObjectCaseSensitive(own, key)) cJSON_AddItemToObject(common, key, value);
      }
      r.own = Print(own);
      r.common = Print(common);
      cJSON_Delete(own);
      cJSON_Delete(common);
      records.push_back(std::move(r));
    }
    cJSON_Delete(batch);
  }
  return records;
}

AnalyticsSettings SettingsFor(const std::vector<std::string>& urls, const std::string& staging) {
  AnalyticsSettings s;
  s.serverUrls = urls;
  s.stagingPath = staging;
  s.distinctId = "{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeeeG}";
  s.programVersion = "3.0.5.17";
  s.productId = "4516";
  s.productVersion = "4.0.4";
  s.channel = "web";
  s.brand = "Velmoranth";
  s.langCode = "ENG";
  return s;
}

TEST(EventsSend, EverySenderReachesTheServerWithTheCatalogsNameAndProperties) {
  LoopbackHttp server;
  ASSERT_TRUE(server.Ok());
  // No staging file: the process's client writes it at exit, after the test folder is gone.
  ASSERT_TRUE(InitAnalytics(SettingsFor({server.Url("/sa?project=UA_Orq_Web")}, "")));

  config::DownloaderConfigEvent values;
  values.name = "Demo";
  values.processName = "demo.exe";
  values.fileSize = 123456;
  values.downloadUrl = "http://dl.example.com/demo.exe";
  values.md5 = "md5-32";
  values.downloadUrlX64 = "http://dl.example.com/demo_x64.exe";
  values.md5X64 = "md5-64";
  values.code = 0;

  struct Case {
    std::function<void()> send;
    const char* event;
    const char* own;
  };
  const Case cases[] = {
      {SendDownloaderStartup, "downloader_startup", "{}"},
      {SendDownloaderPop, "downloader_pop", "{}"},
      {[] { SendPopView(kPagePrivacyPolicy); }, "pop_view", R"({"page":"Privacy_Policy"})"},
      {[] { SendPopClick(kPagePrivacyPolicy, kButtonAgreeToInstall); }, "pop_click",
       R"({"button":"agree_to_install","page":"Privacy_Policy"})"},
      {[] { SendPopView(kPageNotSupportX86); }, "pop_view", R"({"page":"not_support_x86"})"},
      {[] { SendPopClick(kPageInstallErrorDisk, kButtonChangeInstallLocation); }, "pop_click",
       R"({"button":"change_install_location","page":"install_error_disk"})"},
      {[] { SendPopClick(kPageInstallErrorDiskFull, kButtonCleanDisk); }, "pop_click",
       R"({"button":"clean_disk","page":"install_error_disk_full"})"},
      {SendDownloaderCoverPop, "downloader_cover_pop", "{}"},
      {[] { SendDownloaderCover("4.0.3.9", kButtonCoverNo); }, "downloader_cover",
       R"({"button":"downloader_cover_no","cover_version":"4.0.3.9"})"},
      {[] { SendDownloaderClick(kButtonRedownload); }, "downloader_click", R"({"button":"re-download"})"},
      {[] { SendDownloaderClick(kButtonTrayExit); }, "downloader_click", R"({"button":"tray_exit"})"},
      {SendSentLogPop, "sent_log_pop", "{}"},
      {SendLanguageChanged, "language_changed", "{}"},
      {SendInstallationFolderChanged, "installation_folder_changed", "{}"},
      {[&values] { SendDownloaderConfig(values); }, "downloader_config",
       R"({"error_code":0,"exe_name":"demo.exe","name":"Demo","pkg_md5":"md5-32","pkg_size":123456,)"
       R"("pkg_url":"http://dl.example.com/demo.exe","x64_pkg_md5":"md5-64",)"
       R"("x64_pkg_url":"http://dl.example.com/demo_x64.exe"})"},
      {[] { SendDownloaderDns("dl.example.com", "192.0.2.1,192.0.2.2"); }, "downloader_dns",
       R"({"domain":"dl.example.com","ip":"192.0.2.1,192.0.2.2"})"},
      {[] { SendDownloaderDownload(kTypeProduct, kStateBegin, 1, "dl.example.com", 1, 0, 0, 0); },
       "downloader_download",
       R"({"domain":"dl.example.com","duration":0,"error_code":0,"resumedown":1,"speed":0,"state":"begin",)"
       R"("times":1,"type":"product"})"},
      {[] { SendDownloaderDownload(kTypeDotNet, kStateFinish, 0, "dn.example.com", 3, 0, 95, 7); },
       "downloader_download",
       R"({"domain":"dn.example.com","duration":95,"error_code":7,"resumedown":0,"speed":0,"state":"finish",)"
       R"("times":3,"type":"donet"})"},
      {[] { SendDownloaderInstall(kTypeDependent, kStateFinish, 2, 1048576, 42, 0); }, "downloader_install",
       R"({"duration":42,"error_code":0,"speed":1048576,"state":"finish","times":2,"type":"depend"})"},
      {[] { SendStartProduct(42); }, "start_product", R"({"error_code":42})"},
      {[] { SendDownloaderWeb(kPagePackage); }, "downloader_web", R"({"page":"package_page"})"},
      {SendDownloaderFinishPop, "downloader_finish_pop", "{}"},
      {SendDownloaderErrorPop, "downloader_error_pop", "{}"},
      {[] { SendDownloaderCrash(0x55d0c0de1234, 4660, "/opt/demo/orq", ".text", 11); }, "downloader_crash",
       R"({"crashaddr":"0x55D0C0DE1234","crashfilename":"/opt/demo/orq","crashoffset":"4660",)"
       R"("crashsection":".text","error_code":11})"},
  };
  senderstest::LogMark log;
  for (const Case& c : cases) c.send();
  const size_t count = std::size(cases);
  // The worker flushes after every event: one request per event.
  ASSERT_TRUE(server.WaitForRequests(count));
  const std::vector<Record> records = RecordsOf(server.Requests());
  ASSERT_EQ(records.size(), count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].event);
    EXPECT_EQ(records[i].event, cases[i].event);
    EXPECT_EQ(records[i].own, cases[i].own);
    EXPECT_EQ(records[i].distinctId, "{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeeeG}");
  }
  // The common properties of every record.
  cJSON* common = cJSON_Parse(records[0].common.c_str());
  auto text = [common](const char* key) {
    const char* v = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(common, key));
    return std::string(v != nullptr ? v : "<none>");
  };
  auto number = [common](const char* key) {
    cJSON* v = cJSON_GetObjectItemCaseSensitive(common, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1.0;
  };
  EXPECT_EQ(text("tid"), "UA-Orq-Web");
  EXPECT_EQ(text("ostype"), "linux");
  EXPECT_EQ(text("downloader_ver"), "3.0.5.17");
  EXPECT_EQ(number("pid"), 4516);
  EXPECT_EQ(text("plang"), "ENG");
  EXPECT_TRUE(number("osbit") == 64 || number("osbit") == 32);
  cJSON_Delete(common);
  for (const Record& r : records) EXPECT_EQ(r.common, records[0].common);

  const std::string lines = log.Since();
  EXPECT_NE(lines.find("analytics, event=[downloader_startup]."), std::string::npos);
  EXPECT_NE(lines.find("analytics, event=[downloader_crash]."), std::string::npos);
}

// Events raised before the initialisation wait; the initialisation itself wakes the worker.
TEST(EventsSend, EventsBeforeTheInitialisationGoOutRightAfterIt) {
  LoopbackHttp server;
  ASSERT_TRUE(server.Ok());
  analytics_testing::ScratchDir dir;
  EventService service;
  service.Raise(PageEvent("downloader_startup"));
  service.Raise(PageEventWithButton("downloader_click", kButtonInstall));
  EXPECT_EQ(service.PendingCount(), 2u);
  EXPECT_EQ(server.RequestCount(), 0u);

  ASSERT_TRUE(service.Init(SettingsFor({server.Url()}, dir.File("staging"))));
  ASSERT_TRUE(server.WaitForRequests(2));
  const std::vector<Record> records = RecordsOf(server.Requests());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event, "downloader_startup");
  EXPECT_EQ(records[1].event, "downloader_click");
  EXPECT_EQ(records[1].own, R"({"button":"install"})");
  // They carry the common properties of that initialisation, as every later event does.
  for (const Record& r : records) {
    EXPECT_NE(r.common.find(R"("downloader_ver":"3.0.5.17","pid":4516,)"), std::string::npos) << r.common;
  }
  EXPECT_EQ(service.PendingCount(), 0u);

  // One send per event, each with only what was not yet sent.
  service.Raise(PageEvent("downloader_finish_pop"));
  ASSERT_TRUE(server.WaitForRequests(3));
  const std::vector<Record> third = RecordsOf({server.Requests()[2]});
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].event, "downloader_finish_pop");

  senderstest::LogMark log;
  EXPECT_TRUE(service.Stop());
  EXPECT_NE(log.Since().find("analytics, exit thread."), std::string::npos);
}

// A server that takes connections and never answers: every send waits for the client's time limit.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) return;
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/sa?project=UA_Orq_Web"; }
  bool Ok() const { return port_ != 0; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(EventsSend, StopReturnsAtItsBoundWhileTheServerNeverAnswers) {
  SilentServer server;
  ASSERT_TRUE(server.Ok());
  analytics_testing::ScratchDir dir;
  EventService service;
  // Two silent addresses: one flush outlasts the stop's bound.
  ASSERT_TRUE(service.Init(SettingsFor({server.Url(), server.Url()}, dir.File("staging"))));
  senderstest::LogMark log;
  ::testing::internal::CaptureStderr();
  service.Raise(PageEvent("downloader_startup"));

  EXPECT_FALSE(service.Stop(kAnalyticsStopTimeoutMs));  // returned while the worker still waits
  // The worker is not killed: it ends by itself once the send has failed, keeping the record.
  EXPECT_TRUE(service.Stop(60000));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(service.Client()->QueueSize(), 1u);
  const std::string lines = log.Since();
  EXPECT_NE(lines.find("analytics flush failed! event=[downloader_startup]"), std::string::npos);
  EXPECT_NE(lines.find("analytics, exit thread."), std::string::npos);
}

// The exit after a stop that ran into its bound: the client's shutdown writes the staging file at once,
// the batch still being sent included, instead of waiting for that send's time-outs.
TEST(EventsSend, ShutdownAfterABoundedStopNeverWaitsForTheSend) {
  SilentServer server;
  ASSERT_TRUE(server.Ok());
  analytics_testing::ScratchDir dir;
  EventService service;
  const std::string staging = dir.File("staging");
  ASSERT_TRUE(service.Init(SettingsFor({server.Url(), server.Url()}, staging)));
  ::testing::internal::CaptureStderr();
  service.Raise(PageEvent("downloader_startup"));
  ASSERT_FALSE(service.Stop(kAnalyticsStopTimeoutMs));  // the worker is still inside its send

  service.Client()->Shutdown();
  // Returned while the send still runs: the worker has not ended yet.
  EXPECT_FALSE(service.Stop(0));
  std::string text;
  ASSERT_TRUE(platform::files::ReadWholeFile(staging, text));
  EXPECT_NE(text.find("\"downloader_startup\""), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

  EXPECT_TRUE(service.Stop(60000));
  ::testing::internal::GetCapturedStderr();
  // The failed send after the shutdown leaves the file as written.
  std::string after;
  ASSERT_TRUE(platform::files::ReadWholeFile(staging, after));
  EXPECT_EQ(after, text);
}

}  // namespace
}  // namespace report
