/*
 * Checks the Base64 encoder and decoder against the RFC 4648 vectors. It round-trips every byte
 * value and expects no line breaks in the encoded text. It also shows the decoder skipping
 * characters outside the alphabet and accepting text without padding.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case { const char* bytes; const char* text; } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(util::Base64Encode(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(util::Base64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t len : {size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{256}}) {
    // Takes the last len bytes of the table, so each input ends with byte 0xFF.
    std::string in = all.substr(256 - len);
    std::string text = util::Base64Encode(in);
    // Four letters per started group of three bytes: 255 bytes give 85 * 4 = 340, and 256 bytes
    // give 86 * 4 = 344.
    EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(util::Base64Decode(text), in) << len;
  }
  // 0xFB 0xFF split into six-bit groups 62, 63 and 60 (zero-padded), so the 62nd and 63rd letters
  // both appear and one '=' follows.
  EXPECT_EQ(util::Base64Encode(std::string("\xfb\xff", 2)), "+/8=");  // the last two letters
}

TEST(Base64, DecoderSkipsForeignCharactersAndToleratesMissingPadding) {
  struct Case { const char* text; std::string bytes; } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},  // line breaks
      {" Zm9v YmFy ", "foobar"},
      {"Zm9v*YmFy", "foobar"},
      {"Zm9vYg", "foob"},          // no padding
      {"Zm9vYmE", "fooba"},
      {"Zg==Zm8=", "ffo"},         // "=" ends a group, decoding goes on
      {"Z", ""},                   // one character holds no byte
      {"====", ""},
  };
  for (auto& c : cases) EXPECT_EQ(util::Base64Decode(c.text), c.bytes) << c.text;
}

}  // namespace
