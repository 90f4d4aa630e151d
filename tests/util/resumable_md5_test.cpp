#include <gtest/gtest.h>

#include <string>

#include "util/md5.h"
#include "util/resumable_md5.h"

namespace {

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A digest saved midway and taken up by another object (as a later run does) ends with the digest
// of the whole data; where the system keeps its state, nothing is saved and nothing is taken.
TEST(ResumableMd5, ASavedStateGoesOnInAnotherObject) {
  const std::string data = Bytes(3 * 65536 + 77);
  for (size_t cut : {size_t{0}, size_t{63}, size_t{64}, size_t{65536 + 5}, data.size()}) {
    SCOPED_TRACE(cut);
    util::ResumableMd5 first;
    first.Update(data.data(), cut);
    const std::string state = first.State();
    util::ResumableMd5 second;
    if (state.empty()) {
      EXPECT_FALSE(second.SetState(std::string(16, 'x')));
      continue;
    }
    ASSERT_TRUE(second.SetState(state));
    second.Update(data.data() + cut, data.size() - cut);
    uint8_t digest[16];
    second.Final(digest);
    EXPECT_EQ(util::MD5::Hex(digest), util::MD5String(data));
    EXPECT_FALSE(second.SetState(state.substr(1)));  // not a state of this build
  }
}

// Init after Final starts a new digest.
TEST(ResumableMd5, InitStartsAgain) {
  util::ResumableMd5 md5;
  md5.Update("abc", 3);
  uint8_t digest[16];
  md5.Final(digest);
  EXPECT_EQ(util::MD5::Hex(digest), "900150983CD24FB0D6963F7D28E17F72");
  md5.Init();
  md5.Update("", 0);
  md5.Final(digest);
  EXPECT_EQ(util::MD5::Hex(digest), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
