// The run's one state: the changes a run goes through and their log lines, the pages that follow
// from them, the install thread that waits for news instead of a clock, the one table of prompts,
// and how a run the session ends is recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "flow/messages.h"
#include "log/log.h"
#include "run_harness.h"
#include "util/sync.h"

namespace flowtest {
namespace {

using flow::Page;
using flow::Prompt;
using flow::RunState;

constexpr int kProduct = 4516;
constexpr int kRuntime = 4517;

// The log of one run, opened in the harness's folder.
class RunLog {
 public:
  explicit RunLog(const std::string& dir) {
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    orqlog::OpenLog("qxORQ.log");
    path_ = orqlog::LogPath();
  }
  ~RunLog() {
    orqlog::ResetForTests();
    unsetenv("TMPDIR");
  }
  // Every "run state" change, as "from>to".
  std::vector<std::string> Changes() const {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(path_));
    std::string line;
    const std::string mark = " - run state ";
    while (std::getline(in, line)) {
      const size_t at = line.find(mark);
      if (at == std::string::npos) continue;
      std::string change = line.substr(at + mark.size());
      const size_t arrow = change.find(" -> ");
      if (arrow == std::string::npos || change.back() != '.') continue;
      out.push_back(change.substr(0, arrow) + ">" + change.substr(arrow + 4, change.size() - arrow - 5));
    }
    return out;
  }

