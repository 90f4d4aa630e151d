// Texts of the registry errors, the same on every platform.
#include "platform/registry.h"

namespace platform::reg {

// Message text for each Error; every result is a string literal that callers may keep without
// copying.
const char* ErrorText(Error error) {
  switch (error) {
    case Error::None: return "no error";
    case Error::NotFound: return "the registry key or value does not exist";
    case Error::WrongType: return "the registry value has another type";
    case Error::KeyDeleted: return "the registry key was deleted";
    case Error::BadPath: return "invalid registry key path";
    case Error::BadValue: return "invalid registry value data";
    case Error::AccessDenied: return "access denied: this user may only read the registry store";
    case Error::Unreachable: return "the registry store cannot be opened or written";
  }
  // Fallback for a value outside the enumerators, so the result is never null.
  return "unknown registry error";
}

}  // namespace platform::reg
