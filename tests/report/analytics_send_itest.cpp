// The analytics client sending to receivers on loopback: what a batch looks like on the wire, the
// order the server addresses are tried in, failed batches kept for later, and verified TLS.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "report/analytics.h"
#include "report/analytics_http.h"
#include "tests/report/analytics_decode.h"
#include "tests/report/loopback_http.h"
#include "util/text.h"

namespace analytics {
namespace {

using analytics_testing::ClosedLoopbackPort;
using analytics_testing::DecodeBody;
using analytics_testing::HttpReply;
using analytics_testing::HttpRequest;
using analytics_testing::LoopbackHttp;
using analytics_testing::ScopedEnv;
using analytics_testing::ScratchDir;
using analytics_testing::WriteFile;

// Builds a client for the given addresses with distinct id "client-1" and turns off its
// standard-output echo, so the tests see only the failure lines on standard error.
std::unique_ptr<Client> MakeClient(std::vector<std::string> urls, const std::string& staging = "") {
  auto client = Client::Create(staging, std::move(urls), "client-1");
  client->SetVerbose(false);
  return client;
}

// The "n" property labels each record, so tests can follow records through batches by number.
PropertiesNode Numbered(int n) {
  PropertiesNode p;
  p.SetNumber("n", n);
  return p;
}

HttpReply Answer(int status, std::string body, std::vector<std::string> headers = {}) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.extraHeaders = std::move(headers);
  return reply;
}

// Asks the loopback server to drop the connection without sending any reply.
HttpReply CloseWithoutAnswer() {
  HttpReply reply;
  reply.closeWithoutAnswer = true;
  return reply;
}

// Builds the exact batch text the client is expected to send: a JSON array of records[first, first
// + count) joined by commas with no blanks; first 30 with count 15 gives the 31st through 45th
// records.
std::string BatchOf(const std::vector<std::string>& records, size_t first, size_t count) {
  std::vector<std::string> part(records.begin() + first, records.begin() + first + count);
  return "[" + util::Join(part, ",") + "]";
}

// The batch text a request carried ("" when the body does not decode).
std::string BatchIn(const HttpRequest& request) {
  // Runs the test helper's independent decoder over the body, so a wrongly encoded body shows up
  // as a mismatch with "".
  auto decoded = DecodeBody(request.body);
  return decoded ? decoded->batch : std::string();
}

// Flushes with standard error captured; returns the result and what was printed.
std::pair<bool, std::string> FlushCapturing(Client& client) {
  ::testing::internal::CaptureStderr();
  // Flush runs between the start and the end of the capture, so any failure line it prints ends up
  // in the second member.
  const bool ok = client.Flush();
  return {ok, ::testing::internal::GetCapturedStderr()};
}

// Forty-five records with batches of thirty: the first flush sends thirty and the second sends the
// remaining fifteen, carrying the cookie set in between. The third flush has nothing to send, so
// the server sees exactly two requests.
TEST(AnalyticsSend, BatchesOfThirtyAsGzipFormPosts) {
  LoopbackHttp server;
  ASSERT_TRUE(server.Ok());
  auto client = MakeClient({server.Url()});
  for (int i = 1; i <= 45; ++i) client->Track("downloader_click", Numbered(i));
  // Taken before any flush, so the expected batches can be rebuilt from the same record texts.
  const std::vector<std::string> records = client->QueuedRecords();

  EXPECT_TRUE(client->Flush());
  // Set after the first flush, so only the second request may carry the cookie.
  client->SetCookie("sid=42");
  EXPECT_TRUE(client->Flush());
  EXPECT_TRUE(client->Flush()) << "an empty queue needs no request";
  EXPECT_EQ(client->QueueSize(), 0u);

  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const HttpRequest& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/sa?project=UA_Test");
    EXPECT_EQ(r.Header("User-Agent"), "Analytics CPP SDK 0.8");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    // The declared length must match the body the server actually received.
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  }
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
  EXPECT_EQ(requests[1].Header("Cookie"), "sid=42");
  EXPECT_EQ(BatchIn(requests[0]), BatchOf(records, 0, 30));
  EXPECT_EQ(BatchIn(requests[1]), BatchOf(records, 30, 15));

  // Parsing the first batch checks the member order inside a record: distinct_id comes first and
  // type, with the value "track", comes last.
  cJSON* batch = cJSON_Parse(BatchIn(requests[0]).c_str());
  ASSERT_TRUE(cJSON_IsArray(batch));
  EXPECT_EQ(cJSON_GetArraySize(batch), 30);
  const cJSON* first = cJSON_GetArrayItem(batch, 0);
  EXPECT_STREQ(first->child->string, "distinct_id");
  const cJSON* last = first->child;
  while (last->next != nullptr) last = last->next;
  EXPECT_STREQ(last->string, "type");
  EXPECT_STREQ(last->valuestring, "track");
  cJSON_Delete(batch);
}

