/*
 * Checks that QuitSignals turns SIGTERM and SIGINT raised in this process into calls of the one
 * installed callback. The callback runs on a thread other than the raising one, and the process
 * keeps running. A second Install is refused while one is active, and Uninstall puts back the
 * default SIGTERM action so a later Install succeeds.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <vector>

#include "util/sync.h"

namespace {

using platform::QuitSignals;

TEST(QuitSignalsTest, SignalsReachTheCallbackOnAnOrdinaryThread) {
  std::mutex lock;
  std::vector<int> seen;
  uint64_t callbackThread = 0;
  util::Event got(util::Event::Mode::Auto);
  ASSERT_TRUE(QuitSignals::Install([&](int signo) {
    std::lock_guard<std::mutex> lk(lock);
    seen.push_back(signo);
    callbackThread = util::CurrentThreadId();
    got.Set();
  }));
  EXPECT_TRUE(QuitSignals::Installed());
  EXPECT_FALSE(QuitSignals::Install([](int) {}));  // once only

  ASSERT_EQ(raise(SIGTERM), 0);  // the process lives on
  // Waiting after each raise before sending the next one fixes the order that seen is checked
  // against below.
  ASSERT_TRUE(got.Wait(10000));
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_TRUE(got.Wait(10000));
  QuitSignals::Uninstall();
  EXPECT_FALSE(QuitSignals::Installed());
  {
    std::lock_guard<std::mutex> lk(lock);
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_NE(callbackThread, util::CurrentThreadId());
  }

  struct sigaction sa {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  // A second install after the uninstall works again.
  ASSERT_TRUE(QuitSignals::Install([](int) {}));
  QuitSignals::Uninstall();
}

}  // namespace
