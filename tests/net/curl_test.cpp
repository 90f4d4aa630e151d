// CurlRequest, CurlFormRequest and GetRemoteContentLength against the maker's services stand-in.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "net/curl.h"
#include "net_test_util.h"
#include "testing/services.h"

namespace {

using orqtest::Answer;
using orqtest::MakerServices;

class Curl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(services_.Start()); }
  std::string Url(const std::string& path) const { return services_.BaseUrl() + path; }
  MakerServices services_;
};

// Only CR LF pairs are removed. Here "a\r\nb\r\n<x>\n</x>\r" loses two pairs and becomes
// "ab<x>\n</x>\r": the lone LF inside the tags and the bare CR at the end stay.
TEST_F(Curl, GetReturnsTheBodyWithoutCrLfPairs) {
  ASSERT_TRUE(services_.SetAnswer(Answer::Body("runtime", "a\r\nb\r\n<x>\n</x>\r")));
  int code = -1;
  // code is an out parameter that receives the curl result, where 0 means the transfer itself
  // finished.
  std::string got = CurlRequest(kCurlGet, Url("rest/v2/downloader/runtime/?product_id=7"), {}, true, false, "", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got, "ab<x>\n</x>\r");
  auto reqs = services_.Requests("runtime");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].query, "product_id=7");
  EXPECT_EQ(reqs[0].version, "HTTP/1.0");
}

TEST_F(Curl, PostSendsBodyAndHeadersAsGiven) {
  int code = -1;
  // The body carries non-ASCII bytes, so the comparison below shows it reaches the server byte for
  // byte.
  std::string body = "{\"grant_type\":\"client_credentials\",\"n\":\"\xE4\xB8\xAD\"}";
  std::string got = CurlRequest(kCurlPost, Url("v3/user/client/token"),
                                {"X-Client-Type: 1", "Content-Type: application/json"}, true, false, body, code);
  EXPECT_EQ(code, 0);
  // Only the presence of the field in the token endpoint's default answer is checked, not its
  // value.
  EXPECT_NE(got.find("\"access_token\""), std::string::npos);
  auto reqs = services_.Requests("token");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].Header("X-Client-Type"), "1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
}

