// The download engine's file interface on Windows.
#include <gtest/gtest.h>
#include <windows.h>
#undef DeleteFile

#include <string>

#include "platform/fileio.h"
#include "platform/files.h"
#include "testing/portable.h"

namespace {

using platform::File;
using platform::FileErrorKind;

TEST(FileIoWin, PositionalWritesBeyondFourGiBAndCutting) {
  const std::string path = platform::TempFolder() + "\\orq-fileio-" + std::to_string(testing_support::ProcessId());
  // Clears a leftover file from an earlier run with the same process id; this returns true even
  // when nothing was there.
  ASSERT_TRUE(platform::DeleteFile(path));
  File f;
  ASSERT_TRUE(f.Open(path, File::Mode::kCreateExclusive));
  File again;
  util::Status exists = again.Open(path, File::Mode::kCreateExclusive);
  EXPECT_FALSE(exists.ok());
  EXPECT_EQ(exists.kind(), FileErrorKind::kExists);
  // 5 << 30 is 5368709120, plus 7 gives 5368709127, which is above 2^32, so positional calls must
  // carry the whole 64-bit offset.
  const int64_t beyond = (int64_t(5) << 30) + 7;  // past 32 bits
  // Extending first makes the size beyond + 4, exactly where the tail write ends.
  ASSERT_TRUE(f.Truncate(beyond + 4));
  ASSERT_TRUE(f.WriteAt("tail", 4, beyond));
  ASSERT_TRUE(f.WriteAt("head", 4, 0));
  EXPECT_EQ(f.Size().value_or(-1), beyond + 4);
  char buf[8] = {};
  EXPECT_EQ(f.ReadAt(buf, 4, beyond).value_or(-1), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  // Eight bytes are asked for at beyond, but only four lie before the end of file, so the count is
  // 4.
  EXPECT_EQ(f.ReadAt(buf, 8, beyond).value_or(-1), 4);  // short only at the end
  ASSERT_TRUE(f.Truncate(2));
  EXPECT_EQ(f.ReadAt(buf, 8, 0).value_or(-1), 2);
  EXPECT_EQ(std::string(buf, 2), "he");
  ASSERT_TRUE(f.SyncData());
  EXPECT_EQ(platform::FileSizeOf(path), 2);

  // Shared like a POSIX file: renamed and deleted while open.
  const std::string moved = path + ".moved";
  ASSERT_TRUE(platform::RenameFile(path, moved));
  EXPECT_FALSE(platform::FileExists(path));
  EXPECT_TRUE(platform::FileExists(moved));
  f.Close();
  EXPECT_TRUE(platform::DeleteFile(moved));
  // Deleting a path that no longer exists still reports success, so callers need not check first.
  EXPECT_TRUE(platform::DeleteFile(moved));  // gone already: still true
}

TEST(FileIoWin, FailuresAreClassified) {
  File f;
  util::Status missing = f.Open(platform::TempFolder() + "\\missing-folder\\x", File::Mode::kRead);
  EXPECT_EQ(missing.kind(), FileErrorKind::kNotFound);
  EXPECT_NE(missing.Text().find("missing-folder"), std::string::npos) << missing.Text();
  // A folder opened as a file for read-write must give an error status, not an open file.
  EXPECT_FALSE(f.Open(platform::TempFolder(), File::Mode::kReadWrite).ok());  // a folder
  EXPECT_TRUE(platform::FolderExists(platform::TempFolder()));
  EXPECT_EQ(platform::FileSizeOf(platform::TempFolder()), -1);
  EXPECT_EQ(platform::ClassifyFileError(ERROR_DISK_FULL), FileErrorKind::kNoSpace);
  EXPECT_EQ(platform::ClassifyFileError(ERROR_ACCESS_DENIED), FileErrorKind::kAccess);
  // TempFolder has no trailing separator; the paths above join it with their own backslash.
  EXPECT_NE(platform::TempFolder().back(), '\\');
}

}  // namespace
