// The support reporter and the product-web requests against two stand-ins for the maker's services
// over verified TLS: the primary support host and the backup host.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/identity.h"
#include "report/support.h"
#include "report/webtrack.h"
#include "senders_env.h"
#include "testing/services.h"

namespace {

using orqtest::Answer;
using orqtest::MakerServices;
using orqtest::RecordedRequest;
using report::CSupportReporter;
using report::SupportSettings;
using senderstest::LogMark;
using senderstest::TempDir;

// The client sign is compared verbatim: it must appear as the X-Client-Sn header of token requests
// and as client_sign in the series body.
const char* const kSign = "{0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5dG}";
// Not the shipped values: the reporter must take whatever the settings hold.
const char* const kKey = "test-app-key.0001";
const char* const kSecret = "test-app-secret-0002";

std::string Host(const MakerServices& s) { return "127.0.0.1:" + std::to_string(s.Port()); }

// Members of a JSON object as (key, printed value) pairs, in document order.
std::vector<std::pair<std::string, std::string>> Printed(const std::string& json) {
  std::vector<std::pair<std::string, std::string>> out;
  cJSON* root = cJSON_Parse(json.c_str());
  EXPECT_TRUE(cJSON_IsObject(root)) << json;
  const cJSON* item;
  cJSON_ArrayForEach(item, root) {
    char* text = cJSON_PrintUnformatted(item);
    out.emplace_back(item->string, text);
    cJSON_free(text);
  }
  cJSON_Delete(root);
  return out;
}

// Builds an answer that picks a server behaviour by name instead of a body: the tests use "html"
// with a status for an error page and "close" to hang up without answering.
Answer Mode(const std::string& endpoint, const std::string& mode, int status = 200) {
  Answer a;
  a.endpoint = endpoint;
  a.mode = mode;
  a.status = status;
  return a;
}

class Support : public ::testing::Test {
 protected:
  // Both servers live for the whole suite and speak TLS; if a Start fails, SetUp's Running check
  // fails every test instead of letting it use a server that never started.
  static void SetUpTestSuite() {
    primary_ = new MakerServices();
    backup_ = new MakerServices();
    ASSERT_TRUE(primary_->Start({.tls = true}));
    ASSERT_TRUE(backup_->Start({.tls = true}));
  }
  static void TearDownTestSuite() {
    delete primary_;
    delete backup_;
    primary_ = backup_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(primary_ && primary_->Running() && backup_ && backup_->Running());
    // Emptying both servers' records lets each test count requests from zero.
    ASSERT_TRUE(primary_->Reset());
    ASSERT_TRUE(backup_->Reset());
    // CURL_CA_BUNDLE names the test authority's CA file, so the client can verify both servers'
    // certificates; the guard lasts until TearDown resets it.
    trust_ = std::make_unique<orqtest::ScopedEnv>("CURL_CA_BUNDLE", orqtest::Authority().caFile);
    // Removed before each test, so passing extra_ to SendReport always means an extra file that
    // does not exist.
    extra_ = TempDir() + "installer.log";
    std::filesystem::remove(extra_);
  }
  void TearDown() override { trust_.reset(); }

  // Order: primary host, backup host, app key, app secret.
  static SupportSettings Settings() { return {Host(*primary_), Host(*backup_), kKey, kSecret}; }

  // A reporter as the failed page sets it up.
  static std::unique_ptr<CSupportReporter> Reporter(const std::string& contact) {
    auto r = std::make_unique<CSupportReporter>(Settings(), kSign);
    r->SetTicketProductId("10086");
    r->SetProductVersion("5.2.0.11");
    r->SetContent("ORQ Install Failed", "download error_code=[ 7 ];install  error_code=[ 0 ].\r\n\r\n", contact);
    return r;
  }

