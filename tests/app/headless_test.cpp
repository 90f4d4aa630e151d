// The headless front end's options and the answers its view gives.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/arguments.h"
#include "app/headless.h"
#include "config/languages.h"

namespace {

// Each case goes through ParseArguments and then ParseFrontOptions. Accepted cases expect an empty
// error, and find of an empty string returns 0, so for them the second check always passes and
// only the result is tested.
TEST(HeadlessOptions, ParsedFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string error;  // part of the message
  };
  const Case cases[] = {
      {{"--headless", "--accept-license", "--install-path=/srv/apps", "--lang=DEU"}, true, ""},
      {{"OnlyForkInstallDependent=1", "HostLang=English"}, true, ""},  // the instance's own arguments
      {{"/opt/orq/orq"}, true, ""},
      {{"--headless", "--verbose"}, false, "unknown option --verbose"},
      {{"--headless=1"}, false, "--headless takes no value"},
      {{"--install-path"}, false, "--install-path needs a folder"},
      {{"--install-path="}, false, "--install-path needs a folder"},
      {{"--lang=Klingon"}, false, "unknown language \"Klingon\""},
      {{"--lang"}, false, "--lang needs a language"},
  };
  for (const Case& c : cases) {
    app::FrontOptions options;
    std::string error;
    // The first argument labels a failing case.
    EXPECT_EQ(app::ParseFrontOptions(app::ParseArguments(c.args), options, error), c.ok) << c.args[0];
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  app::FrontOptions options;
  std::string error;
  // The value of --install-path is everything after the first "=", so "/srv/a=b" keeps its second
  // "=".
  ASSERT_TRUE(app::ParseFrontOptions(
      app::ParseArguments({"--headless", "--accept-license", "--install-path=/srv/a=b", "--lang=Deutsch"}), options,
      error));
  EXPECT_TRUE(options.headless && options.acceptLicense && options.hasInstallPath);
  EXPECT_FALSE(options.coverInstalled || options.help || options.version);
  EXPECT_EQ(options.installPath, "/srv/a=b");
  // A relative folder becomes absolute, from the current folder.
  app::FrontOptions relative;
  ASSERT_TRUE(app::ParseFrontOptions(app::ParseArguments({"--headless", "--install-path=apps/../my apps"}), relative,
                                     error));
  // "apps/.." drops out of "apps/../my apps" and the blank stays, so the result is the current
  // folder joined with "my apps".
  EXPECT_EQ(relative.installPath, (std::filesystem::current_path() / "my apps").string());
  // These checks read options from the first parse, not relative; "Deutsch" is kept as given.
  EXPECT_EQ(options.lang, "Deutsch");
  EXPECT_FALSE(options.sendReport);
  // The error report's contact is optional; blanks around it are not part of it.
  const std::pair<const char*, const char*> reports[] = {
      {"--send-report", ""}, {"--send-report=", ""}, {"--send-report= user@example.com ", "user@example.com"},
      {"--send-report=+49 30 1234567", "+49 30 1234567"}};
  // The same options object is parsed into for every case, and each parse must turn sendReport on.
  for (const auto& [arg, contact] : reports) {
    ASSERT_TRUE(app::ParseFrontOptions(app::ParseArguments({"--headless", arg}), options, error)) << arg;
    EXPECT_TRUE(options.sendReport) << arg;
    EXPECT_EQ(options.contact, contact) << arg;
  }
}

// A language is found by its exact name or by its code in any letter case. "deu" and "ENG" both
// resolve, while "deutsch" and the empty string give an empty name.
TEST(HeadlessOptions, LanguagesByNameOrCode) {
  EXPECT_EQ(app::LanguageNameOf("Deutsch"), "Deutsch");
  EXPECT_EQ(app::LanguageNameOf("deu"), "Deutsch");
  EXPECT_EQ(app::LanguageNameOf("ENG"), "English");
  EXPECT_EQ(app::LanguageNameOf("deutsch"), "");  // names are exact
  EXPECT_EQ(app::LanguageNameOf(""), "");
}

// Prompts nobody answered take the safe default: the box is closed.
TEST(HeadlessView, AnswersOnlyWhatTheCommandLineAnswers) {
  config::LanguageTable texts(0x0409, 0x0409);
  struct Case {
    flow::Prompt prompt;
    bool cover;
    int answer;
  };
  // Only two prompts yield the first button: kCoverInstalled with coverInstalled set, and the
  // kReportSent confirmation. Every other prompt is closed, even when coverInstalled is set.
  const Case cases[] = {
      {flow::Prompt::kCoverInstalled, false, flow::kBoxClosed},
      {flow::Prompt::kCoverInstalled, true, flow::kBoxFirstButton},
      {flow::Prompt::kProductRunning, true, flow::kBoxClosed},
      {flow::Prompt::kFolderUnusable, true, flow::kBoxClosed},
      {flow::Prompt::kDiskSpace, true, flow::kBoxClosed},
      {flow::Prompt::kDiskFull, true, flow::kBoxClosed},
      {flow::Prompt::kReportSent, false, flow::kBoxFirstButton},  // a confirmation, nothing to decide
  };
  for (const Case& c : cases) {
    app::FrontOptions options;
    // A fresh view is made for each case, so no answer carries over from one prompt to the next.
    options.coverInstalled = c.cover;
    app::HeadlessView view(options, true, texts);
    flow::MessageBoxRequest box;
    box.prompt = c.prompt;
    box.firstButton = "ok";
    box.secondButton = "cancel";
    EXPECT_EQ(view.ShowMessageBox(box), c.answer) << flow::PromptName(c.prompt);
  }

  app::FrontOptions options;
  options.hasInstallPath = true;
  options.installPath = "/srv/apps";
  app::HeadlessView view(options, true, texts);
  // Without acceptLicense, consent is refused.
  EXPECT_FALSE(view.ObtainConsent());
  // The folder from --install-path is handed out for the first question only.
  EXPECT_EQ(view.ChooseFolder("title"), "/srv/apps");
  EXPECT_EQ(view.ChooseFolder("title"), "");  // a second question gets no folder
  EXPECT_FALSE(view.AddTrayIcon("tip"));       // no tray: the window would stay
  options.acceptLicense = true;
  // acceptLicense is set after view was built, so a new view is made from the changed options to
  // see consent given.
  EXPECT_TRUE(app::HeadlessView(options, true, texts).ObtainConsent());
}

// Texts from the servers reach the terminal without their control characters: no escape sequence
// of a server can move the cursor, clear the screen or retitle the terminal.
TEST(HeadlessView, ServerTextsReachTheTerminalWithoutControlCharacters) {
  config::LanguageTable texts;
  app::FrontOptions options;
  app::HeadlessView view(options, false, texts);
  flow::MessageBoxRequest box;
  box.prompt = flow::Prompt::kProductRunning;
  // The title holds an escape sequence ended by BEL. The expected line shows each of its control
  // bytes as "?" while the printable bytes stay.
  box.title = "Demo\x1b]0;owned\x07";
  // The literal is split after "\x9b" because a hex escape runs on through every following hex
  // digit and would otherwise swallow "31". In the expected output the carriage return, the escape
  // byte and that two-byte sequence each become a single "?".
  box.text = "is running\r\x1b[2J\xc2\x9b" "31mred";
  ::testing::internal::CaptureStderr();
  view.ShowMessageBox(box);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The stderr line is "orq: ", then the title, ": ", the text and the answer chosen.
  EXPECT_EQ(err, "orq: Demo?]0;owned?: is running??[2J?31mred -> closed (the safe default)\n");
  flow::ProgressDisplay progress;
  progress.bar = 42;
  progress.tip = "file\x1b[1A.exe";
  ::testing::internal::CaptureStdout();
  view.ShowProgress(progress);
  // Progress goes to stdout as "[ 42%]" followed by the cleaned tip.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ 42%] file?[1A.exe\n");
}

}  // namespace

