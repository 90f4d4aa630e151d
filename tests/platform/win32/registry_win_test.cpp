// The registry on Windows is the system's own: every value type goes in and comes back the same in
// both views, and the two views of the machine's software keys stay apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "testing/portable.h"

namespace reg = platform::reg;

namespace {

// The key is unique per process and per test name, so each test works under its own key; TearDown
// removes the shared parent.
std::string TestKey() {
  return "Software\\OrqTest\\" + std::to_string(testing_support::ProcessId()) + "\\" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class RegistryWin : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every hive and view the tests write is cleaned, also after an assertion ends a test early.
    for (reg::View v : {reg::View::Wow32, reg::View::Wow64})
      for (reg::Hive h : {reg::Hive::LocalMachine, reg::Hive::CurrentUser})
        reg::Key::DeleteTree(h, "Software\\OrqTest", v);
  }
};

// Only the type is set, so the payload fields keep their defaults; the empty cases rely on this.
reg::Value Make(reg::ValueType t) {
  reg::Value v;
  v.type = t;
  return v;
}

TEST_F(RegistryWin, EveryValueTypeRoundTripsInBothViews) {
  struct Case {
    const char* name;
    reg::Value value;
  };
  std::vector<Case> cases;
  {
    reg::Value v = Make(reg::ValueType::Sz);
    v.text = "C:\\Program Files\\Orq \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";  // beyond the BMP too
    cases.push_back({"text", v});
    cases.push_back({"", Make(reg::ValueType::Sz)});  // the default value, empty
    v = Make(reg::ValueType::Dword);
    v.dword = 0xFFFFFFFFu;
    cases.push_back({"dword-max", v});
    v.dword = 0;
    cases.push_back({"dword-zero", v});
    v = Make(reg::ValueType::MultiSz);
    v.multi = {"a", "", "\xC3\xA9t\xC3\xA9", ""};  // empty items, also the last one
    cases.push_back({"multi", v});
    cases.push_back({"multi-empty", Make(reg::ValueType::MultiSz)});
    v = Make(reg::ValueType::Binary);
    v.binary = {0, 1, 0xFF, 0, 0x80};
    cases.push_back({"binary", v});
    cases.push_back({"binary-empty", Make(reg::ValueType::Binary)});
  }
  for (reg::Hive hive : {reg::Hive::CurrentUser, reg::Hive::LocalMachine}) {
    for (reg::View view : {reg::View::Wow32, reg::View::Wow64}) {
      auto key = reg::Key::Create(hive, TestKey(), view);
      ASSERT_NE(key, nullptr) << reg::ErrorText(reg::LastError());
      for (const Case& c : cases) {
        ASSERT_TRUE(key->SetValue(c.name, c.value)) << c.name;
        // Each value is read back through a second, freshly opened key rather than the one written
        // through.
        auto again = reg::Key::Open(hive, TestKey(), view);
        ASSERT_NE(again, nullptr);
        reg::Value back;
        ASSERT_TRUE(again->GetValue(c.name, back)) << c.name;
        // All five fields are compared, so reading back one type must leave the fields of the
        // other types at their defaults.
        EXPECT_EQ(back.type, c.value.type) << c.name;
        EXPECT_EQ(back.text, c.value.text) << c.name;
        EXPECT_EQ(back.dword, c.value.dword) << c.name;
        EXPECT_EQ(back.multi, c.value.multi) << c.name;
        EXPECT_EQ(back.binary, c.value.binary) << c.name;
      }
      // The count includes the empty-named default value, so it must appear in ValueNames like any
      // other.
      EXPECT_EQ(key->ValueNames().size(), cases.size());
    }
  }
}

TEST_F(RegistryWin, TheTwoViewsOfTheMachinesSoftwareKeysAreApart) {
  auto k32 = reg::Key::Create(reg::Hive::LocalMachine, TestKey(), reg::View::Wow32);
  auto k64 = reg::Key::Create(reg::Hive::LocalMachine, TestKey(), reg::View::Wow64);
  ASSERT_NE(k32, nullptr);
  ASSERT_NE(k64, nullptr);
  ASSERT_TRUE(k32->SetString("bits", "32"));
  ASSERT_TRUE(k64->SetString("bits", "64"));
  std::string s;
  ASSERT_TRUE(reg::Key::Open(reg::Hive::LocalMachine, TestKey(), reg::View::Wow32)->GetString("bits", s));
  EXPECT_EQ(s, "32");
  ASSERT_TRUE(reg::Key::Open(reg::Hive::LocalMachine, TestKey(), reg::View::Wow64)->GetString("bits", s));
  EXPECT_EQ(s, "64");
  // The 64-bit program's own view is the 64-bit one; the 32-bit keys sit under WOW6432Node there.
  ASSERT_TRUE(reg::Key::Open(reg::Hive::LocalMachine, TestKey())->GetString("bits", s));
  EXPECT_EQ(s, "64");
  // substr(9) drops the leading Software and its backslash, so the 32-bit key is reached as a
  // WOW6432Node path inside the 64-bit view.
  auto redirected = reg::Key::Open(reg::Hive::LocalMachine,
                                   "Software\\WOW6432Node\\" + TestKey().substr(9), reg::View::Wow64);
  ASSERT_NE(redirected, nullptr);
  ASSERT_TRUE(redirected->GetString("bits", s));
  EXPECT_EQ(s, "32");
}

