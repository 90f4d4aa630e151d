// Paths orqtool's sub-commands share.
#pragma once

#include <string>

namespace orqtool {

// The orq program beside this orqtool.
std::string DefaultOrqPath();
// The program "orqtool pack" brands by default: the stripped copy the build leaves beside orqtool
// ("orq-base": no symbols, no debugging information), else the orq beside it (an installed orq is
// stripped when it is installed).
std::string DefaultPackBase();

}  // namespace orqtool
