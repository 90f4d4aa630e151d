// The window port on Windows: real windows, posted messages, WM_COPYDATA from another process,
// finding a window by class and title.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/window_port.h"
#include "testing/portable.h"

namespace {

using namespace platform;

std::string Child() { return files::FolderOf(proc::OwnExecutablePath()) + "platform_win_child.exe"; }

// The process id in the title keeps concurrent runs from finding each other's windows.
std::string Title() { return "orq port test " + std::to_string(testing_support::ProcessId()); }

TEST(WindowPortWin, PostsFromThisProcessArriveInOrder) {
  auto port = WindowPort::Create("ORQTEST", Title());
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(IsWindowAlive(port->Id()));
  EXPECT_LE(port->Id(), kLastWindowId);
  // Message 0x0401 + i carries wParam i and lParam 100 + i; i = 2 gives 0x0403, 2 and 102. The
  // loop below expects them in that order.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(port->Post(0x0401 + i, i, 100 + i));
  // A post by id goes to the same queue, behind the five.
  EXPECT_EQ(PostWindowMessage(port->Id(), 0x0500, 9, 10), SendResult::kOk);
  WindowMessage m;
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(port->Take(m, 5000));
    EXPECT_EQ(m.msg, 0x0401 + i);
    EXPECT_EQ(m.wParam, i);
    EXPECT_EQ(m.lParam, 100 + i);
  }
  ASSERT_TRUE(port->Take(m, 5000));
  EXPECT_EQ(m.msg, 0x0500u);
  // With all six taken, a short Take returns false.
  EXPECT_FALSE(port->Take(m, 50));
}

TEST(WindowPortWin, AnotherProgramReportsProgressAndEventTexts) {
  auto port = WindowPort::Create("ORQTEST", Title());
  ASSERT_NE(port, nullptr);
  WindowInfo info;
  ASSERT_TRUE(GetWindowInfo(port->Id(), info));
  EXPECT_EQ(info.className, "ORQTEST");
  EXPECT_EQ(info.title, Title());
  EXPECT_EQ(info.pid, testing_support::ProcessId());
  EXPECT_EQ(FindWindowByTitle("orqtest", Title()), port->Id());  // class names ignore case
  EXPECT_EQ(FindWindowByTitle("ORQTEST", Title() + "x"), kNoWindow);

  const std::string hex = WindowIdToHex(port->Id());
  // The helper program runs as a separate process; its exit code is the SendResult of its post.
  auto progress = proc::Run({Child(), "post", hex, "0x046F", "42"});
  EXPECT_EQ(progress.exitCode, static_cast<int>(SendResult::kOk));
  const std::string text = "install_step \xE4\xB8\xAD";
  auto copy = proc::Run({Child(), "copy", hex, text});
  EXPECT_EQ(copy.exitCode, static_cast<int>(SendResult::kOk));
  // Only the installer's progress and activation are posted from other programs.
  auto other = proc::Run({Child(), "post", hex, "0x0401", "1"});
  // Refused, so only two messages reach the queue.
  EXPECT_EQ(other.exitCode, static_cast<int>(SendResult::kRejected));

  WindowMessage m;
  ASSERT_TRUE(port->Take(m, 5000));
  EXPECT_EQ(m.msg, kMsgInstallerProgress);
  EXPECT_EQ(m.wParam, 42u);
  ASSERT_TRUE(port->Take(m, 5000));
  EXPECT_EQ(m.msg, kMsgCopyData);
  EXPECT_EQ(m.copyDataNumber, 7u);
  EXPECT_EQ(m.CopyDataText(), text);
  EXPECT_FALSE(port->Take(m, 100));

  const WindowId gone = port->Id();
  // Destroying the port destroys its window, so the id is no longer alive.
  port.reset();
  EXPECT_FALSE(IsWindowAlive(gone));
  EXPECT_EQ(PostWindowMessage(gone, kMsgInstallerProgress, 1), SendResult::kNoWindow);
  EXPECT_EQ(SendCopyData(gone, 1, "x"), SendResult::kNoWindow);
  // Even for a gone window the oversized text gives kRejected, so the size is checked before the
  // window is looked up.
  EXPECT_EQ(SendCopyData(gone, 1, std::string(kMaxCopyDataBytes + 1, 'x')), SendResult::kRejected);
}

}  // namespace