TEST(AnalyticsSend, AddressesTriedInOrderUntilOneAnswers200) {
  // Each case gives the reply of every address in order, whether the one record was sent, how many
  // requests each address received, and the start of the failure line. Trying stops at the first
  // 200, a 302 counts as a failure, and after a total failure the message carries the body or
  // transport error of the last address tried.
  const HttpReply ok = Answer(200, "{\"code\":0}");
  const HttpReply refused = Answer(500, "first says no");
  const HttpReply denied = Answer(503, "second says no");
  const HttpReply dropped = CloseWithoutAnswer();
  const HttpReply moved = Answer(302, "moved", {"Location: /elsewhere"});
  struct Case {
    const char* name;
    std::vector<std::optional<HttpReply>> replies;  // nullopt: nothing listens at that address
    bool sent;
    std::vector<size_t> requests;  // per address
    std::string message;           // "" or the start of the failure line
  } cases[] = {
      {"first accepts", {ok, ok}, true, {1, 0}, ""},
      {"error then accepted", {refused, ok}, true, {1, 1}, ""},
      {"closed connection then accepted", {dropped, ok}, true, {1, 1}, ""},
      {"nobody listening then accepted", {std::nullopt, ok}, true, {0, 1}, ""},
      {"redirect is not followed", {moved}, false, {1}, "Analytics SDK send failed: moved\n"},
      {"both refuse: last body", {refused, denied}, false, {1, 1},
       "Analytics SDK send failed: second says no\n"},
      {"transport error text", {refused, std::nullopt}, false, {1, 0},
       "Analytics SDK send failed: Failed to connect to 127.0.0.1 port "},
  };
  // Each case gets fresh servers: one LoopbackHttp per listed reply, and for a nullopt entry a URL
  // on the port from ClosedLoopbackPort, where the connection attempt fails.
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<LoopbackHttp>> servers;
    std::vector<std::string> urls;
    for (const auto& reply : c.replies) {
      if (reply) {
        servers.push_back(std::make_unique<LoopbackHttp>());
        servers.back()->ReplyAlways(*reply);
        urls.push_back(servers.back()->Url());
      } else {
        servers.push_back(nullptr);
        urls.push_back("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/sa?project=UA_Test");
      }
    }
    auto client = MakeClient(urls);
    client->Track("ev", Numbered(1));
    const std::vector<std::string> records = client->QueuedRecords();
    const auto [sent, err] = FlushCapturing(*client);
    EXPECT_EQ(sent, c.sent) << c.name;
    // An unsent record stays queued; a sent one leaves the queue.
    EXPECT_EQ(client->QueueSize(), c.sent ? 0u : 1u) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(err, "") << c.name;
    } else {
      // rfind(message, 0) == 0 tests for a prefix; in the transport case only the start of the
      // line is fixed and the rest varies.
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.name << ": " << err;
    }
    for (size_t i = 0; i < servers.size(); ++i) {
      // An address with no server counts as zero requests.
      const size_t got = servers[i] ? servers[i]->RequestCount() : 0;
      EXPECT_EQ(got, c.requests[i]) << c.name << " address " << i;
      if (servers[i] && got > 0) {
        // Every address that was reached got the same one-record batch.
        EXPECT_EQ(BatchIn(servers[i]->Requests()[0]), BatchOf(records, 0, 1));
      }
    }
  }
}

// A hundred and twenty records overflow the queue of 100, so 21..120 remain. Each of three failing
// flushes tries both addresses once with the oldest thirty and leaves the queue unchanged. Once
// the second address answers 200, four flushes drain it as 30 + 30 + 30 + 10.
TEST(AnalyticsSend, FailingSendsRetryTheSameOldestRecordsUntilAccepted) {
  LoopbackHttp first;
  LoopbackHttp second;
  first.ReplyAlways(Answer(503, "busy"));
  second.ReplyAlways(Answer(500, "broken"));
  auto client = MakeClient({first.Url(), second.Url()});
  for (int i = 1; i <= 120; ++i) client->Track("ev", Numbered(i));
  const std::vector<std::string> records = client->QueuedRecords();  // 21..120
  ASSERT_EQ(records.size(), 100u);

  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(FlushCapturing(*client).first);
    EXPECT_EQ(client->QueuedRecords(), records);
  }
  ASSERT_EQ(first.RequestCount(), 3u);
  ASSERT_EQ(second.RequestCount(), 3u);
  // Every failed request, on either address, carried the same oldest thirty.
  for (const auto* server : {&first, &second}) {
    for (const HttpRequest& r : server->Requests()) EXPECT_EQ(BatchIn(r), BatchOf(records, 0, 30));
  }

  // The first address still answers 503, so each later flush fails there first and then succeeds
  // on the second.
  second.ReplyAlways(Answer(200, "ok"));
  for (int flush = 0; flush < 4; ++flush) EXPECT_TRUE(FlushCapturing(*client).first) << flush;
  EXPECT_EQ(client->QueueSize(), 0u);
  const std::vector<HttpRequest> accepted = second.Requests();
  // Three failed requests plus the four accepted ones reach the second address, so the accepted
  // batches are at indexes 3 to 6.
  ASSERT_EQ(accepted.size(), 7u);
  EXPECT_EQ(BatchIn(accepted[3]), BatchOf(records, 0, 30));
  EXPECT_EQ(BatchIn(accepted[4]), BatchOf(records, 30, 30));
  EXPECT_EQ(BatchIn(accepted[5]), BatchOf(records, 60, 30));
  EXPECT_EQ(BatchIn(accepted[6]), BatchOf(records, 90, 10));
}

