// Processes and the program's own resources on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "testing/portable.h"

namespace proc = platform::proc;
namespace res = platform::res;
namespace files = platform::files;

namespace {

// The helper program must sit in the same folder as this test executable, and FolderOf's result is
// joined directly to its file name.
std::string Child() { return files::FolderOf(proc::OwnExecutablePath()) + "platform_win_child.exe"; }

// A failed read is recorded as a nonfatal test failure naming the path, and the empty text
// returned makes the comparison that follows fail too.
std::string ReadFile(const std::string& path) {
  std::string text;
  EXPECT_TRUE(files::ReadWholeFile(path, text)) << path;
  return text;
}

TEST(ProcessWin, ExitCodesAndFailedStarts) {
  // 1000 is above 255, so the full exit code must come back, not just its low byte.
  for (int code : {0, 7, 255, 1000}) {
    auto r = proc::Run({Child(), "exit", std::to_string(code)});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.Succeeded(), code == 0);
    EXPECT_GT(r.pid, 0);
  }
  auto missing = proc::Run({files::TempFolder() + "no-such-program.exe"});
  EXPECT_FALSE(missing.started);
  // A program that cannot be started gives started false and the system error code in error.
  EXPECT_EQ(missing.error, ERROR_FILE_NOT_FOUND);
}

TEST(ProcessWin, ArgumentsArriveExactlyAsGiven) {
  const std::string out = files::TempFolder() + "orq-args-" + std::to_string(testing_support::ProcessId()) + ".txt";
  // Arguments that need care on a Windows command line: spaces, an empty one, embedded quotes,
  // trailing and doubled backslashes before a quote, a tab and non-ASCII UTF-8. Each must reach
  // the child unchanged.
  std::vector<std::string> args = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slashes\\\" quote",
      "/S", "/D=C:\\Program Files\\Orq", "\xE4\xB8\xAD\xE6\x96\x87", "tab\there"};
  std::vector<std::string> argv = {Child(), "args", out};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = proc::Run(argv);
  ASSERT_TRUE(r.started);
  // The child exits with the count of arguments after FILE and writes each on its own line, so
  // both the count and the exact text are compared.
  EXPECT_EQ(r.exitCode, static_cast<int>(args.size()));
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(ReadFile(out), expected);
  files::RemoveFile(out);
}

TEST(ProcessWin, HiddenRunEndsAtItsTimeOut) {
  auto quick = proc::RunHidden({Child(), "exit", "3"}, 30000);
  EXPECT_TRUE(quick.exited);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitCode, 3);
  // The child would sleep 60000 ms but the limit is 300, so RunHidden must report timedOut without
  // exited and leave the child no longer alive.
  auto slow = proc::RunHidden({Child(), "sleep", "60000"}, 300);
  ASSERT_TRUE(slow.started);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.exited);
  EXPECT_FALSE(proc::IsProcessAlive(slow.pid));
}

TEST(ProcessWin, DetachedProgramsAndTheRunningList) {
  int pid = proc::StartDetached({Child(), "sleep", "20000"}, {});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(proc::IsProcessAlive(pid));
  EXPECT_TRUE(proc::IsExecutableRunning(Child()));
  // IsExecutableRunning leaves out the calling process, so the test program's own path is not
  // reported as running.
  EXPECT_FALSE(proc::IsExecutableRunning(proc::OwnExecutablePath()));  // this process does not count
  // The detached child is ended through the system API and awaited, so IsProcessAlive is checked
  // only after it has really gone.
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  TerminateProcess(h, 0);
  WaitForSingleObject(h, 10000);
  CloseHandle(h);
  EXPECT_FALSE(proc::IsProcessAlive(pid));
}

