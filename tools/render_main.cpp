// orqtool-render: "orqtool render" (see tools/render.h). Run by orqtool; it can also be run alone with
// the same arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/render.h"

int main(int argc, char** argv) {
  const std::vector<std::string> argList = platform::proc::ProgramArguments(argc, argv);
  std::vector<std::string> args(argList.begin() + (argList.empty() ? 0 : 1), argList.end());
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::printf("usage: orqtool %s\n", orqtool::kRenderUsage);
      return 0;
    }
  return orqtool::Render(args);
}