namespace {

// The headless progress line reports what was measured: bytes, the rate of the last seconds, the
// time left at that rate, and a stall as a stall.
TEST(HeadlessProgress, MeasuredFiguresOnly) {
  const int64_t MiB = 1024 * 1024;
  // A sample is the time in seconds and the bytes received by then.
  struct Sample {
    double at;
    int64_t bytes;
  };
  // Each case feeds its samples to one TransferRate. In the steady case, 6 MiB at 3 s gives 2
  // MiB/s, and the 94 MiB left take 47 s. In the five-second case only 56, 57 and 58 MiB at 7, 8
  // and 9 s count: that is 1 MiB/s, and the 942 MiB left take 942 s, or 15 min 42 s.
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    int64_t total;
    int bar;
    std::string line;
  } cases[] = {
      {"no size yet", {{0, 0}}, 0, 1, "Downloading"},
      {"one sample: no rate to tell", {{0, 5 * MiB}}, 100 * MiB, 4, "Downloading 5.0 MiB of 100.0 MiB"},
      {"a large first sample does not make a rate", {{0, 60 * MiB}, {0.5, 61 * MiB}}, 100 * MiB, 40,
       "Downloading 61.0 MiB of 100.0 MiB"},
      {"steady 2 MiB/s", {{0, 0}, {1, 2 * MiB}, {2, 4 * MiB}, {3, 6 * MiB}}, 100 * MiB, 5,
       "Downloading 6.0 MiB of 100.0 MiB, 2.0 MiB/s, about 47 s left"},
      {"only the last five seconds count", {{0, 0}, {1, 50 * MiB}, {7, 56 * MiB}, {8, 57 * MiB}, {9, 58 * MiB}},
       1000 * MiB, 6, "Downloading 58.0 MiB of 1000.0 MiB, 1.0 MiB/s, about 15 min 42 s left"},
      {"a stall is reported, not estimated", {{0, 0}, {1, MiB}, {2, 2 * MiB}, {3, 2 * MiB}, {6, 2 * MiB}}, 10 * MiB, 20,
       "Downloading 2.0 MiB of 10.0 MiB, nothing received for 4 s"},
      {"fetched again: the rate starts over", {{0, 0}, {1, 8 * MiB}, {2, 1 * MiB}, {3, 2 * MiB}, {4, 3 * MiB}},
       10 * MiB, 60, "Downloading 3.0 MiB of 10.0 MiB, 1.0 MiB/s, about 7 s left"},
      {"installing", {{0, 10 * MiB}}, 10 * MiB, 92, "Installing"},
      {"all there", {{0, 10 * MiB}}, 10 * MiB, 70, "Installing"},
  };
  // In the stall case, bytes last grew at 2 s, so at 6 s nothing has come for 4 s and no time left
  // is given. In the refetch case, the drop from 8 to 1 MiB at 2 s restarts the rate; 1 to 3 MiB
  // over 2 s is 1 MiB/s, and 7 MiB left take 7 s.
  for (const Case& c : cases) {
    app::TransferRate rate;
    for (const Sample& s : c.samples) rate.Sample(s.at, s.bytes);
    // Both "Installing" cases have bytes equal to the total, at bar 92 and 70. A total of 0 gives
    // the bare "Downloading".
    EXPECT_EQ(app::ProgressLine(c.bar, c.total, c.samples.back().bytes, rate), c.line) << c.name;
  }
  // Units step by 1024: under 1 KiB as whole bytes, 512 KiB with no decimals, GiB with two. The
  // progress lines above show MiB with one decimal.
  EXPECT_EQ(app::FormatBytes(800), "800 B");
  EXPECT_EQ(app::FormatBytes(512 * 1024), "512 KiB");
  EXPECT_EQ(app::FormatBytes(5LL * 1024 * 1024 * 1024), "5.00 GiB");
}

// Only -h and -V are accepted short forms. -v is refused, and so is -h=1 because the short form
// takes no value.
TEST(HeadlessOptions, ShortFormsAndUnknownShortOptions) {
  struct Case {
    const char* arg;
    bool ok;
    bool help, version;
  } cases[] = {
      {"-h", true, true, false}, {"-V", true, false, true}, {"-v", false, false, false}, {"-h=1", false, false, false},
  };
  for (const Case& c : cases) {
    app::FrontOptions options;
    std::string error;
    EXPECT_EQ(app::ParseFrontOptions(app::ParseArguments({c.arg}), options, error), c.ok) << c.arg;
    // A rejected argument leaves no flags to check.
    if (!c.ok) continue;
    EXPECT_EQ(options.help, c.help) << c.arg;
    EXPECT_EQ(options.version, c.version) << c.arg;
  }
}

}  // namespace
