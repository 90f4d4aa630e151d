// The command line of the installer: key=value arguments in an ordered map.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace app {

// Keys compare case-sensitively; a key given twice keeps the later value.
class ArgumentMap {
 public:
  void Set(const std::string& key, const std::string& value) { map_[key] = value; }
  // The value of a key, or "" when it is absent.
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const { return map_.count(key) != 0; }
  const std::map<std::string, std::string>& Items() const { return map_; }

 private:
  std::map<std::string, std::string> map_;
};

// Builds the map from the split arguments: the key is the text before the first "=", the value all
// after it (further "=" signs belong to the value); an argument without "=" is a key with an empty
// value.
ArgumentMap ParseArguments(const std::vector<std::string>& args);

// The arguments of this process as the entry point receives them: everything after the program
// path; when there is nothing, the program's own path alone (the splitting rule's answer for an
// empty command line, which becomes an ignored key).
std::vector<std::string> ProcessArguments(int argc, char** argv);

// The recognised keys.
inline constexpr char kForkKey[] = "OnlyForkInstallDependent";
inline constexpr char kHostLangKey[] = "HostLang";
inline constexpr char kHostVersionKey[] = "HostVersion";
inline constexpr char kHostHwndKey[] = "HostHwnd";

// A fork instance is started with exactly OnlyForkInstallDependent=1.
bool IsForkInstance(const ArgumentMap& args);

// Parses a window handle written in decimal (0..4294967295, digits only); false for anything else.
bool ParseWindowHandle(const std::string& text, uint32_t& out);

}  // namespace app
