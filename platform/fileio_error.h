// How the file operations of fileio.h name a failure, on every system: the call, the path and the
// system's error code.
#pragma once

#include <string>

#include "util/result.h"

namespace platform {

util::Error PathError(const char* call, const std::string& path, int code);

}  // namespace platform
