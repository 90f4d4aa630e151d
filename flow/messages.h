// The window messages of a run. Worker and download threads reach the window thread only by posting
// these to the run's window (a platform::WindowPort); the window hands every message it takes to
// Run::HandleMessage. The numbers are the main window's; the product installer's progress and event
// texts arrive from its own process with the port's numbers.
#pragma once

#include <cstdint>

#include "platform/window_port.h"

namespace flow {

constexpr uint32_t kMsgCopyData = platform::kMsgCopyData;                  // 0x004A: an installer event text
constexpr uint32_t kMsgCommand = 0x0111;                                   // with wParam kCmdTrayExit
constexpr uint32_t kMsgTimer = 0x0113;                                     // wParam = the timer id
constexpr uint32_t kMsgInstallerProgress = platform::kMsgInstallerProgress;  // 0x046F: wParam = 0..100
constexpr uint32_t kMsgStartPrepare = 0x8064;
constexpr uint32_t kMsgStartDownload = 0x8065;
constexpr uint32_t kMsgInstallDone = 0x8066;
constexpr uint32_t kMsgRestartFlow = 0x8067;
constexpr uint32_t kMsgBannerReady = 0x8068;
constexpr uint32_t kMsgMinimizeToTray = 0x8069;
// What the run's own threads tell the window thread (never accepted from another process):
constexpr uint32_t kMsgPrepared = 0x8070;       // the preparation thread ended; its results wait in the run
constexpr uint32_t kMsgDiskFull = 0x8071;       // wParam = task id, lParam = the download's error
constexpr uint32_t kMsgRunFailed = 0x8072;      // the last retry failed: wParam = task id, lParam = 1 for an install
constexpr uint32_t kMsgNavigateBanner = 0x8073; // the banner address is known
constexpr uint32_t kMsgShowBanner = 0x8074;     // the banner's document has loaded
constexpr uint32_t kMsgDownloadsDone = 0x8075;  // every package has arrived
constexpr uint32_t kMsgNotice = 0x8076;         // notices wait in the run
constexpr uint32_t kMsgQuit = 0x81BC;           // wParam = kQuitBySession when the session ends the program
constexpr uint32_t kMsgTrayIcon = 0x87C0;

constexpr uint64_t kCmdTrayExit = 520;
// kMsgQuit's wParam when the session (a quit signal) ends the program rather than the user.
constexpr uint64_t kQuitBySession = 1;
constexpr uint32_t kTrayIconId = 101;

// The window class every instance registers (a second instance finds the first by it).
inline constexpr const char kWindowClass[] = "ORQ";

}  // namespace flow
