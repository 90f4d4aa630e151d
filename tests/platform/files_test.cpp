/*
 * Tests of the file and folder helpers against real temporary folders, environment variables set
 * per case, and a mount table given as text. Folder results always end in one slash. Sizes and
 * failures are reported as -1, 0 or false rather than thrown. Two tests need root: one reads
 * SUDO_UID, and one forks a child that switches to uid 65534 to probe write access.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/platform/test_dir.h"

namespace {

using testing_support::ReadText;
using testing_support::ScopedEnv;
using testing_support::TestDir;
using testing_support::WriteText;
namespace files = platform::files;

// TMPDIR counts only when it is set, non-empty and absolute; a trailing slash is added only when
// missing.
TEST(FilesTest, TempFolderFollowsTmpdir) {
  struct Case {
    const char* tmpdir;
    const char* expected;
  } cases[] = {
      {nullptr, "/tmp/"},
      {"/var/tmp/x", "/var/tmp/x/"},
      {"/var/tmp/x/", "/var/tmp/x/"},
      {"relative/dir", "/tmp/"},  // not absolute: ignored
      {"", "/tmp/"},
  };
  for (const Case& c : cases) {
    // A null value means the variable is unset for that case.
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(files::TempFolder(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(FilesTest, ApplicationDataFolders) {
  // The shared data and program folders, moved by their variables when those are absolute.
  struct Case {
    const char* value;
    const char* data;
    const char* programs;
  } cases[] = {
      {nullptr, "/var/lib/", "/opt/"},
      {"", "/var/lib/", "/opt/"},
      {"relative/dir", "/var/lib/", "/opt/"},
      {"/srv/t", "/srv/t/", "/srv/t/"},
      {"/srv/t/", "/srv/t/", "/srv/t/"},
  };
  // Both variables get the same value, so one row checks the data folder and both program folders.
  for (const Case& c : cases) {
    ScopedEnv data("ORQ_COMMON_DATA_DIR", c.value);
    ScopedEnv programs("ORQ_PROGRAM_FILES_DIR", c.value);
    EXPECT_EQ(files::CommonAppDataFolder(), c.data) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(files::ProgramFilesFolders().folder32, c.programs);
    EXPECT_EQ(files::ProgramFilesFolders().native, c.programs);
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/me");
    EXPECT_EQ(files::UserAppDataFolder(), "/data/me/");
  }
  {
    // Without XDG_DATA_HOME, the folder falls back to HOME plus ".local/share/".
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(files::UserAppDataFolder(), "/home/someone/.local/share/");
  }
}

TEST(FilesTest, DesktopUserAppDataFolderIsTheOriginalUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // PKEXEC_UID is cleared so that only SUDO_UID decides whose folder is used.
  ScopedEnv pkexec("PKEXEC_UID", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", "/root-data");
  {
    ScopedEnv sudo("SUDO_UID", "65534");  // nobody, home /nonexistent
    EXPECT_EQ(files::DesktopUserAppDataFolder(), "/nonexistent/.local/share/");
  }
  {
    ScopedEnv sudo("SUDO_UID", "not-a-number");
    // A SUDO_UID that is not a number gives an empty result rather than the process's own folder.
    EXPECT_EQ(files::DesktopUserAppDataFolder(), "");
  }
  {
    ScopedEnv sudo("SUDO_UID", nullptr);
    // Without SUDO_UID, the process's own XDG_DATA_HOME is used.
    EXPECT_EQ(files::DesktopUserAppDataFolder(), "/root-data/");
  }
}

TEST(FilesTest, FreeSpaceOfARealVolume) {
  TestDir dir;
  struct statvfs st {};
  ASSERT_EQ(statvfs(dir.Path().c_str(), &st), 0);
  uint64_t total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  // Free space must fall between 1 byte and the volume's total size. A missing folder and an empty
  // path both report 0.
  uint64_t free = files::FreeSpace(dir.Path());
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  EXPECT_EQ(files::FreeSpace(dir / "missing"), 0u);
  EXPECT_EQ(files::FreeSpace(""), 0u);
}

TEST(FilesTest, FixedDrivesFromAMountsTable) {
  // Kept are the local writable disks: ext4, vfat, xfs, and a second mount of the same device.
  // Dropped are proc, tmpfs, nfs4, overlay and both read-only mounts, together with the repeated
  // "/" and the malformed line. "\040" decodes to a space.
  const std::string mounts =
      "proc /proc proc rw,nosuid 0 0\n"
      "/dev/vda / ext4 rw,relatime 0 0\n"
      "tmpfs /run tmpfs rw,nosuid 0 0\n"
      "/dev/vdb1 /mnt/my\\040disk xfs rw 0 0\n"
      "/dev/sda1 /boot/efi vfat rw,fmask=0077 0 0\n"
      "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
      "/dev/vdc /srv/archive ext4 ro,relatime 0 0\n"
      "server:/export /net nfs4 rw 0 0\n"
      "overlay /var/lib/docker/x overlay rw 0 0\n"
      "/dev/vda /var/lib/bind ext4 rw,relatime 0 0\n"
      "/dev/vda / ext4 rw,relatime 0 0\n"
      "garbage line\n";
  // The expected list is in sorted order, not in the order of the table.
  std::vector<std::string> expected = {"/", "/boot/efi/", "/mnt/my disk/", "/var/lib/bind/"};
  EXPECT_EQ(files::FixedDrivesFromMounts(mounts), expected);
}

TEST(FilesTest, FixedDrivesOfThisMachineAreFolders) {
  for (const std::string& drive : files::FixedDrives()) {
    EXPECT_TRUE(files::IsFolder(drive)) << drive;
    EXPECT_EQ(drive.back(), '/');
  }
}

TEST(FilesTest, CreateFolderRecursive) {
  TestDir dir;
  EXPECT_TRUE(files::CreateFolderRecursive(dir / "a/b/c/"));
  EXPECT_TRUE(files::IsFolder(dir / "a/b/c"));
  EXPECT_TRUE(files::CreateFolderRecursive(dir / "a/b"));  // exists: accepted
  WriteText(dir / "file", "x");
  // A regular file in the middle of the path makes creation fail.
  EXPECT_FALSE(files::CreateFolderRecursive(dir / "file/sub"));
  EXPECT_FALSE(files::CreateFolderRecursive(""));
}

// The probe uses the name "orq.tmp" inside the folder and must leave the folder as it found it.
TEST(FilesTest, WriteProbeLeavesNothingBehindAndTouchesNoExistingFile) {
  TestDir dir;
  EXPECT_TRUE(files::CanWriteFolder(dir.Path()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

  // A file of the probe's name stays as it is.
  WriteText(dir / "orq.tmp", "keep me");
  EXPECT_TRUE(files::CanWriteFolder(dir.Path() + "/"));
  EXPECT_EQ(ReadText(dir / "orq.tmp"), "keep me");
  // Only the pre-existing file remains after the probe.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  // A link of the probe's name is not followed: its target is neither truncated nor removed.
  TestDir other;
  WriteText(other / "precious", "data");
  std::filesystem::remove(dir / "orq.tmp");
  std::filesystem::create_symlink(other / "precious", dir / "orq.tmp");
  EXPECT_TRUE(files::CanWriteFolder(dir.Path()));
  EXPECT_EQ(ReadText(other / "precious"), "data");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "orq.tmp"));

  EXPECT_FALSE(files::CanWriteFolder(dir / "missing"));
  EXPECT_FALSE(files::CanWriteFolder(""));
}

TEST(FilesTest, WriteProbeFailsWhereTheUserMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch user";
  TestDir dir;
  ASSERT_EQ(mkdir((dir / "closed").c_str(), 0755), 0);  // root's, not writable for nobody
  // The child sets the group before the user, because after setuid it could no longer change its
  // group. It exits 2 if switching fails, 1 if either probe gives the wrong answer, and 0 if both
  // are right.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    bool closed = files::CanWriteFolder(dir / "closed");
    bool open = files::CanWriteFolder(dir.Path());
    _exit(!closed && open ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FilesTest, SizesAreSixtyFourBit) {
  TestDir dir;
  const std::string path = dir / "big";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5 << 30 plus 7 is 5368709127 bytes, beyond 32 bits. ftruncate extends the file without writing
  // data.
  const off_t size = (5ll << 30) + 7;  // sparse, 5 GiB and a bit
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  EXPECT_EQ(files::FileSize(path), static_cast<int64_t>(size));
  EXPECT_EQ(files::FileSize(dir / "missing"), -1);
  EXPECT_EQ(files::FileSize(dir.Path()), -1);  // a folder has no file size
}

TEST(FilesTest, RenameRemoveAndWholeFiles) {
  TestDir dir;
  ASSERT_TRUE(files::WriteWholeFile(dir / "a", std::string("one\0two", 7)));
  std::string data;
  ASSERT_TRUE(files::ReadWholeFile(dir / "a", data));
  EXPECT_EQ(data, std::string("one\0two", 7));

  // Replacing keeps the file's permission bits.
  chmod((dir / "a").c_str(), 0751);
  ASSERT_TRUE(files::WriteWholeFile(dir / "a", "new"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(ReadText(dir / "a"), "new");

  WriteText(dir / "b", "old");
  EXPECT_TRUE(files::RenameFile(dir / "a", dir / "b"));  // replaces
  EXPECT_EQ(ReadText(dir / "b"), "new");
  EXPECT_FALSE(files::PathExists(dir / "a"));
  EXPECT_FALSE(files::RenameFile(dir / "a", dir / "c"));

  EXPECT_TRUE(files::RemoveFile(dir / "b"));
  // Removing a file that is already gone still reports success.
  EXPECT_TRUE(files::RemoveFile(dir / "b"));  // already gone
  EXPECT_FALSE(files::ReadWholeFile(dir / "b", data));
  EXPECT_FALSE(files::WriteWholeFile(dir / "no/such/folder/x", "x"));
  // No temporary files remain from the whole-file writes or the failed write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0);  // no leftovers
}

TEST(FilesTest, PathPieces) {
  EXPECT_EQ(files::FileNameOf("/opt/orq/orq"), "orq");
  EXPECT_EQ(files::FolderOf("/opt/orq/orq"), "/opt/orq/");
  EXPECT_EQ(files::FileNameOf("orq"), "orq");
  // A bare name has no folder, and an empty path gets no slash added.
  EXPECT_EQ(files::FolderOf("orq"), "");
  EXPECT_EQ(files::WithTrailingSlash("/a"), "/a/");
  EXPECT_EQ(files::WithTrailingSlash(""), "");
}

}  // namespace
