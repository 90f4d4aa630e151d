/*
 * Table-driven tests of the URL text helpers: ParseUrl splitting a string into host, path, port
 * and a secure flag, IsWebUrl's scheme check, ResolveRedirect applying a Location value to the
 * current address, and PercentDecode and RefererOf. Each row pairs an input with its expected
 * outcome. Every failed expectation prints the input, so the failing row can be found.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace {

// One ParseUrl row. When ok is false, the host, path, port and secure fields are not compared.
struct ParseCase {
  const char* text;
  bool ok;
  const char* host;
  const char* path;
  int port;
  bool secure;
};

TEST(ParseUrl, SplitsHostPathAndPort) {
  const ParseCase cases[] = {
      {"example/dir/a b+c.exe", true, "example", "/dir/a%20b%2Bc.exe", 80, false},
      {"http://h:8080/x", true, "h", "/x", 8080, false},
      {"http://h", false, "", "", 0, false},
      {"", false, "", "", 0, false},
      {"  HTTP://Dl.Example.COM/Path/File.EXE?Q=A B  ", true, "dl.example.com", "/Path/File.EXE?Q=A%20B", 80, false},
      {"http:\\\\host\\dir\\f.exe", true, "host", "/dir/f.exe", 80, false},
      {"https://h/x", true, "h", "/x", 443, true},
      {"HTTPS://h:8443/x", true, "h", "/x", 8443, true},
      {"ftp://h/x", false, "", "", 0, false},
      {"file:///etc/passwd", false, "", "", 0, false},
      {"h/x?next=http://other/y", true, "h", "/x?next=http://other/y", 80, false},
      {"http://h:0/x", false, "", "", 0, false},
      {"http://h:65536/x", false, "", "", 0, false},
      {"http://h:80a/x", false, "", "", 0, false},
      {"http://[::1]:8080/x", true, "[::1]", "/x", 8080, false},
      {"http://127.0.0.1/", true, "127.0.0.1", "/", 80, false},
  };
  for (const ParseCase& c : cases) {
    // Host starts as a non-empty sentinel, so a passing row proves ParseUrl overwrote it.
    std::string host = "unchanged", path;
    uint16_t port = 0;
    bool secure = false;
    bool ok = ParseUrl(c.text, host, path, port, &secure);
    ASSERT_EQ(ok, c.ok) << c.text;
    // On failure the outputs are not compared, so ParseUrl may leave them in any state.
    if (!ok) continue;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(path, c.path) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(secure, c.secure) << c.text;
  }
}

// The scheme is matched without regard to case, and at least one character must follow "://".
// Nothing is trimmed, so a leading space already fails.
TEST(IsWebUrl, NeedsSchemeAndAtLeastOneMoreCharacter) {
  const std::pair<const char*, bool> cases[] = {
      {"http://", false}, {"http://a", true},  {"https://", false}, {"https://a", true},
      {"HTTP://A", true}, {"Https://x", true}, {"ftp://a", false},  {"www.example.com", false},
      {"", false},        {" http://a", false}, {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWebUrl(c.first), c.second) << c.first;
}

TEST(ResolveRedirect, AppliesLocationToCurrentAddress) {
  struct Case {
    const char* url;
    const char* location;
    net::Redirect::Kind kind;
    const char* result;  // url or path
  };
  // Dot segments resolve against the folder of the current path. For "../b/c", /a/x/y gives folder
  // /a/x/, ".." climbs to /a/, and "b/c" makes /a/b/c.
  const Case cases[] = {
      {"http://h/a/x/y", "../b/c", net::Redirect::kRelative, "http://h/a/b/c"},
      {"http://h/a/x/y", "../../b", net::Redirect::kRelative, "http://h/b"},
      {"http://h/a/x/y", "./z", net::Redirect::kRelative, "http://h/a/x/z"},
      {"http://h/a/x/y", "z", net::Redirect::kRelative, "http://h/a/x/z"},
      {"http://h/a/x/y", "/other/file.exe", net::Redirect::kPathOnly, "/other/file.exe"},
      {"http://h/a/x/y", "\\other\\f.exe", net::Redirect::kPathOnly, "/other/f.exe"},
      {"http://h/a/x/y", "http://mirror/x.exe", net::Redirect::kAbsolute, "http://mirror/x.exe"},
      {"http://h/a/x/y", "http%3A%2F%2Fmirror%2Fx.exe", net::Redirect::kAbsolute, "http://mirror/x.exe"},
      // The value is used as received: its case is kept.
      {"http://h/a/x/y", "/Files/Setup.EXE", net::Redirect::kPathOnly, "/Files/Setup.EXE"},
  };
  for (const Case& c : cases) {
    net::Redirect r = net::ResolveRedirect(c.url, c.location);
    EXPECT_EQ(r.kind, c.kind) << c.location;
    // kPathOnly results are read from r.path; the other kinds are read from r.url.
    EXPECT_EQ(r.kind == net::Redirect::kPathOnly ? r.path : r.url, c.result) << c.location;
  }
}

TEST(UrlText, PercentDecodeAndReferer) {
  // Malformed "%zz" and truncated "%4" stay as written; lowercase hex digits decode like
  // uppercase.
  EXPECT_EQ(net::PercentDecode("a%20b%2Bc%zz%4"), "a b+c%zz%4");
  EXPECT_EQ(net::PercentDecode("%3a%2f"), ":/");
  // The query is dropped before the last path segment is cut, so the slashes inside "?q=/1/2" do
  // not count.
  EXPECT_EQ(net::RefererOf("http://h/a/x/y?q=/1/2"), "http://h/a/x");
  EXPECT_EQ(net::RefererOf("http://h/f"), "http://h");
}

}  // namespace
