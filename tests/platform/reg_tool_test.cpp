// Runs the built "orqtool reg" the way a product installer's shell script does, and reads what it
// wrote back through the store's own interface.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/platform/registry_store.h"

namespace {

namespace reg = platform::reg;

struct Result {
  // Stays -1 if the pipes could not be made or the tool did not exit normally.
  int code = -1;
  std::string out, err;
};

// Reads until end of file or a read error and returns whatever arrived.
std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs orqtool with `args`, feeding `input` on its standard input.
Result Orqtool(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2], out[2], err[2];
  // If any pipe fails, a default Result with code -1 is returned.
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // After the dup2 calls every original end is closed. A stray copy of in[1] left in the child
    // would stop it from ever seeing end of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    std::string tool = ORQ_BINARY_DIR "/tools/orqtool";
    argv.push_back(tool.data());
    // execv takes char* to writable strings, so the arguments are copied. The copy lives until
    // exec replaces the process.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {}
  // Closing the write end gives the tool end of file. An empty input therefore reaches a prompt as
  // no answer at all.
  close(in[1]);
  Result r;
  // The outputs are small; read them one after the other.
  r.out = ReadAll(out[0]);
  r.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal is reported as -1, the same as a failed start.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Every test gets its own store folder.
class RegTool : public testing_support::OwnRegistryStore {};

struct TypeCase {
  // One value type: the add arguments, the line query must print for it, and the value the store
  // must hold.
  std::vector<std::string> addArgs;  // after "/v NAME"
  std::string queryLine;             // the value's line in "reg query /v NAME"
  reg::Value stored;
};

// Only the type is set, so the other fields keep their defaults. The empty REG_MULTI_SZ and the
// REG_DWORD with no data expect exactly those defaults.
reg::Value V(reg::ValueType t) {
  reg::Value v;
  v.type = t;
  return v;
}

// No /t defaults to REG_SZ, REG_DWORD without /d stores 0, and the type name matches in any case.
// Decimal 1234 is shown as 0x4d2, and binary hex in any case is shown upper-case. /s replaces the
// literal \0 as the REG_MULTI_SZ separator.
std::vector<TypeCase> TypeCases() {
  std::vector<TypeCase> cases;
  auto sz = V(reg::ValueType::Sz);
  sz.text = "C:\\Program Files\\Velmoranth \xC3\xA9";
  cases.push_back({{"/t", "REG_SZ", "/d", sz.text}, "REG_SZ    " + sz.text, sz});
  auto emptySz = V(reg::ValueType::Sz);
  cases.push_back({{"/d", ""}, "REG_SZ    ", emptySz});
  auto dw = V(reg::ValueType::Dword);
  dw.dword = 1234;
  cases.push_back({{"/t", "REG_DWORD", "/d", "1234"}, "REG_DWORD    0x4d2", dw});
  auto dwHex = V(reg::ValueType::Dword);
  dwHex.dword = 0xFFFFFFFFu;
  cases.push_back({{"/t", "reg_dword", "/d", "0xFFFFFFFF"}, "REG_DWORD    0xffffffff", dwHex});
  auto dwNone = V(reg::ValueType::Dword);
  cases.push_back({{"/t", "REG_DWORD"}, "REG_DWORD    0x0", dwNone});
  auto multi = V(reg::ValueType::MultiSz);
  multi.multi = {"first", "second item", "third"};
  cases.push_back({{"/t", "REG_MULTI_SZ", "/d", "first\\0second item\\0third"},
                   "REG_MULTI_SZ    first\\0second item\\0third", multi});
  cases.push_back({{"/t", "REG_MULTI_SZ", "/s", "#", "/d", "first#second item#third"},
                   "REG_MULTI_SZ    first\\0second item\\0third", multi});
  auto multiEmpty = V(reg::ValueType::MultiSz);
  cases.push_back({{"/t", "REG_MULTI_SZ", "/d", ""}, "REG_MULTI_SZ    ", multiEmpty});
  auto bin = V(reg::ValueType::Binary);
  bin.binary = {0x00, 0xAB, 0x10, 0xFF};
  cases.push_back({{"/t", "REG_BINARY", "/d", "00ab10Ff"}, "REG_BINARY    00AB10FF", bin});
  return cases;
}

TEST_F(RegTool, EveryTypeRoundTripsInBothViews) {
  const std::string key = "HKLM\\Software\\Velmoranth\\Tool";
  // For each view flag, every case is added, queried back in the same view, missing in the other
  // view, and read through reg::Key in the matching View.
  for (const auto& [flag, view, other] :
       {std::tuple{"/reg:32", reg::View::Wow32, "/reg:64"}, std::tuple{"/reg:64", reg::View::Wow64, "/reg:32"}}) {
    int i = 0;
    for (const auto& c : TypeCases()) {
      // flag + 5 skips "/reg:", so names end in 32 or 64, for example Value0_32. The index starts
      // over for each view.
      std::string name = "Value" + std::to_string(i++) + "_" + (flag + 5);
      std::vector<std::string> args = {"reg", "add", key, "/v", name};
      args.insert(args.end(), c.addArgs.begin(), c.addArgs.end());
      args.push_back("/f");
      args.push_back(flag);
      Result add = Orqtool(args);
      ASSERT_EQ(add.code, 0) << name << " " << flag << ": " << add.err;
      EXPECT_EQ(add.out, "The operation completed successfully.\n");

      Result q = Orqtool({"reg", "query", key, "/v", name, flag});
      ASSERT_EQ(q.code, 0) << q.err;
      // A blank line, the key with its full hive name, each value indented four spaces with its
      // fields four spaces apart, then a trailing blank line.
      EXPECT_EQ(q.out, "\nHKEY_LOCAL_MACHINE\\Software\\Velmoranth\\Tool\n    " + name + "    " +
                           c.queryLine + "\n\n")
          << flag;
      // The other view does not have it.
      Result miss = Orqtool({"reg", "query", key, "/v", name, other});
      EXPECT_EQ(miss.code, 1) << name << " " << other;
      EXPECT_NE(miss.err.find("unable to find"), std::string::npos) << miss.err;

      auto k = reg::Key::Open(reg::Hive::LocalMachine, "Software\\Velmoranth\\Tool", view);
      ASSERT_NE(k, nullptr);
      reg::Value got;
      ASSERT_TRUE(k->GetValue(name, got)) << name;
      EXPECT_EQ(got.type, c.stored.type) << name;
      EXPECT_EQ(got.text, c.stored.text) << name;
      EXPECT_EQ(got.dword, c.stored.dword) << name;
      EXPECT_EQ(got.multi, c.stored.multi) << name;
      EXPECT_EQ(got.binary, c.stored.binary) << name;
    }
  }
}

TEST_F(RegTool, DefaultValueKeyOnlyAddAndOtherHives) {
  // Adding with only a key creates an empty key. Hive names may be long or short and in any case.
  EXPECT_EQ(Orqtool({"reg", "add", "HKEY_CURRENT_USER\\Software\\Empty"}).code, 0);
  ASSERT_NE(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Empty"), nullptr);

  // /ve targets the default value. reg::Key reads it under the empty name, and query shows it as
  // (Default).
  ASSERT_EQ(Orqtool({"reg", "add", "hkcu\\Software\\D", "/ve", "/d", "dflt"}).code, 0);
  Result q = Orqtool({"reg", "query", "HKCU\\Software\\D", "/ve"});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.out, "\nHKEY_CURRENT_USER\\Software\\D\n    (Default)    REG_SZ    dflt\n\n");
  std::string text;
  EXPECT_TRUE(reg::Key::Open(reg::Hive::CurrentUser, "Software\\D")->GetString("", text));
  EXPECT_EQ(text, "dflt");

  // Quotes and %1 are stored and printed verbatim.
  ASSERT_EQ(Orqtool({"reg", "add", "HKCR\\Applications\\x.exe\\shell\\open\\command", "/ve", "/d",
                     "\"/opt/x/x\" \"%1\""})
                .code,
            0);
  q = Orqtool({"reg", "query", "HKCR\\Applications\\x.exe\\shell\\open\\command", "/ve"});
  EXPECT_EQ(q.out,
            "\nHKEY_CLASSES_ROOT\\Applications\\x.exe\\shell\\open\\command\n"
            "    (Default)    REG_SZ    \"/opt/x/x\" \"%1\"\n\n");
}

TEST_F(RegTool, QueryListsValuesThenSubkeysAndRecurses) {
  auto k = reg::Key::Create(reg::Hive::LocalMachine, "Software\\Q");
  ASSERT_TRUE(k->SetString("Name", "orq"));
  ASSERT_TRUE(k->SetDword("Count", 3));
  ASSERT_TRUE(reg::Key::Create(reg::Hive::LocalMachine, "Software\\Q\\B")->SetString("", "b"));
  ASSERT_NE(reg::Key::Create(reg::Hive::LocalMachine, "Software\\Q\\A"), nullptr);
  ASSERT_TRUE(reg::Key::Create(reg::Hive::LocalMachine, "Software\\Q\\B\\Deep")->SetString("Name", "deep"));

  // Without /s the query shows values in the order they were set, a blank line, then subkey paths
  // in creation order, with B before A rather than sorted.
  Result q = Orqtool({"reg", "query", "HKLM\\Software\\Q"});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Q\n"
            "    Name    REG_SZ    orq\n"
            "    Count    REG_DWORD    0x3\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\Q\\B\n"
            "HKEY_LOCAL_MACHINE\\Software\\Q\\A\n");

