#include "tools/tool_paths.h"

#include "platform/files.h"
#include "platform/process.h"

namespace orqtool {

std::string DefaultOrqPath() {
  return platform::files::FolderOf(platform::proc::OwnExecutablePath()) + "orq" + platform::proc::kExecutableSuffix;
}

std::string DefaultPackBase() {
  const std::string stripped = platform::files::FolderOf(platform::proc::OwnExecutablePath()) + "orq-base" + platform::proc::kExecutableSuffix;
  return platform::files::IsRegularFile(stripped) ? stripped : DefaultOrqPath();
}

}  // namespace orqtool
