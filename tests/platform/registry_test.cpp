/*
 * Tests the registry store through Key objects. It covers values of each type written and read
 * back, separate 32- and 64-bit views of Software in the local machine hive, separate hives with
 * their own files, path rules, case-insensitive names, deletion, where the store files live, and
 * writes from several processes and threads at once. Every test runs in a fixture that points
 * ORQ_REGISTRY_DIR at a fresh folder, so each starts from an empty store. Key::Create and
 * Key::Open return a null pointer on failure, and the Set, Get and Delete calls return false;
 * reg::LastError then tells why.
 */
#include "platform/registry.h"
#include "tests/platform/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace reg = platform::reg;
using reg::Hive;
using reg::Key;
using reg::ValueType;
using reg::View;

// Every test gets its own store folder.
class RegistryStore : public testing_support::OwnRegistryStore {};

// Builds a Value of type Sz that holds only text. The other fields keep their defaults, and
// ExpectSame compares those too.
reg::Value Sz(std::string s) {
  reg::Value v;
  v.type = ValueType::Sz;
  v.text = std::move(s);
  return v;
}
// Builds a Dword value. Both bounds, 0 and 0xFFFFFFFF, are used in SampleValues.
reg::Value Dword(uint32_t d) {
  reg::Value v;
  v.type = ValueType::Dword;
  v.dword = d;
  return v;
}
// Builds a MultiSz value. An empty list and a list holding one empty string are stored as two
// different sample values, so the store must keep them apart.
reg::Value Multi(std::vector<std::string> items) {
  reg::Value v;
  v.type = ValueType::MultiSz;
  v.multi = std::move(items);
  return v;
}
// Builds a Binary value. Its bytes may include zeros, so the data cannot be kept as a C string.
reg::Value Bin(std::vector<uint8_t> bytes) {
  reg::Value v;
  v.type = ValueType::Binary;
  v.binary = std::move(bytes);
  return v;
}

// Compares every field, not only the one the type uses, so a read that leaves stray data in
// another field also fails. The what text labels the failure with the hive, view and value name.
void ExpectSame(const reg::Value& got, const reg::Value& want, const std::string& what) {
  EXPECT_EQ(got.type, want.type) << what;
  EXPECT_EQ(got.text, want.text) << what;
  EXPECT_EQ(got.dword, want.dword) << what;
  EXPECT_EQ(got.multi, want.multi) << what;
  EXPECT_EQ(got.binary, want.binary) << what;
}

// The list is a function-local static, built once on the first call and returned by reference. It
// covers the empty name (the default value), empty text, non-ASCII text, both dword bounds, empty
// and one-empty-item lists, and binary data holding zeros. Its order matters: the round-trip test
// expects ValueNames to list the values in exactly this order.
const std::vector<std::pair<std::string, reg::Value>>& SampleValues() {
  static const std::vector<std::pair<std::string, reg::Value>> values = {
      {"", Sz("default value")},
      {"EmptyText", Sz("")},
      {"Utf8", Sz("C:\\Program Files\\Pr\xC3\xBC" "fung \xE4\xB8\xAD\xE6\x96\x87")},
      {"Zero", Dword(0)},
      {"Max", Dword(0xFFFFFFFFu)},
      {"EmptyList", Multi({})},
      {"OneEmptyItem", Multi({""})},
      {"Items", Multi({"a", "", "b c", "\xC3\xA9"})},
      {"NoBytes", Bin({})},
      {"Bytes", Bin({0x00, 0x01, 0x7F, 0x80, 0xFF, 0x00})},
  };
  return values;
}

