// The system's side of the address helpers of socket.h: what the neutral part
// (platform/socket_common.cpp) asks of the socket interface of each system (platform/<os>/socket.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace platform::socket_system {

// The system's reading of address text of the family (4 or 6) into `bytes` (network order); true
// when the text is such an address.
bool TextToAddress(int family, const std::string& text, uint8_t* bytes);
// The system's text of an address of the family (4 or 6).
std::string AddressToText(int family, const uint8_t* bytes);
// Asks the system's resolver: every IPv4 and IPv6 address of `host` in its order, repeats included.
// The resolver's code: 0 when it answered.
int LookUp(const std::string& host, bool ipv4Only, std::vector<IpAddress>& out);
// The resolver's code for a name that has no usable address.
int NoAddressError();

}  // namespace platform::socket_system