TEST(ProcessWin, ElevatedRunWhenAlreadyAdministrator) {
  if (!platform::sys::IsAdministrator()) GTEST_SKIP() << "runs only elevated (no prompt in a test)";
  auto r = proc::RunElevated({Child(), "exit", "5"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 5);
}

TEST(ResourcesWin, TheProgramCarriesTheResourcesOfItsBuild) {
  std::string_view product, lang;
  ASSERT_TRUE(res::Find(res::kProductXml, product));
  ASSERT_TRUE(res::Find(res::kLangXml, lang));
  EXPECT_EQ(product, ReadFile(ORQ_SOURCE_DIR "/resources/product.xml"));
  EXPECT_EQ(lang, ReadFile(ORQ_SOURCE_DIR "/resources/lang.xml"));
  std::string_view version;
  ASSERT_TRUE(res::Find(res::kVersion, version));
  // With true, VersionFromText yields the four-number form, so equality shows the stored text is
  // already in that form, and ProgramVersion(true) must give the same text.
  EXPECT_EQ(res::VersionFromText(version, true), version);  // four numbers
  EXPECT_EQ(res::ProgramVersion(true), version);

  // Another program's resources are read from its file the same way.
  std::vector<res::Resource> own;
  // Reading the program's own file from disk must give the same resources, in the same order, as
  // the in-process list.
  ASSERT_TRUE(res::ReadDefaultResources(proc::OwnExecutablePath(), own));
  std::vector<res::Resource> listed = res::OwnResources();
  ASSERT_EQ(own.size(), listed.size());
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(own[i].type, listed[i].type);
    EXPECT_EQ(own[i].id, listed[i].id);
    EXPECT_EQ(own[i].data, listed[i].data) << own[i].type << " " << own[i].id;
  }
  std::vector<res::Resource> none;
  EXPECT_FALSE(res::ReadDefaultResources(files::TempFolder() + "missing.exe", none));
}

}  // namespace

namespace {

TEST(CrashWin, AFaultWritesAMinidumpRunsTheCallbacksAndEndsWithTheExceptionCode) {
  const std::string base = files::TempFolder() + "orq-crash-" + std::to_string(testing_support::ProcessId());
  const std::string dump = base + ".dmp", note = base + ".txt";
  // The child installs the handler and then writes through address 0x10. Its exit code must be the
  // access-violation code, and the dump must begin with the MDMP signature. The note must name the
  // signal, the child's .text section and the fault address.
  auto r = proc::Run({Child(), "crash", dump, note});
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(static_cast<DWORD>(r.exitCode), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  std::string bytes = ReadFile(dump);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), "MDMP");
  std::string text = ReadFile(note);
  EXPECT_EQ(text.rfind("EXCEPTION_ACCESS_VIOLATION ", 0), 0u) << text;
  EXPECT_NE(text.find("platform_win_child.exe .text+"), std::string::npos) << text;
  // The note prints faultAddress with %llx, so address 0x10 shows as fault=10.
  EXPECT_NE(text.find("fault=10"), std::string::npos) << text;
  files::RemoveFile(dump);
  files::RemoveFile(note);
}

}  // namespace

namespace {

TEST(ResourcesWin, BytesAppendedToTheProgramAreNotItsResources) {
  // A copy of this program with a valid bundle appended: on Windows only the resources inside the
  // image count (bytes after it lie outside what a signature covers).
  const std::string copy = files::TempFolder() + "orq-appended-" + std::to_string(testing_support::ProcessId()) + ".exe";
  std::string image;
  ASSERT_TRUE(files::ReadWholeFile(proc::OwnExecutablePath(), image));
  res::Resource forged;
  forged.type = "XML";
  forged.id = 106;
  forged.data = "<ProductConfig><DownloadUrl>http://elsewhere.invalid/</DownloadUrl></ProductConfig>";
  // The appended entry has type XML and id 106. Any XML/106 entry read back must still equal the
  // build's product.xml and not the appended text.
  ASSERT_TRUE(files::WriteWholeFile(copy, image + res::EncodeBundle({forged})));
  std::vector<res::Resource> seen;
  res::AppendedBundle appended;
  ASSERT_TRUE(res::ReadResources(copy, seen, &appended));
  // State None means the appended bytes were not taken as a bundle at all.
  EXPECT_EQ(appended.state, res::BundleState::None);
  for (const auto& r : seen) {
    if (r.type == "XML" && r.id == 106) {
      EXPECT_EQ(r.data, ReadFile(ORQ_SOURCE_DIR "/resources/product.xml"));
    }
  }
  files::RemoveFile(copy);
}

}  // namespace
