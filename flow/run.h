// One run of the installer as the main window drives it, without any window: the preparation,
// download and install threads, the progress timer, retries, the checks before the download, the
// prompts, completion, failure and the closing work. Everything shown or asked goes through a View;
// every worker and download thread reaches the window thread by posting to the run's WindowPort.
//
// The window thread creates the Run, calls Start() once and then hands every message it takes from
// the port to HandleMessage() until the View is told to end its loop. The user's actions (Install,
// the folder chooser, closing, the tray menu) are called on the same thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flow/events.h"
#include "flow/manager.h"
#include "flow/progress.h"
#include "flow/task.h"
#include "flow/view.h"
#include "platform/window_port.h"
#include "util/sync.h"

namespace config {
class LanguageTable;
}
namespace report {
class TrackStore;
}

namespace flow {

// The retries a run has, downloads and installs together.
constexpr int kMaxRetries = 8;

// How the run ended, for a front end's exit status.
enum class Outcome {
  kRunning = 0,    // not ended yet, or ended before anything was decided
  kInstalled = 1,  // everything was installed (the finish page, or the fork instance's end)
  kFailed = 2,     // the last retry failed (the failed page, or the fork instance's end)
};

// Close types of the track record that the run sets.
constexpr uint32_t kCloseRun = 0;
constexpr uint32_t kCloseTray = 1;
constexpr uint32_t kCloseSystem = 2;
constexpr uint32_t kCloseBefore = 3;
constexpr uint32_t kCloseFinish = 4;
constexpr uint32_t kCloseForkFailed = 8;
constexpr uint32_t kClosePackagePage = 8;  // the full installer offered for a download by hand
constexpr uint32_t kCloseFailedPage = 9;
constexpr uint32_t kCloseSendReport = 10;
constexpr uint32_t kCloseUserCancel = 11;
constexpr uint32_t kCloseNotSupportX86 = 12;

// The run's one state. It changes only through Run::ChangeState, on the window thread, which logs
// each change and runs the new state's entry action; the page the window shows follows from it.
//
//   preparing ──(preparation done)──> ready ──(Install)──> downloading <──> installing
//       │                                                      │               │
//       └──(fork instance, resumed download)──> downloading    ├──> finished   │
//                                                              └──> failed  <──┘
//   any state ──(the quit message)──> closing
enum class RunState {
  kPreparing = 0,    // the window is up; the server configuration and the task list are being fetched
  kReady = 1,        // the before page waits for Install
  kDownloading = 2,  // the packages are downloading (and installing as they arrive)
  kInstalling = 3,   // every download is done; the installers run
  kFinished = 4,     // everything was installed (the finish page)
  kFailed = 5,       // the last retry failed (the failed page)
  kClosing = 6,      // the quit message arrived: the closing work runs and the loop ends
};
inline constexpr int kRunStateCount = 7;
const char* RunStateName(RunState state);
// The page a state shows. A closing run keeps the page it closed from (Run::CurrentPage).
Page PageOfState(RunState state);

struct RunParts {
  Manager* manager = nullptr;
  Environment* env = nullptr;
  View* view = nullptr;
  config::LanguageTable* texts = nullptr;
  report::TrackStore* track = nullptr;
  UsageEvents* events = nullptr;
  platform::WindowPort* window = nullptr;
  // The install thread is woken by every download that ends, every retry queued and the close;
  // this bounds how long it waits without such news before it looks again (no bound by default).
  uint32_t installPollMs = util::kInfinite;
};

class Run : public NotifyHandler {
 public:
  // Registers itself as the manager's notify handler. Every part must outlive the Run.
  explicit Run(const RunParts& parts);
  // Stops the workers (bounded waits) if Shutdown was not called.
  ~Run() override;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // ---- the window thread ----
  // What the window does once its controls exist: the selected language, the language list, the
  // install folder field, the start-up event, then the preparation, and, for a fork instance or a
  // resumed download, the download at once.
  void Start();
  // One message taken from the window's port; true when the run handled it. Left to the window:
  // kMsgBannerReady (the banner's entry call), kMsgTrayIcon (the tray icon's clicks), another
  // instance's kMsgActivate; the installer's progress and event texts and kMsgMinimizeToTray are
  // taken but reported unhandled, as the window's own handling of them may go on.
  bool HandleMessage(const platform::WindowMessage& message);