// The handler holds the request until it is released, so records can be queued while the batch of
// thirty is out. When that send fails, the queue holds 80 and the limit is 100, so only 100 - 80 =
// 20 records of the batch fit back in front. Those are its newest twenty (the 11th to the 30th);
// the first ten are lost.
TEST(AnalyticsSend, RecordsQueuedDuringASendStayAndTheBatchReturnsAsFarAsThereIsRoom) {
  LoopbackHttp server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.SetHandler([released](const HttpRequest&) {
    // The wait is bounded, so a test that never releases the handler cannot hang; after two
    // seconds the server answers 500 anyway.
    released.wait_for(std::chrono::seconds(2));
    return Answer(500, "no");
  });
  auto client = MakeClient({server.Url()});
  for (int i = 1; i <= 100; ++i) client->Track("ev", Numbered(i));
  const std::vector<std::string> before = client->QueuedRecords();

  bool sent = true;
  ::testing::internal::CaptureStderr();
  // Flushing on another thread lets the main thread queue records while the send is still in
  // progress.
  std::thread flusher([&] { sent = client->Flush(); });
  // Once the server holds the request, the batch has already left the queue, so the counts below
  // are stable.
  ASSERT_TRUE(server.WaitForRequests(1));
  // The batch (1..30) is out; queueing goes on while it is being sent.
  EXPECT_EQ(client->QueueSize(), 70u);
  for (int i = 101; i <= 110; ++i) EXPECT_TRUE(client->Track("ev", Numbered(i)));
  EXPECT_EQ(client->QueueSize(), 80u);
  const std::vector<std::string> queuedDuringSend = client->QueuedRecords();
  release.set_value();
  flusher.join();
  // The capture began before the thread started, so the flusher's failure line is caught here.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Analytics SDK send failed: no\n");
  EXPECT_FALSE(sent);

  // Room for 20: the newest 20 of the batch (11..30) go back in front.
  std::vector<std::string> expected(before.begin() + 10, before.begin() + 30);
  expected.insert(expected.end(), queuedDuringSend.begin(), queuedDuringSend.end());
  EXPECT_EQ(client->QueuedRecords(), expected);
}

// Two staged lines are loaded ahead of the tracked record at the first flush, and all three go out
// as one batch. The staging file is left in place but empty.
TEST(AnalyticsSend, StagedRecordsGoOutFirstAtTheFirstFlush) {
  LoopbackHttp server;
  ScratchDir dir;
  const std::string staging = dir.File("orq_analytics");
  const std::string staged1 = R"({"distinct_id":"earlier","event":"a","time":1,"type":"track"})";
  const std::string staged2 = R"({"distinct_id":"earlier","event":"b","time":2,"type":"track"})";
  WriteFile(staging, staged1 + "\n" + staged2 + "\n");
  auto client = MakeClient({server.Url()}, staging);
  client->Track("ev", Numbered(1));
  const std::string tracked = client->QueuedRecords().at(0);
  EXPECT_TRUE(client->Flush());
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(BatchIn(server.Requests()[0]), "[" + staged1 + "," + staged2 + "," + tracked + "]");
  EXPECT_EQ(analytics_testing::ReadFile(staging), "");
}

