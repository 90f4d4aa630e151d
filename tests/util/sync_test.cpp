/*
 * Checks manual and auto-reset events, waiting on several events at once, and starting, joining
 * and identifying a thread.
 */
#include "util/sync.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(Event, ManualStaysSetAutoReleasesOne) {
  util::Event manual(util::Event::Mode::Manual);
  // A zero timeout only polls the event.
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(10));

  util::Event autoEv(util::Event::Mode::Auto, true);
  EXPECT_TRUE(autoEv.Wait(0));
  // An auto event is cleared by the wait that it released.
  EXPECT_FALSE(autoEv.Wait(0));
}

TEST(Event, WaitAnyReturnsTheSignalledIndex) {
  util::Event a, b(util::Event::Mode::Auto);
  // -1 means the timeout passed with no event set.
  EXPECT_EQ(util::Event::WaitAny({&a, &b}, 10), -1);
  util::Thread t;
  ASSERT_TRUE(t.Start([&] { b.Set(); }));
  EXPECT_EQ(util::Event::WaitAny({&a, &b}, 5000), 1);
  EXPECT_FALSE(b.IsSet());  // consumed
  EXPECT_TRUE(t.Join());
}

TEST(Thread, RunsWithStackSizeAndJoinsWithTimeout) {
  util::Event release;
  std::atomic<uint64_t> seenId{0};
  util::Thread t;
  ASSERT_TRUE(t.Start([&] { seenId = util::CurrentThreadId(); release.Wait(); }, 128 * 1024, "test"));
  EXPECT_FALSE(t.Start([] {}));  // already running
  // The thread is blocked on release, so a short join times out.
  EXPECT_FALSE(t.Join(20));
  EXPECT_FALSE(t.Finished());
  release.Set();
  EXPECT_TRUE(t.Join(5000));
  EXPECT_TRUE(t.Finished());
  // Id matches the id the thread saw for itself, not the caller's.
  EXPECT_EQ(t.Id(), seenId.load());
  EXPECT_NE(t.Id(), util::CurrentThreadId());
}

}  // namespace
