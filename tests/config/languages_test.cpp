/*
 * Tests the language tables and LanguageTable: the fixed language list and the locale table that
 * points into it, picking a language from the user's locale, mapping a display name to a code,
 * loading texts from lang XML with the brand put in place of the maker's name, text lookups, and
 * the completeness of the shipped table. Each LanguageTable is built from two locale ids, the
 * second being the user's. LoadLangXmlText must succeed before GetText and TextCount reflect any
 * loaded texts.
 */
#include "config/languages.h"

#include <regex>
#include <set>

#include "config/runconfig.h"
#include "config_fixture.h"

namespace {

using config::LanguageTable;

// Kept as escaped bytes so the name is compared byte for byte with the table's spelling; a
// spelling that differs only in its first letter gets the English fallback in CodeOfName.
const char* const kRussian = "P\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9";  // Latin P first

// Read from the source tree, so the test checks the file exactly as shipped.
std::string ShippedLangXml() { return configtest::ReadFile(std::string(ORQ_SOURCE_DIR) + "/resources/lang.xml"); }

// English is the only listed language no locale names, so English is reached only as the fallback.
// The 74 locale ids are all distinct.
TEST(Languages, TablesHaveTheirShape) {
  const auto& list = config::Languages();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().name, "English");
  EXPECT_EQ(list[7].name, kRussian);
  EXPECT_EQ(list.back().code, "INDMR");
  std::set<std::string> names;
  for (const auto& e : list) names.insert(e.name);
  const auto& locales = config::LocaleTable();
  EXPECT_EQ(locales.size(), 74u);
  std::set<uint32_t> ids;
  for (const auto& l : locales) {
    EXPECT_TRUE(names.count(l.name)) << l.name;  // every locale names a listed language
    EXPECT_NE(std::string(l.name), "English");
    ids.insert(l.lcid);
  }
  EXPECT_EQ(ids.size(), 74u);
}

TEST(Languages, UserLocalePicksTheCurrentLanguage) {
  struct Case {
    uint32_t lcid;
    const char* language;
    // matched means InitLangCode returned a non-negative index. Unmatched ids, 0x0409 and 0
    // included, fall back to English.
    bool matched;
  } cases[] = {
      {0x0804, "中文简体", true},   {0x0409, "English", false},  {0x0809, "English", false},
      {0x0404, "中文繁體", true},   {0x0C0A, "Español", true},   {0x0819, kRussian, true},
      {0x001D, "Svenska", true},    {0x0445, "বাংলা", true},     {0x0000, "English", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lcid);
    // A fresh table per case, so no earlier choice of language carries over.
    LanguageTable table(0x0409, c.lcid);
    EXPECT_EQ(table.CurrentLanguage(), c.language);
    EXPECT_EQ(table.InitLangCode(0x0409, c.lcid) >= 0, c.matched);
  }
}

// Matching is exact and case-sensitive against the listed names, and anything else gives "ENG".
// For example, "Dutch" gives NLD while "dutch", "Nederlands" and "" all give ENG.
TEST(Languages, CodeOfName) {
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {
      {"Dutch", "NLD"}, {"Nederlands", "ENG"}, {"English", "ENG"}, {"中文简体", "CHS"},
      {"中文繁體", "CHA"}, {kRussian, "RUS"},
      {"\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "ENG"},  // Cyrillic Р: no match
      {"dutch", "ENG"}, {"", "ENG"}, {"मराठी", "INDMR"},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageTable::CodeOfName(c.name), c.code) << c.name;
}

// Every occurrence of the maker's name in its exact capitalisation is replaced, and other
// capitalisations in the text stay. A brand that is empty, or that equals the maker's name apart
// from case, leaves the text unchanged.
TEST(Languages, BrandReplacesTheMakersName) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lang>\n"
      "<item name=\"a\">Welcome to Velmoranth Demo, by Velmoranth.</item>\n"
      "<item name=\"b\">velmoranth and VELMORANTH stay</item>\n"
      "</Lang>\n";
  struct Case {
    const char* brand;
    const char* a;
  } cases[] = {
      {"ACME", "Welcome to ACME Demo, by ACME."},
      {"Ünïcode Brand", "Welcome to Ünïcode Brand Demo, by Ünïcode Brand."},
      {"velmoranth", "Welcome to Velmoranth Demo, by Velmoranth."},
      {"VelMoranth", "Welcome to Velmoranth Demo, by Velmoranth."},
      {"", "Welcome to Velmoranth Demo, by Velmoranth."},  // no brand: the maker's name stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    LanguageTable table(0x0409, 0x0409);
    // ASSERT stops the test on a failed load, so GetText is never asked of a table that failed to
    // load.
    ASSERT_TRUE(table.LoadLangXmlText(xml, c.brand));
    EXPECT_EQ(table.GetText("a"), c.a);
    EXPECT_EQ(table.GetText("b"), "velmoranth and VELMORANTH stay");
  }
}

TEST(Languages, LookupsOfMissingAndEmptyTexts) {
  LanguageTable table(0x0409, 0x0409);
  ASSERT_TRUE(table.LoadLangXmlText(
      "<Lang><item name=\"k\">first</item><item name=\"empty\"/><item name=\"k\">second &amp; last</item>"
      "<other name=\"x\">ignored</other><item name=\"cdata\"><![CDATA[<b>%s</b>]]></item></Lang>",
      "Velmoranth"));
  EXPECT_EQ(table.GetText("k"), "second & last");  // a later item replaces the earlier one
  // GetText falls back to the key itself for both empty and absent texts, so its callers cannot
  // tell the two apart; GetTextOrEmpty gives "" for both.
  EXPECT_EQ(table.GetText("empty"), "empty");
  EXPECT_EQ(table.GetTextOrEmpty("empty"), "");
  EXPECT_EQ(table.GetText("absent"), "absent");
  EXPECT_EQ(table.GetTextOrEmpty("absent"), "");
  // "x" lives in an <other> element, and only <item> elements are loaded.
  EXPECT_EQ(table.GetText("x"), "x");
  EXPECT_EQ(table.GetText("cdata"), "<b>%s</b>");
}

