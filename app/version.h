// The program's own version.
#pragma once

#include <string>

namespace app {

// The version resource as "%d.%d.%d.%d" (withRevision) or "%d.%d.%d"; "3.0.5" without one. Modules
// below app/ call platform::res::ProgramVersion, which this is.
std::string GetProgramVersion(bool withRevision);

}  // namespace app