  // The Install button: consent, the cover prompt, the running-product check, the folder checks,
  // then the download. True when the download was started.
  bool Install();
  // The folder chooser: a chosen, allowed folder becomes the install folder. True when it did.
  bool SelectInstallFolder();
  // A language chosen in the list.
  void SelectLanguage(const std::string& name);
  // The close button: on the before page it asks first when the product is not installed; on the
  // finish page it opens the jump and thank-you pages. Each page sets its close type.
  void CloseClicked();
  // The finish page's Run: starts the product (and, when it started, the pages), then quits.
  void RunProductClicked();
  // The failed page's buttons: the package page in the browser (the page stays), the help page.
  void DownloadPackageClicked();
  void HelpClicked();
  // The failed page's "send report": the error report goes to the support service with the user's
  // contact and remark while the window is hidden; a report sent within ten seconds is confirmed
  // with a box. Then the run quits (close type 10), whatever happened. True when it was sent.
  bool SendReportClicked(const std::string& contact, const std::string& remark);
  // Minimise to the tray (the window's minimise button and kMsgMinimizeToTray).
  void MinimizeToTray();
  // The tray menu's exit.
  void TrayExit();
  // The system's close command (Alt+F4): hides the window during the download, else quits.
  void SystemClose();
  // Ends the run with a close type (the window's close buttons, a front end's end): sets the
  // close type and posts kMsgQuit.
  void RequestQuit(uint32_t closeType);
  // The banner browser finished loading its document; `noBanner`: there is nothing to show.
  void OnBannerLoaded(bool noBanner);
  // Waits up to `timeoutMs` for the preparation thread to end (a window's click bounds its wait
  // so); true when it ended or never started.
  bool WaitForPreparation(uint32_t timeoutMs) { return WaitPreparation(timeoutMs); }

  // ---- the pre-install checks (window thread) ----
  bool ConfirmCoverInstall();
  bool WarnIfProductRunning();
  bool CheckAdminPath(const std::string& path);
  bool CheckInstallPath();

  // ---- OrqNotifyHandler (download threads, install thread) ----
  void OnFinished(const DownTask& task, int32_t error) override;
  void OnProgress(int64_t totalBytes, int64_t downloadedBytes, int32_t taskCount,
                  int32_t sizedTaskCount) override;
  void OnInstall(const DownTask& task, int32_t result) override;

  // ---- state ----
  RunState State() const { return state_.load(); }
  // The page the window shows: the state's, or for a closing run the page it closed from.
  Page CurrentPage() const { return page_.load(); }
  Outcome GetOutcome() const { return outcome_.load(); }
  bool Closing() const { return stop_.load(); }
  bool Closed() const { return State() == RunState::kClosing; }
  int RetryCount() const;
  // The preparation's results are in place (the folder, the languages, the refusal).
  bool PreparationDone() const { return prepApplied_.load(); }
  const ProgressMeter& Progress() const { return progress_; }
  // The progress timer's tick (kMsgTimer with kProgressTimerId calls it).
  void OnProgressTimer();
  bool ProgressTimerRunning() const { return timerRunning_.load(); }
  // The message box a prompt raises, from the run's one table of prompts (texts from the
  // language table); `detail` fills the text's "%s" where it has one.
  MessageBoxRequest PromptBox(Prompt prompt, const std::string& detail = {}) const;

  // Waits for the worker threads to end (after the loop ended). False when one is still busy after
  // `timeoutMs` (an installer still running): the Run must then be left alive.
  bool Shutdown(uint32_t timeoutMs);

 private:
  // The one place the state changes: skips a change to the same state, logs the change, sets the
  // page and runs the new state's entry action. Window thread only.
  void ChangeState(RunState next);
  // The entry actions, one per state (`from`: the state left).
  void EnterPreparing(RunState) {}
  void EnterReady(RunState from);
  void EnterDownloading(RunState from);
  void EnterInstalling(RunState) {}
  void EnterFinished(RunState from);
  void EnterFailed(RunState from);
  void EnterClosing(RunState from);

  void Post(uint32_t msg, uint64_t wParam = 0, uint64_t lParam = 0);
  void PostQuit(uint32_t closeType);
  // Shows a prompt's box (raising its "pop_view" where it has a page); the box's result.
  int Ask(Prompt prompt, const std::string& detail = {});
  // "pop_click" for a prompt's page with the button the user pressed.
  void RaiseClick(Prompt prompt, const std::string& button);
  int ShowBox(const MessageBoxRequest& request);
  std::string Text(const std::string& key) const;
  void Raise(const std::string& name, std::vector<EventProperty> props = {});
  void RaisePage(const std::string& name, const std::string& key, const std::string& value);
  void SetCloseType(uint32_t closeType);

