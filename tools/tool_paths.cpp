#include "tools/tool_paths.h"

#include "platform/files.h"
#include "platform/process.h"

namespace orqtool {

std::string DefaultOrqPath() {
  return platform::files::FolderOf(platform::proc::OwnExecutablePath()) + "orq" + platform::proc::kExecutableSuffix;
}

}  // namespace orqtool
