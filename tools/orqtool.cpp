// orqtool: the maker's tool. One program, one sub-command per task (see "orqtool --help").
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/resources.h"
#include "tools/commands.h"

namespace orqtool {
namespace {
// The map is a function-local static, built on first use, so registrations made from other files'
// static initializers find it whatever order those files are initialized in.
std::map<std::string, CommandInfo>& Commands() {
  static std::map<std::string, CommandInfo> m;
  return m;
}
std::map<std::string, const char*>& Helps() {
  static std::map<std::string, const char*> m;
  return m;
}

// Lists each registered command's usage in name order, since the map is sorted. Writing to stdout
// means help was asked for, giving status 0; stderr means a usage error, giving status 2.
int Help(FILE* out) {
  std::fprintf(out, "orqtool - the maker's tool for the orq download installer\n\nusage:\n");
  for (auto& [name, info] : Commands()) std::fprintf(out, "  orqtool %s\n", info.usage);
  std::fprintf(out,
               "  orqtool -h | --help | help [COMMAND]\n"
               "  orqtool -V | --version\n"
               "\n"
               "\"orqtool COMMAND --help\" explains a command.\n");
  return out == stdout ? 0 : 2;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// The help of one command on the standard output.
int CommandHelp(const std::string& name) {
  // A registered full help wins over the one-line usage. A result of -1 tells the caller the name
  // is neither a help nor a command.
  auto help = Helps().find(name);
  if (help != Helps().end()) {
    std::fputs(help->second, stdout);
    return 0;
  }
  auto it = Commands().find(name);
  if (it == Commands().end()) return -1;
  std::printf("usage: orqtool %s\n", it->second.usage);
  return 0;
}
}  // namespace

bool RegisterCommand(const CommandInfo& info) {
  Commands()[info.name] = info;
  return true;
}

bool RegisterHelp(const char* name, const char* text) {
  Helps()[name] = text;
  return true;
}

}  // namespace orqtool

int main(int argc, char** argv) {
  using namespace orqtool;
  // UTF-8 arguments on every platform (on Windows from the wide command line).
  const std::vector<std::string> argList = platform::proc::ProgramArguments(argc, argv);
  // Running with no command at all is a usage error, so the list goes to stderr with status 2.
  if (argList.size() < 2) return Help(stderr);
  const std::string& cmd = argList[1];
  if (IsHelp(cmd)) return Help(stdout);
  if (cmd == "help") {
    if (argList.size() < 3) return Help(stdout);
    const int rc = CommandHelp(argList[2]);
    if (rc >= 0) return rc;
    std::fprintf(stderr, "orqtool: unknown command '%s'\n\n", argList[2].c_str());
    return Help(stderr);
  }
  if (cmd == "--version" || cmd == "-V") {
    std::printf("orqtool %s\n", platform::res::ProgramVersion(true).c_str());
    return 0;
  }
  auto it = Commands().find(cmd);
  if (it == Commands().end()) {
    std::fprintf(stderr, "orqtool: unknown command '%s'\n\n", cmd.c_str());
    return Help(stderr);
  }
  std::vector<std::string> args(argList.begin() + 2, argList.end());
  // Only commands with a registered help have --help or -h intercepted, wherever it appears among
  // their arguments. Other commands receive it as an ordinary argument. The arguments passed on
  // omit the program name and the command.
  if (Helps().count(cmd) && std::any_of(args.begin(), args.end(), IsHelp)) return CommandHelp(cmd);
  return it->second.fn(args);
}
