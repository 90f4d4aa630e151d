/*
 * Tests reading, writing and deleting the run configuration file ORQ_DOWNTASK_<product id>.xml.
 * ReadRunConfig fills a caller's RunConfig and keeps the caller's values for absent elements.
 * resumedDownload comes out true only when Status reads as the number 1. WriteRunConfig writes a
 * fixed CRLF layout with XML escaping, which reads back unchanged.
 */
#include "config/runconfig.h"

#include "config_fixture.h"

namespace {

using configtest::ReadFile;
using configtest::WriteFile;

class RunConfigFile : public configtest::ConfigTest {
 protected:
  // Every call writes the same 4516 path, so each case overwrites the previous case's file.
  std::string FileWith(const std::string& body) {
    const std::string path = config::RunConfigPath(dir_ + "/", "4516");
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body);
    return path;
  }
};

TEST(RunConfigPathTest, NamedAfterTheProduct) {
  EXPECT_EQ(config::RunConfigPath("/var/lib/Velmoranth/", "4516"),
            "/var/lib/Velmoranth/ORQ_DOWNTASK_4516.xml");
}

// Leading blanks and a plus sign are accepted, and digits are read up to the first non-digit. So
// "1a" reads as 1, while "a1", "11" and "-1" do not. Status itself is kept verbatim.
TEST_F(RunConfigFile, StatusIsReadAsALeadingDecimalNumber) {
  struct Case {
    const char* status;
    bool resumed;
  } cases[] = {
      {"1", true},  {"01", true}, {" 1", true}, {"\t1", true}, {"1a", true},
      {"+1", true}, {"x", false}, {"0", false}, {"2", false},  {"", false},
      {"-1", false}, {"a1", false}, {"11", false},
      {"100000000000000000001", false},  // more digits than a number holds: saturates, no overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("status [") + c.status + "]");
    const std::string path =
        FileWith(std::string("<config>\r\n<Status>") + c.status + "</Status>\r\n</config>\r\n");
    config::RunConfig run;
    config::ReadRunConfig(path, run);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.resumedDownload, c.resumed);
  }
}

TEST_F(RunConfigFile, PresentElementsReplaceDefaultsEvenWhenEmpty) {
  const std::string path = FileWith(
      "<config>\r\n<Status>1</Status>\r\n<JoinExp/>\r\n<SelectLang>Deutsch</SelectLang>\r\n"
      "<AgreeExtInstall></AgreeExtInstall>\r\n</config>\r\n");
  config::RunConfig run;
  // Preset to show that an element missing from the file leaves the caller's value in place.
  run.InstallPath = "/opt/";  // absent from the file: kept
  config::ReadRunConfig(path, run);
  EXPECT_EQ(run.Status, "1");
  EXPECT_EQ(run.JoinExp, "");
  EXPECT_EQ(run.SelectLang, "Deutsch");
  EXPECT_EQ(run.InstallPath, "/opt/");
  EXPECT_EQ(run.AgreeExtInstall, "");  // the empty element overrides the default "1"
  EXPECT_TRUE(run.resumedDownload);
}

TEST_F(RunConfigFile, UnusableFilesLeaveTheDefaults) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: no file at all
  } cases[] = {
      {"missing file", nullptr},
      {"other root", "<settings><Status>1</Status><AgreeExtInstall/></settings>"},
      {"not well-formed", "<config><Status>1</Status><AgreeExtInstall/>"},
      {"not xml", "Status=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.body ? FileWith(c.body) : Path("none.xml");
    config::RunConfig run;
    config::ReadRunConfig(path, run);
    // Defaults are Status "0" and AgreeExtInstall "1", left untouched when the file is missing,
    // unparsable or has another root.
    EXPECT_EQ(run.Status, "0");
    EXPECT_EQ(run.AgreeExtInstall, "1");
    EXPECT_FALSE(run.resumedDownload);
  }
}

TEST_F(RunConfigFile, WrittenLayoutAndRoundTrip) {
  const std::string path = Path("ORQ_DOWNTASK_4516.xml");
  config::RunConfig run;
  run.Status = "1";
  run.SelectLang = "中文简体";
  run.InstallPath = "/opt/R&D <x>/";
  run.AgreeExtInstall = "";
  ASSERT_TRUE(config::WriteRunConfig(path, run));
  // Empty values are written as self-closing tags, and &, < and > are escaped inside the text.
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<config>\r\n"
            "<Status>1</Status>\r\n"
            "<JoinExp/>\r\n"
            "<SelectLang>中文简体</SelectLang>\r\n"
            "<InstallPath>/opt/R&amp;D &lt;x&gt;/</InstallPath>\r\n"
            "<AgreeExtInstall/>\r\n"
            "</config>\r\n");
  config::RunConfig back;
  config::ReadRunConfig(path, back);
  EXPECT_EQ(back.Status, "1");
  EXPECT_EQ(back.JoinExp, "");
  EXPECT_EQ(back.SelectLang, "中文简体");
  EXPECT_EQ(back.InstallPath, "/opt/R&D <x>/");
  EXPECT_EQ(back.AgreeExtInstall, "");
  EXPECT_TRUE(back.resumedDownload);

  // A second write replaces the file.
  run.Status = "0";
  ASSERT_TRUE(config::WriteRunConfig(path, run));
  config::RunConfig again;
  config::ReadRunConfig(path, again);
  // Status "0" on the second write turns the resume flag off when the file is read again.
  EXPECT_FALSE(again.resumedDownload);
}

TEST_F(RunConfigFile, ForkInstancesAndEmptyPathsWriteNothing) {
  const std::string path = Path("ORQ_DOWNTASK_1.xml");
  config::RunConfig run;
  // A fork instance writes no file, and an empty path fails.
  EXPECT_FALSE(config::WriteRunConfig(path, run, /*forkInstance=*/true));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(config::WriteRunConfig("", run));

  run.resumedDownload = true;  // an empty path leaves even the flag alone
  config::ReadRunConfig("", run);
  EXPECT_TRUE(run.resumedDownload);
}

TEST_F(RunConfigFile, DeleteRemovesTheFile) {
  const std::string path = FileWith("<config><Status>1</Status></config>");
  EXPECT_TRUE(config::DeleteRunConfig(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Deletion succeeds again once the file is already gone.
  EXPECT_TRUE(config::DeleteRunConfig(path));  // nothing left is fine
}

}  // namespace