// For each hive and view pair, the test writes every sample value and then reopens the key with
// Key::Open and reads each one back. The names vector follows SampleValues order and starts with
// the empty name. The final check therefore requires ValueNames to list the default value's empty
// name and to keep creation order.
TEST_F(RegistryStore, EveryValueTypeRoundTripsInEveryHiveAndView) {
  struct Case { Hive hive; View view; } cases[] = {
      {Hive::LocalMachine, View::Wow32}, {Hive::LocalMachine, View::Wow64},
      {Hive::LocalMachine, View::Default}, {Hive::CurrentUser, View::Default},
      {Hive::ClassesRoot, View::Default},
  };
  for (const auto& c : cases) {
    // Enums are cast to int only so the failure label can print them.
    std::string what = "hive " + std::to_string(int(c.hive)) + " view " + std::to_string(int(c.view));
    // Create returns the key whether it is new or already there. The same path is reused for all
    // five cases, so cases that share a key overwrite the same values.
    auto key = Key::Create(c.hive, "Software\\Velmoranth\\RoundTrip", c.view);
    ASSERT_NE(key, nullptr) << what;
    for (const auto& [name, value] : SampleValues()) ASSERT_TRUE(key->SetValue(name, value)) << what;
    // Read back through a fresh key object.
    auto again = Key::Open(c.hive, "Software\\Velmoranth\\RoundTrip", c.view);
    ASSERT_NE(again, nullptr) << what;
    std::vector<std::string> names;
    for (const auto& [name, value] : SampleValues()) {
      reg::Value got;
      ASSERT_TRUE(again->GetValue(name, got)) << what << " " << name;
      ExpectSame(got, value, what + " " + name);
      names.push_back(name);
    }
    EXPECT_EQ(again->ValueNames(), names) << what;  // in the order they were created
  }
}

// The test writes different default values at one path in each view, plus a dword that exists only
// in the 32-bit view. It then opens the path several ways to see which data each path and view
// reaches.
TEST_F(RegistryStore, ThirtyTwoAndSixtyFourBitViewsOfSoftwareAreSeparate) {
  auto k32 = Key::Create(Hive::LocalMachine, "Software\\XimCX", View::Wow32);
  auto k64 = Key::Create(Hive::LocalMachine, "Software\\XimCX", View::Wow64);
  ASSERT_TRUE(k32 && k64);
  ASSERT_TRUE(k32->SetString("", "32"));
  ASSERT_TRUE(k64->SetString("", "64"));
  ASSERT_TRUE(k32->SetDword("Only32", 32));

  // Here dflt is the default value text expected at that path and view, and has32 says whether the
  // Only32 dword should be visible there. The last case shows that path lookup ignores case and a
  // trailing backslash.
  struct Case { std::string path; View view; const char* dflt; bool has32; } cases[] = {
      {"Software\\XimCX", View::Wow32, "32", true},
      {"Software\\XimCX", View::Wow64, "64", false},
      {"Software\\XimCX", View::Default, "64", false},          // this build's own view is 64-bit
      {"Software\\WOW6432Node\\XimCX", View::Wow64, "32", true},  // where the 32-bit view keeps it
      {"Software\\WOW6432Node\\XimCX", View::Wow32, "32", true},  // never redirected twice
      {"SOFTWARE\\ximcx\\", View::Wow32, "32", true},
  };
  for (const auto& c : cases) {
    auto k = Key::Open(Hive::LocalMachine, c.path, c.view);
    ASSERT_NE(k, nullptr) << c.path;
    std::string text;
    EXPECT_TRUE(k->GetString("", text)) << c.path;
    EXPECT_EQ(text, c.dflt) << c.path << " view " << int(c.view);
    uint32_t d = 0;
    // The dword result is compared with has32 instead of being asserted true. A value found where
    // it should be hidden fails just like one that is missing.
    EXPECT_EQ(k->GetDword("Only32", d), c.has32) << c.path << " view " << int(c.view);
  }
  // A key made only in the 32-bit view does not exist in the 64-bit one, and the reverse.
  ASSERT_NE(Key::Create(Hive::LocalMachine, "Software\\Only32", View::Wow32), nullptr);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\Only32", View::Wow64), nullptr);
  ASSERT_NE(Key::Create(Hive::LocalMachine, "Software\\Only64", View::Wow64), nullptr);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\Only64", View::Wow32), nullptr);
  // Outside Software, and in the other hives, both views are one.
  for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser, Hive::ClassesRoot}) {
    std::string path = hive == Hive::LocalMachine ? "System\\Shared" : "Software\\Shared";
    // Writing through Wow32 and reading through Wow64 proves that both views reach the same key.
    ASSERT_TRUE(Key::Create(hive, path, View::Wow32)->SetDword("v", 7));
    uint32_t d = 0;
    auto k = Key::Open(hive, path, View::Wow64);
    ASSERT_NE(k, nullptr) << path;
    EXPECT_TRUE(k->GetDword("v", d));
    EXPECT_EQ(d, 7u);
  }
}

