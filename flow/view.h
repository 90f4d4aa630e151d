// Everything a run shows or asks goes through a View: the main window implements it with its
// controls and dialogs, the headless front end prints to the terminal and answers from the command
// line, tests record the calls. The run calls a View only on the window thread (the thread that
// hands the window's messages to Run::HandleMessage); work that starts on a worker or download
// thread is carried over to it first.
#pragma once

#include <string>
#include <vector>

namespace flow {

// The four pages of the window; exactly one is visible at a time.
enum class Page { Before = 0, Download = 1, Finish = 2, Failed = 3 };
const char* PageName(Page page);

// Which question a message box asks, so that a view without a person in front of it can answer each
// one on its own.
enum class Prompt {
  kNotSupportX86,     // the product needs a 64-bit system (no buttons)
  kCoverInstalled,    // the same or a newer version is installed: go on? (ok / cancel)
  kProductRunning,    // the product is running (ok)
  kAdminPath,         // the folder lies in a protected system folder (ok / cancel; always refused)
  kFolderUnusable,    // no write access to the folder (ok = choose another)
  kDiskSpace,         // not enough space before installing (change folder / clean disk)
  kDiskFull,          // not enough space while downloading (clean disk)
  kPathNotCreated,    // the install folder could not be created (ok)
  kCloseUnfinished,   // quit before the product is installed? (ok / cancel)
  kReportSent,        // the error report was sent (ok)
};
const char* PromptName(Prompt prompt);

// Message box types and results.
constexpr int kBoxInformation = 0;
constexpr int kBoxWarning = 1;
constexpr int kBoxError = 2;
constexpr int kBoxFirstButton = 1;
constexpr int kBoxSecondButton = 2;
constexpr int kBoxClosed = 8;  // the box's own close button

struct MessageBoxRequest {
  Prompt prompt = Prompt::kCoverInstalled;
  int type = kBoxWarning;
  std::string title;         // empty: the box shows the type's own title
  std::string text;
  std::string firstButton;   // empty: no such button
  std::string secondButton;  // empty: no such button
};

// What the progress timer shows at one tick.
struct ProgressDisplay {
  int bar = 0;               // progress_download, 0..100
  std::string percent;       // lbl_progress_value
  std::string tip;           // lbl_progress_tip (the wait tip is hidden from the first tick on)
  int64_t totalBytes = 0;       // every package's size as far as known (0: not yet known)
  int64_t downloadedBytes = 0;  // bytes downloaded of them so far
};

class View {
 public:
  virtual ~View() = default;

  // ---- pages ----
  // Switches to the download page (and brings up what lies over it).
  virtual void ShowDownloadPage() = 0;
  // Switches to the finish page; `packageText` tells where the offline installer was saved.
  virtual void ShowFinishPage(const std::string& packageText) = 0;
  // Switches to the failed page; `title` is the product name for its (hidden) title label.
  virtual void ShowFailedPage(const std::string& title) = 0;

  // ---- the before page ----
  // The language list: the names in table order and the index to select (-1: none).
  virtual void SetLanguageList(const std::vector<std::string>& names, int selected) = 0;
  // The install folder field.
  virtual std::string InstallDirText() = 0;
  virtual void SetInstallDirText(const std::string& path) = 0;
  // The licence browser's home address (no navigation yet).
  virtual void SetLicenseHome(const std::string& url) = 0;
  // The companion application's check box as the run configuration left it (ticked or not).
  virtual void SetCompanionChoice(bool checked) = 0;
  // Offers the companion application line (the text of its check box); the view grows the settings
  // area when it is open.
  virtual void OfferCompanion(const std::string& label) = 0;
  // Whether the companion line is ticked.
  virtual bool CompanionChecked() = 0;
  // Consent: true when the consent box is ticked, or, when it is not, the consent dialog was
  // answered with "agree".
  virtual bool ObtainConsent() = 0;
  // The folder chooser titled `title`; "" when cancelled.
  virtual std::string ChooseFolder(const std::string& title) = 0;

  // The preparation is done (server configuration, tasks, folder and languages are in place).
  virtual void PreparationDone() {}

  // ---- the download page ----
  virtual void ShowProgress(const ProgressDisplay& display) = 0;
  // The taskbar button: normal with a value 0..100, or the error state.
  virtual void SetTaskbarProgress(bool normal, int value) = 0;
  // Points the banner browser at `url` and navigates; the view reports the document's completion
  // through Run::OnBannerLoaded.
  virtual void NavigateBanner(const std::string& url) = 0;
  // Shows the banner browser (its page has loaded).
  virtual void ShowBanner() = 0;
  // The product installer's progress report arrived (0..100); most views need nothing here.
  virtual void InstallerProgress(int value) {}
  // Something went wrong that the run handles on its own (a fallback, a retry): why, in one line.
  // Called on the window thread; a window may ignore it (the log has it too).
  virtual void Notice(const std::string& text) {}

  // ---- the window and the tray ----
  // Shows the window (restored), centred when asked, activated when asked.
  virtual void ShowWindow(bool activate, bool center) = 0;
  virtual void HideWindow() = 0;
  // Adds the tray icon with a balloon text; true when the icon is present afterwards.
  virtual bool AddTrayIcon(const std::string& text) = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual void SetTrayTip(const std::string& text) = 0;

  // ---- questions ----
  // A modal message box; returns kBoxFirstButton, kBoxSecondButton or kBoxClosed.
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;

  // ---- the end ----
  // The run is over: end the window's message loop (after the run's closing work is done).
  virtual void EndMessageLoop() = 0;
};

}  // namespace flow