// A 502 with an HTML page still gives code 0 and the page as the result, because code reflects
// only the transfer.
TEST_F(Curl, HttpErrorsStillCountAsATransfer) {
  // The status is not judged here: callers read the body.
  Answer a;
  a.endpoint = "runtime";
  a.mode = "html";
  a.status = 502;
  ASSERT_TRUE(services_.SetAnswer(a));
  int code = -1;
  std::string got = CurlRequest(kCurlGet, Url("rest/v2/downloader/runtime/"), {}, true, false, "", code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(got.find("<html>"), std::string::npos);
}

// /first answers 302 with a 5-byte body. The probe must follow it and report the Content-Length of
// /second, 5368709120, not the 5 of the first response.
TEST_F(Curl, HeadAfterARedirectGivesTheFinalLength) {
  Answer first;
  first.path = "/first";
  first.status = 302;
  first.hasBody = true;
  first.body = "12345";
  first.headers = {{"Location", "/second"}};
  Answer second;
  second.path = "/second";
  second.headers = {{"Content-Length", "5368709120"}};  // 5 GiB: needs all 64 bits
  Answer lower;
  lower.path = "/lower";
  lower.headers = {{"content-length", "77"}};
  ASSERT_TRUE(services_.SetAnswer(first));
  ASSERT_TRUE(services_.SetAnswer(second));
  ASSERT_TRUE(services_.SetAnswer(lower));
  EXPECT_EQ(GetRemoteContentLength(Url("first"), ""), 5368709120LL);
  auto reqs = services_.Requests();
  // Two requests: the HEAD to /first and the followed one to /second. /lower has only been set up
  // at this point, not asked for.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(reqs[1].path, "/second");
  // The probe asks for an uncached answer and a closed connection through these three headers.
  EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache");
  EXPECT_EQ(reqs[0].Header("Pragma"), "no-cache");
  EXPECT_EQ(reqs[0].Header("connection"), "close");
  // The length header is looked for in its exact spelling only.
  EXPECT_EQ(GetRemoteContentLength(Url("lower"), ""), 0);
}

TEST_F(Curl, ContentLengthProbeSendsTheHostHeaderAndFailsToZero) {
  Answer a;
  a.path = "/pkg.exe";
  a.hasBody = true;
  a.body = std::string(4321, 'x');
  ASSERT_TRUE(services_.SetAnswer(a));
  // The second argument becomes the Host header, so the recorded request names dl.example.com even
  // though it went to the loopback port.
  EXPECT_EQ(GetRemoteContentLength(Url("pkg.exe"), "dl.example.com"), 4321);
  EXPECT_EQ(services_.Requests().back().Header("Host"), "dl.example.com");
  Answer gone;
  gone.path = "/gone.exe";
  gone.mode = "close";
  ASSERT_TRUE(services_.SetAnswer(gone));
  // A connection closed without any answer gives 0 rather than an error value.
  EXPECT_EQ(GetRemoteContentLength(Url("gone.exe"), ""), 0);
}

// A file: URL is refused outright, with code 1 (CURLE_UNSUPPORTED_PROTOCOL) and an error log line.
// A redirect to file: is refused the same way, and a self-redirect stops with
// CURLE_TOO_MANY_REDIRECTS.
TEST_F(Curl, OnlyHttpSchemesAndBoundedRedirects) {
  int code = -1;
  nettest::LogMark mark;
  EXPECT_EQ(CurlRequest(kCurlGet, "file:///etc/hostname", {}, true, false, "", code), "");
  EXPECT_EQ(code, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_NE(mark.Since().find("[ERROR]"), std::string::npos);
  // The log line carries curl's numeric code, here 1 for the refused scheme.
  EXPECT_NE(mark.Since().find(" - curl request, curl easy perform failed, code=[1]."), std::string::npos);

  Answer toFile;
  toFile.path = "/to-file";
  toFile.status = 302;
  toFile.headers = {{"Location", "file:///etc/hostname"}};
  ASSERT_TRUE(services_.SetAnswer(toFile));
  CurlRequest(kCurlGet, Url("to-file"), {}, true, false, "", code);
  EXPECT_EQ(code, CURLE_UNSUPPORTED_PROTOCOL);

  Answer loop;
  loop.path = "/loop";
  loop.status = 302;
  loop.headers = {{"Location", "/loop"}};
  ASSERT_TRUE(services_.SetAnswer(loop));
  CurlRequest(kCurlGet, Url("loop"), {}, true, false, "", code);
  EXPECT_EQ(code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(services_.Requests().size(), 11u + 1u);  // the first request, 10 redirects; the to-file one
}

// The answer is delayed 7 seconds. An empty result with CURLE_OPERATION_TIMEDOUT shows CurlRequest
// gives up sooner than that.
TEST_F(Curl, SlowAnswerEndsWithTheTimeOutCode) {
  Answer slow;
  slow.endpoint = "prodweb";
  slow.delaySeconds = 7;
  ASSERT_TRUE(services_.SetAnswer(slow));
  int code = -1;
  EXPECT_EQ(CurlRequest(kCurlGet, Url("api/v1/prodweb/trk?pid=1"), {}, true, false, "", code), "");
  EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
}

// The file name contains a space, and the content mixes CR LF, LF and control bytes. All of them
// must appear unchanged in the multipart body under the field name "file".
TEST_F(Curl, FormRequestUploadsTheFileAsPartFile) {
  std::string path = services_.StateDir() + "/upload me.log";
  std::string content = "line 1\r\nline 2\n\x01\x02";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // complete before the upload reads it.
  std::ofstream(path, std::ios::binary) << content;
  int code = -1;
  std::string got = CurlFormRequest(Url("v1/crm/ticket/file/upload"), {"Authorization: Bearer tok"}, path, code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(got.find("\"code\": 0"), std::string::npos);
  auto reqs = services_.Requests("upload");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].version, "HTTP/1.0");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok");
  EXPECT_NE(reqs[0].Header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_NE(reqs[0].body.find("name=\"file\"; filename=\"upload me.log\""), std::string::npos);
  EXPECT_NE(reqs[0].body.find(content), std::string::npos);

  nettest::LogMark mark;
  // A missing file ends with a nonzero code and a log line naming the form request.
  CurlFormRequest(Url("v1/crm/ticket/file/upload"), {}, services_.StateDir() + "/missing.log", code);
  EXPECT_NE(code, 0);
  EXPECT_NE(mark.Since().find("curl form data request, curl easy perform failed, code=["), std::string::npos);
}

// --- TLS -----------------------------------------------------------------------------------------

TEST(CurlTls, CertificatesAndNamesAreVerified) {
  const auto& ca = orqtest::Authority();
  ASSERT_FALSE(ca.caFile.empty());
  MakerServices good, misnamed;
  ASSERT_TRUE(good.Start({.tls = true}));
  ASSERT_TRUE(misnamed.Start({.tls = true, .cert = MakerServices::Cert::WrongName}));
  int code = -1;
  {
    // With both variables emptied, only the default authorities are trusted. The test authority is
    // unknown to them, so verification fails before any answer is read.
    orqtest::ScopedEnv a("CURL_CA_BUNDLE", "");
    orqtest::ScopedEnv b("SSL_CERT_FILE", "");
    EXPECT_EQ(CurlRequest(kCurlGet, good.BaseUrl() + "__ping", {}, true, false, "", code), "");
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
    // The scheme's spelling changes nothing.
    std::string upper = good.BaseUrl();
    // The base URL starts with "https"; its first five characters are replaced by the upper-case
    // spelling.
    upper.replace(0, 5, "HTTPS");
    CurlRequest(kCurlGet, upper + "__ping", {}, true, false, "", code);
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
  }
  // Each variable alone is enough. Each pass points one at the test authority's file and empties
  // the other, chosen by the variable's first letter.
  for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    orqtest::ScopedEnv other(var[0] == 'C' ? "SSL_CERT_FILE" : "CURL_CA_BUNDLE", "");
    orqtest::ScopedEnv trust(var, ca.caFile);
    EXPECT_EQ(CurlRequest(kCurlGet, good.BaseUrl() + "__ping", {}, true, false, "", code), "pong") << var;
    EXPECT_EQ(code, 0) << var;
    // The URL by name and the URL by address both verify, but the misnamed server is refused even
    // with the authority trusted.
    EXPECT_EQ(CurlRequest(kCurlGet, good.BaseUrlByName() + "__ping", {}, true, false, "", code), "pong") << var;
    EXPECT_EQ(CurlRequest(kCurlGet, misnamed.BaseUrl() + "__ping", {}, true, false, "", code), "") << var;
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION) << var;
  }
  // The length probe also verifies certificates; 4 is the length of the "pong" answer.
  orqtest::ScopedEnv trust("CURL_CA_BUNDLE", ca.caFile);
  EXPECT_EQ(GetRemoteContentLength(good.BaseUrl() + "__ping", ""), 4);
}

}  // namespace

