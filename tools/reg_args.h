// The command line of orqtool reg, read without touching the store: the key, the switches and the
// data forms. Kept apart so that it can be checked on its own (arguments come from product
// installers and scripts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace orqtool::regargs {

struct KeyName {
  platform::reg::Hive hive = platform::reg::Hive::LocalMachine;
  std::string root;  // long hive name, as printed
  std::string path;  // below the hive, without trailing backslashes
  std::string Full() const { return path.empty() ? root : root + "\\" + path; }
  std::string Child(const std::string& sub) const { return path.empty() ? sub : path + "\\" + sub; }
};

bool ParseKey(const std::string& text, KeyName& out, std::string& why);

// The parsed command line of one operation.
struct Options {
  std::string op;
  KeyName key;
  std::optional<std::string> valueName;  // /v NAME, or "" for /ve
  bool allValues = false;                // /va
  bool recurse = false;                  // query /s
  std::optional<std::string> separator;  // add /s
  std::optional<std::string> type;       // /t
  std::optional<std::string> data;       // /d
  bool force = false;                    // /f
  platform::reg::View view = platform::reg::View::Default;
  bool viewGiven = false;
};

bool IsSwitch(const std::string& arg, const char* name);
// `args` starts with the operation; false with `why` for anything the syntax does not allow.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& why);
// REG_DWORD data: decimal or 0x hexadecimal, 0 … 0xFFFFFFFF.
bool ParseDword(const std::string& text, uint32_t& out);
// REG_BINARY data: pairs of hexadecimal digits.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out);

}  // namespace orqtool::regargs
