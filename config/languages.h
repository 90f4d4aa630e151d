// The language table: the window's texts by key (loaded from the language resource, with the maker's
// name replaced by the product's brand), the twenty languages the product installer understands, and
// the current language, which starts from the user's locale.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace config {

struct RunConfig;

struct LanguageEntry {
  std::string name;  // display name, as shown in the language list
  std::string code;  // the code handed to the product installer ("ENG", "CHS", ...)
};

// The twenty languages in the order of the window's language list.
const std::vector<LanguageEntry>& Languages();

struct LocaleEntry {
  uint32_t lcid;
  const char* name;  // a display name of Languages()
};
// The locale ids that select a language other than English (74 entries).
const std::vector<LocaleEntry>& LocaleTable();

// The display name for a Windows locale id, or "" when the locale keeps English.
std::string LanguageOfLocale(uint32_t lcid);

// The resource id of the language table inside the program's resource bundle.
constexpr int kLangResourceId = 131;

class LanguageTable {
 public:
  // Starts with "English" and applies InitLangCode with the system's locale ids.
  LanguageTable();
  // The same with given locale ids (tests, and callers that already know them).
  LanguageTable(uint32_t systemLcid, uint32_t userLcid);

  // Picks the current language from the user's locale; returns the index of the locale entry that
  // matched, or -1 when none did (the current language is then left alone).
  int InitLangCode(uint32_t systemLcid, uint32_t userLcid);

  // Loads the texts from the program's language resource; false when it is missing or unreadable.
  bool LoadLangXml(const std::string& brand);
  // Loads the texts from the given XML text (root "Lang", items <item name="key">text</item>).
  // Every "Velmoranth" in the texts becomes the brand, unless the brand is empty or is
  // "velmoranth" in any case. A later item with the same key replaces the earlier one.
  bool LoadLangXmlText(const std::string& xml, const std::string& brand);

  // The text of a key; the key itself when the text is absent or empty.
  std::string GetText(const std::string& key) const;
  // The text of a key, or "".
  std::string GetTextOrEmpty(const std::string& key) const;
  size_t TextCount() const { return texts_.size(); }

  // The code of the first language with exactly this display name; "ENG" when there is none.
  static std::string CodeOfName(const std::string& name);

  void SetCurrentLanguage(const std::string& name);
  std::string CurrentLanguage() const;

  const std::vector<LanguageEntry>& List() const { return Languages(); }

 private:
  std::map<std::string, std::string> texts_;  // written only while loading, at start-up
  mutable std::mutex lock_;                   // guards current_
  std::string current_ = "English";
};

// The host's language from the command line: stored as the run configuration's selected language
// when it is not empty.
void SetSelectLang(RunConfig& run, const std::string& name);

}  // namespace config
