/*
 * Table-driven checks of the text helpers that work on raw HTTP: dropping CR LF pairs, taking the
 * last exact Content-Length from a chain of header blocks, finding a header value by name, and
 * reading the status code.
 */
#include "net/http_text.h"

#include <gtest/gtest.h>

#include "net/curl.h"

namespace {

TEST(RemoveCrLf, DropsOnlyCrLfPairs) {
  // "\r\r\n\n" loses only its middle pair and becomes "\r\n": the CR and LF left on either side of
  // a removed pair are not joined into a new pair.
  const std::pair<const char*, const char*> cases[] = {
      {"a\r\nb\r\n", "ab"}, {"a\nb\r", "a\nb\r"}, {"\r\r\n\n", "\r\n"}, {"", ""}, {"x", "x"},
      {"<a>\r\n  <b/>\r\n</a>", "<a>  <b/></a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::RemoveCrLf(c.first), c.second) << c.first;
}

TEST(LastContentLength, TakesTheLastExactHeader) {
  // Only the exact spelling "Content-Length" counts, and the last one wins across a redirect
  // chain. Spaces inside the value are skipped (" 5 368 709 120 " gives 5368709120), and a header
  // not ended by CR LF gives 0.
  const std::pair<const char*, int64_t> cases[] = {
      // A redirect chain: the final response's length counts.
      {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\nLocation: /b\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n",
       1234},
      {"HTTP/1.1 200 OK\r\nContent-Length:  5 368 709 120 \r\n\r\n", 5368709120LL},
      {"HTTP/1.1 200 OK\r\ncontent-length: 77\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 77\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 77", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(net::LastContentLength(c.first), c.second) << c.first;
}

TEST(FindHeaderValue, NameWithoutCaseValueAsReceived) {
  // Decoys: "Content-Location" and a value containing "location:" must not match. The name matches
  // without case, and the value is trimmed but keeps its case. The "Location: /body" after the
  // blank line is never reached.
  const char* head =
      "HTTP/1.1 302 Found\r\nContent-Location: /wrong\r\nX-Note: location: /wrong2\r\n"
      "LOCATION:  http://Mirror.Example/Setup.EXE?Token=AbC \r\nEmpty:\r\n\r\nLocation: /body\r\n";
  std::string v;
  ASSERT_TRUE(net::FindHeaderValue(head, "location", v));
  EXPECT_EQ(v, "http://Mirror.Example/Setup.EXE?Token=AbC");
  ASSERT_TRUE(net::FindHeaderValue(head, "empty", v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(net::FindHeaderValue(head, "transfer-encoding", v));
  // A header line with no ending CR LF must not yield a non-empty value.
  EXPECT_FALSE(net::FindHeaderValue("HTTP/1.1 200 OK\r\nLocation: /x", "location", v) && !v.empty());
}

TEST(HttpStatusCode, ReadsTheSecondWord) {
  // The status is the second word read as a number, extra spaces allowed. A non-numeric or missing
  // second word gives 0.
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 302 Found\r\n", 302}, {"HTTP/1.1  404 \r\n", 404},
      {"HTTP/1.1 abc\r\n", 0},      {"garbage", 0},                  {"", 0},
      {"HTTP/1.1 206\r\n", 206},
  };
  for (const auto& c : cases) EXPECT_EQ(net::HttpStatusCode(c.first), c.second) << c.first;
}

}  // namespace
