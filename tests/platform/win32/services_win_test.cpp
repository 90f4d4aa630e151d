// The instance lock, the machine facts and the known folders on Windows.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/system.h"
#include "testing/portable.h"
#include "util/text.h"

namespace {

using platform::InstanceLock;
namespace files = platform::files;

// The process id in the name keeps concurrent runs of this test on one machine from contending for
// the same lock.
std::string LockName() { return "orq-test-lock-" + std::to_string(testing_support::ProcessId()); }

TEST(InstanceLockWin, OneHolderAtATimeUntilReleased) {
  InstanceLock first, second;
  // ASSERT here because every later check assumes this object holds the name.
  ASSERT_EQ(first.Acquire(LockName()), InstanceLock::Result::Acquired);
  EXPECT_TRUE(first.Held());
  // A second object asking for a held name is told AlreadyExists and does not become a holder.
  EXPECT_EQ(second.Acquire(LockName()), InstanceLock::Result::AlreadyExists);
  EXPECT_FALSE(second.Held());
  // A different name is independent; the temporary holds it only until the end of this statement.
  EXPECT_EQ(InstanceLock().Acquire(LockName() + "-other"), InstanceLock::Result::Acquired);
  first.Release();
  EXPECT_FALSE(first.Held());
  // After Release the name is free, so the object refused earlier now gets it.
  EXPECT_EQ(second.Acquire(LockName()), InstanceLock::Result::Acquired);
  // A name with the namespace separator in it still names one lock of its own.
  InstanceLock odd;
  // second still holds LockName(), so Acquired shows the prefixed name does not collide with it.
  EXPECT_EQ(odd.Acquire("Global\\" + LockName()), InstanceLock::Result::Acquired);
}

TEST(SystemWin, MachineFacts) {
  EXPECT_TRUE(platform::sys::Is64BitMachine());
  std::string version = platform::sys::OsVersion();
  EXPECT_FALSE(version.empty());
  // The version text must hold at least one dot; it is printed on failure.
  EXPECT_NE(version.find('.'), std::string::npos) << version;
  // Zero counts as failure for both locale ids.
  EXPECT_NE(platform::sys::UserLocaleId(), 0u);
  EXPECT_NE(platform::sys::SystemLocaleId(), 0u);
  (void)platform::sys::IsAdministrator();  // answers without failing whatever the account
}

TEST(FilesWin, KnownFoldersExistAndEndInASeparator) {
  auto p = files::ProgramFilesFolders();
  // The braced list makes std::string copies, so each folder, from a call or from a member of p,
  // gets the same checks.
  for (const std::string& folder : {files::TempFolder(), files::CommonAppDataFolder(), files::UserAppDataFolder(),
                                    p.native, p.folder32}) {
    ASSERT_FALSE(folder.empty());
    // Each folder ends in a backslash, so a file name can be appended directly.
    EXPECT_EQ(folder.back(), '\\') << folder;
    EXPECT_TRUE(files::IsFolder(folder)) << folder;
  }
  EXPECT_NE(p.native, p.folder32);  // a 64-bit system has two Program Files folders
  auto drives = files::FixedDrives();
  ASSERT_FALSE(drives.empty());
  // Only the first fixed drive is checked for free space.
  EXPECT_GT(files::FreeSpace(drives.front()), 0u);
}

TEST(FilesWin, WholeFilesProbesAndPaths) {
  const std::string dir = files::TempFolder() + "orq-files-" + std::to_string(testing_support::ProcessId()) +
                          "\\sub/deeper \xC3\xA9";  // mixed separators, a name outside ASCII
  // Every missing level must be made: the per-process folder, sub, and the last one.
  ASSERT_TRUE(files::CreateFolderRecursive(dir));
  const std::string file = dir + "\\data.bin";
  // The explicit length keeps the embedded NUL; without it the string would end at "a".
  const std::string bytes("a\0b\r\nc", 6);
  ASSERT_TRUE(files::WriteWholeFile(file, bytes));
  std::string back;
  ASSERT_TRUE(files::ReadWholeFile(file, back));
  EXPECT_EQ(back, bytes);  // binary: no line-end translation
  EXPECT_EQ(files::FileSize(file), 6);
  // A folder has no file size: -1 comes back.
  EXPECT_EQ(files::FileSize(dir), -1);
  EXPECT_TRUE(files::IsRegularFile(file));
  EXPECT_EQ(files::FileNameOf(file), "data.bin");
  // FolderOf keeps the trailing backslash.
  EXPECT_EQ(files::FolderOf(file), dir + "\\");

  // The write probe leaves nothing behind, and never touches a file of its name.
  EXPECT_TRUE(files::CanWriteFolder(dir));
  EXPECT_FALSE(files::PathExists(dir + "\\orq.tmp"));
  // A file already carrying the probe's name, to see that a second probe neither overwrites nor
  // deletes it.
  ASSERT_TRUE(files::WriteWholeFile(dir + "\\orq.tmp", "keep"));
  EXPECT_TRUE(files::CanWriteFolder(dir));
  ASSERT_TRUE(files::ReadWholeFile(dir + "\\orq.tmp", back));
  EXPECT_EQ(back, "keep");
  EXPECT_FALSE(files::CanWriteFolder(dir + "\\missing"));

  // After the rename, data.bin is gone and orq.tmp holds its bytes.
  ASSERT_TRUE(files::RenameFile(file, dir + "\\orq.tmp"));  // replaces
  EXPECT_TRUE(files::RemoveFile(dir + "\\orq.tmp"));
  EXPECT_TRUE(files::RemoveFile(dir + "\\orq.tmp"));  // already gone counts as removed
  EXPECT_FALSE(files::PathExists(dir + "\\orq.tmp"));
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing or failing the test.
  std::filesystem::remove_all(files::TempFolder() + "orq-files-" + std::to_string(testing_support::ProcessId()), ec);
}

}  // namespace

#include "platform/shell.h"

namespace {

TEST(ShellWin, ProgramsOnThePathAndTheDesktop) {
  std::string cmd = platform::shell::FindOnPath("cmd");  // the extension comes from PATHEXT
  ASSERT_FALSE(cmd.empty());
  // The file name is compared without regard to case.
  EXPECT_TRUE(util::IEquals(files::FileNameOf(cmd), "cmd.exe")) << cmd;
  const std::string dir = files::FolderOf(cmd);
  // The second argument is the search path: a folder that does not exist comes first and is passed
  // over until cmd's own folder gives the same path.
  EXPECT_EQ(platform::shell::FindOnPath("cmd.exe", "C:\\nowhere;" + dir), cmd);
  // Not found gives an empty string, not an error.
  EXPECT_EQ(platform::shell::FindOnPath("no-such-program"), "");
  std::string desktop = platform::shell::DesktopFolder();
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(desktop.back(), '\\');
}

}  // namespace