// A key made in CurrentUser or ClassesRoot at some path stays invisible to the other hives at that
// path. Only the existence of user.db and machine.db in the store folder is checked, not which
// file ClassesRoot uses.
TEST_F(RegistryStore, HivesAreSeparateAndUserHiveHasItsOwnFile) {
  ASSERT_TRUE(Key::Create(Hive::CurrentUser, "Software\\A")->SetString("x", "user"));
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\A"), nullptr);
  EXPECT_EQ(Key::Open(Hive::ClassesRoot, "Software\\A"), nullptr);
  ASSERT_TRUE(Key::Create(Hive::ClassesRoot, "Software\\A")->SetString("x", "classes"));
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\A"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/user.db"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/machine.db"));
}

// A failed Open of a deep missing path reports NotFound and leaves no intermediate keys behind.
// Create makes every missing level. The fourth path opened is lowercase and ends in two
// backslashes, so lookup ignores case and trailing separators.
TEST_F(RegistryStore, OpenNeverCreatesButCreateBuildsTheWholePath) {
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\A\\B\\C"), nullptr);
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\A"), nullptr);  // no parent left behind

  auto c = Key::Create(Hive::LocalMachine, "Software\\A\\B\\C");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->SetDword("n", 1));
  for (const char* path : {"Software", "Software\\A", "Software\\A\\B", "software\\a\\b\\c\\\\"})
    EXPECT_NE(Key::Open(Hive::LocalMachine, path), nullptr) << path;

  // Creating an existing key opens it, values intact, names keeping their first spelling.
  auto again = Key::Create(Hive::LocalMachine, "SOFTWARE\\a\\b\\c");
  ASSERT_NE(again, nullptr);
  uint32_t n = 0;
  // The name "N" finds the value written earlier as "n".
  EXPECT_TRUE(again->GetDword("N", n));
  EXPECT_EQ(n, 1u);
  // A lists "B", its first spelling, even though Create was later called with "a\b\c".
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\A")->SubkeyNames(),
            std::vector<std::string>{"B"});
  // The hive root opens with an empty path.
  EXPECT_NE(Key::Open(Hive::LocalMachine, ""), nullptr);
}

// A leading backslash and doubled or tripled backslashes inside a path give BadPath from Create,
// and Open refuses them too. A path made only of trailing backslashes means the root: "\\" opens
// it. DeleteTree of the root fails in both spellings; only the empty form has its error code
// checked.
TEST_F(RegistryStore, MalformedPathsAreRefused) {
  for (std::string p : {"\\Software", "Software\\\\A", "A\\\\\\B\\"}) {
    EXPECT_EQ(Key::Create(Hive::LocalMachine, p), nullptr) << p;
    EXPECT_EQ(reg::LastError(), reg::Error::BadPath) << p;
    EXPECT_EQ(Key::Open(Hive::LocalMachine, p), nullptr) << p;
  }
  EXPECT_FALSE(Key::DeleteTree(Hive::LocalMachine, ""));
  EXPECT_EQ(reg::LastError(), reg::Error::BadPath);
  EXPECT_FALSE(Key::DeleteTree(Hive::LocalMachine, "\\"));  // trailing backslashes only: the root
  EXPECT_NE(Key::Open(Hive::LocalMachine, "\\"), nullptr);
}

