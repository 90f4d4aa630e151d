// orqtool render: handed over to the render program (tools/render.h), which is looked for only in
// the places this orqtool's own installation puts it, never on PATH.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "tools/commands.h"
#include "tools/render.h"

namespace orqtool {
namespace {

std::string FindRenderProgram() {
  const std::string folder = platform::files::FolderOf(platform::proc::OwnExecutablePath());
  for (const std::string& candidate :
       {folder + kRenderProgram, folder + "../libexec/orq/" + kRenderProgram}) {
    if (platform::files::IsRegularFile(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int RenderElsewhere(const std::vector<std::string>& args) {
  const std::string program = FindRenderProgram();
  if (program.empty()) {
    std::fprintf(stderr, "orqtool render: %s is not installed beside orqtool (nor in ../libexec/orq/)\n",
                 kRenderProgram);
    return 1;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(program.c_str(), argv.data());
  std::fprintf(stderr, "orqtool render: could not start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

ORQTOOL_COMMAND(render, "render", kRenderUsage, RenderElsewhere);

}  // namespace orqtool