TEST(Languages, UnreadableTablesFail) {
  // The four rejected inputs are: empty text, an unclosed root, a root other than Lang, and two
  // roots.
  for (const char* xml : {"", "<Lang><item name=\"a\">x</item>", "<Texts><item name=\"a\">x</item></Texts>",
                          "<Lang/><Lang/>"}) {
    LanguageTable table(0x0409, 0x0409);
    EXPECT_FALSE(table.LoadLangXmlText(xml, "ACME")) << xml;
  }
  LanguageTable table(0x0409, 0x0409);
  // An empty Lang root is a valid table with zero texts.
  EXPECT_TRUE(table.LoadLangXmlText("<Lang/>", "ACME"));
  EXPECT_EQ(table.TextCount(), 0u);
}

TEST(Languages, SelectLangFromTheHost) {
  config::RunConfig run;
  run.SelectLang = "Deutsch";
  // An empty language from the host keeps the current choice, and a non-empty one replaces it.
  config::SetSelectLang(run, "");
  EXPECT_EQ(run.SelectLang, "Deutsch");
  config::SetSelectLang(run, "日本語");
  EXPECT_EQ(run.SelectLang, "日本語");
}

// The shipped table: all 80 keys, each text non-empty (but the optional tail), and the placeholders
// each window text is formatted with.
TEST(Languages, ShippedTableIsComplete) {
  LanguageTable table(0x0409, 0x0409);
  ASSERT_TRUE(table.LoadLangXmlText(ShippedLangXml(), "Velmoranth"));
  const char* keys[] = {
      "errmsg_md5", "errmsg_disk", "errmsg_connect", "errmsg_downfailed", "errmsg_install",
      "errmsg_pathnoexist", "tipmsg_installed", "tipmsg_licenseaccept", "tipmsg_close", "tipmsg_close2",
      "tipmsg_webdown", "TrayMenuTxt", "TrayIconTip1", "TrayIconTip2", "TrayIconTip3", "SelectFolderTip",
      "Btn_Install", "Btn_Run", "Btn_Privacy", "and", "Btn_License", "Btn_Modify", "Lbl_InstallFolder",
      "Lbl_JoinUserExp", "Btn_Minimal", "Btn_Close", "Lbl_ProgressTip", "Lbl_selectlang",
      "Lbl_offlineInstaller", "Lbl_CheckWarn", "Lbl_Check", "Lbl_Install_Kpl", "tipmsg_adminpath",
      "install_wizard", "install_failed", "if_install_failed_tip", "check_network", "check_disk", "retry",
      "download_pkg", "report_contact_tip", "contact_tip", "remark_tip", "get_help", "send_error_report",
      "reported_tip", "information", "error", "warning", "ok", "cancel", "install_error",
      "not_enough_disk_space", "change_install_location", "downloading_tip", "installing_tip",
      "agree_by_download", "confirm_stop_download?", "cannot_stop_install", "cannot_set_installation_path",
      "yes", "no", "clean_disk", "change_dir_or_clean_disk", "unavailable_dir_tip", "product_is_running_tip",
      "wait_for_time_tip", "not_support_x86", "new_download_time_tip", "new_install_time_tip",
      "privacy_wnd_title", "privacy_wnd_tip", "privacy_wnd_privacy", "privacy_wnd_and", "privacy_wnd_eula",
      "privacy_wnd_agree_install", "privacy_wnd_not_agree", "main_privacy_tip", "privacy_wnd_tip_tail",
      "main_privacy_tip_tail"};
  // Checks the list's own length, so the list and TextCount are both compared against 80.
  ASSERT_EQ(std::size(keys), 80u);
  EXPECT_EQ(table.TextCount(), 80u);
  const std::map<std::string, std::string> placeholders = {
      {"errmsg_disk", "%s"},           {"errmsg_downfailed", "%s"},     {"errmsg_install", "%s"},
      {"tipmsg_close2", "%s"},         {"TrayIconTip1", "%s"},          {"TrayIconTip2", "%s%d%s"},
      {"TrayIconTip3", "%s"},          {"Lbl_ProgressTip", "%d%s"},     {"product_is_running_tip", "%s"},
      {"wait_for_time_tip", "%02d%02d"}, {"new_download_time_tip", "%02d%02d"},
      {"new_install_time_tip", "%02d%02d"},
  };
  // Matches one printf conversion: optional flags, width and precision, then a letter or %. For
  // example "%02d" is a single match, and "100% sure" would match "% s".
  const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z%]");
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    const std::string text = table.GetTextOrEmpty(key);
    // main_privacy_tip_tail is the only key whose text may be empty.
    if (std::string(key) != "main_privacy_tip_tail") {
      EXPECT_FALSE(text.empty());
    }
    std::string found;
    // The matches are concatenated in order, so both the count and the order of the placeholders
    // are checked; TrayIconTip2 must yield exactly "%s%d%s".
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it)
      found += it->str();
    auto want = placeholders.find(key);
    // A key missing from the map must contain no conversion at all.
    EXPECT_EQ(found, want == placeholders.end() ? "" : want->second);
  }
}

}  // namespace
