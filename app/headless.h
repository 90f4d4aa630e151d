// The installer without a window: `orq --headless` runs the whole run with a view that prints the
// progress to the terminal and answers the prompts from the command line, and a fork instance (which
// never shows anything) runs the same way with a view that stays quiet.
//
//   orq --headless --accept-license [--install-path=DIR] [--lang=NAME] [--cover-installed]
//       [--send-report[=CONTACT]]
//
// With --send-report a run that fails sends the error report, as the failed page's button does: the
// log and the product installer's log go to the maker's support service with a ticket that carries
// CONTACT (an e-mail address or a telephone number). A run that does not fail sends nothing and says
// so.
//
// Exit status of a headless run: 0 after a complete installation, 1 when the run failed (the failed
// page would have shown), 2 for bad usage, 3 when the run ended before installing for another reason
// (the licence not accepted, a prompt answered with its safe default, a quit signal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "flow/view.h"

namespace config {
class LanguageTable;
}
namespace platform {
class WindowPort;
}
namespace flow {
class Manager;
class Environment;
class Run;
class UsageEvents;
}  // namespace flow
namespace report {
class TrackStore;
}

namespace app {

inline constexpr int kExitInstalled = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStopped = 3;

// The front end's own options: the arguments that begin with "--". Every other argument is a
// key=value argument of the instance (ArgumentMap).
struct FrontOptions {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool acceptLicense = false;
  bool coverInstalled = false;  // the answer to "the same or a newer version is installed"
  bool hasInstallPath = false;
  std::string installPath;
  std::string lang;             // a language's display name or code, as given
  bool sendReport = false;      // send the error report when the run fails
  std::string contact;          // the report's contact, trimmed ("" for none)
};

// Reads the options from the arguments. False with `error` set for an unknown option, a missing or
// unexpected value, or a language that is not one of the installer's.
bool ParseFrontOptions(const ArgumentMap& args, FrontOptions& out, std::string& error);
std::string UsageText();

// The display name of a language given by name or by code (any case); "" when there is none.
std::string LanguageNameOf(const std::string& nameOrCode);

// The measured transfer rate: the bytes of the last few seconds over their time. A first sample
// gives no rate; bytes that go back (a package fetched again) start the measurement over.
class TransferRate {
 public:
  static constexpr double kWindowSeconds = 5.0;
  void Sample(double seconds, int64_t bytes);
  // Bytes per second over the window; -1 while there is too little to tell (under one second).
  double BytesPerSecond() const;
  // Seconds since the byte count last grew (0 right after it grew).
  double StalledSeconds() const;

 private:
  struct Point {
    double seconds;
    int64_t bytes;
  };
  std::vector<Point> points_;
  double lastGrowth_ = 0;
  double now_ = 0;
};

// "12.3 MiB", "512 KiB", "800 B".
std::string FormatBytes(int64_t bytes);
// One progress line's text after "[ NN%] ": the figures while downloading (bytes, rate, time left
// from the measured rate, or that nothing arrives), the install wording from 90 on.
std::string ProgressLine(int bar, int64_t total, int64_t done, const TransferRate& rate);

// A View without a window. Prints to the terminal unless `quiet`; answers the prompts from the
// options and with the safe default otherwise (the box is closed).
class HeadlessView : public flow::View {
 public:
  HeadlessView(const FrontOptions& options, bool quiet, config::LanguageTable& texts);

  void SetRun(flow::Run* run) { run_ = run; }
  bool Ended() const { return ended_; }
  // A usage problem found during the run (a language the product does not offer).
  bool UsageError() const { return usageError_; }
  // Where the product went (for the closing lines).
  std::string InstallFolder() const { return installDir_; }
  // Whether the error report was attempted (--send-report after a failed run).
  bool ReportAttempted() const { return reportAttempted_; }
  // With --send-report, once the failed page is shown: sends the error report as the page's button
  // does (the run then ends). Nothing otherwise.
  void SendReportIfDue();

  void ShowDownloadPage() override;
  void ShowFinishPage(const std::string& packageText) override;
  void ShowFailedPage(const std::string& title) override;
  void SetLanguageList(const std::vector<std::string>& names, int selected) override;
  std::string InstallDirText() override { return installDir_; }
  void SetInstallDirText(const std::string& path) override { installDir_ = path; }
  void SetLicenseHome(const std::string&) override {}
  void SetCompanionChoice(bool checked) override { companion_ = checked; }
  void OfferCompanion(const std::string& label) override;
  bool CompanionChecked() override { return companion_; }
  bool ObtainConsent() override;
  std::string ChooseFolder(const std::string& title) override;
  void PreparationDone() override;
  void ShowProgress(const flow::ProgressDisplay& display) override;
  void Notice(const std::string& text) override { Complain(text); }
  void SetTaskbarProgress(bool, int) override {}
  void NavigateBanner(const std::string& url) override;
  void ShowBanner() override {}
  void ShowWindow(bool, bool) override {}
  void HideWindow() override {}
  bool AddTrayIcon(const std::string&) override { return false; }
  void RemoveTrayIcon() override {}
  void SetTrayTip(const std::string&) override {}
  int ShowMessageBox(const flow::MessageBoxRequest& request) override;
  void EndMessageLoop() override { ended_ = true; }

 private:
  void Say(const std::string& line);
  void Complain(const std::string& line);

  FrontOptions options_;
  bool quiet_;
  config::LanguageTable& texts_;
  flow::Run* run_ = nullptr;
  bool ended_ = false;
  bool usageError_ = false;
  bool reportAttempted_ = false;
  bool reportDue_ = false;
  bool folderGiven_ = false;
  bool companion_ = false;
  std::string installDir_;
  std::vector<std::string> languages_;
  int lastBar_ = -1;
  bool lastInstalling_ = false;
  TransferRate rate_;
  double lastLine_ = -1e9;  // when the last progress line was printed (seconds)
};

struct HeadlessParts {
  flow::Manager* manager = nullptr;
  flow::Environment* env = nullptr;
  config::LanguageTable* texts = nullptr;
  report::TrackStore* track = nullptr;
  flow::UsageEvents* events = nullptr;
  platform::WindowPort* window = nullptr;
};

// Runs the whole run on the calling thread, taking the window's messages until the run ends; the
// exit status above (a fork instance: 0 after an orderly end). A quit request (app::RequestQuit,
// the quit signals) closes the run in order.
int RunHeadless(const HeadlessParts& parts, const FrontOptions& options, bool fork);

}  // namespace app