  // A trailing backslash on the key is accepted. With /s each subkey gets its own block, and a key
  // is followed straight away by its own subkeys.
  q = Orqtool({"reg", "query", "HKLM\\Software\\Q\\", "/s"});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Q\n"
            "    Name    REG_SZ    orq\n"
            "    Count    REG_DWORD    0x3\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\Q\\B\n"
            "    (Default)    REG_SZ    b\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\Q\\B\\Deep\n"
            "    Name    REG_SZ    deep\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\Q\\A\n"
            "\n");

  // /v with /s matches the name regardless of case ("name" finds Name) across the tree and ends
  // with a match count. No match gives exit 1.
  q = Orqtool({"reg", "query", "HKLM\\Software\\Q", "/v", "name", "/s"});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Q\n"
            "    Name    REG_SZ    orq\n"
            "\nHKEY_LOCAL_MACHINE\\Software\\Q\\B\\Deep\n"
            "    Name    REG_SZ    deep\n"
            "\nEnd of search: 2 match(es) found.\n");
  EXPECT_EQ(Orqtool({"reg", "query", "HKLM\\Software\\Q", "/v", "Nowhere", "/s"}).code, 1);
}

TEST_F(RegTool, OverwriteNeedsForceOrAYes) {
  ASSERT_EQ(Orqtool({"reg", "add", "HKLM\\Software\\W", "/v", "v", "/d", "one"}).code, 0);
  // Without /f the tool asks on standard input before overwriting. Empty input or "n" refuses with
  // exit 1, so "x" and "y" never land, while "yes" accepts.
  struct Case { std::vector<std::string> extra; std::string input; int code; const char* after; } cases[] = {
      {{}, "", 1, "one"},        // no answer: nothing changes
      {{}, "n\n", 1, "one"},
      {{}, "yes\n", 0, "two"},
      {{"/f"}, "", 0, "three"},
  };
  const char* data[] = {"x", "y", "two", "three"};
  int i = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"reg", "add", "HKLM\\Software\\W", "/v", "v", "/d", data[i++]};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = Orqtool(args, c.input);
    EXPECT_EQ(r.code, c.code) << c.input;
    std::string text;
    ASSERT_TRUE(reg::Key::Open(reg::Hive::LocalMachine, "Software\\W")->GetString("v", text));
    EXPECT_EQ(text, c.after) << c.input;
  }
}

