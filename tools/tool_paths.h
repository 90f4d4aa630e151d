// Paths orqtool's sub-commands share.
#pragma once

#include <string>

namespace orqtool {

// The orq program beside this orqtool.
std::string DefaultOrqPath();

}  // namespace orqtool