  static MakerServices* primary_;
  static MakerServices* backup_;
  std::unique_ptr<orqtest::ScopedEnv> trust_;
  std::string extra_;
};

MakerServices* Support::primary_ = nullptr;
MakerServices* Support::backup_ = nullptr;

TEST_F(Support, TheTokenRequestCarriesTheSettingsKeyAndSecret) {
  ASSERT_TRUE(primary_->SetAnswer(
      Answer::Body("token", R"({"code":0,"data":{"access_token":"tok-\u00e9\"1","expires_in":7200}})")));
  LogMark mark;
  const std::string token = report::GetClientToken(Settings(), "14424", kSign, "3.1.0.7");
  EXPECT_EQ(token, "tok-\xC3\xA9\"1");

  auto got = primary_->Requests("token");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(backup_->Requests().empty());
  const RecordedRequest& r = got[0];
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.method, "POST");
  // Every support call is expected to go out as HTTP/1.0.
  EXPECT_EQ(r.version, "HTTP/1.0");
  // Only X- headers and Content-Type are compared, in the order sent, so any other header the
  // client adds, such as Host, does not affect the result.
  std::vector<std::pair<std::string, std::string>> mine;
  for (const auto& h : r.headers)
    if (h.first.rfind("X-", 0) == 0 || h.first == "Content-Type") mine.push_back(h);
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                      {"X-Client-Type", "1"},
                      {"Content-Type", "application/json"},
                      {"X-App-Key", kKey},
                      {"X-Client-Sn", kSign},
                      {"X-Prod-Id", "14424"},
                      {"X-Prod-Ver", "3.1.0.7"},
                  }));
  EXPECT_EQ(r.body, std::string(R"({"grant_type":"client_credentials","app_secret":")") + kSecret + "\"}");

  // A refused token is logged with the answer, never with the key or the secret.
  ASSERT_TRUE(primary_->SetAnswer(Answer::Body("token", R"({"code":40101,"msg":"bad app"})")));
  // With both hosts refusing, the logged answer is the backup's code 40102, showing the primary's
  // refusal sent the request on and the backup had the last word.
  ASSERT_TRUE(backup_->SetAnswer(Answer::Body("token", R"({"code":40102,"msg":"bad app"})")));
  EXPECT_EQ(report::GetClientToken(Settings(), "14424", kSign, "3.1.0.7"), "");
  const std::string log = mark.Since();
  EXPECT_NE(log.find(R"(get token failed! result=[{"code":40102,"msg":"bad app"}].)"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find(kSecret), std::string::npos);
}

TEST_F(Support, WithoutAKeyNoTokenIsAskedFor) {
  // An empty key or an empty secret each makes GetClientToken return "" before any request reaches
  // either host.
  for (SupportSettings s : {SupportSettings{Host(*primary_), Host(*backup_), "", kSecret},
                            SupportSettings{Host(*primary_), Host(*backup_), kKey, ""}}) {
    EXPECT_EQ(report::GetClientToken(s, "14424", kSign, "1.0.0.0"), "");
  }
  EXPECT_TRUE(primary_->Requests().empty());
  EXPECT_TRUE(backup_->Requests().empty());
}

