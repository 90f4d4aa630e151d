/*
 * Tests the per-name single-instance lock. It checks how a name becomes a lock file in the runtime
 * directory and that only one holder at a time gets a name while different names coexist. It also
 * checks that a lock held by a killed process becomes free again and that programs the holder
 * starts do not keep it. Each fixture test points ORQ_RUNTIME_DIR at its own test directory. The
 * last test clears the variable to check where the runtime directory comes from otherwise.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/process.h"
#include "tests/platform/test_dir.h"

namespace {

using platform::InstanceLock;
using testing_support::ScopedEnv;
using testing_support::TestDir;

class InstanceLockTest : public ::testing::Test {
 protected:
  TestDir dir_;
  // Declared after dir_, so dir_ is already constructed when its path is read here.
  ScopedEnv env_{"ORQ_RUNTIME_DIR", dir_.Path().c_str()};
};

TEST_F(InstanceLockTest, LockFileNames) {
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"orq_orq", "orq_orq.lock"},
      {"Pellavine Studio_orq_fork", "Pellavine%20Studio_orq_fork.lock"},
      {"a/b", "a%2Fb.lock"},
      {"a%2Fb", "a%252Fb.lock"},  // escapes cannot collide with real names
      {"..", "%2E..lock"},
      {".hidden", "%2Ehidden.lock"},
      {"v1.2", "v1.2.lock"},
      {"中文_orq", "中文_orq.lock"},
      {"", ".lock"},
  };
  // Each case expects the escaped name plus ".lock". A slash, a space and a leading dot are
  // percent-escaped. '%' is escaped too (a%2Fb becomes a%252Fb), so an escaped name never equals a
  // literal one. An empty name gives just ".lock".
  for (const Case& c : cases) EXPECT_EQ(InstanceLock::FileNameFor(c.name), c.file) << c.name;

  // Long names stay within the file system's limit and stay distinct.
  std::string a(400, 'x'), b(400, 'x');
  // The two names differ only in their last character, so the inequality below passes only if the
  // shortened file name still depends on that final character.
  b.back() = 'y';
  EXPECT_LE(InstanceLock::FileNameFor(a).size(), 255u);
  EXPECT_NE(InstanceLock::FileNameFor(a), InstanceLock::FileNameFor(b));
  // The path is the runtime directory set by ORQ_RUNTIME_DIR, then a slash, then FileNameFor's
  // result.
  EXPECT_EQ(InstanceLock::LockFilePath("x"), dir_.Path() + "/x.lock");
}

// A second holder of the same name is refused even inside one process. A different name succeeds
// alongside, and Release lets the refused object retry.
TEST_F(InstanceLockTest, OneHolderPerName) {
  InstanceLock first, second, other;
  EXPECT_EQ(first.Acquire("product_orq"), InstanceLock::Result::Acquired);
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(first.Path(), dir_ / "product_orq.lock");
  EXPECT_EQ(second.Acquire("product_orq"), InstanceLock::Result::AlreadyExists);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(other.Acquire("product_orq_fork"), InstanceLock::Result::Acquired);  // side by side
  first.Release();
  EXPECT_EQ(second.Acquire("product_orq"), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, HeldByAnotherProcessUntilItDies) {
  int ready[2];
  // The child reports its Acquire result over this pipe. The parent must not test until that byte
  // arrives, or the child might not hold the lock yet.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    InstanceLock lock;
    char ok = lock.Acquire("product_orq") == InstanceLock::Result::Acquired ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // Blocks until killed, so the lock stays held for the parent's checks.
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 1);

  InstanceLock mine;
  EXPECT_EQ(mine.Acquire("product_orq"), InstanceLock::Result::AlreadyExists);
  kill(child, SIGKILL);  // no chance to release: the kernel does it
  int status = 0;
  // Reaping the child means its descriptors are gone before the retry, so the second Acquire
  // cannot race the release.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(mine.Acquire("product_orq"), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire("product_orq"), InstanceLock::Result::Acquired);
  // A plain fork and exec keeps every descriptor that is not close-on-exec.
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int detached = platform::proc::StartDetached({"sleep", "60"}, {});
  ASSERT_GT(detached, 0);
  lock.Release();
  InstanceLock again;
  EXPECT_EQ(again.Acquire("product_orq"), InstanceLock::Result::Acquired);
  kill(child, SIGKILL);
  // The detached program is not our child, so only the forked one is reaped.
  kill(detached, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

TEST(InstanceLockDirTest, RuntimeDirectory) {
  {
    TestDir dir;
    // The target folder does not exist yet. RuntimeDirectory returns it with a trailing slash and
    // the next check shows it was created.
    ScopedEnv env("ORQ_RUNTIME_DIR", (dir / "deep/er").c_str());
    EXPECT_EQ(InstanceLock::RuntimeDirectory(), dir / "deep/er/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "deep/er"));
  }
  // With ORQ_RUNTIME_DIR cleared, root gets /run/orq/ whatever XDG_RUNTIME_DIR says, and other
  // users get the orq folder inside XDG_RUNTIME_DIR.
  ScopedEnv env("ORQ_RUNTIME_DIR", nullptr);
  if (geteuid() == 0) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", "/somewhere/else");  // not used by root
    EXPECT_EQ(InstanceLock::RuntimeDirectory(), "/run/orq/");
  } else {
    TestDir dir;
    ScopedEnv xdg("XDG_RUNTIME_DIR", dir.Path().c_str());
    EXPECT_EQ(InstanceLock::RuntimeDirectory(), dir / "orq/");
  }
}

}  // namespace
