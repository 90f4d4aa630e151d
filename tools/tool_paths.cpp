/*
 * Locates the orq program, and the program that pack brands, relative to the folder of the running
 * executable.
 */
#include "tools/tool_paths.h"

#include "platform/files.h"
#include "platform/process.h"

namespace orqtool {

std::string DefaultOrqPath() {
  const std::string folder = platform::files::FolderOf(platform::proc::OwnExecutablePath());
  const std::string beside = folder + "orq" + platform::proc::kExecutableSuffix;
  // A program installed in <prefix>/libexec/orq/ (orqtool-render) finds orq in <prefix>/bin/.
  const std::string installed = folder + "../../bin/orq" + platform::proc::kExecutableSuffix;
  // The installed path is used only when no file is beside this program and the installed one
  // exists. Otherwise the beside path is returned, whether or not it exists.
  return !platform::files::IsRegularFile(beside) && platform::files::IsRegularFile(installed) ? installed : beside;
}

std::string DefaultPackBase() {
  const std::string stripped = platform::files::FolderOf(platform::proc::OwnExecutablePath()) + "orq-base" + platform::proc::kExecutableSuffix;
  return platform::files::IsRegularFile(stripped) ? stripped : DefaultOrqPath();
}

}  // namespace orqtool