// The primary/backup rule for every call: a "code" of 0 from the primary ends the call; anything else
// (another code, an HTML page, no answer at all, an answer that is no JSON object) sends the same
// request once to the backup, whose answer stands.
TEST_F(Support, ThePrimaryHostFirstAndTheBackupOnce) {
  // switches tells whether the primary's answer sends the call on to the backup; "code as text"
  // shows the code must be the number 0, the string "0" does not count, and an array is not the
  // object expected.
  struct Primary { const char* name; Answer answer; bool switches; } primaries[] = {
      {"code 0", Answer::Body("", R"({"code":0,"data":{"access_token":"p","id":1}})"), false},
      {"code 5", Answer::Body("", R"({"code":5,"msg":"busy"})"), true},
      {"code as text", Answer::Body("", R"({"code":"0","data":{"access_token":"p"}})"), true},
      {"HTML page", Mode("", "html", 502), true},
      {"nothing", Mode("", "close"), true},
      {"an array", Answer::Body("", R"([{"code":0}])"), true},
  };
  // logsSwitch: upload and ticket log the WARN switch line when they move to the backup; token and
  // series switch without it.
  struct Call { const char* endpoint; bool logsSwitch; } calls[] = {
      {"token", false}, {"upload", true}, {"ticket", true}, {"series", false},
  };
  // A small real file, so upload and ticket have something to send.
  const std::string log = TempDir() + "to-upload.log";
  senderstest::WriteFile(log, "log text");
  for (const auto& call : calls) {
    for (auto p : primaries) {
      SCOPED_TRACE(std::string(call.endpoint) + ", primary answers " + p.name);
      ASSERT_TRUE(primary_->Reset());
      ASSERT_TRUE(backup_->Reset());
      // p is a copy, so rewriting its endpoint reuses one table row for every call without
      // changing the table.
      p.answer.endpoint = call.endpoint;
      ASSERT_TRUE(primary_->SetAnswer(p.answer));
      // The backup refuses everything: its answer must still be the last word.
      ASSERT_TRUE(backup_->SetAnswer(Answer::Body(call.endpoint, R"({"code":9})")));
      LogMark mark;
      auto reporter = Reporter("user@example.com");
      std::string what = call.endpoint;
      bool ok = false;
      if (what == "token") {
        ok = !reporter->GetClientToken("14424", kSign, "1.0.0.0").empty();
      } else if (what == "upload") {
        ok = reporter->UploadFile(log, "");
      } else if (what == "ticket") {
        ok = reporter->SubmitTicket({log}, "log");
      } else {
        config::Services services;
        services.SupportHost = Host(*primary_);
        services.SupportBackupHost = Host(*backup_);
        services.SupportAppKey = kKey;
        services.SupportAppSecret = kSecret;
        report::PostProductSeries(services, "10086", kSign);
        ok = mark.Since().find("post info ok.") != std::string::npos;
      }
      // The backup always answers code 9, so ok can only be true when the primary's answer ended
      // the call.
      EXPECT_EQ(ok, !p.switches);
      EXPECT_EQ(primary_->Requests(call.endpoint).size(), 1u);
      auto backup = backup_->Requests(call.endpoint);
      ASSERT_EQ(backup.size(), p.switches ? 1u : 0u);
      if (p.switches) {
        // The same request goes to the backup.
        auto first = primary_->Requests(call.endpoint)[0];
        EXPECT_EQ(backup[0].path, first.path);
        EXPECT_EQ(backup[0].Header("Authorization"), first.Header("Authorization"));
        // The multipart upload body is left out of the comparison; for the other calls the backup
        // must receive exactly the primary's body.
        if (what != "upload") { EXPECT_EQ(backup[0].body, first.body); }
      }
      // Both the WARN level and the switch text must appear after the mark.
      const bool logged = mark.Since().find("[WARN]") != std::string::npos &&
                          mark.Since().find("switch host domain.") != std::string::npos;
      EXPECT_EQ(logged, p.switches && call.logsSwitch);
    }
  }
}

