/*
 * Forwards to platform::res::ProgramVersion unchanged.
 */
#include "app/version.h"

#include "platform/resources.h"

namespace app {

std::string GetProgramVersion(bool withRevision) { return platform::res::ProgramVersion(withRevision); }

}  // namespace app
