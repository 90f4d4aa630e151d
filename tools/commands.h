// orqtool sub-commands. Each lives in its own cmd_*.cpp and registers itself with ORQTOOL_COMMAND.
#pragma once

#include <string>
#include <vector>

namespace orqtool {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct CommandInfo {
  const char* name;
  const char* usage;  // one line, shown by "orqtool help"
  CommandFn fn;
};

bool RegisterCommand(const CommandInfo& info);

}  // namespace orqtool

#define ORQTOOL_COMMAND(ident, name, usage, fn) \
  static const bool ident##_registered = ::orqtool::RegisterCommand({name, usage, fn})
