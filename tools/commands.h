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
// The full help of a command: "orqtool CMD --help" (or -h) prints it on the standard output and
// exits with 0, whatever else the command line holds. A command without one reads --help itself.
bool RegisterHelp(const char* name, const char* text);

}  // namespace orqtool

#define ORQTOOL_COMMAND(ident, name, usage, fn) \
  static const bool ident##_registered = ::orqtool::RegisterCommand({name, usage, fn})
#define ORQTOOL_HELP(ident, name, text) static const bool ident##_help_registered = ::orqtool::RegisterHelp(name, text)
