/*
 * The windowless front end. ParseFrontOptions turns the "--" arguments of an ArgumentMap into
 * FrontOptions. RunHeadless then builds a flow::Run around a HeadlessView and takes the window
 * port's messages on the calling thread until the view's ended flag is set. The view answers the
 * run's callbacks from the options: it prints pages and progress through Say and Complain, applies
 * the language and folder when preparation is done, and gives every message box a fixed answer.
 * TransferRate and ProgressLine turn the byte counts of successive progress calls into each
 * printed line, and the exit status is read from the run's outcome after the loop.
 */
#include "app/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/message_loop.h"
#include "config/languages.h"
#include "config/product.h"
#include "config/runconfig.h"
#include "flow/manager.h"
#include "flow/messages.h"
#include "flow/run.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/window_port.h"
#include "util/text.h"

namespace app {

std::string UsageText() {
  return "Usage: orq\n"
         "       orq --headless --accept-license [--install-path=DIR] [--lang=NAME] [--cover-installed]\n"
         "                  [--send-report[=CONTACT]]\n"
         "       orq -h | --help | -V | --version\n"
         "\n"
         "Downloads, verifies and installs the product. Without options it shows the installer window\n"
         "(it needs a display); with --headless it runs without a window, printing the progress.\n"
         "  --headless          run without a window\n"
         "  --accept-license    accept the licence agreement and the privacy policy (required)\n"
         "  --install-path=DIR  install below DIR instead of the default folder\n"
         "  --lang=NAME         the installers' language, by name (Deutsch) or code (DEU)\n"
         "  --cover-installed   install even when the same or a newer version is installed\n"
         "  --send-report[=CONTACT]\n"
         "                      when the run fails, send the error report (the log and the product\n"
         "                      installer's log) to the support service, with CONTACT (an e-mail\n"
         "                      address or a telephone number) to answer to; ignored when it does not fail\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Exit status: 0 installed (or the window closed in order), 1 the installation failed, 2 bad usage,\n"
         "3 stopped before installing, 255 the installer did not start: no administrator rights, no display\n"
         "for the window, another instance of this installer is running, or its product configuration or\n"
         "language table is damaged (the reason is printed on the standard error and written to the log).\n";
}

// Exact display names are tried before codes, so a name always wins over a code that matches
// case-insensitively. For example, "deu" is found only by the second loop, through the entry whose
// code is "DEU".
std::string LanguageNameOf(const std::string& nameOrCode) {
  for (const config::LanguageEntry& e : config::Languages())
    if (e.name == nameOrCode) return e.name;
  for (const config::LanguageEntry& e : config::Languages())
    if (util::IEquals(e.code, nameOrCode)) return e.name;
  return {};
}

bool ParseFrontOptions(const ArgumentMap& args, FrontOptions& out, std::string& error) {
  // Reset first, so nothing from an earlier call survives a parse that stops part way.
  out = FrontOptions{};
  const std::pair<const char*, bool FrontOptions::*> flags[] = {
      {"--help", &FrontOptions::help},
      {"--version", &FrontOptions::version},
      {"--headless", &FrontOptions::headless},
      {"--accept-license", &FrontOptions::acceptLicense},
      {"--cover-installed", &FrontOptions::coverInstalled},
  };
  // Items() is a std::map, so options are visited in key order, not in command-line order. When
  // several options are wrong, the first in key order is the one reported.
  for (const auto& [key, value] : args.Items()) {
    if (key == "-h" || key == "-V") {  // the short forms of --help and --version
      // "-h=x" arrives as key "-h" with value "x" and is refused.
      if (!value.empty()) {
        error = key + " takes no value";
        return false;
      }
      (key == "-h" ? out.help : out.version) = true;
      continue;
    }
    // Any other single-dash key, such as "-x", is refused. Keys without a leading dash go on to
    // the next test.
    if (util::StartsWith(key, "-") && !util::StartsWith(key, "--")) {
      error = "unknown option " + key;
      return false;
    }
    if (!util::StartsWith(key, "--")) continue;  // a key=value argument of the instance
    bool known = false;
    for (const auto& [name, field] : flags) {
      if (key != name) continue;
      if (!value.empty()) {
        error = key + " takes no value";
        return false;
      }
      // The member pointer sets the matching field; for example, "--headless" sets out.headless.
      out.*field = true;
      known = true;
    }
    if (known) continue;
    if (key == "--install-path") {
      if (value.empty()) {
        error = "--install-path needs a folder (--install-path=DIR)";
        return false;
      }
      // A value that starts with "/" is kept as given. Any other value is made absolute from the
      // current folder and normalised, so "apps/../x" run from /home/u becomes "/home/u/x".
      out.hasInstallPath = true;
      // A relative folder is taken from the current folder, and said so in the absolute form.
      out.installPath = value[0] == '/' ? value : std::filesystem::absolute(value).lexically_normal().string();
#ifdef _WIN32
      // "C:/Apps" and "C:\Apps" alike: the folder in the system's own form.
      out.installPath = std::filesystem::path(value).is_absolute()
                            ? std::filesystem::path(value).lexically_normal().string()
                            : out.installPath;
#endif
    } else if (key == "--send-report") {
      // The value is optional: both "--send-report" and "--send-report=" leave the contact empty.
      // Blanks around a contact are trimmed.
      out.sendReport = true;
      out.contact = std::string(util::Trim(value));
    } else if (key == "--lang") {
      // The value must resolve to an installer language, by name or by code. The raw value is
      // stored, not the resolved name, and PreparationDone resolves it again. The error text
      // depends on whether a value was given at all.
      if (LanguageNameOf(value).empty()) {
        error = value.empty() ? "--lang needs a language (--lang=NAME)" : "unknown language \"" + value + "\"";
        return false;
      }
      out.lang = value;
    } else {
      // Any other "--" key, including a misspelt one, ends the parse.
      error = "unknown option " + key;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

HeadlessView::HeadlessView(const FrontOptions& options, bool quiet, config::LanguageTable& texts)
    : options_(options), quiet_(quiet), texts_(texts) {}

void HeadlessView::Say(const std::string& line) {
  // A quiet view (the fork instance) prints nothing. Each line is flushed at once, so progress
  // shows up even when stdout is a pipe.
  if (quiet_) return;
  // Names and texts from the servers may hold control characters: none reaches the terminal.
  std::fprintf(stdout, "%s\n", util::Printable(line, true).c_str());
  std::fflush(stdout);
}

void HeadlessView::Complain(const std::string& line) {
  if (quiet_) return;
  // Goes to standard error with the "orq: " prefix, under the same quiet rule as Say.
  std::fprintf(stderr, "orq: %s\n", util::Printable(line, true).c_str());
  std::fflush(stderr);
}

void HeadlessView::ShowDownloadPage() { Say("Downloading and installing into " + installDir_); }

void HeadlessView::ShowFinishPage(const std::string& packageText) {
  Say("[100%] Installed.");
  Say(packageText);
  // Finishing always closes the run with kCloseFinish; no further input is waited for.
  run_->RequestQuit(flow::kCloseFinish);
}

void HeadlessView::ShowFailedPage(const std::string& title) {
  Complain("installing " + title + " failed after every retry");
  // Without --send-report the run is closed right away. With it, closing is left to the report
  // step that RunHeadless drives.
  if (!options_.sendReport) {
    run_->RequestQuit(flow::kCloseFailedPage);
    return;
  }
  // The page's "send report" is pressed once the page is shown (SendReportIfDue).
  reportDue_ = true;
}

void HeadlessView::SendReportIfDue() {
  if (!reportDue_) return;
  // Cleared before sending, so the report goes out at most once even though the loop calls this
  // after every message.
  reportDue_ = false;
  // Set whether or not the send succeeds, so RunHeadless does not print its "did not fail" note
  // after a failed attempt.
  reportAttempted_ = true;
  Say("Sending the error report...");
  // The second argument is always an empty string.
  if (run_->SendReportClicked(options_.contact, std::string())) {
    Say("The error report was sent.");
  } else {
    Complain("sending the error report failed");
  }
}

// Only the names are kept; the selected index is ignored. PreparationDone checks --lang against
// this list.
void HeadlessView::SetLanguageList(const std::vector<std::string>& names, int) { languages_ = names; }

void HeadlessView::OfferCompanion(const std::string& label) {
  // The view never changes the choice itself. It prints whatever SetCompanionChoice last set, and
  // "<label>: no" when nothing was set.
  Say(label + (companion_ ? ": yes" : ": no"));
}

bool HeadlessView::ObtainConsent() {
  // Without --accept-license every consent request is refused, and the refusal is printed.
  if (options_.acceptLicense) return true;
  Complain("the licence agreement and the privacy policy were not accepted; pass --accept-license to install");
  return false;
}

std::string HeadlessView::ChooseFolder(const std::string&) {
  // The folder of the command line, once: a prompt that asks for another folder gets none.
  if (!options_.hasInstallPath || folderGiven_) return {};
  // The first call returns the --install-path folder; every later call returns "".
  folderGiven_ = true;
  return options_.installPath;
}

void HeadlessView::PreparationDone() {
  // Acts only on the Before page and only for a printing view, so a quiet fork instance never
  // takes these steps from here. The order is language, then folder, then Install, and any failure
  // closes the run before the next step.
  if (!run_ || run_->CurrentPage() != flow::Page::Before || quiet_) return;
  if (!options_.lang.empty()) {
    // The name is resolved again from the stored option. If the offered list lacks it, usageError_
    // is set, which RunHeadless turns into status 2 because the outcome is still kRunning.
    const std::string name = LanguageNameOf(options_.lang);
    if (std::find(languages_.begin(), languages_.end(), name) == languages_.end()) {
      Complain("the product is not offered in " + name + "; it offers " + util::Join(languages_, ", "));
      usageError_ = true;
      run_->RequestQuit(flow::kCloseBefore);
      return;
    }
    run_->SelectLanguage(name);
  }
  if (options_.hasInstallPath && !run_->SelectInstallFolder()) {
    Complain("the folder " + options_.installPath + " cannot be used");
    run_->RequestQuit(flow::kCloseBefore);
    return;
  }
  // Reached only when the language and folder steps above succeeded or were not asked for.
  if (!run_->Install()) {
    Complain("stopped before installing");
    run_->RequestQuit(flow::kCloseBefore);
  }
}

void TransferRate::Sample(double seconds, int64_t bytes) {
  // A count lower than the last point means the package is being fetched again. Earlier points are
  // dropped so the rate is never measured across the restart.
  if (!points_.empty() && bytes < points_.back().bytes) points_.clear();  // fetched again
  // The growth time moves only on the first point or when bytes rise. An equal count leaves it
  // alone, so StalledSeconds keeps increasing.
  if (points_.empty() || bytes > points_.back().bytes) lastGrowth_ = seconds;
  now_ = seconds;
  // For example, with samples every second from 0 to 7, the sample at 7 drops the points at 0 and
  // 1 and keeps the one at 2, the latest at or before 7 − 5. The window then spans exactly 5 s.
  points_.push_back({seconds, bytes});
  // Keep one point at or before the window's start, so the window is always covered.
  while (points_.size() > 2 && points_[1].seconds <= seconds - kWindowSeconds) points_.erase(points_.begin());
}

double TransferRate::BytesPerSecond() const {
  if (points_.size() < 2) return -1;
  const Point& first = points_.front();
  const Point& last = points_.back();
  const double span = last.seconds - first.seconds;
  // A span under one second also gives -1. Otherwise, for example, a first point at 2 s with 1000
  // B and a last at 7 s with 6000 B give 5000 / 5 = 1000 B/s.
  if (span < 1.0) return -1;
  return static_cast<double>(last.bytes - first.bytes) / span;
}

// Measured to the latest sample, not to the present moment; an empty history gives 0.
double TransferRate::StalledSeconds() const { return points_.empty() ? 0 : now_ - lastGrowth_; }

std::string FormatBytes(int64_t bytes) {
  char text[32];
  // Each unit starts at 1024 of the unit below. For example, 3000 bytes print "3 KiB", and 1572864
  // bytes print "1.5 MiB".
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.0f KiB", bytes / 1024.0);
  } else if (bytes < 1024LL * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / 1073741824.0);
  }
  return text;
}

std::string ProgressLine(int bar, int64_t total, int64_t done, const TransferRate& rate) {
  // From 90 on, or once every byte of a known total is in, the line is just "Installing". An
  // unknown total (0 or less) gives "Downloading" without figures.
  if (bar >= 90 || (total > 0 && done >= total)) return "Installing";
  if (total <= 0) return "Downloading";
  std::string line = "Downloading " + FormatBytes(done) + " of " + FormatBytes(total);
  // A stall of 3 s or more replaces both the rate and the time left with the stall's length.
  if (rate.StalledSeconds() >= 3) {
    char stalled[64];
    std::snprintf(stalled, sizeof stalled, ", nothing received for %.0f s", rate.StalledSeconds());
    return line + stalled;
  }
  const double speed = rate.BytesPerSecond();
  // With no rate yet (-1), or a zero rate, only the byte figures are shown.
  if (speed <= 0) return line;
  line += ", " + FormatBytes(static_cast<int64_t>(speed)) + "/s";
  // Time left assumes the measured rate holds. For example, 90 MiB left at 1 MiB/s is 90 s,
  // printed "about 1 min 30 s left". Under one second shows as 1 s, and from an hour on it is
  // given in tenths of hours.
  const double left = static_cast<double>(total - done) / speed;
  char eta[48];
  if (left < 60)
    std::snprintf(eta, sizeof eta, ", about %.0f s left", left < 1 ? 1 : left);
  else if (left < 3600)
    std::snprintf(eta, sizeof eta, ", about %d min %02d s left", static_cast<int>(left) / 60,
                  static_cast<int>(left) % 60);
  else
    std::snprintf(eta, sizeof eta, ", about %.1f h left", left / 3600);
  return line + eta;
}

void HeadlessView::ShowProgress(const flow::ProgressDisplay& display) {
  // Steady-clock seconds never go back, and they are the time base both for the rate and for the
  // five-second repeat below.
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  rate_.Sample(now, display.downloadedBytes);
  // Each product installer reports its own 0..100 over the last tenth: the figure printed never goes
  // back when the next installer starts at its beginning.
  const int bar = std::max(display.bar, lastBar_);
  const bool installing = bar >= 90;
  // A line when the figure moves, and every five seconds while it stands (the bytes still move, or
  // the reader learns that they do not).
  if (bar == lastBar_ && installing == lastInstalling_ && (installing || now - lastLine_ < 5)) return;
  // For example, while downloading at 42 the line repeats every 5 s with fresh byte figures. Once
  // installing at 95, a line is printed only when the figure changes.
  lastBar_ = bar;
  lastInstalling_ = installing;
  lastLine_ = now;
  char percent[16];
  // "%3d" pads the figure, so 7 prints as "[  7%] ".
  std::snprintf(percent, sizeof percent, "[%3d%%] ", bar);
  Say(percent + ProgressLine(bar, display.totalBytes, display.downloadedBytes, rate_));
}

void HeadlessView::NavigateBanner(const std::string&) {
  // No browser: there is nothing to show.
  if (run_) run_->OnBannerLoaded(true);
}

int HeadlessView::ShowMessageBox(const flow::MessageBoxRequest& request) {
  // Any prompt not matched below is answered as closed.
  int answer = flow::kBoxClosed;
  std::string how = "closed (the safe default)";
  if (request.prompt == flow::Prompt::kReportSent) {
    answer = flow::kBoxFirstButton;
    how = request.firstButton;
  } else if (request.prompt == flow::Prompt::kDiskSpace) {
    // Closing this box keeps the folder when its disk holds the package, though not the product.
    how = "closed: the install goes on only if the disk holds the package itself";
  } else if (request.prompt == flow::Prompt::kCoverInstalled) {
    if (options_.coverInstalled) {
      answer = flow::kBoxFirstButton;
      how = request.firstButton + " (--cover-installed)";
    } else {
      how = "not covered; pass --cover-installed to install over it";
    }
  }
  std::string title = request.title;
  if (title.empty()) {
    static const char* const kDefaults[] = {"information", "warning", "error"};
    // Types 0, 1 and 2 take the language table's "information", "warning" and "error" texts. Any
    // other type leaves the title empty.
    if (request.type >= 0 && request.type <= 2) title = texts_.GetText(kDefaults[request.type]);
  }
  // Printed through Complain, so a fork instance shows no prompt, but it still gets the same
  // answer.
  Complain(title + ": " + request.text + " -> " + how);
  return answer;
}

// After an interrupted run the next one takes it up where it stopped, into the folder that run chose.
// An explicit --install-path that names another folder is never dropped without a word: the run
// then goes through the checks of a new one (the folder is checked and can be refused; the
// download still resumes from what is on disk), and both folders are named.
void SettleInterruptedRun(flow::Manager& manager, const FrontOptions& options) {
  config::RunConfig& run = manager.RunCfg();
  // Only a run that resumed a download is settled here; otherwise nothing is printed.
  if (!run.resumedDownload) return;
  auto withSlash = [](const std::string& p) { return platform::files::WithTrailingSlash(p); };
  const std::string stored = run.InstallPath;
  std::string line;
  // Both paths are compared with a trailing slash, so "/opt/orq" and "/opt/orq/" count as the same
  // folder. Without --install-path the stored folder is kept.
  if (!options.hasInstallPath || withSlash(options.installPath) == withSlash(stored)) {
    line = "Resuming the interrupted installation into " + stored;
  } else {
    line = "The interrupted installation was going into " + stored + "; installing into " + options.installPath +
           " instead, as --install-path asks (the download resumes where it stopped)";
    LOG_INFO("interrupted run into [%s], the command line asks for [%s].", stored.c_str(),
             options.installPath.c_str());
    // Clearing this flag is what makes the run go through a new run's folder checks.
    run.resumedDownload = false;
  }
  // Printed straight to stdout rather than through a view, so it does not depend on the view's
  // quiet flag.
  std::fprintf(stdout, "%s\n", util::Printable(line).c_str());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------

int RunHeadless(const HeadlessParts& parts, const FrontOptions& options, bool fork) {
  // Both stay alive past the end when an installer still runs on the install thread.
  auto* viewPtr = new HeadlessView(options, fork, *parts.texts);
  // The view prints only when fork is false; a fork instance runs with a quiet view.
  HeadlessView& view = *viewPtr;
  flow::RunParts rp;
  rp.manager = parts.manager;
  rp.env = parts.env;
  rp.view = &view;
  rp.texts = parts.texts;
  rp.track = parts.track;
  rp.events = parts.events;
  rp.window = parts.window;
  auto* run = new flow::Run(rp);
  view.SetRun(run);

  platform::WindowPort* window = parts.window;
  // An outside quit becomes a kMsgQuit message on the window port, so it is handled on this thread
  // like any other message. The handler is removed after the loop, so a later quit no longer posts
  // there.
  SetQuitHandler([window] { window->Post(flow::kMsgQuit, flow::kQuitBySession); });
  // Only a non-fork run with a manager settles an interrupted run, and it does so before Start.
  if (!fork && parts.manager) SettleInterruptedRun(*parts.manager, options);
  run->Start();
  while (!view.Ended()) {
    platform::WindowMessage message;
    // Take waits up to 1000 ms. On a timeout the loop only rechecks Ended, so the loop tests Ended
    // at least about once a second even when no messages arrive.
    if (!window->Take(message, 1000)) continue;
    run->HandleMessage(message);
    // After each handled message, a pending error report is sent here, on this thread.
    view.SendReportIfDue();
  }
  SetQuitHandler(nullptr);

  // An outcome not listed in the switch keeps kExitStopped.
  int status = kExitStopped;
  switch (run->GetOutcome()) {
    case flow::Outcome::kInstalled: status = kExitInstalled; break;
    case flow::Outcome::kFailed: status = kExitFailed; break;
    // A run with no outcome ended either with a usage error found during the run (2) or before
    // installing (3).
    case flow::Outcome::kRunning: status = view.UsageError() ? kExitUsage : kExitStopped; break;
  }
  // The note goes only to a printing, non-fork run that asked for a report and never reached the
  // failed page's report step.
  if (options.sendReport && !view.ReportAttempted() && !fork)
    std::fprintf(stderr, "orq: the run did not fail; no error report was sent (--send-report)\n");
  // Set after the outcome mapping, so a fork instance returns 0 whatever its outcome.
  if (fork) status = 0;  // a fork instance ends in order
  // The run and the view are deleted together only when Shutdown returns true. The run, which
  // holds a pointer to the view, is deleted first.
  if (run->Shutdown(10000)) {
    delete run;
    delete viewPtr;
  } else {
    // An installer is still running on the install thread: the run stays alive with it.
    LOG_WARN("the run ends while an installer is still running.");
  }
  return status;
}

}  // namespace app