TEST_F(Support, TheWholeReportUploadsTheLogAndFilesATicket) {
  ASSERT_TRUE(primary_->SetAnswer(Answer::Body("token", R"({"code":0,"data":{"access_token":"tok-7"}})")));
  ASSERT_TRUE(primary_->SetAnswer(
      Answer::Body("upload", R"({"code":0,"data":{"id":31,"name":"qxORQ.log","url":"https://x/31"}})")));
  auto reporter = Reporter("user@example.com");
  // The reporter's default log path lies under TMPDIR, which the test environment pointed at
  // TempDir(), so it is this program's own live log.
  ASSERT_EQ(reporter->LogFilePath(), TempDir() + "Velmoranth/ORQ/qxORQ.log");
  ASSERT_TRUE(std::filesystem::exists(reporter->LogFilePath()));  // the live log of this program
  // SendReport still succeeds when extra_ is missing: that file is skipped and the live log alone
  // is uploaded, as the single part checked below.
  EXPECT_TRUE(reporter->SendReport(extra_));  // the extra file does not exist

  auto uploads = primary_->Requests("upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(uploads[0].version, "HTTP/1.0");
  EXPECT_EQ(uploads[0].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].name, "file");
  EXPECT_EQ(uploads[0].parts[0].filename, "qxORQ.log");
  // The contact given to SetContent is also written into the uploaded data, not only into the
  // ticket.
  EXPECT_NE(uploads[0].parts[0].data.find("contact: user@example.com"), std::string::npos);

  auto tickets = primary_->Requests("ticket");
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].Header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(tickets[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(tickets[0].version, "HTTP/1.0");
  // Key order and types are fixed: product_id and ticket_form_id are JSON numbers, and attachment
  // is a list holding the upload answer's data object as received.
  EXPECT_EQ(Printed(tickets[0].body),
            (std::vector<std::pair<std::string, std::string>>{
                {"title", R"("ORQ Install Failed")"},
                {"contents", R"("download error_code=[ 7 ];install  error_code=[ 0 ].\r\n\r\n")"},
                {"contact_type", R"("email")"},
                {"email", R"("user@example.com")"},
                {"product_id", "10086"},
                {"product_version", R"("5.2.0.11")"},
                {"ticket_form_id", "10310875932697"},
                {"attachment", R"([{"id":31,"name":"qxORQ.log","url":"https://x/31"}])"},
            }));
  // The primary answered code 0 to every call, so the backup never saw a request.
  EXPECT_TRUE(backup_->Requests().empty());
}

TEST_F(Support, TheContactNamesItsKind) {
  // Any contact containing '@' is an email; everything else, even an empty string, counts as a
  // mobile number.
  struct Case { const char* contact; const char* type; } cases[] = {
      {"user@example.com", "email"},
      {"13800138000", "mobile"},
      {"+49 30 1234567", "mobile"},
      {"@", "email"},
      {"", "mobile"},
      {"\"quoted\"@x\\y", "email"},   // any text stays a JSON string
  };
  const std::string file = TempDir() + "attachment.txt";
  senderstest::WriteFile(file, "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contact);
    ASSERT_TRUE(primary_->Reset());
    auto reporter = Reporter(c.contact);
    // The log path points at a missing file, so the ticket goes out with attachment.txt alone;
    // SendReport succeeds because one file is present.
    reporter->SetLogFilePath(TempDir() + "no-such.log");
    ASSERT_TRUE(reporter->SendReport(file));
    auto tickets = primary_->Requests("ticket");
    ASSERT_EQ(tickets.size(), 1u);
    cJSON* body = cJSON_Parse(tickets[0].body.c_str());
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(body, "contact_type")), c.type);
    // The contact is stored under the key named by its kind, and the other kind's key must be
    // absent.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(body, c.type)), c.contact);
    const char* other = std::string(c.type) == "email" ? "mobile" : "email";
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(body, other), nullptr);
    cJSON_Delete(body);
  }
}

TEST_F(Support, ReportsThatCannotBeFiled) {
  const std::string log = TempDir() + "present.log";
  senderstest::WriteFile(log, "log");
  struct Case {
    const char* name;
    std::vector<Answer> primary, backup;
    bool logPresent;
    size_t uploads, tickets;   // requests each host received
    // Text expected in the log after the mark, or nullptr when the log is not checked.
    const char* logLine;
  } cases[] = {
      {"no token from either host", {Answer::Body("token", R"({"code":1})")}, {Mode("token", "close")}, true, 0, 0,
       "send file failed! not init."},
      {"a token without access_token", {Answer::Body("token", R"({"code":0,"data":{}})")}, {}, true, 0, 0,
       "send file failed! not init."},
      {"no file to attach", {}, {}, false, 0, 0, nullptr},
      {"every upload refused", {Mode("upload", "html", 500)}, {Answer::Body("upload", R"({"code":3})")}, true, 1, 0,
       nullptr},
      {"ticket refused", {Answer::Body("ticket", R"({"code":6})")}, {Answer::Body("ticket", R"({"code":7})")}, true,
       1, 1, "report support failed! code=[7]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(primary_->Reset());
    ASSERT_TRUE(backup_->Reset());
    for (const Answer& a : c.primary) ASSERT_TRUE(primary_->SetAnswer(a));
    for (const Answer& a : c.backup) ASSERT_TRUE(backup_->SetAnswer(a));
    LogMark mark;
    auto reporter = Reporter("13800138000");
    reporter->SetLogFilePath(c.logPresent ? log : TempDir() + "absent.log");
    // Every case fails: without a token nothing is uploaded; a code 0 with no access_token ends
    // the token call on the primary with no token; with no file at all no request is made; a
    // refused upload stops before the ticket; and a refused ticket logs the backup's code 7, not
    // the primary's 6.
    EXPECT_FALSE(reporter->SendReport(extra_));
    // Only the primary's counts are checked.
    EXPECT_EQ(primary_->Requests("upload").size(), c.uploads);
    EXPECT_EQ(primary_->Requests("ticket").size(), c.tickets);
    if (c.logLine) { EXPECT_NE(mark.Since().find(c.logLine), std::string::npos) << mark.Since(); }
  }
}

TEST_F(Support, TheBrandsClientIdentityIsSent) {
  config::Services services;
  services.SupportHost = Host(*primary_);
  services.SupportBackupHost = Host(*backup_);
  services.SupportAppKey = kKey;
  services.SupportAppSecret = kSecret;
  // Built from config::Services and a brand name instead of a sign; the reporter's sign must then
  // equal what config::ReadClientSign gives for that brand.
  CSupportReporter reporter(services, "Velmoranth");
  const std::string sign = config::ReadClientSign("Velmoranth");
  ASSERT_FALSE(sign.empty());
  EXPECT_EQ(reporter.ClientSign(), sign);
  EXPECT_FALSE(reporter.GetClientToken("14424", reporter.ClientSign(), "1.0.0.0").empty());
  // The recorded token request carries that brand's sign in X-Client-Sn.
  EXPECT_EQ(primary_->Requests("token").at(0).Header("X-Client-Sn"), sign);
}

TEST_F(Support, TheTlsPeerIsVerified) {
  // With no CA bundle and no certificate file, the client cannot verify either server's
  // certificate, so the handshake fails before any request is recorded on either host.
  orqtest::ScopedEnv untrusted("CURL_CA_BUNDLE", "");
  orqtest::ScopedEnv noFile("SSL_CERT_FILE", "");
  EXPECT_EQ(report::GetClientToken(Settings(), "14424", kSign, "1.0.0.0"), "");
  EXPECT_TRUE(primary_->Requests().empty());
  EXPECT_TRUE(backup_->Requests().empty());
}

// ---- product web -------------------------------------------------------------------------------------

TEST_F(Support, TheTrackingIdComesFromTheProductWebAnswer) {
  // Only code 0 turns data into the id; another code, an error page or no answer each give "".
  struct Case { const char* name; Answer answer; const char* id; } cases[] = {
      {"an id", Answer::Body("prodweb", R"({"code":0,"msg":"ok","data":"trk-42"})"), "trk-42"},
      {"an empty id", Answer::Body("prodweb", R"({"code":0,"data":""})"), ""},
      {"code 1", Answer::Body("prodweb", R"({"code":1,"data":"trk-42"})"), ""},
      {"an error page", Mode("prodweb", "html", 500), ""},
      {"no answer", Mode("prodweb", "close"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(primary_->Reset());
    ASSERT_TRUE(primary_->SetAnswer(c.answer));
    LogMark mark;
    config::Services services;
    services.ProductWebHost = Host(*primary_);
    // Only ProductWebHost is set, and each case expects exactly one request, so a failed answer is
    // not retried.
    EXPECT_EQ(report::RequestWebTrackId(services, "10086"), c.id);
    auto got = primary_->Requests("prodweb");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].tls);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].version, "HTTP/1.0");
    EXPECT_EQ(got[0].path, "/api/v1/prodweb/trk");
    // The query always carries os=Windows after the product id.
    EXPECT_EQ(got[0].query, "pid=10086&os=Windows");
    const std::string log = mark.Since();
    // The full https URL is logged before the answer.
    EXPECT_NE(log.find("get tid: https://" + Host(*primary_) + "/api/v1/prodweb/trk?pid=10086&os=Windows"),
              std::string::npos) << log;
    EXPECT_NE(log.find("response tid: "), std::string::npos);
  }
}

TEST_F(Support, TheSeriesPostRegistersTheClient) {
  // A numeric pid goes in as a JSON number and anything else as an escaped JSON string; the third
  // case would add a key to the body if it were pasted in raw.
  struct Case { const char* pid; const char* productIdJson; } cases[] = {
      {"10086", "10086"},
      {"10086abc", R"("10086abc")"},          // not a number: a string, so the body stays JSON
      {"1\",\"x\":\"y", R"("1\",\"x\":\"y")"},
  };
  config::Services services;
  services.SupportHost = Host(*primary_);
  services.SupportBackupHost = Host(*backup_);
  services.SupportAppKey = kKey;
  services.SupportAppSecret = kSecret;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    ASSERT_TRUE(primary_->Reset());
    ASSERT_TRUE(primary_->SetAnswer(Answer::Body("token", R"({"code":0,"data":{"access_token":"tok-s"}})")));
    // PostProductSeries asks for its own token first, with product version 1.1.1 in X-Prod-Ver.
    report::PostProductSeries(services, c.pid, kSign);
    auto token = primary_->Requests("token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].Header("X-Prod-Id"), c.pid);
    EXPECT_EQ(token[0].Header("X-Prod-Ver"), "1.1.1");
    auto series = primary_->Requests("series");
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].version, "HTTP/1.0");
    EXPECT_EQ(series[0].Header("Authorization"), "Bearer tok-s");
    EXPECT_EQ(series[0].Header("Content-Type"), "application/json");
    // The body is compared as exact text, so member order and spacing are part of the check.
    EXPECT_EQ(series[0].body, std::string(R"({"product_id":)") + c.productIdJson + R"(,"client_sign":")" + kSign +
                                  "\"}");
  }

  // Without a token the notice is still sent, and a refusal is only logged.
  ASSERT_TRUE(primary_->Reset());
  ASSERT_TRUE(backup_->Reset());
  // Both hosts refuse the token, yet the series notice is still posted with an empty bearer and
  // follows the same primary-then-backup rule; the backup's refusal is what gets logged.
  ASSERT_TRUE(primary_->SetAnswer(Answer::Body("token", R"({"code":1})")));
  ASSERT_TRUE(backup_->SetAnswer(Answer::Body("token", R"({"code":1})")));
  ASSERT_TRUE(primary_->SetAnswer(Answer::Body("series", R"({"code":2})")));
  ASSERT_TRUE(backup_->SetAnswer(Answer::Body("series", R"({"code":3,"msg":"no"})")));
  LogMark mark;
  report::PostProductSeries(services, "10086", kSign);
  ASSERT_EQ(primary_->Requests("series").size(), 1u);
  // Nothing follows "Bearer " when no token was obtained.
  EXPECT_EQ(primary_->Requests("series")[0].Header("Authorization"), "Bearer ");
  EXPECT_EQ(backup_->Requests("series").size(), 1u);
  EXPECT_NE(mark.Since().find(R"(post info failed! result=[{"code":3,"msg":"no"}].)"), std::string::npos)
      << mark.Since();
}

}  // namespace
