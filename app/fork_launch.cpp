/*
 * Builds the fork instance's command line and starts it as a detached process. LaunchForkInstance
 * splits the text from BuildForkCommandLine back into the argument vector.
 */
#include "app/fork_launch.h"

#include <cstring>

#include "log/log.h"
#include "platform/process.h"

namespace app {

std::string BuildForkCommandLine(const std::string& ownPath, const std::string& selectLang,
                                 const std::string& hostVersion, uint32_t hostWindow) {
  // An empty value stays empty, so the line ends up with "HostVersion=" and nothing after it. The
  // program path is always quoted.
  auto value = [](const std::string& v) { return v.empty() ? v : platform::proc::QuoteArgument(v); };
  return "\"" + ownPath + "\"" + " OnlyForkInstallDependent=1" + " HostLang=" + value(selectLang) +
         " HostVersion=" + value(hostVersion) + " HostHwnd=" + std::to_string(hostWindow);
}

bool LaunchForkInstance(const std::string& commandLine) {
  LOG_INFO("Fork install dependent: \n %s", commandLine.c_str());
  std::vector<std::string> argv = platform::proc::SplitCommandLine(commandLine);
  platform::proc::DetachedOptions options;
  int error = 0;
  int pid = platform::proc::StartDetached(argv, options, &error);
  // A pid of zero or less means failure, and error then holds the errno value.
  if (pid <= 0) {
    LOG_ERROR("Fork install dependent failed! err=[%d] (%s)", error, std::strerror(error));
    return false;
  }
  return true;
}

}  // namespace app
