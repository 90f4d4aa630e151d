// The progress the window shows while a run downloads and installs. The download moves a base value
// from 0 to 70; once the base reaches 69 a creep value grows by 30 / install time-out per second up
// to 28, so the bar keeps moving while the installers run; the sum goes through an S-shaped curve
// (100 x erf(0.024 p / sqrt 2)), never shows less than 1 and never goes back. From 90 on the
// product installer's own report (0..100) drives the figures 90..100. A time estimate assumes
// 3 MiB per second, at least one and at most five minutes for the whole run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace config {
class LanguageTable;
}

namespace flow {

// The window timer that drives the progress display: its id and interval.
constexpr uint32_t kProgressTimerId = 1982;
constexpr uint32_t kProgressTimerMs = 1000;

// Base progress from the install manager's aggregate figures: the downloaded share of the known
// total, scaled by the share of tasks whose size is known, times 70. False (nothing to show) when
// the total or the task count is 0. The result is within 0..70.
bool ComputeBaseProgress(uint64_t totalBytes, uint64_t downloadedBytes, uint32_t taskCount,
                         uint32_t sizedTaskCount, uint16_t& base);

// The shown value for a raw progress p (base + creep): max(p, 100 x erf(0.024 p / sqrt 2), 1).
int CurveValue(int p);

// Seconds the whole run is expected to take for a package of that size: size / 3 MiB, within
// 60..300.
int EstimatedRunSeconds(uint64_t packageBytes);
// Seconds left when the shown value is `shown`.
int RemainingSeconds(uint64_t packageBytes, int shown);

// What one timer tick computed.
struct ProgressTick {
  int raw = 0;              // base + creep, truncated
  int shown = 0;            // the curve's value for this tick
  int highest = 0;          // the highest value shown so far (after this tick)
  int bar = 0;              // what the bar and the percentage show this tick
  bool installing = false;  // shown >= 90: the install wording
  bool installerReport = false;  // the product installer's report decided `bar`
  int remainingSeconds = 0;
};

// The progress state of one run. The base is written by the download callbacks (any thread); the
// rest by the window thread only.
class ProgressMeter {
 public:
  // Stores the base (clamped to 0..70).
  void SetBase(uint16_t base) { base_.store(base > 70 ? 70 : base); }
  uint16_t Base() const { return base_.load(); }

  // The product installer's report: values above 100 are ignored (false).
  bool SetInstallerProgress(int64_t value);
  int InstallerProgress() const { return installer_.load(); }

  // One tick. `boxOpen`: a message box is open (the creep stands still). `installTimeout`: the
  // install manager's install time-out in seconds (240 when not positive). `packageBytes`: the
  // product package's size, for the time estimate.
  ProgressTick Tick(bool boxOpen, int32_t installTimeout, uint64_t packageBytes);

  float Creep() const { return creep_; }
  int Shown() const { return shown_; }
  int Highest() const { return highest_; }
  // What the bar and the percentage showed at the last tick (0 before the first).
  int LastBar() const { return lastBar_; }

 private:
  std::atomic<uint16_t> base_{0};
  std::atomic<int> installer_{0};
  float creep_ = 0.0f;
  int shown_ = 0;
  int highest_ = 0;
  int lastBar_ = 0;
};

// The texts of a tick, taken from the language table.
struct ProgressTexts {
  std::string percent;  // "<bar>%"
  std::string tip;      // the time estimate in the download or install wording
  std::string trayTip;  // "TrayIconTip2" with the product name, the shown value and "%"
};
ProgressTexts ComposeProgressTexts(const ProgressTick& tick, const config::LanguageTable& texts,
                                   const std::string& productName);

}  // namespace flow
