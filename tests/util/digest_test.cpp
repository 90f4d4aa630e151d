/*
 * Checks MD5 against the RFC 1321 suite, both in one call and fed in seven-byte pieces through one
 * reused context. SHA-256 is checked against the FIPS 180 examples. The file digest must match the
 * in-memory digest of the same bytes, also for a file larger than one read piece. A missing file
 * or a folder gives an empty string.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/portable.h"

#include "util/md5.h"
#include "util/sha256.h"
#include "util/text.h"

namespace {

TEST(Digest, Md5MatchesTheRfc1321Suite) {
  struct Case { std::string in; const char* hex; } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
  };
  util::MD5 md5;  // one context for all: Final clears it for the next digest
  for (auto& c : cases) {
    EXPECT_EQ(util::MD5String(c.in), c.hex) << c.in;
    // Fed in uneven pieces, across the 64-byte block boundary.
    for (size_t i = 0; i < c.in.size(); i += 7) md5.Update(c.in.substr(i, 7));
    uint8_t digest[16];
    md5.Final(digest);
    EXPECT_EQ(util::MD5::Hex(digest), c.hex) << c.in;
  }
}

TEST(Digest, Sha256MatchesTheFips180Examples) {
  struct Case { std::string in; const char* hex; } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(1, '\0'), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  // A failing case is named by its size rather than its text, so the million-byte input is not
  // printed.
  for (auto& c : cases) EXPECT_EQ(util::Sha256Hex(c.in), c.hex) << c.in.size();
}

class FileDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps parallel test runs apart; leftovers of an earlier
    // run with the same id are removed first.
    dir_ = (std::filesystem::temp_directory_path() /
            ("orq_md5_" + std::to_string(testing_support::ProcessId()))).string();
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    // A folder that cannot be removed fails the test.
    ASSERT_FALSE(ec);
  }
  std::string dir_;
};

TEST_F(FileDigest, LargeFileInSeveralPiecesEqualsOnePass) {
  // 64 MiB + 3 bytes, sparse, with data on both sides of the piece boundary and at the end.
  const size_t size = util::kFileDigestPiece + 3;
  std::string bytes(size, '\0');
  // "edge" starts two bytes before the piece boundary, so its halves fall into different pieces;
  // "!" is the last byte, inside the three-byte tail.
  struct Mark { size_t at; std::string text; } marks[] = {
      {0, "head"}, {util::kFileDigestPiece - 2, "edge"}, {size - 1, "!"}};
  const std::string path = dir_ + "/big.bin";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f);
  }
  // Grows the empty file to full size with zero bytes, matching the zeros in bytes; the stream
  // below opens it without truncation so the marks are written in place.
  std::filesystem::resize_file(path, size);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  for (auto& m : marks) {
    bytes.replace(m.at, m.text.size(), m.text);
    f.seekp(static_cast<std::streamoff>(m.at));
    f.write(m.text.data(), static_cast<std::streamsize>(m.text.size()));
  }
  f.close();
  // Checked after close, so a failed write or flush also fails the test.
  ASSERT_FALSE(f.fail());
  ASSERT_EQ(bytes.size(), size);

  const std::string onePass = util::MD5String(bytes);
  EXPECT_EQ(util::FileMD5(path), onePass);
  EXPECT_EQ(onePass.size(), 32u);
  // The digest text is 32 upper-case hex digits.
  EXPECT_EQ(util::AsciiUpper(onePass), onePass);
}

TEST_F(FileDigest, SmallEmptyAndUnreadableFiles) {
  const std::string small = dir_ + "/abc.txt", empty = dir_ + "/empty";
  FILE* f = fopen(small.c_str(), "wb");
  fputs("abc", f);
  fclose(f);
  // Opening for writing and closing at once leaves an empty file.
  fclose(fopen(empty.c_str(), "wb"));
  struct Case { std::string path; const char* hex; } cases[] = {
      {small, "900150983CD24FB0D6963F7D28E17F72"},
      {empty, "D41D8CD98F00B204E9800998ECF8427E"},
      {dir_ + "/missing", ""},
      {dir_, ""},  // a folder is not a file
  };
  // An empty string, not a digest, marks a path that cannot be read as a file.
  for (auto& c : cases) EXPECT_EQ(util::FileMD5(c.path), c.hex) << c.path;
}

}  // namespace