// Setting a value under different case overwrites the same value and keeps the first spelling. A
// Get whose type differs from the stored type fails with WrongType, and a missing name fails with
// NotFound.
TEST_F(RegistryStore, ValueNamesIgnoreCaseAndTypesAreChecked) {
  auto k = Key::Create(Hive::CurrentUser, "Software\\Names");
  ASSERT_TRUE(k->SetString("InstallPath", "/opt/a"));
  ASSERT_TRUE(k->SetString("INSTALLPATH", "/opt/b"));  // same value, new data
  EXPECT_EQ(k->ValueNames(), std::vector<std::string>{"InstallPath"});
  std::string s;
  EXPECT_TRUE(k->GetString("installpath", s));
  EXPECT_EQ(s, "/opt/b");

  ASSERT_TRUE(k->SetDword("InstallPath", 5));  // a value may change its type
  EXPECT_FALSE(k->GetString("InstallPath", s));
  EXPECT_EQ(reg::LastError(), reg::Error::WrongType);
  uint32_t d = 0;
  EXPECT_TRUE(k->GetDword("InstallPath", d));
  EXPECT_EQ(d, 5u);
  EXPECT_FALSE(k->GetDword("Missing", d));
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);

  // The three-byte string holds an embedded NUL. A multi-string item containing one is refused
  // with BadValue. A default-constructed Value is also refused, though no error code is checked
  // for it.
  EXPECT_FALSE(k->SetMultiString("Bad", {std::string("a\0b", 3)}));
  EXPECT_EQ(reg::LastError(), reg::Error::BadValue);
  EXPECT_FALSE(k->SetValue("None", reg::Value{}));
}

// Subkeys are listed in creation order, not sorted, and a grandchild does not show up in its
// grandparent's list.
TEST_F(RegistryStore, SubkeysEnumerateInCreationOrder) {
  auto parent = Key::Create(Hive::LocalMachine, "Software\\Order");
  for (const char* name : {"Zeta", "alpha", "Mid"})
    ASSERT_NE(Key::Create(Hive::LocalMachine, std::string("Software\\Order\\") + name), nullptr);
  ASSERT_NE(Key::Create(Hive::LocalMachine, "Software\\Order\\Zeta\\Deep"), nullptr);
  EXPECT_EQ(parent->SubkeyNames(), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));

  // The key is deleted through a differently cased path. Recreating it as "Alpha" moves it to the
  // end of the list under the new spelling, so deletion drops its place and its old name.
  ASSERT_TRUE(Key::DeleteTree(Hive::LocalMachine, "Software\\Order\\ALPHA"));
  ASSERT_NE(Key::Create(Hive::LocalMachine, "Software\\Order\\Alpha"), nullptr);
  EXPECT_EQ(parent->SubkeyNames(), (std::vector<std::string>{"Zeta", "Mid", "Alpha"}));
  EXPECT_TRUE(Key::Open(Hive::LocalMachine, "Software\\Order\\Mid")->SubkeyNames().empty());
}

