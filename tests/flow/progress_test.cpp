/*
 * Checks the progress arithmetic against fixed worked values: the curve from a raw percentage to
 * the shown one, the base figure derived from aggregate download sizes, the remaining-time
 * estimate, the meter's creep and installer-driven last tenth, and the texts composed for one
 * tick.
 */
#include "flow/progress.h"

#include <gtest/gtest.h>

#include "config/languages.h"

namespace flow {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(Progress, CurveWorkedValues) {
  // Pairs of raw percentage and shown value: 0 and 1 both show 1, 69 and 70 both show 90, and 97
  // and 98 both show 98.
  const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {10, 18}, {30, 52}, {50, 76}, {68, 89},
                                       {69, 90}, {70, 90}, {97, 98}, {98, 98}, {100, 100}};
  for (const auto& [p, shown] : cases) EXPECT_EQ(CurveValue(p), shown) << "p=" << p;
}

TEST(Progress, BaseFromAggregateFigures) {
  struct Case {
    uint64_t total, downloaded;
    uint32_t tasks, sized;
    bool set;
    uint16_t base;
  };
  // Expected bases scale downloaded over total onto 0..70: 50 of 100 gives 35, and 1 of 3 gives
  // 23.3, cut to 23. With one of two tasks sized, 100 of 100 gives only 35.
  const Case cases[] = {
      {0, 0, 3, 0, false, 0},          // nothing known yet
      {100, 50, 0, 0, false, 0},       // no tasks
      {100, 50, 1, 1, true, 35},       // half of one task
      {100, 100, 1, 1, true, 70},      // all downloaded
      {100, 100, 2, 1, true, 35},      // one of two tasks has a size
      {3, 1, 1, 1, true, 23},          // truncated, not rounded
      {100, 250, 1, 1, true, 70},      // never beyond 70
      {1ull << 40, 1ull << 39, 3, 3, true, 35},  // sizes beyond 4 GiB
  };
  for (const Case& c : cases) {
    // Preset to 999 so that a true result must have written the base; for false cases the value is
    // not checked.
    uint16_t base = 999;
    EXPECT_EQ(ComputeBaseProgress(c.total, c.downloaded, c.tasks, c.sized, base), c.set);
    if (c.set) {
      EXPECT_EQ(base, c.base) << c.total << "/" << c.downloaded;
    }
  }
}

TEST(Progress, TimeEstimate) {
  struct Case {
    uint64_t bytes;
    int shown;
    int seconds;
  };
  // At shown 0 the expected seconds grow with size (240 MiB gives 80), between 60 for small
  // packages and 300 for 2000 MiB; higher shown values cut them, and at 100 none remain.
  const Case cases[] = {
      {10 * kMiB, 0, 60},    {180 * kMiB, 0, 60},  {180 * kMiB, 50, 30}, {240 * kMiB, 0, 80},
      {2000 * kMiB, 0, 300}, {2000 * kMiB, 90, 29}, {2000 * kMiB, 100, 0}, {0, 1, 59},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RemainingSeconds(c.bytes, c.shown), c.seconds) << c.bytes << " at " << c.shown;
  EXPECT_EQ(EstimatedRunSeconds(5000 * kMiB), 300);
}

TEST(Progress, CreepCarriesTheBarToNinetyEightDuringTheInstall) {
  ProgressMeter meter;
  meter.SetBase(68);
  ProgressTick tick = meter.Tick(false, 240, 0);
  EXPECT_EQ(meter.Creep(), 0.0f);  // no creep below 69
  EXPECT_EQ(tick.shown, 89);
  EXPECT_FALSE(tick.installing);

  meter.SetBase(70);  // the download completed: 0.125 per tick
  int ticks = 0;
  // The 1000-tick guard ends the loop if the creep never reaches 28.
  while (meter.Creep() < 28.0f && ticks < 1000) {
    tick = meter.Tick(false, 240, 0);
    ++ticks;
    EXPECT_TRUE(tick.installing);
  }
  // 28 / 0.125 = 224 ticks, and the base 70 plus the creep 28 gives the raw 98.
  EXPECT_EQ(ticks, 224);
  EXPECT_EQ(tick.raw, 98);
  for (int i = 0; i < 50; ++i) tick = meter.Tick(false, 240, 0);
  EXPECT_EQ(tick.shown, 98);  // and stays there until success
  EXPECT_EQ(tick.bar, 98);
}

TEST(Progress, OpenMessageBoxFreezesTheCreep) {
  ProgressMeter meter;
  meter.SetBase(69);
  meter.Tick(false, 120, 0);
  const float before = meter.Creep();
  EXPECT_GT(before, 0.0f);
  meter.Tick(true, 120, 0);
  meter.Tick(true, 120, 0);
  EXPECT_EQ(meter.Creep(), before);
}

TEST(Progress, HighestNeverDecreasesButTheInstallerDrivesTheLastTenth) {
  ProgressMeter meter;
  meter.SetBase(70);
  ProgressTick tick;
  for (int i = 0; i < 230; ++i) tick = meter.Tick(false, 240, 0);
  ASSERT_EQ(tick.highest, 98);

  EXPECT_FALSE(meter.SetInstallerProgress(101));  // above 100: ignored
  EXPECT_EQ(meter.InstallerProgress(), 0);
  ASSERT_TRUE(meter.SetInstallerProgress(20));
  tick = meter.Tick(false, 240, 0);
  EXPECT_TRUE(tick.installerReport);
  // The installer's 20% fills part of the last tenth: 90 + 20% of 10 = 92.
  EXPECT_EQ(tick.bar, 92);
  EXPECT_EQ(tick.highest, 98);

  ASSERT_TRUE(meter.SetInstallerProgress(100));
  EXPECT_EQ(meter.Tick(false, 240, 0).bar, 100);

  // The base falling back (a retried download) never lowers the highest value.
  meter.SetBase(10);
  ASSERT_TRUE(meter.SetInstallerProgress(0));
  tick = meter.Tick(false, 240, 0);
  // Base 10 is shown as 18, as in the curve cases, while the bar keeps 98.
  EXPECT_EQ(tick.shown, 18);
  EXPECT_EQ(tick.bar, 98);
}

TEST(Progress, TextsOfATick) {
  config::LanguageTable texts(0x0409, 0x0409);
  ASSERT_TRUE(texts.LoadLangXmlText(
      "<Lang><item name=\"new_download_time_tip\">D %02d:%02d</item>"
      "<item name=\"new_install_time_tip\">I %02d:%02d</item>"
      "<item name=\"TrayIconTip2\">%s %d%s</item></Lang>",
      "Velmoranth"));
  ProgressTick tick;
  tick.shown = 50;
  tick.bar = 55;
  tick.remainingSeconds = 125;
  ProgressTexts out = ComposeProgressTexts(tick, texts, "Demo");
  EXPECT_EQ(out.percent, "55%");
  // 125 seconds format as 02:05 through "%02d:%02d"; the percent text follows the bar (55), the
  // tray tip the shown value (50).
  EXPECT_EQ(out.tip, "D 02:05");
  EXPECT_EQ(out.trayTip, "Demo 50%");
  tick.installing = true;
  EXPECT_EQ(ComposeProgressTexts(tick, texts, "Demo").tip, "I 02:05");
}

}  // namespace
}  // namespace flow
