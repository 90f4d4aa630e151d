/*
 * Tests the resource bundle appended after a program's bytes, and the lookup of the program's own
 * compiled-in resources. DecodeBundle must find what EncodeBundle produced and give its start
 * offset. It must report None when nothing is appended and Damaged for flipped bytes, cuts or
 * trailing junk. Other tests cover version text parsing, reading the default resources from the
 * running executable, ReadResources letting a valid appended bundle replace defaults, and the
 * merge done by Overlay.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/platform/test_dir.h"

namespace {

namespace res = platform::res;
using testing_support::TestDir;

// The appended flag keeps its default. ExpectSame compares only type, id and data.
res::Resource Make(const std::string& type, uint32_t id, const std::string& data) {
  res::Resource r;
  r.type = type;
  r.id = id;
  r.data = data;
  return r;
}

// The ZIPRES entry passes an explicit length of 15 so the bytes after its embedded NULs are kept.
// The PNG entry has empty data, so an empty payload is covered too.
std::vector<res::Resource> Sample() {
  return {Make("XML", 106, "<Product><ProductName>Pellavine</ProductName></Product>"),
          Make("XML", 131, "<Lang><item name=\"ok\">OK</item></Lang>"),
          Make("ZIPRES", 133, std::string("PK\3\4\0\0binary\0\xff", 15)), Make("PNG", 136, "")};
}

// Compares entries in order and ignores the appended flag.
void ExpectSame(const std::vector<res::Resource>& got, const std::vector<res::Resource>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].data, want[i].data);
  }
}

// The round trip is checked for both the sample set and an empty list. Start must equal the
// program's length, and every decoded resource is flagged as appended.
TEST(BundleTest, RoundTripAfterAProgram) {
  const std::string program = "\x7F" "ELF and the rest of a program";
  for (const auto& resources : {Sample(), std::vector<res::Resource>{}}) {
    std::string file = program + res::EncodeBundle(resources);
    res::AppendedBundle b = res::DecodeBundle(file);
    ASSERT_EQ(b.state, res::BundleState::Valid) << b.problem;
    EXPECT_EQ(b.start, program.size());
    ExpectSame(b.resources, resources);
    for (const res::Resource& r : b.resources) EXPECT_TRUE(r.appended);
  }
}

TEST(BundleTest, NoBundle) {
  EXPECT_EQ(res::DecodeBundle("").state, res::BundleState::None);
  EXPECT_EQ(res::DecodeBundle("just a program without anything appended").state, res::BundleState::None);
  // The magic words alone are no bundle.
  EXPECT_EQ(res::DecodeBundle("xxORQBHEADxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxORQBUNDL").state,
            res::BundleState::None);
}

// Every byte of a bundle is covered: changing any one of them is noticed, never taken as valid.
TEST(BundleTest, EveryDamagedByteIsNoticed) {
  // Each byte from the first bundle byte to the end is flipped by XOR with 0x5A, which always
  // changes it. The result is never Valid and yields no resources; the program bytes are left
  // alone.
  const std::string program = "program bytes";
  const std::string file = program + res::EncodeBundle(Sample());
  for (size_t i = program.size(); i < file.size(); ++i) {
    std::string damaged = file;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    res::AppendedBundle b = res::DecodeBundle(damaged);
    EXPECT_NE(b.state, res::BundleState::Valid) << "byte " << i;
    EXPECT_TRUE(b.resources.empty());
  }
}

// A bundle cut short at any length is reported as damaged (not silently taken as no bundle) as
// long as its header is still there.
TEST(BundleTest, EveryTruncationIsNoticed) {
  const std::string program = "program bytes";
  const std::string file = program + res::EncodeBundle(Sample());
  // The 32 added here is the header length this test assumes. Truncations shorter than that are
  // not checked.
  const size_t headerEnd = program.size() + 32;
  for (size_t len = headerEnd; len < file.size(); ++len) {
    res::AppendedBundle b = res::DecodeBundle(std::string_view(file).substr(0, len));
    EXPECT_EQ(b.state, res::BundleState::Damaged) << "length " << len;
    EXPECT_EQ(b.start, program.size()) << "length " << len;
  }
  // When only the final byte is missing, the problem text must contain the word "truncated".
  res::AppendedBundle cut = res::DecodeBundle(std::string_view(file).substr(0, file.size() - 1));
  EXPECT_NE(cut.problem.find("truncated"), std::string::npos) << cut.problem;
}

// Trailing junk and a bundle whose first 40 bytes are gone are both Damaged. In the second case no
// program bytes come before the bundle.
TEST(BundleTest, OtherDamage) {
  const std::string program = "program bytes";
  const std::string bundle = res::EncodeBundle(Sample());
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"bytes after the footer", program + bundle + "junk"},
      {"front of the bundle cut away", bundle.substr(40)},
      {"bundle appended twice, the first one cut", program + bundle.substr(0, 100) + bundle},
  };
  EXPECT_EQ(res::DecodeBundle(cases[0].file).state, res::BundleState::Damaged);
  EXPECT_EQ(res::DecodeBundle(cases[1].file).state, res::BundleState::Damaged);
  // The last bundle is whole: it is the one that counts.
  res::AppendedBundle last = res::DecodeBundle(cases[2].file);
  EXPECT_EQ(last.state, res::BundleState::Valid) << cases[2].what;
  // Start points just past the cut first copy, at program length plus 100.
  EXPECT_EQ(last.start, program.size() + 100);
}

// Text of four numeric parts, each at most 65535, is trimmed of surrounding whitespace. The full
// form gives all four parts and the short form the first three. In every other case shown (empty,
// three parts, 65536, a negative part, letters, five parts), both forms fall back to 3.0.5.
TEST(ResourcesTest, VersionText) {
  struct Case {
    const char* text;
    const char* full;
    const char* shortForm;
  } cases[] = {
      {"3.0.5.0", "3.0.5.0", "3.0.5"},     {"3.0.5.17", "3.0.5.17", "3.0.5"}, {" 4.1.2.65535\n", "4.1.2.65535", "4.1.2"},
      {"", "3.0.5", "3.0.5"},              {"3.0.5", "3.0.5", "3.0.5"},       {"1.2.3.65536", "3.0.5", "3.0.5"},
      {"1.2.3.-4", "3.0.5", "3.0.5"},      {"a.b.c.d", "3.0.5", "3.0.5"},     {"1.2.3.4.5", "3.0.5", "3.0.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(res::VersionFromText(c.text, true), c.full) << c.text;
    EXPECT_EQ(res::VersionFromText(c.text, false), c.shortForm) << c.text;
  }
}

// The kVersion resource must match 3.0.5 followed by a build number, and ProgramVersion(true)
// returns it unchanged. A lookup for the unused id 999999 returns false.
TEST(ResourcesTest, OwnResourcesCarryTheBuildVersion) {
  std::string_view version;
  ASSERT_TRUE(res::Find(res::kVersion, version));
  EXPECT_TRUE(std::regex_match(std::string(version), std::regex(R"(3\.0\.5\.\d+)"))) << version;
  EXPECT_EQ(res::ProgramVersion(true), std::string(version));
  EXPECT_EQ(res::ProgramVersion(false), "3.0.5");
  std::string_view none;
  EXPECT_FALSE(res::Find("XML", 999999, none));
}

// The compiled-in defaults read from the file are what the program itself sees.
TEST(ResourcesTest, DefaultsReadFromTheExecutableFile) {
  // Reading the running executable's file must give exactly OwnResources. A plain text file and a
  // missing path both return false.
  std::vector<res::Resource> fromFile;
  ASSERT_TRUE(res::ReadDefaultResources(platform::proc::OwnExecutablePath(), fromFile));
  ExpectSame(fromFile, res::OwnResources());
  TestDir dir;
  testing_support::WriteText(dir / "not-a-program", "hello");
  EXPECT_FALSE(res::ReadDefaultResources(dir / "not-a-program", fromFile));
  EXPECT_FALSE(res::ReadDefaultResources(dir / "missing", fromFile));
}

// A copy of the own executable gets a bundle with XML 106 and VERSION 1 appended. The map uses
// operator[], so a missing entry shows up as empty data instead of failing the lookup.
TEST(ResourcesTest, AppendedEntriesReplaceDefaults) {
  TestDir dir;
  const std::string exe = dir / "program";
  std::filesystem::copy_file(platform::proc::OwnExecutablePath(), exe);
  std::string bytes;
  ASSERT_TRUE(platform::files::ReadWholeFile(exe, bytes));
  bytes += res::EncodeBundle({Make("XML", 106, "<packed/>"), Make("VERSION", 1, "9.8.7.6")});
  ASSERT_TRUE(platform::files::WriteWholeFile(exe, bytes));

  std::vector<res::Resource> seen;
  res::AppendedBundle appended;
  ASSERT_TRUE(res::ReadResources(exe, seen, &appended));
  EXPECT_EQ(appended.state, res::BundleState::Valid);
  std::map<std::string, res::Resource> byId;
  for (const res::Resource& r : seen) byId[r.type + ":" + std::to_string(r.id)] = r;
  EXPECT_EQ(byId["XML:106"].data, "<packed/>");
  EXPECT_TRUE(byId["XML:106"].appended);
  EXPECT_EQ(byId["VERSION:1"].data, "9.8.7.6");

  // A damaged bundle leaves the defaults.
  bytes.resize(bytes.size() - 10);
  // Cutting 10 bytes keeps the header but damages the bundle. ReadResources still returns true,
  // reports Damaged, and gives back only the defaults.
  ASSERT_TRUE(platform::files::WriteWholeFile(exe, bytes));
  ASSERT_TRUE(res::ReadResources(exe, seen, &appended));
  EXPECT_EQ(appended.state, res::BundleState::Damaged);
  ExpectSame(seen, res::OwnResources());
}

// Entries in the second list replace entries with the same type and id in the first, and new ones
// are added. The expected result is ordered by type and then id, whatever the input order.
TEST(ResourcesTest, Overlay) {
  std::vector<res::Resource> merged =
      res::Overlay({Make("XML", 131, "base lang"), Make("XML", 106, "base product"), Make("EXE", 105, "checker")},
                   {Make("XML", 106, "new product"), Make("PNG", 136, "picture")});
  ExpectSame(merged, {Make("EXE", 105, "checker"), Make("PNG", 136, "picture"), Make("XML", 106, "new product"),
                      Make("XML", 131, "base lang")});
}

}  // namespace