// DeleteValue ignores case, and a second delete reports NotFound. DeleteTree removes a key with
// all its values and subkeys, matches the path ignoring case, and reports NotFound if the key is
// already gone. Key objects obtained before the deletion (held and gone) then fail with KeyDeleted
// for writes and reads alike.
TEST_F(RegistryStore, DeleteValueAndDeleteTree) {
  auto k = Key::Create(Hive::LocalMachine, "Software\\Del\\Keep");
  ASSERT_TRUE(k->SetString("a", "1"));
  ASSERT_TRUE(k->SetString("b", "2"));
  EXPECT_TRUE(k->DeleteValue("A"));
  EXPECT_FALSE(k->DeleteValue("a"));
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);
  EXPECT_EQ(k->ValueNames(), std::vector<std::string>{"b"});

  auto gone = Key::Create(Hive::LocalMachine, "Software\\Del\\Gone\\Child\\Grandchild");
  ASSERT_TRUE(gone->SetDword("x", 1));
  ASSERT_TRUE(Key::Open(Hive::LocalMachine, "Software\\Del\\Gone")->SetDword("y", 2));
  auto held = Key::Open(Hive::LocalMachine, "Software\\Del\\Gone\\Child");

  EXPECT_TRUE(Key::DeleteTree(Hive::LocalMachine, "software\\del\\GONE"));
  EXPECT_FALSE(Key::DeleteTree(Hive::LocalMachine, "Software\\Del\\Gone"));
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\Del\\Gone\\Child"), nullptr);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\Del")->SubkeyNames(),
            std::vector<std::string>{"Keep"});

  // A key object whose key was deleted writes nothing.
  EXPECT_FALSE(held->SetString("late", "write"));
  EXPECT_EQ(reg::LastError(), reg::Error::KeyDeleted);
  reg::Value v;
  EXPECT_FALSE(gone->GetValue("x", v));
  EXPECT_EQ(reg::LastError(), reg::Error::KeyDeleted);

  // A key made again at the same place starts empty.
  auto fresh = Key::Create(Hive::LocalMachine, "Software\\Del\\Gone\\Child\\Grandchild");
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->ValueNames().empty());
  // Gone is recreated only as a parent of the new Grandchild, and its earlier value y does not
  // come back.
  EXPECT_TRUE(Key::Open(Hive::LocalMachine, "Software\\Del\\Gone")->ValueNames().empty());
  // Deleting in one view leaves the other alone.
  ASSERT_NE(Key::Create(Hive::LocalMachine, "Software\\Both", View::Wow32), nullptr);
  ASSERT_NE(Key::Create(Hive::LocalMachine, "Software\\Both", View::Wow64), nullptr);
  EXPECT_TRUE(Key::DeleteTree(Hive::LocalMachine, "Software\\Both", View::Wow32));
  EXPECT_NE(Key::Open(Hive::LocalMachine, "Software\\Both", View::Wow64), nullptr);
}

// ORQ_REGISTRY_DIR, when set and non-empty, holds both files. Otherwise the machine file sits in
// /var/lib/orq/registry. The user file goes in XDG_DATA_HOME/orq/registry when that variable is
// absolute, and in HOME/.local/share/orq/registry when it is unset, empty or relative.
TEST_F(RegistryStore, StoreLocations) {
  struct Case {
    const char* regDir; const char* xdg; const char* home; std::string machine, user;
  } cases[] = {
      {"/r", "/x", "/h", "/r/machine.db", "/r/user.db"},
      {nullptr, "/x/data", "/h", "/var/lib/orq/registry/machine.db", "/x/data/orq/registry/user.db"},
      {nullptr, nullptr, "/home/u", "/var/lib/orq/registry/machine.db",
       "/home/u/.local/share/orq/registry/user.db"},
      {nullptr, "relative", "/home/u", "/var/lib/orq/registry/machine.db",
       "/home/u/.local/share/orq/registry/user.db"},
      {"", "", "/home/u", "/var/lib/orq/registry/machine.db",
       "/home/u/.local/share/orq/registry/user.db"},
  };
  // The values are copied into strings right away because the setenv calls below may invalidate
  // what getenv returned. Afterwards the old pointers are only tested for null, to know whether
  // each variable existed.
  const char* oldXdg = getenv("XDG_DATA_HOME");
  const char* oldHome = getenv("HOME");
  std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
  auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
  for (const auto& c : cases) {
    put("ORQ_REGISTRY_DIR", c.regDir);
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(reg::MachineStorePath(), c.machine);
    EXPECT_EQ(reg::UserStorePath(), c.user);
  }
  // ORQ_REGISTRY_DIR is not restored here because the fixture's TearDown unsets it.
  put("XDG_DATA_HOME", oldXdg ? savedXdg.c_str() : nullptr);
  put("HOME", oldHome ? savedHome.c_str() : nullptr);
}

