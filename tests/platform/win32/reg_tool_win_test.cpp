// orqtool.exe reg against the system registry: every value type written by the tool reads back the
// same through the tool and through the registry interface, in each view, and the views stay apart.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "testing/portable.h"
#include "util/text.h"

namespace reg = platform::reg;
namespace files = platform::files;
namespace proc = platform::proc;

namespace {

// The build tree's orqtool: this test is in <build>\tests\platform, the tool in <build>\tools.
std::string Tool() { return files::FolderOf(proc::OwnExecutablePath()) + "..\\..\\tools\\orqtool.exe"; }
// The process id in the key keeps parallel runs apart; TearDown removes the whole parent key.
std::string KeyPath() { return "Software\\OrqToolTest\\" + std::to_string(testing_support::ProcessId()); }

// Runs orqtool with its standard output going to a file; the exit code and the output.
std::pair<int, std::string> RunTool(const std::vector<std::string>& args) {
  // The output file is named by process id alone, so RunTool calls within one process must not
  // overlap.
  const std::string out = files::TempFolder() + "orq-regtool-" + std::to_string(testing_support::ProcessId()) + ".txt";
  std::u16string wout = util::Utf8ToUtf16(out);
  // The handle is made inheritable, and CreateProcessW below passes TRUE for inheriting handles,
  // so the child can use the file as its standard output.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(wout.c_str()), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  // The tool path is wrapped in quotes as is, and each argument goes through QuoteArgument so the
  // tool's parser gets it back unchanged.
  std::string line = "\"" + Tool() + "\"";
  for (const auto& a : args) line += " " + proc::QuoteArgument(a);
  std::u16string wline = util::Utf8ToUtf16(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = file;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  // If the process cannot be created the code stays 0xFFFFFFFF, which the int cast at the end
  // turns into -1.
  DWORD code = 0xFFFFFFFF;
  if (CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(wline.data()), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The file is closed only after the child has ended; it is then read and removed, and a failed
  // read leaves the text empty.
  CloseHandle(file);
  std::string text;
  files::ReadWholeFile(out, text);
  files::RemoveFile(out);
  return {static_cast<int>(code), text};
}

class RegToolWin : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both views of both hives are cleared, even when an assertion ended the test early.
    for (reg::View v : {reg::View::Wow32, reg::View::Wow64}) {
      reg::Key::DeleteTree(reg::Hive::LocalMachine, "Software\\OrqToolTest", v);
      reg::Key::DeleteTree(reg::Hive::CurrentUser, "Software\\OrqToolTest", v);
    }
  }
};

TEST_F(RegToolWin, EveryTypeRoundTripsInBothViews) {
  struct Case {
    const char* name;
    const char* type;
    const char* data;
    const char* shown;  // as "reg query" prints the data
    reg::ValueType valueType;
  } cases[] = {
      {"text", "REG_SZ", "C:\\Program Files\\Orq \xC3\xA9", "C:\\Program Files\\Orq \xC3\xA9", reg::ValueType::Sz},
      {"number", "REG_DWORD", "0xfffffffe", "0xfffffffe", reg::ValueType::Dword},
      {"list", "REG_MULTI_SZ", "a\\0b c\\0\xE4\xB8\xAD", "a\\0b c\\0\xE4\xB8\xAD", reg::ValueType::MultiSz},
      {"bytes", "REG_BINARY", "00ff10", "00FF10", reg::ValueType::Binary},
  };
  const struct {
    const char* flag;
    reg::View view;
  } views[] = {{"/reg:32", reg::View::Wow32}, {"/reg:64", reg::View::Wow64}};
  for (const auto& v : views) {
    // Each view writes its own subkey, v32 or v64, so the check below that the other view lacks
    // the key means something.
    const std::string key = "HKLM\\" + KeyPath() + "\\" + (v.view == reg::View::Wow32 ? "v32" : "v64");
    for (const Case& c : cases) {
      auto add = RunTool({"reg", "add", key, "/v", c.name, "/t", c.type, "/d", c.data, "/f", v.flag});
      ASSERT_EQ(add.first, 0) << c.name << " " << v.flag;
      auto query = RunTool({"reg", "query", key, "/v", c.name, v.flag});
      ASSERT_EQ(query.first, 0) << c.name;
      // reg query prints four spaces, the name, four spaces, the type, four spaces and the data.
      // Binary data comes back in upper case, so 00ff10 is expected as 00FF10.
      const std::string line = std::string("    ") + c.name + "    " + c.type + "    " + c.shown;
      EXPECT_NE(query.second.find(line), std::string::npos) << query.second;
      // The same value through the registry interface, in that view only.
      auto k = reg::Key::Open(reg::Hive::LocalMachine, key.substr(5), v.view);
      ASSERT_NE(k, nullptr);
      reg::Value value;
      ASSERT_TRUE(k->GetValue(c.name, value));
      EXPECT_EQ(value.type, c.valueType);
      const reg::View other = v.view == reg::View::Wow32 ? reg::View::Wow64 : reg::View::Wow32;
      // The same path must be missing in the other view, showing that the tool's /reg flag chose
      // the view.
      EXPECT_EQ(reg::Key::Open(reg::Hive::LocalMachine, key.substr(5), other), nullptr) << key;
    }
    auto k = reg::Key::Open(reg::Hive::LocalMachine, key.substr(5), v.view);
    std::vector<std::string> items;
    reg::Value list;
    ASSERT_TRUE(k->GetValue("list", list));
    // The literal backslash-0 separators given to the tool become separate items of the
    // multi-string.
    EXPECT_EQ(list.multi, (std::vector<std::string>{"a", "b c", "\xE4\xB8\xAD"}));
    uint32_t number = 0;
    ASSERT_TRUE(k->GetDword("number", number));
    EXPECT_EQ(number, 0xfffffffeu);
  }
  // Deleting a value, then the key; a missing key is an error.
  const std::string key = "HKLM\\" + KeyPath() + "\\v32";
  EXPECT_EQ(RunTool({"reg", "delete", key, "/v", "text", "/f", "/reg:32"}).first, 0);
  // Exit code 1 marks a missing value as well as a missing key.
  EXPECT_EQ(RunTool({"reg", "query", key, "/v", "text", "/reg:32"}).first, 1);
  EXPECT_EQ(RunTool({"reg", "delete", key, "/f", "/reg:32"}).first, 0);
  EXPECT_EQ(RunTool({"reg", "query", key, "/reg:32"}).first, 1);
}

}  // namespace
