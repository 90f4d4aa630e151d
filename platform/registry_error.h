// The calling thread's last registry error (LastError in registry.h), set by the neutral part
// (platform/registry_common.cpp) and by the system's part (platform/<os>/registry.cpp) alike.
#pragma once

#include "platform/registry.h"

namespace platform::reg {

// Records `e` as the calling thread's last error; false, so that a failing call can return it.
bool Fail(Error e);
// Records that the calling thread's last operation succeeded; true.
bool Ok();

}  // namespace platform::reg
