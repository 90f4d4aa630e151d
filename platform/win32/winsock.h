// Windows Sockets 2.2, started once for the process before the first use.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

// Starts Windows Sockets (once); true when they are usable.
bool EnsureWinsock();

}  // namespace platform