namespace {

// Every service of the stand-in answers its built-in default and records the request under its name.
TEST_F(Curl, EveryServiceAnswersAndIsRecorded) {
  struct Case {
    int type;
    const char* path;
    const char* endpoint;
    const char* answerPart;
  };
  const Case cases[] = {
      {kCurlGet, "rest/v2/downloader/runtime/?client_sign=S&product_id=1&orq=4.0.4&platform=win_x64", "runtime",
       "<plvx>"},
      {kCurlGet, "a/b/xml/77_web.xml", "static_xml", "<plvx>"},
      {kCurlPost, "rest/v2/downloader/track?client_sign=S", "track", "\"code\": 0"},
      {kCurlPost, "sa?project=p", "analytics", "ok"},
      {kCurlPost, "v3/user/client/token", "token", "\"access_token\""},
      {kCurlPost, "v1/support/tickets", "ticket", "\"code\": 0"},
      {kCurlGet, "api/v1/prodweb/trk?pid=1&os=Windows", "prodweb", "\"data\": \"trk-"},
      {kCurlPost, "v1/product/series", "series", "\"code\": 0"},
      {kCurlGet, "resolve?type=1&short=1&name=dl.example.com", "httpdns", "[\"127.0.0.1\"]"},
  };
  for (const Case& c : cases) {
    int code = -1;
    // Every case sends "{}" as the body, GETs included.
    std::string got = CurlRequest(c.type, Url(c.path), {}, true, false, "{}", code);
    EXPECT_EQ(code, 0) << c.path;
    EXPECT_NE(got.find(c.answerPart), std::string::npos) << c.path << ": " << got;
    auto reqs = services_.Requests(c.endpoint);
    // Exactly one recorded request per endpoint shows that each path reached its own service and
    // none other.
    ASSERT_EQ(reqs.size(), 1u) << c.endpoint;
    EXPECT_EQ(reqs[0].method, c.type == kCurlPost ? "POST" : "GET") << c.endpoint;
  }
  // Broken answers on demand, used up after `times`.
  Answer empty;
  empty.endpoint = "runtime";
  empty.mode = "empty";
  // times = 1 makes the empty answer serve a single request, after which the service's default
  // answers again.
  empty.times = 1;
  ASSERT_TRUE(services_.SetAnswer(empty));
  int code = -1;
  EXPECT_EQ(CurlRequest(kCurlGet, Url("rest/v2/downloader/runtime/"), {}, true, false, "", code), "");
  // The broken answer is used up, so the second call gets the default, non-empty body.
  EXPECT_NE(CurlRequest(kCurlGet, Url("rest/v2/downloader/runtime/"), {}, true, false, "", code), "");
  // Reset clears the recorded requests as well as the answers.
  ASSERT_TRUE(services_.Reset());
  EXPECT_TRUE(services_.Requests().empty());
}

}  // namespace
