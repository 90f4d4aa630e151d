/*
 * Holds the fixed language list, the locale-to-language table and the LanguageTable, which maps
 * text keys to window texts and tracks the current language. Construction sets the current
 * language from the user locale through InitLangCode, and later changes go through the mutex.
 * LoadLangXml reads the resource and hands it to LoadLangXmlText, which fills the texts; after
 * that they are only read through GetText and GetTextOrEmpty.
 */
#include "config/languages.h"

#include "config/runconfig.h"
#include "config/system.h"
#include "config/xml.h"
#include "log/log.h"
#include "util/text.h"

namespace config {

const std::vector<LanguageEntry>& Languages() {
  static const std::vector<LanguageEntry> kList = {
      {"English", "ENG"},
      {"Deutsch", "DEU"},
      {"Français", "FRA"},
      {"Italiano", "ITA"},
      {"Português", "PTG"},
      {"Español", "ESP"},
      {"Dutch", "NLD"},
      {"P\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "RUS"},  // Latin P, then Cyrillic
      {"日本語", "JPN"},
      {"中文繁體", "CHA"},
      {"中文简体", "CHS"},
      {"العربية", "ARA"},
      {"한국어", "KOR"},
      {"Bahasa Indonesia", "INA"},
      {"Svenska", "SWE"},
      {"తెలుగు", "INDTE"},
      {"தமிழ்", "INDTA"},
      {"हिन्दी", "INDHI"},
      {"বাংলা", "INDBN"},
      {"मराठी", "INDMR"},
  };
  return kList;
}

const std::vector<LocaleEntry>& LocaleTable() {
  // The names repeated across many locale ids are held once here. They must match a Languages()
  // display name byte for byte, because CodeOfName compares names exactly.
  static const char* const kFrench = "Français";
  static const char* const kGerman = "Deutsch";
  static const char* const kSpanish = "Español";
  static const char* const kArabic = "العربية";
  static const char* const kRussian = "P\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9";
  static const std::vector<LocaleEntry> kTable = {
      {0x080C, kFrench}, {0x0C0C, kFrench}, {0x040C, kFrench},
      {0x140C, kFrench}, {0x180C, kFrench}, {0x100C, kFrench},
      {0x0C07, kGerman}, {0x0407, kGerman}, {0x1407, kGerman}, {0x1007, kGerman}, {0x0807, kGerman},
      {0x0411, "日本語"},
      {0x0416, "Português"}, {0x0816, "Português"},
      {0x2C0A, kSpanish}, {0x400A, kSpanish}, {0x340A, kSpanish}, {0x240A, kSpanish},
      {0x140A, kSpanish}, {0x1C0A, kSpanish}, {0x300A, kSpanish}, {0x440A, kSpanish},
      {0x100A, kSpanish}, {0x480A, kSpanish}, {0x080A, kSpanish}, {0x4C0A, kSpanish},
      {0x180A, kSpanish}, {0x3C0A, kSpanish}, {0x280A, kSpanish}, {0x500A, kSpanish},
      {0x040A, kSpanish}, {0x0C0A, kSpanish}, {0x380A, kSpanish}, {0x200A, kSpanish},
      {0x0410, "Italiano"}, {0x0810, "Italiano"},
      {0x0404, "中文繁體"}, {0x0C04, "中文繁體"},
      {0x0804, "中文简体"}, {0x1004, "中文简体"},
      {0x0419, kRussian}, {0x0819, kRussian},
      {0x0413, "Dutch"}, {0x0813, "Dutch"},
      {0x0412, "한국어"},
      {0x0421, "Bahasa Indonesia"},
      {0x001D, "Svenska"}, {0x041D, "Svenska"}, {0x081D, "Svenska"},
      {0x3801, kArabic}, {0x3C01, kArabic}, {0x1401, kArabic}, {0x0C01, kArabic},
      {0x0801, kArabic}, {0x2C01, kArabic}, {0x3401, kArabic}, {0x3001, kArabic},
      {0x1001, kArabic}, {0x1801, kArabic}, {0x2001, kArabic}, {0x4001, kArabic},
      {0x0401, kArabic}, {0x2801, kArabic}, {0x1C01, kArabic}, {0x2401, kArabic},
      {0x004E, "मराठी"}, {0x044E, "मराठी"},
      {0x004A, "తెలుగు"}, {0x044A, "తెలుగు"},
      {0x0049, "தமிழ்"}, {0x0449, "தமிழ்"},
      {0x0445, "বাংলা"},
      {0x0039, "हिन्दी"}, {0x0439, "हिन्दी"},
  };
  return kTable;
}

namespace {
int LocaleIndex(uint32_t lcid) {
  const auto& table = LocaleTable();
  // Linear search: the first entry with the id wins, and -1 means the locale keeps the default
  // language.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].lcid == lcid) return static_cast<int>(i);
  return -1;
}
}  // namespace

std::string LanguageOfLocale(uint32_t lcid) {
  int i = LocaleIndex(lcid);
  return i < 0 ? std::string() : std::string(LocaleTable()[i].name);
}

LanguageTable::LanguageTable() : LanguageTable(SystemDefaultLcid(), UserDefaultLcid()) {}

LanguageTable::LanguageTable(uint32_t systemLcid, uint32_t userLcid) {
  InitLangCode(systemLcid, userLcid);
}

int LanguageTable::InitLangCode(uint32_t systemLcid, uint32_t userLcid) {
  LOG_INFO("InitLangCode SystemDefaultLCID: %d", static_cast<int>(systemLcid));
  LOG_INFO("InitLangCode GetUserDefaultLCID: %d", static_cast<int>(userLcid));
  // Only the user locale selects the language; the system locale is just logged. With no match the
  // current language stays as it was, which is "English" right after construction.
  int i = LocaleIndex(userLcid);
  if (i >= 0) SetCurrentLanguage(LocaleTable()[i].name);
  LOG_INFO("InitLangCode set: %d", i);
  return i;
}

bool LanguageTable::LoadLangXml(const std::string& brand) {
  LOG_INFO("loadLangXML");
  std::string text;
  if (!ReadXmlResource(kLangResourceId, text) || text.empty()) return false;
  return LoadLangXmlText(text, brand);
}

bool LanguageTable::LoadLangXmlText(const std::string& xml, const std::string& brand) {
  CXmlDoc doc;
  if (!doc.SetText(DecodeUtf8(xml))) return false;
  if (!doc.FindNext("Lang")) return false;
  // The replacement is skipped for an empty brand and for the default brand in any letter case.
  // For example, brand "ACME" replaces every occurrence, and brand "" replaces none.
  const bool replace = !brand.empty() && util::AsciiLower(brand) != "velmoranth";
  doc.RewindChildren();
  while (doc.FindChild("item")) {
    // An item that cannot be entered ends the loop; the items read so far are kept and the call
    // still returns true.
    if (!doc.EnterChild()) break;
    std::string key = doc.AttributeValue("name");
    std::string text = doc.ElementText();
    // Leaving before the next FindChild keeps the search among the item siblings under the Lang
    // element.
    doc.LeaveToParent();
    if (replace) text = util::ReplaceAll(text, "Velmoranth", brand);
    // This is assignment, not insert, so a repeated name keeps the last text.
    texts_[key] = std::move(text);
  }
  return true;
}

std::string LanguageTable::GetText(const std::string& key) const {
  auto it = texts_.find(key);
  // An empty text counts as missing, so the caller always gets something displayable: the key
  // itself.
  return (it == texts_.end() || it->second.empty()) ? key : it->second;
}

std::string LanguageTable::GetTextOrEmpty(const std::string& key) const {
  auto it = texts_.find(key);
  return it == texts_.end() ? std::string() : it->second;
}

std::string LanguageTable::CodeOfName(const std::string& name) {
  for (const auto& e : Languages())
    if (e.name == name) return e.code;
  // Unknown names, or names written differently, fall back to English.
  return "ENG";
}

void LanguageTable::SetCurrentLanguage(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  current_ = name;
}

std::string LanguageTable::CurrentLanguage() const {
  std::lock_guard<std::mutex> g(lock_);
  return current_;
}

void SetSelectLang(RunConfig& run, const std::string& name) {
  // An empty name leaves any earlier selection in place.
  if (name.empty()) return;
  LOG_INFO("set select lang=[%s].", name.c_str());
  run.SelectLang = name;
}

}  // namespace config
