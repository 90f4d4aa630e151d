/*
 * Computes the figures of the progress display: a base from the download totals, an S-curve for
 * the shown value, a time estimate, and per-tick state in ProgressMeter. Download callbacks store
 * the base and the installer report atomically. The window thread calls Tick once per timer tick,
 * and Tick combines those two values with its own creep, highest and last-bar values.
 */
#include "flow/progress.h"

#include <algorithm>
#include <cmath>

#include "config/languages.h"
#include "flow/text_format.h"
#include "log/log.h"

namespace flow {

bool ComputeBaseProgress(uint64_t totalBytes, uint64_t downloadedBytes, uint32_t taskCount,
                         uint32_t sizedTaskCount, uint16_t& base) {
  if (totalBytes == 0 || taskCount == 0) return false;
  const double share = static_cast<double>(sizedTaskCount) / static_cast<double>(taskCount);
  // Example: 500 of 1,000 bytes with 1 of 2 tasks sized gives 0.5 x 500 x 70 / 1,000 = 17.5,
  // stored as 17.
  double value = share * static_cast<double>(downloadedBytes) * 100.0 * 0.7 / static_cast<double>(totalBytes);
  value = std::clamp(value, 0.0, 70.0);
  base = static_cast<uint16_t>(value);
  return true;
}

int CurveValue(int p) {
  // erfc(-x) - 1 equals erf(x). p = 50 gives about 76.9, shown as 76, and p = 0 gives the floor of
  // 1.
  const double e = (std::erfc(-0.024 * p / std::sqrt(2.0)) - 1.0) * 100.0;
  const double shown = std::max({static_cast<double>(p), e, 1.0});
  return static_cast<int>(shown);
}

int EstimatedRunSeconds(uint64_t packageBytes) {
  // 3,145,728 bytes is 3 MiB: a 30 MiB package gives 10 s, which is raised to 60.
  const uint64_t seconds = packageBytes / 3145728u;
  return static_cast<int>(std::clamp<uint64_t>(seconds, 60, 300));
}

int RemainingSeconds(uint64_t packageBytes, int shown) {
  // Shown 76 with a 60 s estimate leaves 0.24 x 60 = 14.4, so 14.
  const double left = (1.0 - shown * 0.01) * EstimatedRunSeconds(packageBytes);
  return left > 0 ? static_cast<int>(left) : 0;
}

bool ProgressMeter::SetInstallerProgress(int64_t value) {
  if (value < 0 || value > 100) return false;
  installer_.store(static_cast<int>(value));
  return true;
}

ProgressTick ProgressMeter::Tick(bool boxOpen, int32_t installTimeout, uint64_t packageBytes) {
  const uint16_t base = base_.load();
  if (base < 69) {
    creep_ = 0.0f;
  } else if (!boxOpen) {
    const int32_t timeout = installTimeout > 0 ? installTimeout : 240;
    // With the default 240 s, each tick that reaches this point adds 0.125, hitting the cap of 28
    // after 224 ticks; raw then tops out at 70 + 28 = 98.
    creep_ += static_cast<float>(30.0 / timeout);
    if (creep_ >= 28.0f) creep_ = 28.0f;
  }
  ProgressTick tick;
  tick.raw = static_cast<int>(static_cast<float>(base) + creep_);
  tick.shown = CurveValue(tick.raw);
  shown_ = tick.shown;
  highest_ = std::max(highest_, tick.shown);
  tick.highest = highest_;
  tick.bar = highest_;
  tick.installing = tick.shown >= 90;
  const int installer = installer_.load();
  // An installer report of 50 gives 50 / 10 + 90 = 95; a report of 0 leaves the bar at the highest
  // shown value.
  if (tick.installing && installer > 0) {
    const int share = installer / 10 + 90;
    LOG_INFO("transfer install progress = %d", share);
    tick.bar = share;
    tick.installerReport = true;
  }
  tick.remainingSeconds = RemainingSeconds(packageBytes, tick.shown);
  lastBar_ = tick.bar;
  return tick;
}

ProgressTexts ComposeProgressTexts(const ProgressTick& tick, const config::LanguageTable& texts,
                                   const std::string& productName) {
  ProgressTexts out;
  out.percent = std::to_string(tick.bar) + "%";
  const int s = tick.remainingSeconds;
  out.tip = FormatText(texts.GetText(tick.installing ? "new_install_time_tip" : "new_download_time_tip"),
                       {s / 60, s % 60});
  out.trayTip = FormatText(texts.GetText("TrayIconTip2"), {productName, tick.shown, "%"});
  return out;
}

}  // namespace flow