// A store folder several levels deep that does not exist yet is created on first use. A store
// folder placed under a plain file can never be made, so both Create and Open report Unreachable.
TEST_F(RegistryStore, MissingFoldersAreCreatedAndAnUnusableFolderIsReported) {
  std::string nested = dir_ + "/a/b/c";
  setenv("ORQ_REGISTRY_DIR", nested.c_str(), 1);
  ASSERT_NE(Key::Create(Hive::CurrentUser, "Software\\X"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(nested + "/user.db"));

  std::string file = dir_ + "/plain-file";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  setenv("ORQ_REGISTRY_DIR", (file + "/sub").c_str(), 1);
  EXPECT_EQ(Key::Create(Hive::LocalMachine, "Software\\X"), nullptr);
  EXPECT_EQ(reg::LastError(), reg::Error::Unreachable);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\X"), nullptr);
  EXPECT_EQ(reg::LastError(), reg::Error::Unreachable);
}

// The whole store folder is removed after a write. The next Create must rebuild the folder and
// machine.db, and the key written before the removal no longer exists.
TEST_F(RegistryStore, AStoreRemovedWhileInUseIsRecreatedNotWrittenIntoTheVoid) {
  ASSERT_TRUE(Key::Create(Hive::LocalMachine, "Software\\Before")->SetDword("v", 1));
  std::filesystem::remove_all(dir_);
  auto k = Key::Create(Hive::LocalMachine, "Software\\After");
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(k->SetDword("v", 2));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/machine.db"));
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\Before"), nullptr);

  // Another process sees what was written.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto seen = Key::Open(Hive::LocalMachine, "Software\\After");
    uint32_t v = 0;
    // The child leaves with _exit so it runs no test teardown or exit handlers. Its exit status
    // carries the result: 0 means it opened the key and read 2.
    _exit(seen && seen->GetDword("v", v) && v == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The test runs only as root. The parent writes a value and makes the folder 0755 so other users
// can enter it. The child drops to another uid and gid, and each exit code from 10 to 15 names the
// step that went wrong. Reading must succeed, and every kind of write must fail with AccessDenied.
// The parent then checks that the value is unchanged.
TEST_F(RegistryStore, AnotherUserMayReadTheMachineStoreButNotWriteIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(Key::Create(Hive::LocalMachine, "Software\\Velmoranth\\Product")->SetString("InstallPath", "/opt/p"));
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is set first because a process that has given up root by setuid may no longer
    // change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    auto k = Key::Open(Hive::LocalMachine, "Software\\Velmoranth\\Product");
    std::string path;
    if (!k || !k->GetString("InstallPath", path) || path != "/opt/p") _exit(11);
    if (k->SetString("InstallPath", "/tmp/evil") || reg::LastError() != reg::Error::AccessDenied) _exit(12);
    if (k->DeleteValue("InstallPath") || reg::LastError() != reg::Error::AccessDenied) _exit(13);
    if (Key::Create(Hive::LocalMachine, "Software\\New") || reg::LastError() != reg::Error::AccessDenied) _exit(14);
    if (Key::DeleteTree(Hive::LocalMachine, "Software") || reg::LastError() != reg::Error::AccessDenied) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string path;
  EXPECT_TRUE(Key::Open(Hive::LocalMachine, "Software\\Velmoranth\\Product")->GetString("InstallPath", path));
  EXPECT_EQ(path, "/opt/p");
}

// Each writer creates its own keys and values and also writes into keys the others write into.
bool WriteMany(const std::string& tag, int count) {
  // Each own key alternates views by parity: odd i uses Wow32, even i uses Wow64. The shared keys
  // S0 to S4 each get one value per fifth i; with count 100 that is 20 values per writer. The
  // CurrentUser key gets one multi-string per i. The function returns false at the first failure.
  for (int i = 0; i < count; ++i) {
    std::string own = "Software\\Concurrent\\" + tag + "\\K" + std::to_string(i);
    auto k = Key::Create(Hive::LocalMachine, own, i % 2 ? View::Wow32 : View::Wow64);
    if (!k || !k->SetDword("i", static_cast<uint32_t>(i))) return false;
    auto shared = Key::Create(Hive::LocalMachine, "Software\\Concurrent\\Shared\\S" + std::to_string(i % 5));
    if (!shared || !shared->SetString(tag + "_" + std::to_string(i), tag)) return false;
    auto user = Key::Create(Hive::CurrentUser, "Software\\Concurrent\\Shared");
    if (!user || !user->SetMultiString(tag + std::to_string(i), {tag, std::to_string(i)})) return false;
  }
  return true;
}

// The reads use the same paths and views that WriteMany used. The closing count of exactly five
// subkeys under Shared shows that racing Create calls on one path never made duplicate keys.
void ExpectAllWritten(const std::vector<std::string>& tags, int count) {
  for (const auto& tag : tags) {
    for (int i = 0; i < count; ++i) {
      std::string own = "Software\\Concurrent\\" + tag + "\\K" + std::to_string(i);
      auto k = Key::Open(Hive::LocalMachine, own, i % 2 ? View::Wow32 : View::Wow64);
      ASSERT_NE(k, nullptr) << own;
      uint32_t v = 0;
      EXPECT_TRUE(k->GetDword("i", v) && v == static_cast<uint32_t>(i)) << own;
      auto shared = Key::Open(Hive::LocalMachine, "Software\\Concurrent\\Shared\\S" + std::to_string(i % 5));
      std::string s;
      EXPECT_TRUE(shared && shared->GetString(tag + "_" + std::to_string(i), s) && s == tag);
      auto user = Key::Open(Hive::CurrentUser, "Software\\Concurrent\\Shared");
      reg::Value m;
      EXPECT_TRUE(user && user->GetValue(tag + std::to_string(i), m) &&
                  m.multi == (std::vector<std::string>{tag, std::to_string(i)}));
    }
  }
  auto shared = Key::Open(Hive::LocalMachine, "Software\\Concurrent\\Shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->SubkeyNames().size(), 5u);  // created once, whoever came first
}

// Each child closes its own copy of the write end and blocks in read. Read returns 0, end of file,
// only once every write end is closed, which happens when the parent closes both ends after
// forking all the children. That releases the writers together; any byte or error instead makes a
// child exit with 3.
TEST_F(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kCount = 100;
  const std::vector<std::string> tags = {"p1", "p2"};
  // Touch the store first so the children inherit a cached connection they must not use.
  ASSERT_NE(Key::Create(Hive::LocalMachine, "Software\\Concurrent"), nullptr);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (const auto& tag : tags) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) != 0) _exit(3);  // wait until the parent opens the gate
      _exit(WriteMany(tag, kCount) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // both start now
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed";
  }
  ExpectAllWritten(tags, kCount);
}

// Four threads in one process each run WriteMany 60 times. The results go in a vector of int, not
// bool, because vector<bool> packs bits into shared storage and concurrent writes to neighbouring
// elements would clash.
TEST_F(RegistryStore, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kCount = 60;
  const std::vector<std::string> tags = {"t1", "t2", "t3", "t4"};
  std::vector<std::thread> threads;
  std::vector<int> ok(tags.size(), 0);
  for (size_t i = 0; i < tags.size(); ++i)
    threads.emplace_back([&, i] { ok[i] = WriteMany(tags[i], kCount); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < tags.size(); ++i) EXPECT_TRUE(ok[i]) << tags[i];
  ExpectAllWritten(tags, kCount);
}

// Four threads share one Key object. Thread t writes names v(t*100) to v(t*100+49), so no two
// threads share a name, and 200 names at the end mean no write was lost.
TEST_F(RegistryStore, OneKeyObjectUsedFromManyThreads) {
  auto k = Key::Create(Hive::CurrentUser, "Software\\SharedObject");
  ASSERT_NE(k, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) k->SetDword("v" + std::to_string(t * 100 + i), static_cast<uint32_t>(i));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(k->ValueNames().size(), 200u);
}

}  // namespace