 private:
  std::string path_;
};

// The run as a user goes through it: every change is logged once, in order, and the page is the
// state's.
TEST(RunState, EachRunGoesThroughItsStatesInOrder) {
  struct Case {
    const char* name;
    int downloadFailures;
    bool consent;
    bool fork;
    std::vector<std::string> changes;
    Page lastPage;
  };
  const Case cases[] = {
      {"complete", 0, true, false,
       {"preparing>ready", "ready>downloading", "downloading>installing", "installing>finished", "finished>closing"},
       Page::Finish},
      {"failed", 9, true, false, {"preparing>ready", "ready>downloading", "downloading>failed", "failed>closing"},
       Page::Failed},
      {"no consent", 0, false, false, {"preparing>ready", "ready>closing"}, Page::Before},
      // The fork instance downloads at once and ends without a page of its own.
      {"fork", 0, false, true, {"preparing>downloading", "downloading>installing", "installing>closing"},
       Page::Download},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(ProductOptions{.forkDependent = c.fork, .forkDependentRequired = c.fork});
    RunLog log(h.dir);
    if (c.fork) h.mgr->SetForkMode(true);
    h.service->Fail(kProduct, std::vector<int>(c.downloadFailures, 5));
    h.view.consent = c.consent;
    h.MakeRun();
    EXPECT_EQ(h.run->State(), RunState::kPreparing);
    EXPECT_EQ(h.run->CurrentPage(), Page::Before);
    h.run->Start();
    ASSERT_TRUE(h.Loop(60000));
    EXPECT_EQ(h.run->State(), RunState::kClosing);
    EXPECT_EQ(h.run->CurrentPage(), c.lastPage);  // a closing run keeps the page it closed from
    EXPECT_EQ(log.Changes(), c.changes);
  }
}

// The install thread is woken by what happens (a download that ends, a retry, the close); with no
// clock to fall back on, a run with failed downloads and installers still gets through, and one
// closed while downloading still ends its workers.
TEST(RunState, TheInstallThreadWaitsForNewsNotForAClock) {
  for (const bool closeEarly : {false, true}) {
    SCOPED_TRACE(closeEarly ? "closed while downloading" : "retried to the end");
    Harness h;
    h.service->Fail(kRuntime, {5, 5});
    h.InstallerResults(kProduct, {7, 7});
    if (closeEarly) h.service->Hold();
    flow::RunParts parts;
    parts.manager = h.manager.get();
    parts.env = &h.env;
    parts.view = &h.view;
    parts.texts = &h.texts;
    parts.track = &h.track;
    parts.events = &h.events;
    parts.window = h.window.get();
    parts.installPollMs = util::kInfinite;
    h.run = std::make_unique<flow::Run>(parts);
    h.view.run = h.run.get();
    h.run->Start();
    if (closeEarly) {
      ASSERT_TRUE(h.LoopUntil([&] { return h.service->Adds(kProduct) == 1; }));
      ASSERT_TRUE(h.window->Post(flow::kMsgQuit));
      ASSERT_TRUE(h.Loop());
      EXPECT_TRUE(h.run->Shutdown(5000));
      continue;
    }
    ASSERT_TRUE(h.Loop(30000));
    EXPECT_EQ(h.run->GetOutcome(), flow::Outcome::kInstalled);
    EXPECT_EQ(h.run->RetryCount(), 4);
    EXPECT_EQ(h.InstallerRuns(kProduct), 3);
    EXPECT_EQ(h.service->Adds(kRuntime), 3);
    EXPECT_TRUE(h.run->Shutdown(5000));
  }
}

// Every box of a run comes from one table of prompts, with the texts of the language table.
TEST(RunState, PromptsComeFromOneTable) {
  Harness h;
  h.MakeRun();
  auto text = [&](const char* key) { return h.texts.GetText(key); };
  struct Case {
    Prompt prompt;
    int type;
    std::string title, body, first, second;
  };
  const Case cases[] = {
      {Prompt::kNotSupportX86, flow::kBoxWarning, text("install_error"), text("not_support_x86"), "", ""},
      {Prompt::kDiskSpace, flow::kBoxWarning, text("install_error"),
       text("not_enough_disk_space") + " " + text("change_dir_or_clean_disk"), text("change_install_location"),
       text("clean_disk")},
      {Prompt::kDiskFull, flow::kBoxWarning, text("install_error"), text("not_enough_disk_space"),
       text("clean_disk"), ""},
      {Prompt::kPathNotCreated, flow::kBoxError, "", text("errmsg_pathnoexist"), text("ok"), ""},
      {Prompt::kCloseUnfinished, flow::kBoxWarning, "", text("tipmsg_close"), text("ok"), text("cancel")},
      {Prompt::kReportSent, flow::kBoxInformation, "", text("reported_tip"), text("ok"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(flow::PromptName(c.prompt));
    const flow::MessageBoxRequest box = h.run->PromptBox(c.prompt);
    EXPECT_EQ(box.prompt, c.prompt);
    EXPECT_EQ(box.type, c.type);
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.body);
    EXPECT_EQ(box.firstButton, c.first);
    EXPECT_EQ(box.secondButton, c.second);
  }
  // The running product's name goes into its text, which is cut at 255 characters.
  const flow::MessageBoxRequest running = h.run->PromptBox(Prompt::kProductRunning, "velmoranth-demo");
  EXPECT_NE(running.text.find("velmoranth-demo"), std::string::npos) << running.text;
  EXPECT_EQ(running.text.find("%s"), std::string::npos);
  EXPECT_EQ(h.run->PromptBox(Prompt::kProductRunning, std::string(400, 'n')).text.size(), 255u);
}

// The session ending the program (a quit signal) during the download: the record says the system
// closed it and carries the progress the window showed last. A close the user chose first keeps its
// own close type.
TEST(RunState, TheSessionEndingTheRunIsRecorded) {
  for (const bool userClosedFirst : {false, true}) {
    SCOPED_TRACE(userClosedFirst ? "after the user's close" : "during the download");
    Harness h;
    h.service->Hold();
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.LoopUntil([&] { return h.view.progress.size() >= 2; }, 10000));
    if (userClosedFirst) h.run->RequestQuit(flow::kCloseTray);
    ASSERT_TRUE(h.window->Post(flow::kMsgQuit, flow::kQuitBySession));
    ASSERT_TRUE(h.Loop());
    EXPECT_EQ(h.track.GetText("closetype"), userClosedFirst ? "1" : "2");
    EXPECT_EQ(h.track.GetText("downgrogress"), std::to_string(h.view.progress.back().bar));
    EXPECT_EQ(h.env.shortcutsCreated, 1);
    h.service->Release();
    EXPECT_TRUE(h.run->Shutdown(5000));
  }
}

}  // namespace
}  // namespace flowtest
