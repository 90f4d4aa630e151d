/*
 * Turns the process's raw arguments into an ArgumentMap. ProcessArguments collects them,
 * ParseArguments splits each one at its first "=", and the map then answers lookups such as
 * IsForkInstance.
 */
#include "app/arguments.h"

#include "platform/process.h"
#include "util/text.h"

namespace app {

std::string ArgumentMap::Get(const std::string& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? std::string() : it->second;
}

ArgumentMap ParseArguments(const std::vector<std::string>& args) {
  ArgumentMap map;
  for (const std::string& arg : args) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos)
      map.Set(arg, "");
    else
      map.Set(arg.substr(0, eq), arg.substr(eq + 1));
  }
  return map;
}

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  std::vector<std::string> args;
  // argv[0] is skipped, and a null entry becomes an empty argument.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  if (args.empty()) args.push_back(platform::proc::OwnExecutablePath());
  return args;
}

bool IsForkInstance(const ArgumentMap& args) { return args.Get(kForkKey) == "1"; }

bool ParseWindowHandle(const std::string& text, uint32_t& out) {
  // Only digits, and at most ten of them, so "4294967296" gets past this test but is rejected by
  // the range check below.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  uint64_t v = 0;
  if (!util::ParseUint64(text, v) || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace app
