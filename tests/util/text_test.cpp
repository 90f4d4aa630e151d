/*
 * Checks the UTF-8 and ASCII text helpers: counting and cutting by UTF-16 units, and converting
 * both ways. It also covers case folding, case-blind search, trimming, splitting and joining, and
 * strict integer parsing. Last, it shows how names become a single path part or printable text.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf16LengthCountsCodeUnits) {
  struct Case { const char* text; size_t units; } cases[] = {
      {"", 0}, {"abc", 3}, {"\xC3\xA9", 1},                 // é
      {"\xE4\xB8\xAD\xE6\x96\x87", 2},                       // 中文
      {"\xF0\x9F\x98\x80", 2},                               // U+1F600 is a surrogate pair
      {"a\xFF" "b", 3},                                      // a bad byte counts one
      {"\xE4\xB8", 2},                                       // truncated sequence: one per byte
  };
  for (auto& c : cases) EXPECT_EQ(util::Utf16Length(c.text), c.units) << c.text;
}

TEST(Text, Utf16PrefixNeverSplitsACharacter) {
  // The emoji takes two units, so a limit of 3 would cut it in half; the prefix stops before it
  // instead.
  EXPECT_EQ(util::Utf16Prefix("ab\xF0\x9F\x98\x80" "c", 3), "ab");
  EXPECT_EQ(util::Utf16Prefix("ab\xF0\x9F\x98\x80" "c", 4), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(util::Utf16Prefix("abc", 10), "abc");
}

TEST(Text, Utf16RoundTrip) {
  std::string s = "x\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(util::Utf16ToUtf8(util::Utf8ToUtf16(s)), s);
  EXPECT_EQ(util::Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
  // A lone high surrogate stands for no character and becomes U+FFFD, whose UTF-8 form is these
  // three bytes.
  EXPECT_EQ(util::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytes) {
  EXPECT_EQ(util::AsciiLower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(util::AsciiUpper("abc"), "ABC");
  EXPECT_TRUE(util::IEquals("Content-Length", "content-length"));
  EXPECT_FALSE(util::IEquals("abc", "abd"));
  // Returns the byte offset of the match, ignoring ASCII case.
  EXPECT_EQ(util::IFind("xx Location: y", "location:"), 3u);
  EXPECT_EQ(util::IFind("abc", "zz"), std::string::npos);
}

TEST(Text, TrimAndSplit) {
  EXPECT_EQ(util::Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(util::Trim("   "), "");
  EXPECT_EQ(util::TrimAny("..a.b..", "."), "a.b");
  using V = std::vector<std::string>;
  EXPECT_EQ(util::Split("a,,b", ","), (V{"a", "", "b"}));
  // Split keeps empty pieces, even the single one from an empty string; SplitNonEmpty drops them.
  EXPECT_EQ(util::Split("", ","), (V{""}));
  EXPECT_EQ(util::SplitNonEmpty(";a;;b;", ";"), (V{"a", "b"}));
  EXPECT_EQ(util::Split("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(util::Join({"a", "b"}, "|"), "a|b");
  EXPECT_EQ(util::ReplaceAll("%BRAND% and %BRAND%", "%BRAND%", "X"), "X and X");
}

TEST(Text, StrictNumbers) {
  int64_t v;
  uint64_t u;
  EXPECT_TRUE(util::ParseInt64("-12", v));
  EXPECT_EQ(v, -12);
  EXPECT_FALSE(util::ParseInt64("1a", v));
  // Parsing is strict: no leading space, no trailing characters and no empty text.
  EXPECT_FALSE(util::ParseInt64(" 1", v));
  EXPECT_FALSE(util::ParseInt64("", v));
  // 5368709120 is 5 * 2^30, beyond 32 bits.
  EXPECT_TRUE(util::ParseUint64("5368709120", u));
  EXPECT_EQ(u, 5368709120ull);
  EXPECT_FALSE(util::ParseUint64("-1", u));
}

}  // namespace

TEST(Text, PathPartNeverNamesAnotherFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"Velmoranth", "Velmoranth"}, {"../../tmp/x", ".._.._tmp_x"}, {"..", "_"}, {".", "_"}, {"", ""},
      {"a\\b", "a_b"}, {"a\nb\x1b[2J\x7f", "a_b_[2J_"}, {"...", "..."}, {"Demo Pro 2", "Demo Pro 2"},
      {"Prodotto \xc3\xa8", "Prodotto \xc3\xa8"},
  };
  // Slashes, backslashes and control bytes become '_', and a name that is only "." or ".." becomes
  // "_". "..." and UTF-8 letters stay as they are.
  for (const auto& [in, out] : cases) EXPECT_EQ(util::PathPart(in), out) << in;
}

TEST(Text, PrintableKeepsNoTerminalControl) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"a\x1b]0;title\x07" "b", "a?]0;title?b"},
      {"\r\x08\x7f", "???"},
      {"a\xc2\x9b" "31mb", "a?31mb"},          // CSI as one C1 character
      {"caf\xc3\xa9 \xe4\xb8\xad", "caf\xc3\xa9 \xe4\xb8\xad"},
      {"bad \xff\xc3 end", "bad ?? end"},
      {"\xe0\x80\xaf", "???"},                 // an overlong form
      {"two\nlines\tx", "two?lines?x"},
  };
  // Each control byte, each invalid or overlong UTF-8 byte and each two-byte C1 control character
  // becomes one '?'; valid UTF-8 text stays.
  for (const auto& [in, out] : cases) EXPECT_EQ(util::Printable(in), out) << in;
  // With true, newline and tab are kept, but carriage return still becomes '?'.
  EXPECT_EQ(util::Printable("two\nlines\tx\r", true), "two\nlines\tx?");
}
