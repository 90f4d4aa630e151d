// The one MD5 of files and chunks: the same digest however it is fed, stopped between pieces and
// taken up again, continued from a saved state, and failures that say what went wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/portable.h"
#include "util/md5.h"

namespace {

class Md5DigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() /
            ("orq_md5d_" + std::to_string(testing_support::ProcessId()))).string();
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
    data_.resize(3 * 1000 * 1000 + 17);
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>((i * 2654435761u) >> 11);
    path_ = dir_ + "/data.bin";
    std::ofstream(path_, std::ios::binary).write(data_.data(), static_cast<std::streamsize>(data_.size()));
    hex_ = util::MD5String(data_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_, path_, data_, hex_;
};

TEST_F(Md5DigestTest, TheSameDigestHoweverItIsFed) {
  for (size_t piece : {size_t{1}, size_t{63}, size_t{4096}, size_t{1} << 20, util::DigestControl::kPiece}) {
    util::DigestControl control;
    control.piece = piece;
    util::Md5Digest md5;
    if (piece == 1) {
      // One byte at a time is slow; chunks of odd sizes across the 64-byte blocks instead.
      for (size_t at = 0; at < data_.size(); at += 1001) md5.Update(std::string_view(data_).substr(at, 1001));
    } else {
      ASSERT_TRUE(md5.UpdateFromFile(path_, 1000, control));     // a prefix first ...
      ASSERT_TRUE(md5.UpdateFromFile(path_, 1000, control));     // ... nothing more to do ...
      ASSERT_TRUE(md5.UpdateFromFile(path_, -1, control));       // ... then the rest
    }
    EXPECT_EQ(md5.Bytes(), data_.size()) << piece;
    EXPECT_EQ(md5.Finish(), hex_) << piece;
    EXPECT_EQ(md5.Bytes(), 0u);
  }
  EXPECT_EQ(util::FileMD5(path_), hex_);
}

TEST_F(Md5DigestTest, AStoppedDigestGoesOnFromWhereItStopped) {
  std::atomic<bool> stop{false};
  util::DigestControl control;
  control.piece = 1 << 20;
  control.cancel = &stop;
  std::vector<uint64_t> seen;
  control.progress = [&](uint64_t done, uint64_t target) {
    seen.push_back(done);
    EXPECT_EQ(target, data_.size());
    stop = true;  // a stop asked for while the first piece is digested
    return true;
  };
  util::Md5Digest md5;
  util::Status s = md5.UpdateFromFile(path_, -1, control);
  EXPECT_EQ(s.kind(), util::ErrorKind::kCancelled) << s.Text();
  EXPECT_EQ(seen, std::vector<uint64_t>{1u << 20});  // stopped before the second piece
  EXPECT_EQ(md5.Bytes(), 1u << 20);
  // A progress that answers false stops it too.
  control.cancel = nullptr;
  control.progress = [](uint64_t, uint64_t) { return false; };
  EXPECT_EQ(md5.UpdateFromFile(path_, -1, control).kind(), util::ErrorKind::kCancelled);
  EXPECT_EQ(md5.Bytes(), 2u << 20);
  control.progress = nullptr;
  ASSERT_TRUE(md5.UpdateFromFile(path_, -1, control));
  EXPECT_EQ(md5.Finish(), hex_);
}

TEST_F(Md5DigestTest, ASavedStateIsTakenUpByAnotherDigest) {
  util::Md5Digest first;
  ASSERT_TRUE(first.UpdateFromFile(path_, 1234567));
  const std::string state = first.SaveState();
  util::Md5Digest second;
  if (util::Md5Digest::StateSize() == 0) {
    // This system's digest does not give its state out: nothing is taken up.
    EXPECT_TRUE(state.empty());
    EXPECT_FALSE(second.LoadState(state, 1234567));
    return;
  }
  ASSERT_EQ(state.size(), util::Md5Digest::StateSize());
  ASSERT_TRUE(second.LoadState(state, 1234567));
  EXPECT_EQ(second.Bytes(), 1234567u);
  ASSERT_TRUE(second.UpdateFromFile(path_, -1));
  EXPECT_EQ(second.Finish(), hex_);
  // A state of another size is refused, and the digest starts over.
  EXPECT_FALSE(second.LoadState(state.substr(1), 1234567));
  EXPECT_EQ(second.Bytes(), 0u);
  // So is a state that is not one of the bytes it claims, or whose bytes were changed: taking it up
  // would let the next update write outside the state.
  for (uint64_t claimed : {1234566ull, 1234567ull + 64, 0ull}) {
    EXPECT_FALSE(second.LoadState(state, claimed)) << claimed;
    EXPECT_EQ(second.Bytes(), 0u);
  }
  EXPECT_FALSE(second.LoadState(std::string(state.size(), '\xFF'), 1234567));
  // A digest that refused a state starts over and still gives the file's digest.
  ASSERT_TRUE(second.UpdateFromFile(path_, -1));
  EXPECT_EQ(second.Finish(), hex_);
}

TEST_F(Md5DigestTest, FailuresSayWhatWentWrong) {
  struct Case {
    const char* name;
    std::string path;
    int64_t upTo;
    util::ErrorKind kind;
  } cases[] = {
      {"no file", dir_ + "/missing", -1, util::ErrorKind::kNotFound},
      {"a folder", dir_, -1, util::ErrorKind::kInvalid},
      {"a file shorter than asked", path_, static_cast<int64_t>(data_.size()) + 1, util::ErrorKind::kCorrupt},
  };
  for (const Case& c : cases) {
    util::Md5Digest md5;
    util::Status s = md5.UpdateFromFile(c.path, c.upTo);
    EXPECT_EQ(s.kind(), c.kind) << c.name << ": " << s.Text();
    EXPECT_NE(s.Text().find(c.path), std::string::npos) << c.name << ": " << s.Text();
  }
  // Already further than asked for.
  util::Md5Digest md5;
  ASSERT_TRUE(md5.UpdateFromFile(path_, 100));
  EXPECT_EQ(md5.UpdateFromFile(path_, 50).kind(), util::ErrorKind::kInvalid);
}

}  // namespace