// HttpPost returns the response headers in the order received. Each header is split at its first
// colon, and blanks around the value are trimmed, so a later colon stays inside the value and
// "X-Empty:" gives an empty value. The status line is kept as the first entry with the value
// "present".
TEST(AnalyticsSend, ResponseHeadersAreSplitAtTheFirstColon) {
  LoopbackHttp server;
  server.ReplyAlways(Answer(201, "created", {"X-Note:   spaced: value  ", "X-Empty:"}));
  // An extra request header is passed along and checked on the server side below.
  const HttpResponse response = HttpPost(server.Url(), "a=1", {"X-Extra: yes"});
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "created");
  using Header = std::pair<std::string, std::string>;
  EXPECT_EQ(response.headers, (std::vector<Header>{{"HTTP/1.1 201 Answer", "present"},
                                                   {"X-Note", "spaced: value"},
                                                   {"X-Empty", ""},
                                                   {"Content-Length", "7"},
                                                   {"Connection", "close"}}));
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("X-Extra"), "yes");
  EXPECT_EQ(server.Requests()[0].body, "a=1");
}

// --- TLS ---------------------------------------------------------------------------------------

class AnalyticsTls : public ::testing::Test {
 protected:
  // A self-signed certificate for `altNames` ("IP:127.0.0.1", ...): <name>.pem and <name>.key.
  bool MakeCertificate(const std::string& name, const std::string& altNames) {
    // Makes a self-signed P-256 certificate and key with no passphrase, valid for two days, with
    // the given subjectAltName. The paths are single-quoted for the shell, and openssl's output is
    // discarded.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=orq-analytics-test -addext subjectAltName=" + altNames +
        " -keyout '" + dir_.File(name + ".key") + "' -out '" + dir_.File(name + ".pem") +
        "' >/dev/null 2>&1";
    // std::system returns zero only when the command ran and exited successfully.
    return std::system(command.c_str()) == 0;
  }

  // Loads the chain and key for one certificate name and returns nullptr if either fails. A
  // context that loads is kept until TearDown, so it outlives the LoopbackHttp that uses it in
  // each loop iteration.
  SSL_CTX* ServerContext(const std::string& name) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, dir_.File(name + ".pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, dir_.File(name + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      return nullptr;
    }
    contexts_.push_back(ctx);
    return ctx;
  }

  void TearDown() override {
    for (SSL_CTX* ctx : contexts_) SSL_CTX_free(ctx);
  }

  ScratchDir dir_;
  std::vector<SSL_CTX*> contexts_;
};

TEST_F(AnalyticsTls, PeerAndHostNameAreVerified) {
  ASSERT_TRUE(MakeCertificate("good", "IP:127.0.0.1,DNS:localhost"));
  ASSERT_TRUE(MakeCertificate("stranger", "IP:127.0.0.1"));
  ASSERT_TRUE(MakeCertificate("misnamed", "DNS:elsewhere.test"));
  struct Case {
    const char* name;
    std::string serverCertificate;
    const char* caBundle;  // CURL_CA_BUNDLE (nullptr: unset)
    const char* certFile;  // SSL_CERT_FILE (nullptr: unset)
    bool sent;
  } cases[] = {
      {"trusted through CURL_CA_BUNDLE", "good", "good", nullptr, true},
      {"trusted through SSL_CERT_FILE", "good", nullptr, "good", true},
      {"CURL_CA_BUNDLE comes first", "good", "stranger", "good", false},
      {"unknown authority", "good", "stranger", nullptr, false},
      {"only the system authorities", "good", nullptr, nullptr, false},
      {"trusted but for another host", "misnamed", "misnamed", nullptr, false},
  };
  for (const Case& c : cases) {
    SSL_CTX* ctx = ServerContext(c.serverCertificate);
    ASSERT_NE(ctx, nullptr);
    LoopbackHttp server(ctx);
    ASSERT_TRUE(server.Ok());
    // The path strings live until the end of the iteration, past the ScopedEnv objects that use
    // their c_str pointers.
    const std::string bundle = c.caBundle ? dir_.File(std::string(c.caBundle) + ".pem") : "";
    const std::string certFile = c.certFile ? dir_.File(std::string(c.certFile) + ".pem") : "";
    // Both variables are set or unset explicitly in every case and restored in reverse order at
    // the end of the iteration, so one case's trust settings never reach the next.
    ScopedEnv caEnv("CURL_CA_BUNDLE", c.caBundle ? bundle.c_str() : nullptr);
    ScopedEnv certEnv("SSL_CERT_FILE", c.certFile ? certFile.c_str() : nullptr);

    auto client = MakeClient({server.Url()});
    client->Track("ev", Numbered(1));
    const auto [sent, err] = FlushCapturing(*client);
    EXPECT_EQ(sent, c.sent) << c.name << ": " << err;
    // When verification fails, no request reaches the server, and the record stays queued.
    EXPECT_EQ(server.RequestCount(), c.sent ? 1u : 0u) << c.name;
    EXPECT_EQ(client->QueueSize(), c.sent ? 0u : 1u) << c.name;
    if (!c.sent) {
      EXPECT_EQ(err.rfind("Analytics SDK send failed: ", 0), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace analytics