TEST_F(RegTool, DeleteValueAllValuesAndKey) {
  auto k = reg::Key::Create(reg::Hive::LocalMachine, "Software\\D\\Sub", reg::View::Wow32);
  ASSERT_TRUE(k->SetString("a", "1"));
  ASSERT_TRUE(k->SetString("b", "2"));
  ASSERT_TRUE(k->SetString("", "d"));
  ASSERT_NE(reg::Key::Create(reg::Hive::LocalMachine, "Software\\D\\Sub\\Child", reg::View::Wow32), nullptr);

  // Wrong view: not found, nothing deleted.
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D\\Sub", "/v", "a", "/f", "/reg:64"}).code, 1);
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D\\Sub", "/v", "a", "/f", "/reg:32"}).code, 0);
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D\\Sub", "/v", "a", "/f", "/reg:32"}).code, 1);
  // /ve without /f prompts, and "y" confirms removing the default value.
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D\\Sub", "/ve", "/reg:32"}, "y\n").code, 0);
  EXPECT_EQ(k->ValueNames(), std::vector<std::string>{"b"});
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D\\Sub", "/va", "/f", "/reg:32"}).code, 0);
  EXPECT_TRUE(k->ValueNames().empty());
  EXPECT_EQ(k->SubkeyNames(), std::vector<std::string>{"Child"});  // /va keeps subkeys

  // Declined, then forced.
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D", "/reg:32"}, "no\n").code, 1);
  EXPECT_NE(reg::Key::Open(reg::Hive::LocalMachine, "Software\\D\\Sub\\Child", reg::View::Wow32), nullptr);
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D", "/f", "/reg:32"}).code, 0);
  EXPECT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\D", reg::View::Wow32), nullptr);
  EXPECT_EQ(Orqtool({"reg", "delete", "HKLM\\Software\\D", "/f", "/reg:32"}).code, 1);
}

