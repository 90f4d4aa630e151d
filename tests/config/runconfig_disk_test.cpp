// The run configuration on a disk that fills up while it is rewritten: the previous file, and with it
// the resume state, stays as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/runconfig.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orq-runcfg-disk-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount(dir_.c_str());
    fs::remove_all(dir_);
  }
  // Fills the file system to the last block.
  void Fill() {
    FILE* f = std::fopen((dir_ / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block(512, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  fs::path dir_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, AFailedRewriteKeepsThePreviousFile) {
  const std::string path = config::RunConfigPath(dir_.string() + "/", "4516");
  config::RunConfig run;
  run.Status = "1";
  run.SelectLang = "Deutsch";
  run.InstallPath = "/opt/first/";
  ASSERT_TRUE(config::WriteRunConfig(path, run));
  std::string before;
  ASSERT_TRUE(platform::files::ReadWholeFile(path, before));

  Fill();
  run.InstallPath = "/opt/" + std::string(8192, 'n') + "/";
  EXPECT_FALSE(config::WriteRunConfig(path, run));

  std::string after;
  ASSERT_TRUE(platform::files::ReadWholeFile(path, after));
  EXPECT_EQ(after, before);
  config::RunConfig read;
  config::ReadRunConfig(path, read);
  EXPECT_TRUE(read.resumedDownload);
  EXPECT_EQ(read.InstallPath, "/opt/first/");
  // Nothing half-written is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename() != "filler";
  EXPECT_EQ(files, 1);
}

}  // namespace
