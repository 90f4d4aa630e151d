/*
 * Unit tests for the app layer: argument parsing, the fork command line, the version and the
 * start-up sequence. ScriptedStartup subclasses app::Startup and records the name of each
 * overridden step in steps and each error text in boxes. It answers the steps' checks from a
 * Script, so a test can compare the order of steps and see where a failure stops the run.
 * StartupTest gives each test its own TMPDIR and ORQ_RUNTIME_DIR, so the log file and instance
 * locks land there, and it restores TMPDIR and the quit state afterwards. Tests then read the log
 * file and check its lines and their order.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/arguments.h"
#include "app/fork_launch.h"
#include "app/message_loop.h"
#include "app/startup.h"
#include "app/version.h"
#include "log/log.h"
#include "platform/instance_lock.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Returns the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each argument is split at its first '=': "a=b=c" gives key a with value b=c, "=novalue" gives
// the empty key, and a bare word is a key with an empty value. A repeated key keeps its last
// value.
TEST(ArgumentsTest, KeyValueSplitting) {
  app::ArgumentMap m = app::ParseArguments(
      {"a=b=c", "bare", "Key=1", "key=2", "Key=3", "empty=", "=novalue", "HostLang=Bahasa Indonesia"});
  EXPECT_EQ(m.Get("a"), "b=c");
  EXPECT_TRUE(m.Has("bare"));
  EXPECT_EQ(m.Get("bare"), "");
  EXPECT_EQ(m.Get("Key"), "3");  // the later value wins
  EXPECT_EQ(m.Get("key"), "2");  // keys are case-sensitive
  EXPECT_TRUE(m.Has("empty"));
  EXPECT_EQ(m.Get(""), "novalue");
  EXPECT_EQ(m.Get("HostLang"), "Bahasa Indonesia");
  EXPECT_EQ(m.Get("absent"), "");
  EXPECT_FALSE(m.Has("absent"));
}

// Only the exact text "1" as the last value of the case-sensitive key OnlyForkInstallDependent
// makes a fork instance. A trailing space, a leading zero, a missing value or a later "=0" all
// give a normal instance.
TEST(ArgumentsTest, OnlyExactlyOneMakesAForkInstance) {
  struct Case {
    std::vector<std::string> args;
    bool fork;
  } cases[] = {
      {{"OnlyForkInstallDependent=1"}, true},
      {{"OnlyForkInstallDependent=2"}, false},
      {{"onlyforkinstalldependent=1"}, false},
      {{"OnlyForkInstallDependent"}, false},
      {{"OnlyForkInstallDependent=1 "}, false},
      {{"OnlyForkInstallDependent=01"}, false},
      {{"OnlyForkInstallDependent=1", "OnlyForkInstallDependent=0"}, false},
      {{"OnlyForkInstallDependent=0", "OnlyForkInstallDependent=1"}, true},
      {{"/opt/orq/orq"}, false},
  };
  // The first argument is streamed after a failed check to tell the cases apart.
  for (const Case& c : cases) EXPECT_EQ(app::IsForkInstance(app::ParseArguments(c.args)), c.fork) << c.args[0];
}

// ProcessArguments drops argv[0]; with no other argument it returns the program's own path as the
// only argument.
TEST(ArgumentsTest, ProcessArgumentsWithoutAnyGiveTheProgramPath) {
  char prog[] = "orq";
  char a1[] = "HostLang=English";
  char* withArgs[] = {prog, a1, nullptr};
  EXPECT_EQ(app::ProcessArguments(2, withArgs), std::vector<std::string>{"HostLang=English"});
  char* none[] = {prog, nullptr};
  std::vector<std::string> args = app::ProcessArguments(1, none);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], platform::proc::OwnExecutablePath());
  // ... which becomes an ignored key: a normal instance.
  EXPECT_FALSE(app::IsForkInstance(app::ParseArguments(args)));
}

// Only plain decimal digits within uint32_t range are accepted. 4294967295 is the largest;
// 4294967296 and the 20-digit text overflow, and signs, hex, spaces or empty text fail.
TEST(ArgumentsTest, WindowHandlesAreDecimal) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},          {"123", true, 123},          {"4294967295", true, 0xFFFFFFFFu},
      {"4294967296", false, 0}, {"0x1F", false, 0},          {"-5", false, 0},
      {"+5", false, 0},        {"12a", false, 0},           {" 12", false, 0},
      {"", false, 0},          {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // v starts at 7, which no accepted case expects, so a success that left the value unwritten
    // would show.
    uint32_t v = 7;
    EXPECT_EQ(app::ParseWindowHandle(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// The program path is quoted, and the four keys follow in a fixed order with empty values kept as
// "Key=". The handle 4660 stays decimal text.
TEST(ForkLaunchTest, CommandLineShape) {
  EXPECT_EQ(app::BuildForkCommandLine("/opt/Pellavine/orq", "English", "5.2.0.11", 4660),
            "\"/opt/Pellavine/orq\" OnlyForkInstallDependent=1 HostLang=English HostVersion=5.2.0.11 HostHwnd=4660");
  EXPECT_EQ(app::BuildForkCommandLine("/x", "", "", 0),
            "\"/x\" OnlyForkInstallDependent=1 HostLang= HostVersion= HostHwnd=0");
}

// Values reach the fork instance whole, whatever they hold.
TEST(ForkLaunchTest, ValuesSplitBackUnchanged) {
  // The languages cover a space, non-ASCII text, a tab, a double quote and the empty text; the
  // path also holds a space.
  const std::string langs[] = {"English", "Bahasa Indonesia", "中文简体", "Pусский", "tab\there", "quo\"te", ""};
  for (const std::string& lang : langs) {
    std::string line = app::BuildForkCommandLine("/opt/My Product/orq", lang, "1.0.0.1", 77);
    std::vector<std::string> argv = platform::proc::SplitCommandLine(line);
    // Five words (the path plus four key=value arguments) show that no value was split apart or
    // merged.
    ASSERT_EQ(argv.size(), 5u) << line;
    EXPECT_EQ(argv[0], "/opt/My Product/orq");
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    app::ArgumentMap m = app::ParseArguments(rest);
    EXPECT_TRUE(app::IsForkInstance(m));
    EXPECT_EQ(m.Get("HostLang"), lang) << line;
    EXPECT_EQ(m.Get("HostVersion"), "1.0.0.1");
    EXPECT_EQ(m.Get("HostHwnd"), "77");
  }
}

// The short form is exactly 3.0.5; the long form must begin with "3.0.5." and carry a further
// part.
TEST(VersionTest, ProgramVersion) {
  EXPECT_EQ(app::GetProgramVersion(false), "3.0.5");
  std::string full = app::GetProgramVersion(true);
  EXPECT_EQ(full.rfind("3.0.5.", 0), 0u) << full;
}

// ---- the start-up sequence, with the steps of other modules replaced --------------------------

struct Script {
  // Each flag is what the matching overridden step returns; false makes that step fail.
  bool admin = true;
  bool productConfig = true;
  bool languages = true;
  bool window = true;
  bool quitAtOnce = true;  // the loop ends by itself (else it waits for a real quit request)
};

// Overrides the steps that reach other modules. StoreForkFlag and SetSelectLang still call the
// base, and so does RunMessageLoop unless quitAtOnce is set, so Startup's own state, log lines and
// loop stay real.
class ScriptedStartup : public app::Startup {
 public:
  ScriptedStartup(std::vector<std::string> args, Script script) : Startup(std::move(args)), script_(script) {}
  // What the overrides saw, kept for the tests to compare.
  std::vector<std::string> steps;
  std::vector<std::string> boxes;
  std::string selectLang;
  std::string storedHostVersion;
  uint32_t storedHostWindow = 0;
  std::string activated;

 protected:
  void InstallCrashHandler() override { steps.push_back("crash"); }
  bool IsAdministrator() override {
    steps.push_back("admin");
    return script_.admin;
  }
  void StoreForkFlag(bool fork) override {
    steps.push_back("fork");
    Startup::StoreForkFlag(fork);
  }
  bool LoadProductConfig() override {
    steps.push_back("product");
    return script_.productConfig;
  }
  void ReadRunConfig() override { steps.push_back("runconfig"); }
  // A fixed product name; with it the tests expect the lock names orq_orq and orq_orq_fork and the
  // activated name orq.
  std::string ProductName() override { return "orq"; }
  void SetSelectLang(const std::string& lang) override {
    steps.push_back("selectlang");
    selectLang = lang;
    Startup::SetSelectLang(lang);
  }
  // Records without calling the base; State() is checked separately for what Startup itself kept.
  void StoreHostValues(const std::string& version, uint32_t window) override {
    steps.push_back("host");
    storedHostVersion = version;
    storedHostWindow = window;
  }
  bool LoadLanguages() override {
    steps.push_back("languages");
    return script_.languages;
  }
  // Not added to steps; only the name is kept for SecondInstanceOfTheSameKind.
  void ActivatePreviousInstance(const std::string& name) override { activated = name; }
  void LoadSkinResources() override { steps.push_back("skin"); }
  bool CreateMainWindow() override {
    steps.push_back("window");
    return script_.window;
  }
  int RunMessageLoop() override {
    steps.push_back("loop");
    if (script_.quitAtOnce) return 0;
    return Startup::RunMessageLoop();
  }
  // Error texts are kept rather than shown, so a test never waits on a dialog.
  void ShowErrorBox(const std::string& text) override { boxes.push_back(text); }

 private:
  Script script_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder distinct between parallel runs and between
    // tests; remove_all clears leftovers from an earlier run with the same id.
    tmp_ = fs::temp_directory_path() /
           ("orq-app-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    // The old TMPDIR is kept for TearDown; an unset one is stored as empty and is unset again
    // there.
    oldTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
    // The instance lock lives under ORQ_RUNTIME_DIR, as LockThatCannotBeMadeIsLogged shows by
    // pointing it at a file.
    setenv("ORQ_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
    // Clears any quit request left pending by an earlier test, since a pending request persists
    // (see QuitRequestedBeforeTheLoop).
    app::ResetQuit();
  }
  void TearDown() override {
    // The log is reset first because its file lies in the folder removed at the end.
    orqlog::ResetForTests();
    unsetenv("ORQ_RUNTIME_DIR");
    if (oldTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    app::ResetQuit();
    fs::remove_all(tmp_);
  }
  std::string Log() const { return ReadAll(orqlog::LogPath()); }

  fs::path tmp_;
  std::string oldTmp_;
};

// The log lines "start", "MessageLoop", "MessageLoop end" and "exit!" must appear in this order.
// After Run the normal lock orq_orq must be free to take again.
TEST_F(StartupTest, OrderlyRun) {
  ScriptedStartup s({"/opt/orq/orq"}, Script{});
  EXPECT_EQ(s.Run(), 0);
  EXPECT_EQ(s.steps, (std::vector<std::string>{"crash", "admin", "fork", "product", "runconfig", "languages",
                                               "skin", "window", "loop"}));
  EXPECT_TRUE(s.boxes.empty());
  EXPECT_FALSE(s.IsFork());
  EXPECT_EQ(s.LockName(), "orq_orq");
  EXPECT_EQ(fs::path(orqlog::LogPath()).filename(), "qxORQ.log");
  std::string log = Log();
  // Each search includes the "- " that follows the thread id in a log line.
  size_t start = log.find("- start, fork=[0].");
  size_t loop = log.find("- MessageLoop\n");
  size_t end = log.find("- MessageLoop end");
  size_t exitLine = log.find("- exit!");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(exitLine, std::string::npos) << log;
  EXPECT_LT(start, loop);
  EXPECT_LT(loop, end);
  EXPECT_LT(end, exitLine);
  // The lock is free again.
  platform::InstanceLock lock;
  EXPECT_EQ(lock.Acquire("orq_orq"), platform::InstanceLock::Result::Acquired);
}

// Each case stops the sequence at one step. steps lists the steps reached, logLine is the error
// line with %s for the thread id, and box is the error text expected, null where none is shown: a
// fork instance or a window failure.
TEST_F(StartupTest, StartUpFailures) {
  struct Case {
    const char* what;
    Script script;
    bool fork;
    const char* logLine;
    const char* box;
    std::vector<std::string> steps;
  } cases[] = {
      {"not administrator", {false, true, true, true}, false,
       "[ERROR] %s - You must be logged in as administrator when installing this program.",
       "You must be logged in as administrator when installing this program.", {"crash", "admin"}},
      {"not administrator, fork", {false, true, true, true}, true,
       "[ERROR] %s - You must be logged in as administrator when installing this program.", nullptr, {"crash", "admin"}},
      {"product configuration", {true, false, true, true}, false, "[ERROR] %s - LoadLocalXml failed!",
       "Load product xml error.", {"crash", "admin", "fork", "product"}},
      {"product configuration, fork", {true, false, true, true}, true, "[ERROR] %s - LoadLocalXml failed!", nullptr,
       {"crash", "admin", "fork", "product"}},
      {"languages", {true, true, false, true}, false, "[ERROR] %s - loadLangXML failed!", "Load lang xml error.",
       {"crash", "admin", "fork", "product", "runconfig", "languages"}},
      {"window", {true, true, true, false}, false, "[ERROR] %s - create OrqWnd failed!", nullptr,
       {"crash", "admin", "fork", "product", "runconfig", "languages", "skin", "window"}},
  };
  // Script initialisers give admin, productConfig, languages and window in that order, with
  // quitAtOnce kept true. Each case resets the log and removes tmp_/Velmoranth, so that earlier
  // cases leave nothing behind.
  for (const Case& c : cases) {
    orqlog::ResetForTests();
    fs::remove_all(tmp_ / "Velmoranth");
    // x=y is an ordinary key and so gives a normal instance.
    std::vector<std::string> args = {c.fork ? "OnlyForkInstallDependent=1" : "x=y"};
    ScriptedStartup s(args, c.script);
    EXPECT_EQ(s.Run(), app::kExitFailure) << c.what;
    EXPECT_EQ(s.steps, c.steps) << c.what;
    std::string tid = std::to_string(util::CurrentThreadId());
    char line[256];
    // The current thread id fills %s; for example, id 4321 gives "[ERROR] 4321 - LoadLocalXml
    // failed!".
    std::snprintf(line, sizeof line, c.logLine, tid.c_str());
    EXPECT_NE(Log().find(line), std::string::npos) << c.what << "\n" << Log();
    // No failure reaches the loop, so the log has no MessageLoop line.
    EXPECT_EQ(Log().find("MessageLoop"), std::string::npos) << c.what;
    if (c.box) {
      EXPECT_EQ(s.boxes, std::vector<std::string>{c.box}) << c.what;
    } else {
      EXPECT_TRUE(s.boxes.empty()) << c.what;
    }
    // A fork instance logs to qxForkORQ.log and a normal one to qxORQ.log.
    EXPECT_EQ(fs::path(orqlog::LogPath()).filename(), c.fork ? "qxForkORQ.log" : "qxORQ.log");
    // No lock is left behind by a failed start.
    platform::InstanceLock lock;
    // Acquired shows that the failed run released the lock of its own kind, or never took it.
    EXPECT_EQ(lock.Acquire(c.fork ? "orq_orq_fork" : "orq_orq"), platform::InstanceLock::Result::Acquired) << c.what;
  }
}

// While the lock of one kind is held, a second instance of that kind fails before the window and
// logs a warning. Only a normal instance activates the other by product name. The other kind still
// runs, since it uses its own lock.
TEST_F(StartupTest, SecondInstanceOfTheSameKind) {
  for (bool fork : {false, true}) {
    orqlog::ResetForTests();
    // held lasts to the end of the iteration, so the lock stays taken through both runs.
    platform::InstanceLock held;
    ASSERT_EQ(held.Acquire(fork ? "orq_orq_fork" : "orq_orq"), platform::InstanceLock::Result::Acquired);
    ScriptedStartup s({fork ? "OnlyForkInstallDependent=1" : "normal"}, Script{});
    EXPECT_EQ(s.Run(), app::kExitFailure);
    EXPECT_NE(Log().find("[WARN] " + std::to_string(util::CurrentThreadId()) + " - Already exist PreInstance."),
              std::string::npos);
    EXPECT_EQ(s.activated, fork ? "" : "orq");  // only a normal instance brings the other forward
    EXPECT_TRUE(s.boxes.empty());
    EXPECT_EQ(std::count(s.steps.begin(), s.steps.end(), "window"), 0);

    // The other kind runs beside it.
    orqlog::ResetForTests();
    ScriptedStartup other({fork ? "normal" : "OnlyForkInstallDependent=1"}, Script{});
    EXPECT_EQ(other.Run(), 0);
  }
}

// A fork instance takes HostLang, HostVersion and HostHwnd. The handle 123 is logged in hex as 7b,
// and the language is set after runconfig and before languages.
TEST_F(StartupTest, HostValuesOfAForkInstance) {
  ScriptedStartup fork({"OnlyForkInstallDependent=1", "HostLang=Bahasa Indonesia", "HostVersion=5.2.0.11",
                        "HostHwnd=123"},
                       Script{});
  EXPECT_EQ(fork.Run(), 0);
  EXPECT_EQ(fork.selectLang, "Bahasa Indonesia");
  EXPECT_EQ(fork.State().hostVersion, "5.2.0.11");
  EXPECT_EQ(fork.State().hostWindow, 123u);
  EXPECT_EQ(fork.storedHostVersion, "5.2.0.11");
  EXPECT_EQ(fork.storedHostWindow, 123u);
  // The host's language is applied after the run configuration was read.
  auto pos = [&](const char* step) { return std::find(fork.steps.begin(), fork.steps.end(), step) - fork.steps.begin(); };
  EXPECT_LT(pos("runconfig"), pos("selectlang"));
  EXPECT_LT(pos("selectlang"), pos("languages"));
  std::string log = Log();
  EXPECT_NE(log.find("- start, fork=[1]."), std::string::npos);
  EXPECT_NE(log.find("- set select lang=[Bahasa Indonesia]."), std::string::npos);
  EXPECT_NE(log.find("- set host hwnd=[7b]."), std::string::npos);
  EXPECT_EQ(fs::path(orqlog::LogPath()).filename(), "qxForkORQ.log");
}

// A normal instance ignores host values and never calls StoreHostValues. In a fork instance a
// non-decimal handle is warned about and left at 0, and an empty HostLang leaves selectLang empty.
TEST_F(StartupTest, HostValuesNeedAForkInstanceAndADecimalHandle) {
  ScriptedStartup normal({"HostLang=Deutsch", "HostVersion=1", "HostHwnd=5"}, Script{});
  EXPECT_EQ(normal.Run(), 0);
  EXPECT_EQ(normal.selectLang, "");
  EXPECT_EQ(normal.State().hostWindow, 0u);
  EXPECT_EQ(std::count(normal.steps.begin(), normal.steps.end(), "host"), 0);

  orqlog::ResetForTests();
  ScriptedStartup fork({"OnlyForkInstallDependent=1", "HostHwnd=0x1F", "HostLang="}, Script{});
  EXPECT_EQ(fork.Run(), 0);
  EXPECT_EQ(fork.State().hostWindow, 0u);
  EXPECT_EQ(fork.selectLang, "");  // an empty HostLang changes nothing
  EXPECT_NE(Log().find("[WARN] " + std::to_string(util::CurrentThreadId()) +
                       " - host hwnd=[0x1F] is not a decimal number, ignored."),
            std::string::npos)
      << Log();
  // A rejected handle produces no "set host hwnd" line.
  EXPECT_EQ(Log().find("set host hwnd"), std::string::npos);
}

// A lock that cannot be made at all does not stop the installer; it is logged.
TEST_F(StartupTest, LockThatCannotBeMadeIsLogged) {
  // A plain file where the runtime folder should be makes the instance lock impossible to create.
  std::ofstream(tmp_ / "not-a-folder") << "x";
  setenv("ORQ_RUNTIME_DIR", (tmp_ / "not-a-folder").c_str(), 1);
  ScriptedStartup s({"x"}, Script{});
  // The run still returns 0 and reaches the loop.
  EXPECT_EQ(s.Run(), 0);
  std::string log = Log();
  EXPECT_NE(log.find("[ERROR] " + std::to_string(util::CurrentThreadId()) + " - create instance lock ["), std::string::npos)
      << log;
  EXPECT_NE(log.find(" - MessageLoop\n"), std::string::npos);
}

// SIGTERM during the loop ends the run in order.
TEST_F(StartupTest, QuitSignalEndsTheLoop) {
  Script script;
  // With quitAtOnce false, RunMessageLoop runs the real loop, which waits for a quit request.
  script.quitAtOnce = false;
  ScriptedStartup s({"x"}, script);
  // The thread waits up to about 10 s for the log to open, then up to 10 s more for a MessageLoop
  // line, so the signal arrives once the loop runs. It sends SIGTERM even when a wait runs out.
  std::thread killer([] {
    for (int i = 0; i < 2000 && !orqlog::HasLog(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 2000; ++i) {
      if (ReadAll(orqlog::LogPath()).find("MessageLoop") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(s.Run(), 0);
  killer.join();
  std::string log = Log();
  size_t quit = log.find("- quit requested by signal 15.");
  ASSERT_NE(quit, std::string::npos) << log;
  // The quit line must come before the end of the loop, showing that the signal ended it.
  EXPECT_LT(quit, log.find("- MessageLoop end"));
  EXPECT_NE(log.find("- exit!"), std::string::npos);
  struct sigaction sa {};
  sigaction(SIGTERM, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);  // handlers are gone after the run
}

// A quit asked for by other code before the loop runs is not lost.
TEST_F(StartupTest, QuitRequestedBeforeTheLoop) {
  Script script;
  script.quitAtOnce = false;
  // A request made before Run must end the loop, which here gets no signal.
  app::RequestQuit();
  ScriptedStartup s({"x"}, script);
  EXPECT_EQ(s.Run(), 0);
  // handled goes from 0 to 1 when the handler is set, because the request from before Run is still
  // pending, and to 2 on the next RequestQuit.
  int handled = 0;
  app::SetQuitHandler([&handled] { ++handled; });  // a pending request reaches a late handler
  EXPECT_EQ(handled, 1);
  app::RequestQuit();
  EXPECT_EQ(handled, 2);
  // Cleared so that the handler, which holds a reference to the local handled, is not called after
  // this test.
  app::SetQuitHandler(nullptr);
}

}  // namespace
