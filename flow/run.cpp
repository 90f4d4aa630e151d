/*
 * Runs one installer session from its window thread through a state machine (preparing, ready,
 * downloading, installing, finished, failed, closing), where each state maps to a page and has an
 * entry action. Three worker threads prepare the run, start the downloads and the banner, and
 * drive installs and retries. They hand results to the window by posting messages, which
 * HandleMessage dispatches, and shared data (notices, banner URL, retry queue, thread handles)
 * sits behind small mutexes. The install manager calls OnProgress, OnFinished and OnInstall.
 * Failures go through RetryOrEnd, which queues retries for the install thread until the budget
 * runs out and then ends the run. stop_, stopEvent_ and installWake_ let the closing state and
 * Shutdown wake and join every worker.
 */
#include "flow/run.h"

#include <algorithm>

#include "config/languages.h"
#include "config/product.h"
#include "config/runconfig.h"
#include "flow/messages.h"
#include "flow/text_format.h"
#include "log/log.h"
#include "platform/files.h"
#include "report/track_store.h"
#include "util/text.h"

namespace flow {
namespace {

// Where the web banner's browser keeps its protocol switches (TLS 1.1 = 0x200, TLS 1.2 = 0x800).
constexpr char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char kSecureProtocols[] = "SecureProtocols";
constexpr uint32_t kTls11 = 0x200;
constexpr uint32_t kTls12 = 0x800;

constexpr char kAnalyticsProject[] = "UA_Orq_Web";
// The pause between a retry and the next look at the installers.
constexpr uint32_t kRetryPauseMs = 1000;
constexpr char kAnalyticsTid[] = "UA-Orq-Web";

// The host part of a task address: between "://" and the next "/" (the whole text without "://").
std::string DomainOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t start = scheme + 3;
  const size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string EnsureTrailingSlash(const std::string& path) { return platform::files::WithTrailingSlash(path); }

}  // namespace

const char* PageName(Page page) {
  switch (page) {
    case Page::Before: return "before";
    case Page::Download: return "download";
    case Page::Finish: return "finish";
    case Page::Failed: return "failed";
  }
  // Reached only for a value cast outside the enumerators. The same "?" fallback is used by
  // PromptName and RunStateName.
  return "?";
}

const char* PromptName(Prompt prompt) {
  switch (prompt) {
    case Prompt::kNotSupportX86: return "not_support_x86";
    case Prompt::kCoverInstalled: return "cover_installed";
    case Prompt::kProductRunning: return "product_running";
    case Prompt::kAdminPath: return "admin_path";
    case Prompt::kFolderUnusable: return "folder_unusable";
    case Prompt::kDiskSpace: return "disk_space";
    case Prompt::kDiskFull: return "disk_full";
    case Prompt::kPathNotCreated: return "path_not_created";
    case Prompt::kCloseUnfinished: return "close_unfinished";
    case Prompt::kReportSent: return "report_sent";
  }
  return "?";
}

const char* RunStateName(RunState state) {
  switch (state) {
    case RunState::kPreparing: return "preparing";
    case RunState::kReady: return "ready";
    case RunState::kDownloading: return "downloading";
    case RunState::kInstalling: return "installing";
    case RunState::kFinished: return "finished";
    case RunState::kFailed: return "failed";
    case RunState::kClosing: return "closing";
  }
  return "?";
}

// Closing maps to the Before page only for completeness: ChangeState never stores a page on
// entering kClosing, so the page shown before closing stays in page_.
Page PageOfState(RunState state) {
  switch (state) {
    case RunState::kPreparing:
    case RunState::kReady:
    case RunState::kClosing:
      return Page::Before;
    case RunState::kDownloading:
    case RunState::kInstalling:
      return Page::Download;
    case RunState::kFinished: return Page::Finish;
    case RunState::kFailed: return Page::Failed;
  }
  return Page::Before;
}

namespace {

// Every message box the run raises: its type and the language keys of its texts. An empty title
// key leaves the title to the box (the type's own title); an empty button key means no button.
// `page` names the box in its "pop_view" and "pop_click" events ("" where it raises none).
struct PromptEntry {
  Prompt prompt;
  // The box kind handed to the view. The table uses kBoxWarning, kBoxError and kBoxInformation.
  int type;
  const char* title;
  const char* text;
  const char* textMore;  // appended to the text after a blank ("" for none)
  // Language keys of the two buttons. Callers compare the box result with kBoxFirstButton and
  // kBoxSecondButton to tell them apart.
  const char* first;
  const char* second;
  const char* page;
  bool takesDetail;  // the text carries one "%s" for the caller's detail
};

// One row per Prompt, found by a linear search in EntryOf, so the row order does not matter. Only
// kProductRunning takes a detail, and only kDiskSpace appends a second text.
constexpr PromptEntry kPrompts[] = {
    {Prompt::kNotSupportX86, kBoxWarning, "install_error", "not_support_x86", "", "", "", "not_support_x86", false},
    {Prompt::kCoverInstalled, kBoxWarning, "", "tipmsg_installed", "", "ok", "cancel", "", false},
    {Prompt::kProductRunning, kBoxWarning, "", "product_is_running_tip", "", "ok", "", "install_error_software", true},
    {Prompt::kAdminPath, kBoxWarning, "", "tipmsg_adminpath", "", "ok", "cancel", "", false},
    {Prompt::kFolderUnusable, kBoxWarning, "install_error", "unavailable_dir_tip", "", "ok", "", "install_error_folder", false},
    {Prompt::kDiskSpace, kBoxWarning, "install_error", "not_enough_disk_space", "change_dir_or_clean_disk",
     "change_install_location", "clean_disk", "install_error_disk", false},
    {Prompt::kDiskFull, kBoxWarning, "install_error", "not_enough_disk_space", "", "clean_disk", "",
     "install_error_disk_full", false},
    {Prompt::kPathNotCreated, kBoxError, "", "errmsg_pathnoexist", "", "ok", "", "", false},
    {Prompt::kCloseUnfinished, kBoxWarning, "", "tipmsg_close", "", "ok", "cancel", "", false},
    {Prompt::kReportSent, kBoxInformation, "", "reported_tip", "", "ok", "", "", false},
};

const PromptEntry& EntryOf(Prompt prompt) {
  for (const PromptEntry& entry : kPrompts)
    if (entry.prompt == prompt) return entry;
  // A prompt with no row gets the first row, so callers always receive a valid reference.
  return kPrompts[0];
}

}  // namespace

// Every pointer in parts is dereferenced, so each must be non-null and must outlive the Run.
// Registering as the manager's notify handler in the constructor body means manager callbacks can
// reach this object from here on.
Run::Run(const RunParts& parts)
    : p_(parts),
      mgr_(*parts.manager),
      env_(*parts.env),
      view_(*parts.view),
      texts_(*parts.texts),
      track_(*parts.track),
      events_(*parts.events),
      window_(*parts.window) {
  const config::ProductConfig& product = mgr_.Product();
  productName_ = product.ProductName;
  productBrand_ = product.ProductBrand;
  productId_ = product.ProductID;
  mgr_.SetNotifyHandler(this);
}

// Workers are stopped and joined (up to 5000 ms each) before the manager's handler is cleared.
Run::~Run() {
  Shutdown(5000);
  mgr_.SetNotifyHandler(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The state

void Run::ChangeState(RunState next) {
  // A request for the current state does nothing, so entry actions run once per real transition.
  // Closing is terminal: every later request is refused with a warning.
  const RunState from = state_.load();
  if (from == next) return;
  if (from == RunState::kClosing) {
    LOG_WARN("run state stays %s (asked for %s).", RunStateName(from), RunStateName(next));
    return;
  }
  LOG_INFO("run state %s -> %s.", RunStateName(from), RunStateName(next));
  state_.store(next);
  // A closing run keeps the page it closes from: the closing work looks at it.
  if (next != RunState::kClosing) page_.store(PageOfState(next));
  // The entry actions, by state.
  switch (next) {
    case RunState::kPreparing: EnterPreparing(from); break;
    case RunState::kReady: EnterReady(from); break;
    case RunState::kDownloading: EnterDownloading(from); break;
    case RunState::kInstalling: EnterInstalling(from); break;
    case RunState::kFinished: EnterFinished(from); break;
    case RunState::kFailed: EnterFailed(from); break;
    case RunState::kClosing: EnterClosing(from); break;
  }
}

// Ready only tells the view that the preparation is done.
void Run::EnterReady(RunState) { view_.PreparationDone(); }

void Run::EnterDownloading(RunState from) {
  // Back from installing: a retried package downloads again on the same page.
  if (from == RunState::kInstalling) return;
  view_.ShowDownloadPage();
  // The checkbox is read on the window thread and captured by value into the worker.
  const bool companionChecked = view_.CompanionChecked();
  std::lock_guard<std::mutex> lock(threadsLock_);
  // The check runs under threadsLock_, so a second entry to downloading (for example from
  // kMsgRestartFlow) finds the thread and starts none. Shutdown reads the same pointer under that
  // lock.
  if (downloadThread_) return;
  downloadThread_ = std::make_unique<util::Thread>();
  if (!downloadThread_->Start([this, companionChecked] { DownloadThread(companionChecked); }, 0, "orq-download"))
    LOG_ERROR("start the download thread failed!");
}

void Run::EnterFinished(RunState) {
  // The finish page text is the offline-installer label followed by the manager's download folder.
  view_.ShowFinishPage(Text("Lbl_offlineInstaller") + " " + mgr_.DownloadFolder());
  Raise("downloader_finish_pop");
  view_.RemoveTrayIcon();
  view_.ShowWindow(true, false);
  view_.SetTaskbarProgress(true, 100);
}

void Run::EnterFailed(RunState) {
  // The failed page title falls back to the product name when the server gives none.
  std::string title = mgr_.ServerName();
  if (title.empty()) title = productName_;
  outcome_.store(Outcome::kFailed);
  view_.ShowFailedPage(title);
  StopProgressTimer();
  Raise("downloader_error_pop");
  view_.SetTaskbarProgress(false, 0);
  WakeInstaller();  // it leaves its loop on the failed page
}

void Run::EnterClosing(RunState) {
  // stop_ is set and stopEvent_ signalled first, so every timed wait in the workers returns early.
  // CloseOrq then receives the page that was current before closing.
  stop_.store(true);
  stopEvent_.Set();
  WakeInstaller();
  CloseOrq(page_.load());
}

// ---------------------------------------------------------------------------------------------
// Helpers

void Run::Post(uint32_t msg, uint64_t wParam, uint64_t lParam) {
  // A failed post is only logged, and the message is lost.
  if (!window_.Post(msg, wParam, lParam)) LOG_ERROR("post message 0x%x to the window failed!", msg);
}

void Run::SetCloseType(uint32_t closeType) { track_.SetNumber("closetype", closeType); }

// The close type is recorded before the quit is queued, so OnQuit finds "closetype" set and does
// not overwrite it with the system close.
void Run::PostQuit(uint32_t closeType) {
  SetCloseType(closeType);
  Post(kMsgQuit);
}

void Run::RequestQuit(uint32_t closeType) { PostQuit(closeType); }

// Builds the box from the prompt's table row. The title is set only for a non-empty key, otherwise
// the view keeps its own. The text is the main key's text plus, when present, a blank and the
// second key's text. Only buttons with a non-empty key are set.
MessageBoxRequest Run::PromptBox(Prompt prompt, const std::string& detail) const {
  const PromptEntry& entry = EntryOf(prompt);
  MessageBoxRequest box;
  box.prompt = prompt;
  box.type = entry.type;
  if (*entry.title) box.title = Text(entry.title);
  box.text = Text(entry.text);
  if (*entry.textMore) box.text += " " + Text(entry.textMore);
  // The detail (the running product's name) goes into the text, at most 255 characters in all.
  if (entry.takesDetail) box.text = std::string(util::Utf16Prefix(FormatText(box.text, {detail}), 255));
  if (*entry.first) box.firstButton = Text(entry.first);
  if (*entry.second) box.secondButton = Text(entry.second);
  return box;
}

// Blocks until the box closes and returns the view's result, which callers compare with
// kBoxFirstButton or kBoxSecondButton.
int Run::Ask(Prompt prompt, const std::string& detail) { return ShowBox(PromptBox(prompt, detail)); }

void Run::RaiseClick(Prompt prompt, const std::string& button) {
  Raise("pop_click", {EventProperty::Text("page", EntryOf(prompt).page), EventProperty::Text("button", button)});
}

int Run::ShowBox(const MessageBoxRequest& request) {
  // While this flag is true, the progress tick is told a box is open and a minimize-to-tray
  // message is ignored.
  modalBoxOpen_.store(true);
  const int result = view_.ShowMessageBox(request);
  modalBoxOpen_.store(false);
  return result;
}

std::string Run::Text(const std::string& key) const { return texts_.GetText(key); }

void Run::Raise(const std::string& name, std::vector<EventProperty> props) { events_.Raise(name, props); }

void Run::RaisePage(const std::string& name, const std::string& key, const std::string& value) {
  Raise(name, {EventProperty::Text(key, value)});
}

int Run::RetryCount() const {
  // retryCount_ is also written under retryLock_ by RetryOrEnd, which manager callbacks can reach
  // from other threads.
  std::lock_guard<std::mutex> lock(retryLock_);
  return retryCount_;
}

bool Run::IsProductInstalled() {
  std::string version;
  // Counts as installed whenever the manager finds a "Version" value for this brand and ID. The
  // value itself is thrown away.
  return env_.InstalledProductValue(productBrand_, productId_, "Version", version);
}

std::string Run::CompanionLabel() {
  // Only a fork companion that is not yet installed gets a label. An empty result makes OnPrepared
  // skip the companion offer.
  if (mgr_.HasForkCompanion() && !mgr_.IsCompanionInstalled()) return Text("Lbl_Install_Kpl");
  return {};
}

// ---------------------------------------------------------------------------------------------
// Start and messages

void Run::Start() {
  config::RunConfig& run = mgr_.RunCfg();
  // The saved language wins, otherwise the one the texts already use. The product's language list
  // filters it now, and OnPrepared filters again with the list found during preparation.
  if (run.SelectLang.empty()) run.SelectLang = texts_.CurrentLanguage();
  texts_.SetCurrentLanguage(run.SelectLang);
  FilterLanguages(mgr_.Product().Languages);
  view_.SetInstallDirText(!run.InstallPath.empty() ? run.InstallPath : mgr_.DefaultInstallRoot());
  // The companion starts ticked when the saved run config holds any agreement value.
  view_.SetCompanionChoice(!run.AgreeExtInstall.empty());
  Raise("downloader_startup");
  // The prepare message is queued before any download message, so the preparation thread exists
  // before downloading starts. The download thread then waits for preparedEvent_.
  Post(kMsgStartPrepare);
  // Fork instances and resumed downloads skip the Before page and start downloading at once as
  // joined users. Every other run waits on the Before page for the user's Install click.
  if (mgr_.ForkMode()) {
    track_.SetUserExperience(true);
    track_.SetFork(true);
    track_.SetText("isjoinexp", "1");
    Post(kMsgStartDownload);
  } else if (mgr_.ResumedDownload()) {
    track_.SetUserExperience(true);
    track_.SetText("resumedown", "1");
    Post(kMsgStartDownload);
  } else {
    Raise("downloader_pop");
  }
}

bool Run::HandleMessage(const platform::WindowMessage& message) {
  // Returns true when the message is fully handled here. Minimize, installer progress and
  // copy-data messages return false so the window's default handling still runs, and so do timer
  // ticks with another ID.
  switch (message.msg) {
    case kMsgTimer:
      if (message.wParam != kProgressTimerId) return false;
      OnProgressTimer();
      return true;
    case kMsgStartPrepare:
      OnStartPrepare();
      return true;
    case kMsgPrepared:
      OnPrepared();
      return true;
    case kMsgStartDownload:
      OnStartDownload();
      return true;
    case kMsgNavigateBanner: {
      // The URL is copied under bannerLock_ and the navigation runs outside it.
      std::string url;
      {
        std::lock_guard<std::mutex> lock(bannerLock_);
        url = bannerUrl_;
      }
      if (!Closed()) view_.NavigateBanner(url);
      return true;
    }
    case kMsgShowBanner:
      if (!Closed()) view_.ShowBanner();
      return true;
    case kMsgDownloadsDone:
      OnDownloadsArrived(message.wParam != 0);
      return true;
    case kMsgNotice:
      OnNotices();
      return true;
    case kMsgDiskFull:
      // OnFinished posts the task ID as wParam and the download error as lParam.
      DiskFullPrompt(static_cast<int32_t>(message.wParam), static_cast<int32_t>(message.lParam));
      return true;
    case kMsgRunFailed:
      // A non-zero lParam marks an installer failure rather than a download failure.
      OnLastRetryFailed(static_cast<int32_t>(message.wParam), message.lParam != 0);
      return true;
    case kMsgInstallDone:
      OnInstallDone();
      return true;
    case kMsgRestartFlow:
      // Both handlers start their thread at most once, so a restart reuses any thread that already
      // exists.
      Post(kMsgStartPrepare);
      Post(kMsgStartDownload);
      return true;
    case kMsgMinimizeToTray:
      if (!modalBoxOpen_.load()) MinimizeToTray();
      return false;
    case kMsgQuit:
      OnQuit(message.wParam);
      return true;
    case kMsgInstallerProgress:
      OnInstallerProgress(message.wParam);
      return false;
    case kMsgCopyData:
      OnCopyData(message);
      return false;
    case kMsgCommand:
      if (message.wParam != kCmdTrayExit) return false;
      TrayExit();
      return true;
    default:
      return false;
  }
}

// Can be called from any thread. Each call posts a message, but OnNotices drains the whole queue,
// so a later message may find it already empty.
void Run::PostNotice(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(noticeLock_);
    notices_.push_back(text);
  }
  Post(kMsgNotice);
}

void Run::OnNotices() {
  std::deque<std::string> notices;
  {
    std::lock_guard<std::mutex> lock(noticeLock_);
    // The swap empties the shared queue under the lock, and the view calls then run without it.
    // Notices that arrive after the close are dropped.
    notices.swap(notices_);
  }
  if (Closed()) return;
  for (const std::string& text : notices) view_.Notice(text);
}

void Run::OnInstallerProgress(uint64_t value) {
  LOG_INFO("receive install progress = %d.", static_cast<int>(value));
  // The value is unsigned, so only values above 100 need to be rejected. Those are logged and
  // ignored.
  if (value <= 100) {
    progress_.SetInstallerProgress(static_cast<int64_t>(value));
    view_.InstallerProgress(static_cast<int>(value));
  }
}

void Run::OnCopyData(const platform::WindowMessage& message) {
  // A copy-data message with no payload, or with no readable text, adds nothing to the track.
  if (message.copyData.empty()) return;
  const std::string text = message.CopyDataText();
  if (!text.empty()) track_.AddInstallerEvent(text);
}

void Run::OnStartPrepare() {
  std::lock_guard<std::mutex> lock(threadsLock_);
  if (prepareThread_) return;
  prepareThread_ = std::make_unique<util::Thread>();
  // If the thread cannot start, both events are set so that WaitPreparation and the download
  // thread never wait for it. prepValid_ stays unset, so OnPrepared applies nothing.
  if (!prepareThread_->Start([this] { PrepareThread(); }, 0, "orq-prepare")) {
    LOG_ERROR("start the preparation thread failed!");
    prepDone_.Set();
    preparedEvent_.Set();
  }
}

void Run::OnPrepared() {
  // Install may have taken the results already, or the close stopped the preparation.
  if (prepApplied_.load() || !prepValid_ || Closed()) return;
  const Preparation& found = prepared_;
  view_.SetLicenseHome(found.license);
  config::RunConfig& run = mgr_.RunCfg();
  if (run.InstallPath.empty()) run.InstallPath = mgr_.DefaultInstallRoot();
  view_.SetInstallDirText(run.InstallPath);
  FilterLanguages(found.languages);
  if (!found.companion.empty()) view_.OfferCompanion(found.companion);
  // refused_ is set before preparedEvent_ below, so a download thread that wakes on the event
  // already sees the refusal and returns.
  if (found.refuse) {
    RaisePage("pop_view", "page", EntryOf(Prompt::kNotSupportX86).page);
    Ask(Prompt::kNotSupportX86);
    LOG_INFO("not support x86, exit!");
    refused_.store(true);
    PostQuit(kCloseNotSupportX86);
  }
  prepApplied_.store(true);
  preparedEvent_.Set();
  if (refused_.load()) return;
  // Only a run still preparing moves to Ready. Fork and resumed runs are already downloading and
  // only get the view told.
  if (State() == RunState::kPreparing) {
    ChangeState(RunState::kReady);
  } else {
    view_.PreparationDone();  // a run that started downloading at once (fork instance, resumed)
  }
}

void Run::OnStartDownload() { ChangeState(RunState::kDownloading); }

void Run::OnDownloadsArrived(bool arrived) {
  // A true value moves downloading to installing, and a false value (a retry downloading again)
  // moves installing back. Any other state, such as Failed, is left alone.
  if (arrived && State() == RunState::kDownloading) ChangeState(RunState::kInstalling);
  if (!arrived && State() == RunState::kInstalling) ChangeState(RunState::kDownloading);
}

void Run::OnInstallDone() {
  // Everything is installed, so every package has arrived (the last progress report may still be
  // on its way).
  if (State() == RunState::kDownloading) ChangeState(RunState::kInstalling);
  outcome_.store(Outcome::kInstalled);
  if (mgr_.ForkMode()) {
    if (mgr_.HasForkCompanion()) {
      const uint32_t host = mgr_.HostWindow();
      // The companion starts only when there is no host window, or when the host is not an
      // installer window.
      if (!(host != 0 && env_.IsInstallerWindow(host))) mgr_.StartCompanion();
    }
    // A fork instance ends right after a successful install and never shows the finish page.
    PostQuit(kCloseRun);
    return;
  }
  ChangeState(RunState::kFinished);
}

void Run::OnLastRetryFailed(int32_t taskId, bool install) {
  if (Closed()) return;
  // The window reappears without the tray icon so the failed page is visible. Only the task ID
  // crosses the message, and LastRetryFailed fetches the rest from the manager.
  view_.RemoveTrayIcon();
  view_.ShowWindow(false, true);
  DownTask task;
  task.id = taskId;
  LastRetryFailed(task, install);
  ChangeState(RunState::kFailed);
}

void Run::OnQuit(uint64_t reason) {
  // The session ends the program (a quit signal): the record says the system closed it, unless
  // the user's own close already said how.
  if (reason == kQuitBySession && track_.GetText("closetype").empty()) SetCloseType(kCloseSystem);
  // The state moves to Closing, which runs the closing work, before the message loop is told to
  // end.
  ChangeState(RunState::kClosing);
  view_.RemoveTrayIcon();
  view_.EndMessageLoop();
}

// ---------------------------------------------------------------------------------------------
// Pages

void Run::FilterLanguages(const std::string& languages) {
  config::RunConfig& run = mgr_.RunCfg();
  std::vector<std::string> items;
  // Starts from every language the program knows. A non-empty list from the product or server then
  // removes the ones it does not allow.
  for (const config::LanguageEntry& entry : config::Languages()) items.push_back(entry.name);
  std::string selected = run.SelectLang;
  if (!languages.empty()) {
    const std::vector<std::string> allowed = util::Split(languages, ",");
    // Walking backwards keeps the indices of unvisited items valid across erase.
    for (size_t i = items.size(); i-- > 0;) {
      if (std::find(allowed.begin(), allowed.end(), items[i]) != allowed.end()) continue;
      // Compared with the texts' current language, not with SelectLang. Example: known A,B,C,
      // allowed "B,C", current A: A is removed and B becomes the selection and the current
      // language.
      if (items[i] == texts_.CurrentLanguage()) {
        LOG_INFO("FilterLanglist set: %d", static_cast<int>(i));
        selected = allowed.front();
        texts_.SetCurrentLanguage(selected);
      }
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  run.SelectLang = selected;
  // Recorded so the download thread can tell whether the user picked another language before
  // downloading.
  languageAtStart_ = selected;
  // Stays -1 when the selection is not among the remaining items.
  int index = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == run.SelectLang) {
      index = static_cast<int>(i);
      break;
    }
  }
  LOG_INFO("FilterLanglist select: %d", index);
  view_.SetLanguageList(items, index);
}

void Run::MinimizeToTray() {
  std::string text;
  // The Failed page shares the download tip, which carries the shown progress and a "%".
  switch (page_.load()) {
    case Page::Before:
      text = FormatText(Text("TrayIconTip1"), {productName_});
      break;
    case Page::Finish:
      text = FormatText(Text("TrayIconTip3"), {productName_});
      break;
    default:
      text = FormatText(Text("TrayIconTip2"), {productName_, progress_.Shown(), "%"});
      break;
  }
  // The window is hidden only when the tray icon was actually added.
  if (view_.AddTrayIcon(text)) view_.HideWindow();
}

// Only the first button counts as a confirmation. Any other answer, closing the box included,
// keeps the run.
bool Run::ConfirmCloseUnfinished() { return Ask(Prompt::kCloseUnfinished) == kBoxFirstButton; }

void Run::TrayExit() {
  LOG_INFO("HandleCustomMessage exit.");
  RaisePage("downloader_click", "button", "tray_exit");
  // Set before the page check, so a download that finally fails afterwards ends as a tray close
  // instead of showing the failed page.
  trayExitRequested_.store(true);
  switch (page_.load()) {
    // On the Download page a tray exit only hides the window and the icon, and the run goes on.
    case Page::Download:
      view_.RemoveTrayIcon();
      view_.HideWindow();
      return;
    case Page::Before:
      // The confirmation is asked only when no product version is found. Cancelling it returns
      // without quitting.
      if (!IsProductInstalled()) {
        LOG_WARN("HandleCustomMessage exit, get product installed failed.");
        if (!ConfirmCloseUnfinished()) return;
      }
      break;
    case Page::Finish:
      mgr_.OpenJumpAndThanks();
      break;
    case Page::Failed:
      break;
  }
  LOG_INFO("HandleCustomMessage exit!");
  PostQuit(kCloseTray);
}

void Run::CloseClicked() {
  uint32_t closeType = 0;
  // Each page records its own close type. The Download page hides the window and queues the quit
  // without recording one here.
  switch (page_.load()) {
    case Page::Before: {
      if (!IsProductInstalled()) {
        LOG_WARN("OnClick close, get product installed failed!");
        if (!ConfirmCloseUnfinished()) {
          LOG_INFO("OnClick close, tipmsg1 btn cancel.");
          return;
        }
      }
      LOG_INFO("OnClick close, page before.");
      // Waits up to 500 ms for the preparation thread before the click event is raised.
      WaitPreparation(500);
      RaisePage("downloader_click", "button", "close");
      closeType = kCloseBefore;
      break;
    }
    case Page::Finish:
      LOG_INFO("OnClick close, page after.");
      RaisePage("downloader_click", "button", "end_close");
      mgr_.OpenJumpAndThanks();
      closeType = kCloseFinish;
      break;
    case Page::Failed:
      LOG_INFO("OnClick close, page failed.");
      RaisePage("downloader_click", "button", "close_error_tips");
      closeType = kCloseFailedPage;
      break;
    case Page::Download:
      view_.HideWindow();
      Post(kMsgQuit);
      return;
  }
  SetCloseType(closeType);
  view_.HideWindow();
  Post(kMsgQuit);
}

void Run::RunProductClicked() {
  LOG_INFO("OnClick run.");
  RaisePage("downloader_click", "button", "start_product");
  view_.HideWindow();
  view_.RemoveTrayIcon();
  // The thanks page opens only when the product starts, but the run quits either way.
  if (mgr_.StartProduct()) {
    LOG_INFO("OnClick run, open product page.");
    mgr_.OpenJumpAndThanks();
  }
  PostQuit(kCloseRun);
}

void Run::DownloadPackageClicked() {
  LOG_INFO("on download pgk.");
  RaisePage("downloader_click", "button", "re-download");
  // Does not quit: it only records the close type used if the run later ends.
  SetCloseType(kClosePackagePage);
  mgr_.OpenPackagePage();
}

void Run::HelpClicked() {
  LOG_INFO("on help");
  RaisePage("downloader_click", "button", "help");
  mgr_.OpenInstallErrorPage();
}

bool Run::SendReportClicked(const std::string& contact, const std::string& remark) {
  LOG_INFO("on send report");
  RaisePage("downloader_click", "button", "send_error_report");
  // Called first so the track holds the product ID, versions and result codes read next.
  mgr_.SetTrackFields();
  ErrorReport report;
  report.productId = track_.GetText("product_id");
  report.version = track_.GetText("prodcutver");
  if (report.version.empty()) report.version = track_.GetText("xmlprodcutver");
  const std::string downCode = track_.GetText("downcode");
  const std::string installCode = track_.GetText("installcode");
  // The product installer's own log goes along when an installer failed.
  if (!installCode.empty() && installCode != "0") report.extraFile = track_.InstallerLogPath();
  report.title = "ORQ Install Failed";
  report.description = "download error_code=[ " + downCode + " ];" + "install  error_code=[ " + installCode +
                       " ].\r\n\r\n" + remark + "\r\n\r\n";
  report.contact = contact;
  view_.HideWindow();
  const int64_t started = env_.Now();
  const bool sent = mgr_.SendErrorReport(report);
  if (sent) {
    Raise("sent_log_pop");
    // The sent box is skipped when sending took more than 10 units of env_.Now() (the log calls
    // them seconds). Success and failure both end the run below.
    if (env_.Now() - started <= 10) {
      Ask(Prompt::kReportSent);
    } else {
      LOG_WARN("report error log, takes more than 10 seconds.");
    }
  } else {
    LOG_ERROR("report error log failed!");
  }
  PostQuit(kCloseSendReport);
  return sent;
}

void Run::SystemClose() {
  // On the Download page a system close keeps the run going in the background instead of quitting.
  if (page_.load() == Page::Download) {
    view_.RemoveTrayIcon();
    view_.HideWindow();
    return;
  }
  PostQuit(kCloseSystem);
}

void Run::SelectLanguage(const std::string& name) {
  // The list is not refiltered here. The download thread later compares the texts' current
  // language with languageAtStart_.
  mgr_.RunCfg().SelectLang = name;
  texts_.SetCurrentLanguage(name);
}

void Run::OnBannerLoaded(bool noBanner) {
  // noBanner_ is stored before bannerLoaded_, so the download thread's poll, once it sees the
  // load, also sees the matching flag.
  noBanner_.store(noBanner);
  bannerLoaded_.store(true);
}

void Run::CloseOrq(Page page) {
  LOG_INFO("OrqWnd CloseORQ, page_visible=[%d][%d][%d][%d].", page == Page::Before ? 1 : 0,
           page == Page::Download ? 1 : 0, page == Page::Finish ? 1 : 0, page == Page::Failed ? 1 : 0);
  // The finish page removes the program's own desktop shortcut. Every other page creates one,
  // except in fork mode.
  if (page == Page::Finish) {
    env_.RemoveOwnDesktopShortcut();
  } else if (!mgr_.ForkMode()) {
    env_.CreateOwnDesktopShortcut();
  }
  mgr_.StopAllTasks();
  // A run closed during its download reports the progress the user saw last, not the download's
  // internal share of it.
  if (page == Page::Download && progress_.LastBar() > 0) track_.SetNumber("downgrogress", progress_.LastBar());
  track_.SetText("selectlang", config::LanguageTable::CodeOfName(mgr_.RunCfg().SelectLang));
  // The track report goes out only when the manager could fill the track fields. Events stop last,
  // after every event above has been raised.
  if (mgr_.SetTrackFields()) mgr_.SendTrackReport();
  events_.Stop();
}

// ---------------------------------------------------------------------------------------------
// The Install action and the checks before the download

bool Run::WaitPreparation(uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(threadsLock_);
    // A run whose preparation thread was never created counts as prepared at once. Otherwise
    // prepDone_ decides, and the result is false on timeout.
    if (!prepareThread_) return true;
  }
  return prepDone_.Wait(timeoutMs);
}

bool Run::Install() {
  LOG_INFO("OnClick install.");
  // What the preparation found (folder, languages) is in place first, even when its message is
  // still queued.
  if (WaitPreparation(5000)) OnPrepared();
  if (refused_.load() || stop_.load()) return false;
  RaisePage("downloader_click", "button", "install");
  // Each check below can end the click without downloading. True is returned only once the
  // download message is queued.
  if (!view_.ObtainConsent()) {
    LOG_INFO("OnClick install. user not agree privacy and eula");
    return false;
  }
  if (!ConfirmCoverInstall()) return false;
  if (WarnIfProductRunning()) return false;
  track_.SetUserExperience(true);
  track_.SetText("isjoinexp", "1");
  mgr_.RunCfg().JoinExp = "1";
  if (!CheckInstallPath()) return false;
  std::string path = view_.InstallDirText();
  LOG_INFO("install path=[%s].", path.c_str());
  // An empty path skips folder creation.
  if (!path.empty() && !env_.CreateFolders(path)) {
    LOG_WARN("install path no exist.");
    Ask(Prompt::kPathNotCreated);
    return false;
  }
  // The stored path always ends in a slash, which the download thread's folder comparison expects.
  path = EnsureTrailingSlash(path);
  mgr_.RunCfg().InstallPath = path;
  Post(kMsgStartDownload);
  return true;
}

bool Run::SelectInstallFolder() {
  LOG_INFO("OnClick slect folder.");
  // An empty choice (after trimming leading blanks) means the chooser was cancelled, and the
  // current folder stays.
  const std::string chosen(util::TrimLeft(view_.ChooseFolder(Text("SelectFolderTip"))));
  if (chosen.empty()) return false;
  if (!CheckAdminPath(chosen)) return false;
  const std::string path = EnsureTrailingSlash(chosen);
  view_.SetInstallDirText(path);
  mgr_.RunCfg().InstallPath = path;
  return true;
}

bool Run::ConfirmCoverInstall() {
  std::string installed;
  env_.InstalledProductValue(productBrand_, productId_, "Version", installed);
  const std::string server = mgr_.ServerVersion();
  const int cmp = env_.CompareVersions(server, installed);
  LOG_INFO("server_ver=[%s], installed_ver=[%s], cmp=[%d]", server.c_str(), installed.c_str(), cmp);
  // Asks only when a version is installed and CompareVersions(server, installed) is below 1. A
  // positive result, or no installed version, goes on without asking.
  if (!(cmp < 1 && !installed.empty())) return true;
  LOG_INFO("installed.");
  Raise("downloader_cover_pop");
  if (Ask(Prompt::kCoverInstalled) == kBoxFirstButton) {
    LOG_INFO("installed tipmsg btn_ok.");
    Raise("downloader_cover", {EventProperty::Text("cover_version", installed),
                               EventProperty::Text("button", "downloader_cover_yes")});
    return true;
  }
  LOG_INFO("installed tipmsg btn_cancel.");
  Raise("downloader_cover", {EventProperty::Text("cover_version", installed),
                             EventProperty::Text("button", "downloader_cover_no")});
  return false;
}

bool Run::WarnIfProductRunning() {
  std::string path;
  // Returns true to stop the install whenever the installed product's process runs, whatever the
  // user answers. A missing or empty InstallName, or no running process, lets the install go on.
  if (!env_.InstalledProductValue(productBrand_, productId_, "InstallName", path) || path.empty()) return false;
  if (!env_.IsProcessRunning(path)) return false;
  const std::string name = platform::files::FileNameOf(path);
  LOG_INFO("show product running tip, product=[%s].", name.c_str());
  RaisePage("pop_view", "page", EntryOf(Prompt::kProductRunning).page);
  const int ret = Ask(Prompt::kProductRunning, name);
  LOG_INFO("show product running tip, ret=[%d].", ret);
  RaiseClick(Prompt::kProductRunning, ret == kBoxFirstButton ? "ok" : "close");
  return true;
}

bool Run::CheckAdminPath(const std::string& path) {
  // The server's setting wins and the product config is the fallback. Only an exact "0" forbids
  // protected folders, and only a protected folder is refused.
  std::string setting = mgr_.ServerAllowAdminPath();
  if (setting.empty()) setting = mgr_.Product().IsAllowInstallAdminPath;
  if (setting != "0") return true;
  if (!env_.IsProtectedFolder(path)) return true;
  Ask(Prompt::kAdminPath);  // whatever the answer, the folder is refused
  return false;
}

bool Run::CheckInstallPath() {
  LOG_INFO("check install path, begin.");
  bool result = false;
  // Each pass reads the folder text again, because SelectInstallFolder may have changed it. A
  // cancelled chooser leaves the same folder, and the same box appears again.
  for (;;) {
    const std::string path(util::TrimLeft(view_.InstallDirText()));
    if (!CheckAdminPath(path)) {
      result = false;
      break;
    }
    if (!env_.CanWriteFolder(path)) {
      LOG_WARN("check dir=[%s] no write access.", path.c_str());
      RaisePage("pop_view", "page", EntryOf(Prompt::kFolderUnusable).page);
      if (Ask(Prompt::kFolderUnusable) == kBoxFirstButton) {
        RaiseClick(Prompt::kFolderUnusable, "ok");
        LOG_INFO("unavailable dir, call change location.");
        SelectInstallFolder();
        continue;
      }
      LOG_INFO("unavailable dir, close.");
      RaiseClick(Prompt::kFolderUnusable, "close");
      result = false;
      break;
    }
    const uint64_t package = mgr_.PackageSize();
    const uint64_t free = env_.FreeSpace(path);
    // At this point the folder needs four times the package size: a 200 MB package needs 800 MB
    // free.
    if (free >= package * 4) {
      result = true;
      break;
    }
    LOG_WARN("check install space size failed! dir=[%s], free=[%lld], estimate=[%lld]", path.c_str(),
             static_cast<long long>(free), static_cast<long long>(package * 4));
    RaisePage("pop_view", "page", EntryOf(Prompt::kDiskSpace).page);
    LOG_INFO("show not enough disk space tip.");
    const int ret = Ask(Prompt::kDiskSpace);
    LOG_INFO("show not enough disk space tip, ret=[%d].", ret);
    if (ret == kBoxFirstButton) {
      LOG_INFO("call change location.");
      RaiseClick(Prompt::kDiskSpace, "change_install_location");
      SelectInstallFolder();
      continue;
    }
    if (ret == kBoxSecondButton) {
      LOG_INFO("call clean_mgr.");
      RaiseClick(Prompt::kDiskSpace, "clean_disk");
      const int code = env_.RunDiskCleanup(path);
      LOG_INFO("call clean_mgr, ret=[%d].", code);
      // Cleanup's result is only logged, and the next pass measures the free space again.
      continue;
    }
    LOG_WARN("close not enough disk space tip.");
    RaiseClick(Prompt::kDiskSpace, "close");
    // Closing the box still accepts the folder when it holds the package once, so a 200 MB package
    // passes with 200 MB free.
    const uint64_t again = env_.FreeSpace(path);
    if (again >= package) {
      result = true;
    } else {
      LOG_WARN("check install space size failed! dir=[%s], free=[%lld], pkg_size=[%lld]", path.c_str(),
               static_cast<long long>(again), static_cast<long long>(package));
      LOG_ERROR("disk space less then package size.");
      result = false;
    }
    break;
  }
  LOG_INFO("check install path, end ret=[%d].", result ? 1 : 0);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Threads

void Run::PrepareThread() {
  // Runs on the worker. A config problem becomes a notice on the window.
  mgr_.PrepareDown();
  const std::string configProblem = mgr_.RuntimeConfigProblem();
  if (!configProblem.empty()) PostNotice(configProblem);
  if (!stop_.load()) {
    // Results are filled and prepValid_ set before kMsgPrepared is posted. preparedEvent_ is then
    // set by OnPrepared on the window thread, and set directly here only when the run is stopping.
    Preparation& found = prepared_;
    found.license = mgr_.LicenseUrl();
    found.languages = mgr_.LanguagesList();
    const bool forkDependents = mgr_.HasForkDependents();
    found.companion = forkDependents ? CompanionLabel() : std::string();
    events_.Init(kAnalyticsProject, kAnalyticsTid);
    if (forkDependents) LOG_INFO("show ext install.");
    found.refuse = !env_.Is64BitSystem() && mgr_.IsNotSupportX86();
    prepValid_ = true;
    Post(kMsgPrepared);
  } else {
    preparedEvent_.Set();
  }
  // Set on every path, so WaitPreparation never waits past the end of this thread.
  prepDone_.Set();
}

void Run::DownloadThread(bool companionChecked) {
  LOG_INFO("OrqWnd Download");
  // Records whether the product was installed before this download started.
  track_.SetText("preinstalled", IsProductInstalled() ? "1" : "0");
  // Waits for the whole preparation, including the part the window thread carries out.
  while (!preparedEvent_.Wait(500)) {
    if (stop_.load()) {
      LOG_WARN("OrqWnd Download, stop.");
      return;
    }
  }
  // A refused run is stopped here even though preparedEvent_ was set.
  if (stop_.load() || refused_.load()) {
    LOG_WARN("OrqWnd Download, stop.");
    return;
  }
  LOG_INFO("OrqWnd Download, call orq mgr.");
  config::RunConfig& run = mgr_.RunCfg();
  // The companion agreement follows the checkbox as it was when downloading started.
  if (mgr_.HasForkDependents()) run.AgreeExtInstall = companionChecked ? "1" : "";
  const std::string langName = texts_.CurrentLanguage();
  const std::string langCode = config::LanguageTable::CodeOfName(langName);
  LOG_INFO("lang_name=[%s], lang_code=[%s]", langName.c_str(), langCode.c_str());
  if (langName != languageAtStart_) {
    events_.Init(kAnalyticsProject, kAnalyticsTid);
    Raise("language_changed");
  }
  const std::string root = mgr_.DefaultInstallRoot();
  // The folder counts as unchanged both with and without a trailing slash on the default root.
  if (run.InstallPath != root && run.InstallPath != platform::files::WithTrailingSlash(root)) {
    LOG_INFO("install folder changed 1.");
    Raise("installation_folder_changed");
  }
  mgr_.BuildInstallPara(langCode);
  // The three kinds start in this order, and the install thread installs them in the same order.
  mgr_.StartDownTask(TaskKind::DotNet);
  mgr_.StartDownTask(TaskKind::Dependent);
  mgr_.StartDownTask(TaskKind::Product);
  mgr_.WriteRunConfig();
  StartProgressTimer();
  {
    // No new worker once the run is shutting down (Shutdown joins the ones that exist).
    std::lock_guard<std::mutex> lock(threadsLock_);
    if (!installThread_ && !stop_.load()) {
      LOG_INFO("OrqWnd Download, create install thread.");
      installThread_ = std::make_unique<util::Thread>();
      if (!installThread_->Start([this] { InstallThread(); }, 0, "orq-install"))
        LOG_ERROR("start the install thread failed!");
    }
  }
  const std::string banner = mgr_.BannerUrl();
  LOG_INFO("OrqWnd Download, banner url=[%s].", banner.c_str());
  // Only an engine that reads the user's internet settings has protocols to widen for the banner.
  const bool settings = env_.BannerUsesInternetSettings();
  // The saved value is read only when the banner engine uses these settings.
  const uint32_t saved = settings ? env_.ReadUserDword(kInternetSettingsKey, kSecureProtocols) : 0;
  bool changed = false;
  if (!banner.empty()) {
    bannerLoaded_.store(false);
    noBanner_.store(false);
    // Protocols are widened only when neither TLS bit is set. A 300 ms pause, cut short by a
    // close, follows the write before navigating.
    if (settings && (saved & (kTls11 | kTls12)) == 0) {
      LOG_INFO("add support tls1.1 & tls1.2.");
      env_.WriteUserDword(kInternetSettingsKey, kSecureProtocols, saved | kTls11 | kTls12);
      changed = true;
      stopEvent_.Wait(300);
    }
    {
      std::lock_guard<std::mutex> lock(bannerLock_);
      bannerUrl_ = banner;
    }
    Post(kMsgNavigateBanner);
  } else {
    bannerLoaded_.store(true);
    noBanner_.store(true);
  }
  // Polls every 10 ms until the banner reports loaded or the run stops. The saved protocol value
  // is written back only after the load.
  while (!stop_.load()) {
    if (bannerLoaded_.load()) {
      // The banner is shown only while the user is still on the Download page and a banner exists.
      if (CurrentPage() == Page::Download && !noBanner_.load()) {
        Post(kMsgBannerReady);
        Post(kMsgShowBanner);
      }
      if (changed) {
        env_.WriteUserDword(kInternetSettingsKey, kSecureProtocols, saved);
        LOG_INFO("recover tls.");
      }
      break;
    }
    stopEvent_.Wait(10);
  }
}

void Run::InstallThread() {
  while (!stop_.load()) {
    if (State() == RunState::kFailed) break;
    // && stops at the first kind that is not installed yet, so a later kind is tried only after
    // the earlier ones succeed.
    if (mgr_.InstallTask(TaskKind::DotNet) && mgr_.InstallTask(TaskKind::Dependent) &&
        mgr_.InstallTask(TaskKind::Product)) {
      LOG_INFO("OrqWnd Install success.");
      if (!mgr_.ForkMode()) mgr_.DeleteRunConfig();
      Post(kMsgInstallDone);
      break;
    }
    // The queue is taken whole under retryLock_, and the retries run without the lock.
    std::deque<int32_t> ids;
    {
      std::lock_guard<std::mutex> lock(retryLock_);
      ids.swap(retryQueue_);
    }
    for (int32_t id : ids) {
      LOG_WARN("OrqWnd Install, retry down task, task_id=[%d]", id);
      mgr_.RetryDownTask(id);
    }
    if (!ids.empty()) {
      // Retries are a second apart (a retry may only run an installer again, with nothing to wait
      // for).
      stopEvent_.Wait(std::min<uint32_t>(p_.installPollMs, kRetryPauseMs));
      continue;
    }
    // Wait for news: a download that ended, a retry queued, the failed page, the close.
    installWake_.Wait(p_.installPollMs);
  }
  // The timer stops however the loop ends: success, the failed state or the close.
  StopProgressTimer();
}

void Run::StartProgressTimer() {
  std::lock_guard<std::mutex> lock(timerLock_);
  // Starting again while the timer runs does nothing. A timer that has stopped has its old thread
  // joined before it is replaced.
  if (timerRunning_.load()) return;
  if (timerThread_) timerThread_->Join();
  // A fresh manual-reset event is needed each time because the previous one stays set after
  // StopProgressTimer.
  timerStop_ = std::make_unique<util::Event>(util::Event::Mode::Manual);
  timerThread_ = std::make_unique<util::Thread>();
  util::Event* stop = timerStop_.get();
  timerRunning_.store(true);
  if (!timerThread_->Start(
          [this, stop] {
            while (!stop->Wait(kProgressTimerMs)) Post(kMsgTimer, kProgressTimerId);
          },
          0, "orq-timer")) {
    LOG_ERROR("start the progress timer failed!");
    timerRunning_.store(false);
  }
}

void Run::StopProgressTimer() {
  std::lock_guard<std::mutex> lock(timerLock_);
  // The exchange lets only one caller signal and join. The join under timerLock_ cannot block on
  // the timer thread, which only posts messages and never takes this lock.
  if (!timerRunning_.exchange(false)) return;
  if (timerStop_) timerStop_->Set();
  if (timerThread_) timerThread_->Join();
}

void Run::OnProgressTimer() {
  // A tick already queued when the timer stopped shows nothing.
  if (!timerRunning_.load()) return;
  // The tick takes the open-box flag, the install timeout and the package size. The byte counts
  // shown come from the latest OnProgress.
  const flow::ProgressTick tick = progress_.Tick(modalBoxOpen_.load(), mgr_.InstallTimeout(), mgr_.PackageSize());
  const ProgressTexts texts = ComposeProgressTexts(tick, texts_, productName_);
  view_.ShowProgress(ProgressDisplay{tick.bar, texts.percent, texts.tip, totalBytes_.load(), downloadedBytes_.load()});
  view_.SetTaskbarProgress(true, tick.highest);
  view_.SetTrayTip(texts.trayTip);
}

bool Run::Shutdown(uint32_t timeoutMs) {
  // Repeats the closing steps, so the destructor can call it after EnterClosing.
  stop_.store(true);
  stopEvent_.Set();
  WakeInstaller();
  StopProgressTimer();
  bool ended = true;
  // The workers are joined without the lock, which the download thread takes to start the install
  // thread. It starts none once closing is set, so every worker that will ever run is listed here.
  std::vector<util::Thread*> workers;
  {
    std::lock_guard<std::mutex> lock(threadsLock_);
    // Only threads that actually started are joined. The timeout applies to each worker, so the
    // whole wait can reach three times timeoutMs.
    for (std::unique_ptr<util::Thread>* thread : {&prepareThread_, &downloadThread_, &installThread_})
      if (*thread && (*thread)->Started()) workers.push_back(thread->get());
  }
  for (util::Thread* worker : workers) {
    if (!worker->Join(timeoutMs)) {
      LOG_WARN("a worker of the run is still busy at the end.");
      ended = false;
    }
  }
  return ended;
}

// ---------------------------------------------------------------------------------------------
// Notifications of the install manager

void Run::OnProgress(int64_t totalBytes, int64_t downloadedBytes, int32_t taskCount, int32_t sizedTaskCount) {
  uint16_t base = 0;
  // Reports with no total, no tasks or negative counts are dropped before anything is stored.
  if (totalBytes <= 0 || downloadedBytes < 0 || taskCount <= 0 || sizedTaskCount < 0) return;
  totalBytes_.store(totalBytes);
  downloadedBytes_.store(downloadedBytes);
  // When the base cannot be computed, the bytes are still stored but the bar and the track keep
  // their last values.
  if (!ComputeBaseProgress(static_cast<uint64_t>(totalBytes), static_cast<uint64_t>(downloadedBytes),
                           static_cast<uint32_t>(taskCount), static_cast<uint32_t>(sizedTaskCount), base))
    return;
  progress_.SetBase(base);
  track_.SetNumber("downgrogress", base);
  // The window learns when every package has arrived (and when a retry downloads one again).
  const bool arrived = downloadedBytes >= totalBytes && sizedTaskCount == taskCount;
  // Posts only on a change: reports false,false,true,true post a single 1, and a retry that makes
  // it false again posts a 0.
  if (allArrived_.exchange(arrived) != arrived) Post(kMsgDownloadsDone, arrived ? 1 : 0);
}

void Run::OnFinished(const DownTask& task, int32_t error) {
  LOG_INFO("OrqWnd OnFinished, result=[%d].", error);
  // The installer is woken for every result, success included.
  WakeInstaller();  // a package may be ready to install
  if (error == 0) return;
  if (error != 13) {
    const std::string what = (task.productName.empty() ? TaskKindName(task.kind) : task.productName) +
                             " could not be downloaded from " + task.url + ": " + DownloadResultText(error) +
                             (task.downFailure.empty() ? "" : " (" + util::Printable(task.downFailure) + ")");
    PostNotice(what);
  }
  // Error 13 raises no notice and no retry. Only a Product task ends the run, and only while the
  // run is not already stopping.
  if (error == 13) {
    // A download the run stopped itself while closing is no cancellation by the user: the close
    // type already says how the run ended.
    if (task.kind == TaskKind::Product && !stop_.load()) {
      LOG_INFO("user cancel download, close.");
      PostQuit(kCloseUserCancel);
    }
    return;
  }
  if (error == 10) {
    // For error 10, the task moves to an automatically chosen folder sized for the package and is
    // retried. With no folder found, a non-fork run asks on the window, and a fork run retries
    // directly.
    const std::string folder = env_.AutoSelectFolder(mgr_.PackageSize());
    if (!folder.empty()) {
      LOG_INFO("downloading, change save folder=[%s].", folder.c_str());
      mgr_.SetTaskSaveFolder(task.id, folder);
    } else if (!mgr_.ForkMode()) {
      // The prompt is the window's: the retry decision follows its answer there.
      Post(kMsgDiskFull, static_cast<uint64_t>(task.id), static_cast<uint64_t>(error));
      return;
    }
  }
  RetryOrEnd(task, error, false);
}

void Run::DiskFullPrompt(int32_t taskId, int32_t error) {
  if (Closed()) return;
  DownTask task;
  // The task is looked up again by ID. A task the manager no longer knows is dropped without a
  // retry.
  if (!mgr_.Task(taskId, task)) return;
  LOG_INFO("downing, show not enough disk space tip.");
  RaisePage("pop_view", "page", EntryOf(Prompt::kDiskFull).page);
  const int ret = Ask(Prompt::kDiskFull);
  LOG_INFO("downloading, show not enough disk space tip, ret=[%d].", ret);
  if (ret == kBoxFirstButton) {
    LOG_INFO("downloading, call clean_mgr.");
    RaiseClick(Prompt::kDiskFull, "clean_disk");
    const int code = env_.RunDiskCleanup(task.saveFolder);
    LOG_INFO("downloading, call clean_mgr, ret=[%d].", code);
  } else {
    LOG_WARN("downloading, close not enough disk space tip.");
    RaiseClick(Prompt::kDiskFull, "close");
  }
  // Both answers lead to the same retry decision. The cleanup only runs first when the user asks
  // for it.
  RetryOrEnd(task, error, false);
}

void Run::OnInstall(const DownTask& task, int32_t result) {
  LOG_INFO("OrqWnd OnInstall, code=[%d].", result);
  // A zero result needs nothing. Any other result raises a notice and goes through the retry path
  // as an installer failure.
  if (result == 0) return;
  {
    const std::string what = "the installer of " +
                             (task.productName.empty() ? TaskKindName(task.kind) : task.productName) + " (" +
                             task.packagePath + ") " + InstallResultText(result);
    PostNotice(what);
  }
  RetryOrEnd(task, result, true);
}

void Run::RetryOrEnd(const DownTask& task, int32_t error, bool install) {
  {
    std::unique_lock<std::mutex> lock(retryLock_);
    // One budget, kMaxRetries, is shared by every task and both kinds of failure. A failed
    // download and a failed install each use one step of the same count.
    if (retryCount_ < kMaxRetries) {
      retryQueue_.push_back(task.id);
      mgr_.AddDownloadAttempt(task.id);
      if (install) mgr_.AddInstallAttempt(task.id);
      const int count = ++retryCount_;
      // The lock is released before waking the installer, which takes retryLock_ to drain the
      // queue.
      lock.unlock();
      WakeInstaller();
      if (install) {
        LOG_INFO("OrqWnd OnInstall, retry=[%d].", count);
      } else {
        LOG_INFO("OrqWnd OnFinished, retry=[%d].", count);
        track_.SetText("retry", std::to_string(count));
      }
      return;
    }
  }
  // With the budget spent, a requested tray exit ends the run as a tray close.
  if (trayExitRequested_.load()) {
    if (!install) LOG_INFO("OrqWnd OnFinished, tray exit.");
    PostQuit(kCloseTray);
    return;
  }
  // An installer failure of a task that is not required is only recorded, and the run continues.
  if (install && !task.required) {
    track_.SetBindInstallResult(task.id, error);
    return;
  }
  // A fork instance reports and quits at once. Other runs show the failed page through the window
  // thread.
  if (mgr_.ForkMode()) {
    LastRetryFailed(task, install);
    outcome_.store(Outcome::kFailed);
    PostQuit(kCloseForkFailed);
    return;
  }
  Post(kMsgRunFailed, static_cast<uint64_t>(task.id), install ? 1 : 0);
}

void Run::LastRetryFailed(const DownTask& reported, bool install) {
  // The attempt counters as they stand now (the report's copy predates the last count).
  DownTask task = reported;
  // If the manager no longer knows the ID, the reported copy is used unchanged.
  mgr_.Task(reported.id, task);
  const std::string type = TaskKindName(task.kind);
  if (install) {
    LOG_WARN("OrqWnd OnInstall, last retry failed!");
    // "times" counts the recorded attempts plus one. Speed is always 0, and duration is end minus
    // start of the task's recorded times.
    Raise("downloader_install", {EventProperty::Text("type", type), EventProperty::Text("state", "finish"),
                                 EventProperty::Number("times", task.installAttempts + 1),
                                 EventProperty::Number("speed", 0),
                                 EventProperty::Number("duration", task.installEnd - task.installStart),
                                 EventProperty::Number("error_code", task.installResult)});
  } else {
    LOG_WARN("OrqWnd OnFinished, last retry failed!");
    Raise("downloader_download", {EventProperty::Text("type", type), EventProperty::Text("state", "finish"),
                                  EventProperty::Text("domain", DomainOf(task.url)),
                                  EventProperty::Number("resumedown", mgr_.ResumedDownload() ? 1 : 0),
                                  EventProperty::Number("times", task.downAttempts + 1),
                                  EventProperty::Number("speed", 0),
                                  EventProperty::Number("duration", task.downEnd - task.downStart),
                                  EventProperty::Number("error_code", task.downError)});
  }
}

}  // namespace flow
