// What the configuration loaders take from the machine: the program's embedded XML resources and the
// locale ids. Kept in one place so that the loaders themselves work on given texts and values.
#pragma once

#include <cstdint>
#include <string>

namespace config {

// The bytes of the program's XML resource with that id; false when the bundle has none.
bool ReadXmlResource(int id, std::string& out);

// The system's and the user's default Windows locale ids.
uint32_t SystemDefaultLcid();
uint32_t UserDefaultLcid();

}  // namespace config
