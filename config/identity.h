// The client identity: one identifier of this machine, shared through the registry store with the
// maker's other programs and sent with every report and configuration request as "client_sign".
//
// It lives in the value "ClientSign" of three keys, read in this order:
//   1. user hive     Software\<brand>\<brand> Tovrin Relay   (never written here)
//   2. machine hive  Software\<brand>\<brand> Tovrin Relay   (32-bit view)
//   3. machine hive  Software\<brand>\XIM                    (32-bit view)
// The first location whose value can be read decides, even when it is empty. A value longer than 49
// characters counts as unreadable. When nothing non-empty was found, a new identity is made and
// stored in locations 2 and 3.
#pragma once

#include <cstdint>
#include <string>

namespace config {

// The identity for the brand: the stored one, or a newly created and stored one. Called on every
// use (the value is re-read each time, so one created meanwhile by another program is picked up).
std::string GetClientSign(const std::string& brand);

// The value of the first readable location (possibly empty), or "" when none can be read.
std::string ReadClientSign(const std::string& brand);

// A new identity: "{xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" + "G}" with lowercase hexadecimal digits
// and y one of 8, 9, a, b; drawn from a xorshift128+ generator freshly seeded from the system's
// cryptographic random source.
std::string NewClientSign();

// Lays out 16 random bytes in the identity template (exposed for tests).
std::string FormatClientSign(const uint8_t bytes[16]);

// The registry paths of the three locations (exposed for tests and orqtool users).
std::string ClientSignUserPath(const std::string& brand);     // location 1 (user hive)
std::string ClientSignRelayPath(const std::string& brand);    // location 2 (machine hive)
std::string ClientSignXimPath(const std::string& brand);      // location 3 (machine hive)

}  // namespace config
