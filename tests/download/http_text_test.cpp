/*
 * Checks the text side of an HTTP download: SplitDownloadUrl turns an address into host, port,
 * path and TLS flag, BuildRequest writes a request head from that split and a RangeRequest, and
 * the other helpers read what comes back: status, headers, dates, Content-Range and redirect
 * targets. The tests call them in the order a download does: split, then build, then read the
 * answer's head. Several cases pin the edges, above all that a decoded CR LF in an address never
 * produces an extra header line.
 */
#include <gtest/gtest.h>

#include "download/http_text.h"
#include "download/segments.h"

using namespace ns_TRV;

TEST(HttpText, SplitsAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* path;
    bool tls;
  } cases[] = {
      {"example/dir/a b+c.exe", true, "example", 80, "/dir/a%20b%2Bc.exe", false},
      {"http://H:8080/X", true, "h", 8080, "/X", false},
      {"https://Cdn.Test/f", true, "cdn.test", 443, "/f", true},
      {"https://cdn.test:8443/f", true, "cdn.test", 8443, "/f", true},
      {"http://h", false, "", 0, "", false},
      {"ftp://h/f", false, "", 0, "", false},
      {"http://h:0/f", false, "", 0, "", false},
      {"  ", false, "", 0, "", false},
  };
  // The rows show that an address without a scheme gets port 80 and https gets 443, that host
  // names come back in lower case, and that a space or plus in the path is percent-encoded (a b+c
  // becomes a%20b%2Bc). A missing path, another scheme, port 0 or blank text is refused.
  for (auto& c : cases) {
    DownloadUrl u;
    EXPECT_EQ(SplitDownloadUrl(c.text, u), c.ok) << c.text;
    // Fields of a refused split are not checked, so the rows with ok false hold placeholders only.
    if (!c.ok) continue;
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.tls, c.tls);
  }
}