TEST_F(RegistryWin, FailuresSayWhy) {
  auto key = reg::Key::Create(reg::Hive::CurrentUser, TestKey() + "\\child\\", reg::View::Default);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Path(), TestKey() + "\\child");  // the trailing backslash is dropped
  ASSERT_TRUE(key->SetDword("n", 7));
  std::string s;
  uint32_t d = 0;
  // A DWORD value read as a string fails with WrongType instead of being converted.
  EXPECT_FALSE(key->GetString("n", s));
  EXPECT_EQ(reg::LastError(), reg::Error::WrongType);
  EXPECT_FALSE(key->GetDword("missing", d));
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);
  EXPECT_FALSE(key->DeleteValue("missing"));
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);
  reg::Value bad = Make(reg::ValueType::MultiSz);
  // A multi-string item with an embedded NUL cannot be stored because NUL separates the items, so
  // SetValue refuses it with BadValue.
  bad.multi = {std::string("a\0b", 3)};
  EXPECT_FALSE(key->SetValue("bad", bad));
  EXPECT_EQ(reg::LastError(), reg::Error::BadValue);
  // A value of type None is refused the same way.
  EXPECT_FALSE(key->SetValue("none", Make(reg::ValueType::None)));
  EXPECT_EQ(reg::LastError(), reg::Error::BadValue);
  // A leading backslash and an empty part between two backslashes are both rejected as BadPath.
  for (const char* path : {"\\Software", "Software\\\\OrqTest"}) {
    EXPECT_EQ(reg::Key::Open(reg::Hive::CurrentUser, path), nullptr) << path;
    EXPECT_EQ(reg::LastError(), reg::Error::BadPath) << path;
  }
  // An empty path is refused with BadPath instead of deleting anything.
  EXPECT_FALSE(reg::Key::DeleteTree(reg::Hive::CurrentUser, ""));
  EXPECT_EQ(reg::LastError(), reg::Error::BadPath);

  // A tree goes with everything below it; an open key then reports its deletion.
  ASSERT_TRUE(reg::Key::DeleteTree(reg::Hive::CurrentUser, TestKey()));
  EXPECT_EQ(reg::Key::Open(reg::Hive::CurrentUser, TestKey() + "\\child"), nullptr);
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);
  // key still refers to the deleted child, and writes through it fail with KeyDeleted, unlike the
  // NotFound that a fresh Open gives.
  EXPECT_FALSE(key->SetDword("n", 8));
  EXPECT_EQ(reg::LastError(), reg::Error::KeyDeleted);
  EXPECT_FALSE(reg::Key::DeleteTree(reg::Hive::CurrentUser, TestKey()));
  EXPECT_EQ(reg::LastError(), reg::Error::NotFound);
}

TEST_F(RegistryWin, SubkeysAndNamesKeepTheirCaseAndCompareWithoutIt) {
  auto key = reg::Key::Create(reg::Hive::CurrentUser, TestKey());
  ASSERT_NE(key, nullptr);
  ASSERT_NE(reg::Key::Create(reg::Hive::CurrentUser, TestKey() + "\\Alpha"), nullptr);
  ASSERT_NE(reg::Key::Create(reg::Hive::CurrentUser, TestKey() + "\\beta"), nullptr);
  ASSERT_TRUE(key->SetString("MixedCase", "v"));
  std::string s;
  // Lookups ignore case, while ValueNames and SubkeyNames return each name spelt as it was
  // created.
  EXPECT_TRUE(key->GetString("mixedcase", s));
  EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"MixedCase"});
  EXPECT_EQ(key->SubkeyNames(), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_NE(reg::Key::Open(reg::Hive::CurrentUser, TestKey() + "\\ALPHA"), nullptr);
}

}  // namespace
