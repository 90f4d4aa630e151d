// The launch of a fork instance: a second, hidden copy of the installer that installs the dependent
// products after the main download. The install manager decides when; this builds the command line
// and starts it. Only log/ and platform/ are used here.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// "\"<own path>\" OnlyForkInstallDependent=1 HostLang=<lang> HostVersion=<version> HostHwnd=<decimal>".
// A value holding a space, a tab or a quote is quoted so that it is split back unchanged (a language
// name such as "Bahasa Indonesia" must reach the fork instance whole); other values are not quoted.
std::string BuildForkCommandLine(const std::string& ownPath, const std::string& selectLang,
                                 const std::string& hostVersion, uint32_t hostWindow);

// Logs "Fork install dependent: \n <command line>" and starts the command line, split by the Windows
// rule, as a detached process with this process's rights. True when it started (a failure is logged).
bool LaunchForkInstance(const std::string& commandLine);

}  // namespace app