TEST(HttpText, RequestCarriesTheRange) {
  DownloadUrl u;
  ASSERT_TRUE(SplitDownloadUrl("http://h:8080/a/f.exe?q=1", u));
  RangeRequest r;
  r.from = 1000;
  r.to = 1499;
  r.referer = RefererOf("http://h:8080/a/f.exe?q=/1");
  r.userAgent = "UA";
  std::string s = BuildRequest(u, r);
  // The header order is fixed; Host carries the port because 8080 is not the default, and the
  // Range bounds are both inclusive (1000-1499 is 500 bytes).
  EXPECT_EQ(s,
            "GET /a/f.exe?q=1 HTTP/1.1\r\nAccept: */*\r\nReferer: http://h:8080/a\r\nUser-Agent: UA\r\n"
            "Host: h:8080\r\nConnection: Close\r\nRange: bytes=1000-1499\r\n\r\n");
  // to = -1 leaves the range open at the end; http10 and head change the request line, and user
  // and password add a Basic Authorization line of Base64 of "u:p" right after it.
  r.to = -1;
  r.http10 = true;
  r.head = true;
  r.user = "u";
  r.password = "p";
  ASSERT_TRUE(SplitDownloadUrl("http://h/f", u));
  s = BuildRequest(u, r);
  EXPECT_NE(s.find("HEAD /f HTTP/1.0\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
  // On the default port 80 the Host line has no port.
  EXPECT_NE(s.find("Host: h\r\n"), std::string::npos);
  EXPECT_NE(s.find("Range: bytes=1000-\r\n"), std::string::npos);
}

TEST(HttpText, ReadsTheResponseHead) {
  std::string head =
      "HTTP/1.1 302 Found\r\nContent-Type: text/html; Error\r\nLOCATION: http://Mirror/X.exe\r\n"
      "Content-Length:  42 \r\nX-Content-Length: 7\r\n\r\n";
  // Header names match in any case and values are trimmed of surrounding spaces ("  42 " gives
  // "42"); X-Content-Length is not taken for Content-Length, and an absent header gives an empty
  // string.
  EXPECT_EQ(StatusCode(head), 302);
  EXPECT_EQ(HeaderValue(head, "location"), "http://Mirror/X.exe");  // value as received
  EXPECT_EQ(HeaderValue(head, "content-length"), "42");
  EXPECT_EQ(HeaderValue(head, "transfer-encoding"), "");
  // Text that is not a status line, or a status that is not a number, gives 0.
  EXPECT_EQ(StatusCode("garbage"), 0);
  EXPECT_EQ(StatusCode("HTTP/1.1 abc OK\r\n"), 0);
  // 784111777 is the Unix time of that date.
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 31536000);  // counts as 1971
}

TEST(HttpText, ResolvesRedirects) {
  struct Case {
    const char* from;
    const char* location;
    const char* want;
    bool absolute;
  } cases[] = {
      {"http://h/a/x/y", "../b/c", "http://h/a/b/c", false},
      {"http://h/a/x/y", "/other/file.exe", "http://h/other/file.exe", false},
      {"http://h:81/a/x/y?q=1", "/o", "http://h:81/o", false},
      {"http://h/a/x/y", "http%3A%2F%2Fmirror/x.exe", "http://mirror/x.exe", true},
      {"http://h/a/x/y", "./z", "http://h/a/x/z", false},
      {"http://h/a/x/y", "..\\..\\z", "http://h/z", false},
      {"http://h/y", "../../../z", "http://h/z", false},
  };
  // The rows show that relative targets resolve against the directory of the old address, with "."
  // and ".." applied and backslashes read as slashes. ".." never climbs above the root. A target
  // starting with "/" keeps the scheme, host and port but drops the old query, and a
  // percent-encoded full address is decoded and reported as absolute.
  for (auto& c : cases) {
    bool abs = false;
    EXPECT_EQ(ResolveRedirect(c.from, c.location, abs), c.want) << c.location;
    EXPECT_EQ(abs, c.absolute) << c.location;
  }
}

// A decoded CR LF in an address must not end the request line or a header line early.
TEST(HttpText, DecodedControlBytesNeverReachARequest) {
  // Encoded CR, LF, NUL and DEL, in the path and in the query.
  const char* addresses[] = {
      "http://h/a%0D%0AX-Injected:%201/f.exe",
      "http://h/a%0d%0aX-Injected:%201/f.exe?x=%0A%0D",
      "http://h/a%00b%7F/f.exe",
      "http://h/a%0AX-Injected:%201",
  };
  for (const char* a : addresses) {
    // Decoding must drop or re-encode control bytes, and the result must still split.
    std::string url = DecodeDownloadUrl(a);
    for (char c : url) EXPECT_FALSE(IsControlByte(c)) << a;
    DownloadUrl u;
    ASSERT_TRUE(SplitDownloadUrl(url, u)) << a;
    RangeRequest r;
    r.referer = RefererOf(url);
    std::string req = BuildRequest(u, r);
    EXPECT_EQ(req.find("\nX-Injected"), std::string::npos) << req;
    // Every CR ends a line, every LF follows a CR, and only the head's own lines exist.
    int lines = 0;
    for (size_t i = 0; i < req.size(); ++i) {
      if (req[i] == '\r') {
        // i + 1 stays in range because a request head always ends with CR LF.
        EXPECT_EQ(req[i + 1], '\n') << a;
      }
      if (req[i] == '\n') {
        EXPECT_EQ(req[i - 1], '\r') << a;
        ++lines;
      }
      if (req[i] != '\r' && req[i] != '\n') {
        EXPECT_FALSE(IsControlByte(req[i])) << a;
      }
    }
    EXPECT_EQ(lines, 8) << req;  // request, Accept, Referer, User-Agent, Host, Connection, Range, end
  }
  // Raw control bytes given directly are encoded in the path and refused in the host.
  DownloadUrl u;
  // The raw CR LF in the path becomes %0D%0A, while the same bytes in the host make the split
  // fail.
  ASSERT_TRUE(SplitDownloadUrl(std::string("http://h/a\r\nb"), u));
  EXPECT_EQ(u.path, "/a%0D%0Ab");
  EXPECT_FALSE(SplitDownloadUrl(std::string("http://h\r\nX: 1/a"), u));
}

TEST(HttpText, ContentRange) {
  struct Case {
    const char* value;
    bool ok;
    int64_t first, last, total;
  } cases[] = {
      {"bytes 0-1/3145805", true, 0, 1, 3145805},
      {"bytes 524301-1048601/3145805", true, 524301, 1048601, 3145805},
      {"BYTES 5-9/*", true, 5, 9, -1},
      {" bytes 5-9/10 ", true, 5, 9, 10},
      {"bytes 5-9/9", false, 0, 0, 0},   // the range ends past the size
      {"bytes 9-5/20", false, 0, 0, 0},
      {"bytes */20", false, 0, 0, 0},
      {"bytes 5-9", false, 0, 0, 0},
      {"items 5-9/20", false, 0, 0, 0},
      {"bytes -5-9/20", false, 0, 0, 0},
      {"bytes 0-9223372036854775807/*", false, 0, 0, 0},  // no length is that long
      {"bytes 0-9223372036854775806/9223372036854775807", true, 0, 9223372036854775806, INT64_MAX},
      {"", false, 0, 0, 0},
  };
  // The rows show that the unit matches in any case, outer spaces are trimmed and a "*" total
  // gives -1. First must not exceed last, and last must lie below the total. A missing total, an
  // unsatisfied "*" range, another unit or a negative first is refused.
  for (auto& c : cases) {
    int64_t first = 0, last = 0, total = 0;
    EXPECT_EQ(ParseContentRange(c.value, first, last, total), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(first, c.first) << c.value;
    EXPECT_EQ(last, c.last) << c.value;
    EXPECT_EQ(total, c.total) << c.value;
  }
}
