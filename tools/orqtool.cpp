// orqtool: the maker's tool. One program, one sub-command per task (see "orqtool help").
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/commands.h"

namespace orqtool {
namespace {
std::map<std::string, CommandInfo>& Commands() {
  static std::map<std::string, CommandInfo> m;
  return m;
}

int Help(FILE* out) {
  std::fprintf(out, "orqtool - the maker's tool for the orq download installer\n\nusage:\n");
  for (auto& [name, info] : Commands()) std::fprintf(out, "  orqtool %s\n", info.usage);
  return out == stdout ? 0 : 2;
}
}  // namespace

bool RegisterCommand(const CommandInfo& info) {
  Commands()[info.name] = info;
  return true;
}

}  // namespace orqtool

int main(int argc, char** argv) {
  using namespace orqtool;
  const std::vector<std::string> argList = platform::proc::ProgramArguments(argc, argv);
  if (argList.size() < 2) return Help(stderr);
  const std::string& cmd = argList[1];
  if (cmd == "help" || cmd == "--help" || cmd == "-h") return Help(stdout);
  auto it = Commands().find(cmd);
  if (it == Commands().end()) {
    std::fprintf(stderr, "orqtool: unknown command '%s'\n\n", cmd.c_str());
    return Help(stderr);
  }
  std::vector<std::string> args(argList.begin() + 2, argList.end());
  return it->second.fn(args);
}
