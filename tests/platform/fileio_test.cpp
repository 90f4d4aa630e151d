// The download engine's file operations: each failure says which call failed, on which path, and of
// what kind, so that a full disk is told from a folder that cannot be written to.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/fileio.h"
#include "tests/platform/test_dir.h"

namespace {

using platform::File;
using util::ErrorKind;

// A small file system mounted for the test, unmounted at the end; a read-only one holds the file
// "kept". Not every machine lets a test mount one: Mounted() then says no.
class SmallMount {
 public:
  // The size string is passed to tmpfs as mount data. For a read-only mount, "kept" is written
  // first and the file system is then remounted read-only, because no file could be created
  // afterwards. mounted_ ends false if either mount fails.
  SmallMount(const std::string& dir, bool readOnly, const char* size) : dir_(dir) {
    std::filesystem::create_directories(dir);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
    if (mounted_ && readOnly) {
      std::ofstream(dir + "/kept") << "kept";
      mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, size) == 0;
    }
  }
  ~SmallMount() {
    // MNT_DETACH detaches the mount even if something still uses it.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(FileIo, FailuresSayWhatFailedWhereAndOfWhatKind) {
  testing_support::TestDir dir;
  // A three-byte file used by several cases. The size check at the end proves that none of the
  // failed calls changed it.
  const std::string plain = dir / "plain";
  {
    File f;
    ASSERT_TRUE(f.Open(plain, File::Mode::kCreateExclusive));
    ASSERT_TRUE(f.WriteAt("abc", 3, 0));
  }
  SmallMount readOnly(dir / "ro", true, "size=64k");
  SmallMount tiny(dir / "tiny", false, "size=64k");

  struct Case {
    const char* name;
    std::function<util::Status()> op;
    ErrorKind kind;
    std::string mentions;  // the path the error must name
    // Rows needing the tmpfs mounts are skipped when mounting is not allowed.
    bool needsMounts = false;
  };
  // A regular file used as a folder is expected as kNotFound. The closed-file write has no path,
  // so its message must name the "write" call instead.
  const Case cases[] = {
      {"missing file", [&] { File f; return f.Open(dir / "none", File::Mode::kRead); }, ErrorKind::kNotFound,
       dir / "none"},
      {"missing folder", [&] { File f; return f.Open(dir / "no/x", File::Mode::kCreateExclusive); },
       ErrorKind::kNotFound, dir / "no/x"},
      {"a file where a folder is expected",
       [&] { File f; return f.Open(plain + "/x", File::Mode::kOpenOrCreate); }, ErrorKind::kNotFound, plain + "/x"},
      {"exclusive creation of an existing file",
       [&] { File f; return f.Open(plain, File::Mode::kCreateExclusive); }, ErrorKind::kExists, plain},
      {"a folder opened as a file", [&] { File f; return f.Open(dir.Path(), File::Mode::kReadWrite); },
       ErrorKind::kInvalid, dir.Path()},
      {"a closed file", [&] { File f; return f.WriteAt("x", 1, 0); }, ErrorKind::kInvalid, "write"},
      {"a read past the end",
       [&] {
         File f;
         char b[8];
         util::Status s = f.Open(plain, File::Mode::kRead);
         // An open failure is returned as is; otherwise 8 bytes are read from a 3-byte file, which
         // must be reported as kCorrupt.
         return s ? f.ReadExactlyAt(b, sizeof b, 0) : s;
       },
       ErrorKind::kCorrupt, plain},
      {"a negative size", [&] { File f; util::Status s = f.Open(plain, File::Mode::kReadWrite); return s ? f.Truncate(-1) : s; },
       ErrorKind::kInvalid, plain},
      {"renaming a missing file", [&] { return platform::RenameFile(dir / "none", dir / "other"); },
       ErrorKind::kNotFound, dir / "none"},
      {"renaming into a missing folder", [&] { return platform::RenameFile(plain, dir / "no/plain"); },
       ErrorKind::kNotFound, dir / "no/plain"},
      {"a read-only file system", [&] { File f; return f.Open(dir / "ro/x", File::Mode::kCreateExclusive); },
       ErrorKind::kAccess, dir / "ro/x", true},
      {"deleting on a read-only file system", [&] { return platform::DeleteFile(dir / "ro/kept"); },
       ErrorKind::kAccess, dir / "ro/kept", true},
      {"renaming on a read-only file system", [&] { return platform::RenameFile(dir / "ro/kept", dir / "ro/moved"); },
       ErrorKind::kAccess, dir / "ro/kept", true},
      {"reserving more than the disk holds",
       [&] {
         File f;
         util::Status s = f.Open(dir / "tiny/big", File::Mode::kCreateExclusive);
         // 1 << 20 is 1 MiB, far beyond the 64 KiB size limit.
         return s ? f.Reserve(1 << 20) : s;
       },
       ErrorKind::kNoSpace, dir / "tiny/big", true},
      {"writing more than the disk holds",
       [&] {
         File f;
         util::Status s = f.Open(dir / "tiny/big2", File::Mode::kOpenOrCreate);
         std::string block(1 << 20, 'x');
         return s ? f.WriteAt(block.data(), block.size(), 0) : s;
       },
       ErrorKind::kNoSpace, dir / "tiny/big2", true},
  };
  for (const Case& c : cases) {
    // Both mounts are required, even for rows that use only one of them.
    if (c.needsMounts && !(readOnly.Mounted() && tiny.Mounted())) {
      std::printf("skipped (no mount here): %s\n", c.name);
      continue;
    }
    util::Status s = c.op();
    EXPECT_EQ(s.kind(), c.kind) << c.name << ": " << s.Text();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.Text().find(c.mentions), std::string::npos) << c.name << ": " << s.Text();
  }
  // The failed calls left the file as it was.
  EXPECT_EQ(platform::FileSizeOf(plain), 3);
}

TEST(FileIo, ReadsAreShortOnlyAtTheEnd) {
  testing_support::TestDir dir;
  File f;
  ASSERT_TRUE(f.Open(dir / "f", File::Mode::kCreateExclusive));
  ASSERT_TRUE(f.Reserve(10));
  ASSERT_TRUE(f.WriteAt("0123456789", 10, 0));
  char b[16];
  // 16 bytes asked for at offset 4 of a 10-byte file give 6; at offset 10 a read gives 0.
  // value_or(-1) turns a failed read into -1.
  EXPECT_EQ(f.ReadAt(b, 16, 4).value_or(-1), 6);
  EXPECT_EQ(f.ReadAt(b, 16, 10).value_or(-1), 0);
  EXPECT_TRUE(f.ReadExactlyAt(b, 6, 4));
  EXPECT_EQ(f.Size().value_or(-1), 10);
  ASSERT_TRUE(f.Truncate(4));
  EXPECT_EQ(platform::FileSizeOf(dir / "f"), 4);
  EXPECT_EQ(platform::FileSizeOf(dir / "none"), -1);
  EXPECT_EQ(platform::FileSizeOf(dir.Path()), -1);  // a folder
  // Deleting a file that does not exist counts as success.
  EXPECT_TRUE(platform::DeleteFile(dir / "none"));  // gone already
}

}  // namespace
