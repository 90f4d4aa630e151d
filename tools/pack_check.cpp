/*
 * Checks the product, language and skin XML that orqtool pack embeds, adding messages to the
 * errors or warnings of a PackFindings. Each check decodes the bytes and parses them into the
 * configuration module's XML document, then moves its cursor with FindChild, EnterChild and
 * LeaveToParent. Lookups inside a block rewind the child search before finding the block, so they
 * work wherever an earlier search stopped. A parse failure records one error and ends that check
 * only.
 */
#include "tools/pack_check.h"

#include <algorithm>

#include "config/languages.h"
#include "config/xml.h"
#include "util/text.h"

namespace orqtool {
namespace {

// Accepts only non-empty strings of at most nine digits, so the value fits an int. For example,
// "123" passes, while "", "12a" and "1234567890" fail.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Parses `bytes` as the installer does; false (with the error) when the text is not well-formed.
bool Parse(const std::string& what, const std::string& bytes, config::CXmlDoc& doc, PackFindings& out) {
  // The parser's own message is appended to the error text.
  if (!doc.SetText(config::DecodeUtf8(bytes))) {
    out.errors.push_back(what + " is not well-formed XML (" + doc.ResultText() + ")");
    return false;
  }
  return true;
}

// The text of the child `name` of the current element (entering `block` first when given).
bool Child(config::CXmlDoc& doc, const char* block, const char* name, std::string& value) {
  // Cleared first so that a missing child leaves an empty value. CheckPathName, run right after
  // the ProductName lookup, then says nothing.
  value.clear();
  if (!block) return config::ReadChildText(doc, name, value);
  // Rewinds so the block is found wherever the last search stopped. It leaves the block again so
  // the next lookup starts from the same element.
  doc.RewindChildren();
  if (!doc.FindChild(block) || !doc.EnterChild()) return false;
  const bool found = config::ReadChildText(doc, name, value);
  doc.LeaveToParent();
  return found;
}

// An address the installer fetches or opens: only http and https are spoken.
void CheckAddress(const std::string& where, const std::string& value, PackFindings& out, bool hostOnly = false) {
  const std::string v(util::Trim(value));
  // An empty value is not checked here; its absence is judged by the callers.
  if (v.empty()) return;
  const size_t scheme = v.find("://");
  // Without a scheme, a hostOnly field takes the value as a bare host, so "host:8080" passes there
  // but is an error everywhere else.
  if (scheme == std::string::npos) {
    if (!hostOnly) out.errors.push_back(where + " \"" + v + "\" is not an http:// or https:// address");
    return;
  }
  const std::string name = util::AsciiLower(v.substr(0, scheme));
  if (name != "http" && name != "https")
    out.errors.push_back(where + " \"" + v + "\" uses " + name + "://; only http:// and https:// are spoken");
  else if (v.size() == scheme + 3 || v[scheme + 3] == '/')
    out.errors.push_back(where + " \"" + v + "\" names no host");
}

void CheckPathName(const std::string& where, const std::string& value, PackFindings& out) {
  // Warns when PathPart changes the value, and quotes the form the value takes in folder names.
  if (!value.empty() && util::PathPart(value) != value)
    out.warnings.push_back(where + " \"" + util::Printable(value) + "\" becomes part of folder names as \"" +
                           util::Printable(util::PathPart(value)) + "\"");
}

}  // namespace

void CheckProductXml(const std::string& bytes, PackFindings& out) {
  config::CXmlDoc doc;
  if (!Parse("the product configuration", bytes, doc, out)) return;
  // Product must be found first, because every child read below is looked up under it.
  if (!doc.FindNext("Product")) {
    out.errors.push_back("the product configuration has no Product root element");
    return;
  }
  std::string v;
  if (Child(doc, nullptr, "ProductID", v)) {
    if (!AllDigits(v)) out.errors.push_back("ProductID \"" + util::Printable(v) + "\" is not a number");
  } else {
    out.warnings.push_back("no ProductID: the configuration service is asked without a product");
  }
  // A missing or empty name is only a warning.
  if (!Child(doc, nullptr, "ProductName", v) || v.empty())
    out.warnings.push_back("no ProductName: the window has no title and the folders no name");
  CheckPathName("ProductName", v, out);
  if (Child(doc, nullptr, "ProductBrand", v)) CheckPathName("ProductBrand", v, out);
  if (Child(doc, nullptr, "ProductExe", v)) CheckPathName("ProductExe", v, out);
  if (Child(doc, nullptr, "StartupProduct", v) && !v.empty() && !AllDigits(v))
    out.errors.push_back("StartupProduct \"" + util::Printable(v) + "\" is not a number");
  if (Child(doc, nullptr, "InstallTime", v) && !v.empty()) {
    int64_t seconds = 0;
    // A value that is not a number, or lies outside 120 to 600, only warns, because 240 is used
    // instead.
    if (!util::ParseInt64(v, seconds) || seconds < 120 || seconds > 600)
      out.warnings.push_back("InstallTime \"" + util::Printable(v) + "\" is not 120 to 600 seconds: 240 is used");
  }

  // Each entry names a child of Product, or of the given block, and whether a bare host is
  // allowed. Messages name it as block/name, e.g. "Services/ConfigHost".
  struct Address {
    const char* block;
    const char* name;
    bool hostOnly;  // a host (and port) is allowed without a scheme
  } const addresses[] = {
      {nullptr, "ServerHost", false},       {"Downurl", "Url_Down", false},        {"Downurl_x64", "Url_Down", false},
      {"Installurl", "Url_Install", false}, {nullptr, "Url_License", false},       {nullptr, "UserAgreementUrl", false},
      {nullptr, "PrivacyAgreementUrl", false}, {nullptr, "Dotneturl", false},      {nullptr, "Url_Jump", false},
      {nullptr, "InstallErrorUrl", false},  {"Services", "ConfigHost", false},     {"Services", "LicenseUrl", false},
      {"Services", "HttpDnsResolver", false}, {"Services", "HttpDnsBackupResolver", false},
      {"Services", "TrackHost", true},      {"Services", "AnalyticsHost", true},   {"Services", "AnalyticsBackupHost", true},
      {"Services", "SupportHost", true},    {"Services", "SupportBackupHost", true}, {"Services", "ProductWebHost", true},
  };
  for (const Address& a : addresses) {
    if (!Child(doc, a.block, a.name, v)) continue;
    CheckAddress(a.block ? std::string(a.block) + "/" + a.name : std::string(a.name), v, out, a.hostOnly);
  }
  std::string down, down64;
  // Read again, because the loop above keeps no values. If both addresses are blank it only warns,
  // because the runtime configuration can still supply one.
  Child(doc, "Downurl", "Url_Down", down);
  Child(doc, "Downurl_x64", "Url_Down", down64);
  if (util::Trim(down).empty() && util::Trim(down64).empty())
    out.warnings.push_back("no download address (Downurl, Downurl_x64): the runtime configuration must give one");
  // Plain http is allowed but warned about. The trimmed value is matched without regard to letter
  // case.
  for (const std::string* d : {&down, &down64})
    if (util::IStartsWith(util::Trim(*d), "http://"))
      out.warnings.push_back("the download address \"" + std::string(util::Trim(*d)) +
                             "\" is plain http: its package runs only when the runtime configuration gives its MD5");

  if (Child(doc, nullptr, "Languages", v)) {
    // Each comma-separated name, trimmed, must equal the name of a known LanguageEntry exactly;
    // unknown names only warn.
    for (const std::string& name : util::SplitNonEmpty(v, ",")) {
      const std::string n(util::Trim(name));
      const auto& all = config::Languages();
      if (std::none_of(all.begin(), all.end(), [&](const config::LanguageEntry& e) { return e.name == n; }))
        out.warnings.push_back("Languages names \"" + util::Printable(n) + "\", which the installer does not know");
    }
  }

  // Rewinds because the lookups above may have left the search past Dependent.
  doc.RewindChildren();
  if (doc.FindChild("Dependent") && doc.EnterChild()) {
    doc.RewindChildren();
    int n = 0;
    // Items are numbered from 1 in messages. An item that cannot be entered ends the loop. A
    // missing or non-numeric ProductID is an error, and addresses here accept no bare host.
    while (doc.FindChild("item")) {
      ++n;
      if (!doc.EnterChild()) break;
      const std::string where = "Dependent item " + std::to_string(n);
      if (!config::ReadChildText(doc, "ProductID", v) || !AllDigits(v))
        out.errors.push_back(where + ": ProductID \"" + util::Printable(v) + "\" is not a number");
      if (config::ReadChildText(doc, "ProductName", v)) CheckPathName(where + ": ProductName", v, out);
      if (config::ReadChildText(doc, "Url_Down", v)) CheckAddress(where + ": Url_Down", v, out);
      if (config::ReadChildText(doc, "Url_Downx64", v)) CheckAddress(where + ": Url_Downx64", v, out);
      doc.LeaveToParent();
    }
    doc.LeaveToParent();
  }
}

void CheckLangXml(const std::string& bytes, PackFindings& out) {
  config::CXmlDoc doc;
  if (!Parse("the language table", bytes, doc, out)) return;
  config::LanguageTable table;
  // The installer's language table loader decides whether the root is valid. The cursor document
  // is used only to count items.
  if (!table.LoadLangXmlText(bytes, "")) {
    out.errors.push_back("the language table has no Lang root element");
    return;
  }
  doc.FindNext("Lang");
  doc.RewindChildren();
  int items = 0;
  while (doc.FindChild("item")) ++items;
  if (items == 0) out.warnings.push_back("the language table has no item: every text shows its key");
}

void CheckSkinXml(const std::string& bytes, PackFindings& out) {
  config::CXmlDoc doc;
  if (!Parse("the skin's skin.xml", bytes, doc, out)) return;
  // Only well-formedness and the Window root are checked, and a missing root only warns.
  if (!doc.FindNext("Window")) out.warnings.push_back("the skin's skin.xml has no Window root element");
}

}  // namespace orqtool
