// The parts of the registry that are the same on every system: each thread's last error and its
// texts, and the typed reads and writes, which go through the system's GetValue and SetValue.
#include <utility>

#include "platform/registry.h"
#include "platform/registry_error.h"

namespace platform::reg {
namespace {
// Each thread keeps its own last error, so a failure on one thread never changes what LastError
// reports on another. It stays None until that thread's first Fail or Ok.
thread_local Error t_lastError = Error::None;
}  // namespace

// Returns false so that a failing path can record its error and return in one statement, as in
// `return Fail(Error::WrongType);`.
bool Fail(Error e) {
  t_lastError = e;
  return false;
}

bool Ok() {
  t_lastError = Error::None;
  return true;
}

Error LastError() { return t_lastError; }

// Every enumerator maps to a string literal, so the returned pointer stays valid for the whole
// process and needs no freeing.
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
  // Reached only for a value outside the listed enumerators, such as an integer cast to Error.
  return "unknown registry error";
}

bool Key::GetString(const std::string& name, std::string& out) const {
  Value v;
  // GetValue has already recorded its own error when it fails, so that error is passed on
  // untouched.
  if (!GetValue(name, v)) return false;
  // On this and every other failing path `out` keeps its previous contents.
  if (v.type != ValueType::Sz) return Fail(Error::WrongType);
  out = std::move(v.text);
  // Returns true without calling Ok, so the last error is whatever GetValue left.
  return true;
}

bool Key::GetDword(const std::string& name, uint32_t& out) const {
  Value v;
  if (!GetValue(name, v)) return false;
  if (v.type != ValueType::Dword) return Fail(Error::WrongType);
  out = v.dword;
  return true;
}

// Each setter fills only the Value member that matches the type tag. SetValue alone decides
// success and the last error.
bool Key::SetString(const std::string& name, const std::string& text) {
  Value v;
  v.type = ValueType::Sz;
  v.text = text;
  return SetValue(name, v);
}

bool Key::SetDword(const std::string& name, uint32_t value) {
  Value v;
  v.type = ValueType::Dword;
  v.dword = value;
  return SetValue(name, v);
}

bool Key::SetMultiString(const std::string& name, const std::vector<std::string>& items) {
  Value v;
  v.type = ValueType::MultiSz;
  v.multi = items;
  return SetValue(name, v);
}

bool Key::SetBinary(const std::string& name, const std::vector<uint8_t>& data) {
  Value v;
  v.type = ValueType::Binary;
  v.binary = data;
  return SetValue(name, v);
}

}  // namespace platform::reg