TEST_F(RegTool, BadInputIsRefusedWithAMessageAndChangesNothing) {
  struct Case { std::vector<std::string> args; const char* message; } cases[] = {
      {{"reg"}, "usage"},
      {{"reg", "list", "HKLM\\Software"}, "Unknown operation"},
      {{"reg", "query"}, "key is required"},
      {{"reg", "query", "HKXX\\Software"}, "HKLM, HKCU or HKCR"},
      {{"reg", "query", "HKLM\\Software\\\\X"}, "empty key name"},
      {{"reg", "query", "HKLM\\Software\\Missing"}, "unable to find"},
      {{"reg", "query", "HKLM\\Software", "/v"}, "/v needs an argument"},
      {{"reg", "query", "HKLM\\Software", "/v", "a", "/ve"}, "twice"},
      {{"reg", "query", "HKLM\\Software", "/reg:16"}, "Unknown or misplaced"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_DWORD", "/d", "12x"}, "Invalid REG_DWORD"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"}, "Invalid REG_DWORD"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_DWORD", "/d", "0x100000000"}, "Invalid REG_DWORD"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_DWORD", "/d", "-1"}, "Invalid REG_DWORD"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_DWORD", "/d", ""}, "Invalid REG_DWORD"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_BINARY", "/d", "abc"}, "Invalid REG_BINARY"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_BINARY", "/d", "zz"}, "Invalid REG_BINARY"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_QWORD", "/d", "1"}, "Unsupported value type"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/t", "REG_MULTI_SZ", "/s", "ab", "/d", "x"}, "one character"},
      {{"reg", "add", "HKLM\\Software\\B", "/v", "n", "/s", "#", "/d", "x"}, "only for REG_MULTI_SZ"},
      {{"reg", "add", "HKLM\\Software\\B", "/d", "x"}, "need /v NAME or /ve"},
      {{"reg", "delete", "HKLM", "/f"}, "whole hive"},
      {{"reg", "delete", "HKLM\\Software\\B", "/s"}, "Unknown or misplaced"},
  };
  // Every refused call exits 1 with its message on standard error.
  for (const auto& c : cases) {
    Result r = Orqtool(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.code, 1) << line;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
  }
  // None of the refused adds created Software\B.
  EXPECT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\B"), nullptr);
}

TEST_F(RegTool, AnUnusableStoreIsAnError) {
  std::string file = dir_ + "/file";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The store folder would sit below a regular file, so it cannot be created. The error must name
  // the machine.db path that was tried.
  setenv("ORQ_REGISTRY_DIR", (file + "/sub").c_str(), 1);
  Result r = Orqtool({"reg", "add", "HKLM\\Software\\X", "/v", "a", "/d", "b", "/f"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(file + "/sub/machine.db"), std::string::npos) << r.err;
}

}  // namespace