  // Message handlers.
  void OnStartPrepare();
  void OnStartDownload();
  void OnPrepared();
  void OnDownloadsArrived(bool arrived);
  void OnInstallDone();
  void OnQuit(uint64_t reason);
  void OnInstallerProgress(uint64_t value);
  void OnCopyData(const platform::WindowMessage& message);
  void OnLastRetryFailed(int32_t taskId, bool install);
  // A notice for the view (what went wrong with the configuration, a download, an installer),
  // from any thread; the window thread passes them on in order.
  void PostNotice(const std::string& text);
  void OnNotices();

  // Threads.
  void PrepareThread();
  void DownloadThread(bool companionChecked);
  void InstallThread();
  void StartProgressTimer();
  void StopProgressTimer();
  // Wakes the install thread: a download ended, a retry was queued, or the run closes.
  void WakeInstaller() { installWake_.Set(); }

  void FilterLanguages(const std::string& languages);
  void CloseOrq(Page page);
  std::string CompanionLabel();
  bool WaitPreparation(uint32_t timeoutMs);

  // Retry decision and the last-failure endings.
  void RetryOrEnd(const DownTask& task, int32_t error, bool install);
  void LastRetryFailed(const DownTask& task, bool install);
  void DiskFullPrompt(int32_t taskId, int32_t error);

  bool IsProductInstalled();
  // Asks whether to close before the product is installed; true for OK.
  bool ConfirmCloseUnfinished();

  RunParts p_;
  Manager& mgr_;
  Environment& env_;
  View& view_;
  config::LanguageTable& texts_;
  report::TrackStore& track_;
  UsageEvents& events_;
  platform::WindowPort& window_;

  // The state and the page derived from it: written by ChangeState only, read by every thread.
  std::atomic<RunState> state_{RunState::kPreparing};
  std::atomic<Page> page_{Page::Before};
  std::atomic<Outcome> outcome_{Outcome::kRunning};
  // The stop flag every worker loop watches, with its event (set when closing begins, or by
  // Shutdown).
  std::atomic<bool> stop_{false};
  util::Event stopEvent_{util::Event::Mode::Manual};

  // Facts beside the state.
  std::atomic<bool> modalBoxOpen_{false};
  std::atomic<int64_t> totalBytes_{0};       // the last download figures (OnProgress)
  std::atomic<int64_t> downloadedBytes_{0};
  std::atomic<bool> trayExitRequested_{false};
  std::atomic<bool> bannerLoaded_{false};
  std::atomic<bool> noBanner_{false};
  std::string languageAtStart_;
  std::string productName_;
  std::string productBrand_;
  std::string productId_;

  // What the preparation thread found, handed to the window thread by kMsgPrepared (written
  // before the preparation ends, read after).
  struct Preparation {
    std::string license;
    std::string languages;
    std::string companion;
    bool refuse = false;
  };
  Preparation prepared_;
  bool prepValid_ = false;  // the preparation ran to its end (not stopped by the close)
  // The preparation thread ended (what Install and the download thread wait for).
  util::Event prepDone_{util::Event::Mode::Manual};
  // The preparation's results are in place on the window thread, or the run stops.
  util::Event preparedEvent_{util::Event::Mode::Manual};
  std::atomic<bool> prepApplied_{false};
  std::atomic<bool> refused_{false};
  // Whether the last progress report had every package complete (kMsgDownloadsDone on a change).
  std::atomic<bool> allArrived_{false};
  // Notices waiting for the window thread.
  std::mutex noticeLock_;
  std::deque<std::string> notices_;
  // The banner address the download thread hands to the window thread.
  std::mutex bannerLock_;
  std::string bannerUrl_;

  // The retry queue and count.
  mutable std::mutex retryLock_;
  std::deque<int32_t> retryQueue_;
  int retryCount_ = 0;
  // Wakes the install thread (auto-reset: one pass per wake).
  util::Event installWake_{util::Event::Mode::Auto};

  ProgressMeter progress_;
  std::atomic<bool> timerRunning_{false};
  std::unique_ptr<util::Event> timerStop_;
  std::unique_ptr<util::Thread> timerThread_;
  std::mutex timerLock_;

  std::unique_ptr<util::Thread> prepareThread_;
  std::unique_ptr<util::Thread> downloadThread_;
  std::unique_ptr<util::Thread> installThread_;
  std::mutex threadsLock_;
};

}  // namespace flow
