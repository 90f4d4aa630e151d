/*
 * Tests FormatText, which fills printf-style placeholders in turn from a list of mixed values, and
 * checks that texts with extra, unknown or mismatched placeholders keep them as written instead of
 * reading arguments that are not there.
 */
#include "flow/text_format.h"

#include <gtest/gtest.h>

namespace flow {
namespace {

TEST(FormatText, FillsPlaceholdersInTurn) {
  struct Case {
    const char* text;
    std::string expected;
    // Each case gets its own call because the argument lists differ in count and type.
    std::string (*fill)(const char*);
  };
  const Case cases[] = {
      {"About %02d:%02d left", "About 01:05 left", [](const char* t) { return FormatText(t, {1, 5}); }},
      {"Installing %s: %d%s done", "Installing Demo: 42% done",
       [](const char* t) { return FormatText(t, {"Demo", 42, "%"}); }},
      {"%s is running.", "app.bin is running.", [](const char* t) { return FormatText(t, {std::string("app.bin")}); }},
      {"%5d|%-d|%i|%u", "   -7|%-d|3|4", [](const char* t) { return FormatText(t, {-7, 3, 4}); }},
      {"%03d", "-07", [](const char* t) { return FormatText(t, {-7}); }},
      {"100%% sure", "100% sure", [](const char* t) { return FormatText(t, {}); }},
  };
  // Streaming the text names the failing case.
  for (const Case& c : cases) EXPECT_EQ(c.fill(c.text), c.expected) << c.text;
}

TEST(FormatText, ForeignTextsNeverReadMissingOrMistypedArguments) {
  // A replaced language table may carry other placeholders than the caller fills.
  EXPECT_EQ(FormatText("%s and %s and %n %x", {"one"}), "one and %s and %n %x");
  // A string given for %d is still written.
  EXPECT_EQ(FormatText("%d minutes", {"ten"}), "ten minutes");
  // The width is kept but the zero flag is not used for %s.
  EXPECT_EQ(FormatText("%02s", {7}), " 7");
  EXPECT_EQ(FormatText("ends with %", {1}), "ends with %");
  // An unfinished placeholder stays as text.
  EXPECT_EQ(FormatText("%0", {1}), "%0");
}

}  // namespace
}  // namespace flow
