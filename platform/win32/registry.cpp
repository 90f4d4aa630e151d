// The system registry. Keys are opened in the view asked for (KEY_WOW64_32KEY / KEY_WOW64_64KEY);
// names and texts are UTF-16 in the registry and UTF-8 here.
#include <windows.h>

#include <string>

#include "platform/registry.h"
#include "platform/registry_error.h"
#include "util/text.h"

namespace platform::reg {
namespace {

Error FromStatus(LSTATUS status) {
  switch (status) {
    case ERROR_SUCCESS: return Error::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Error::NotFound;
    case ERROR_KEY_DELETED: return Error::KeyDeleted;
    case ERROR_ACCESS_DENIED: return Error::AccessDenied;
    case ERROR_INVALID_PARAMETER: return Error::BadValue;
    default: return Error::Unreachable;
  }
}

bool FailStatus(LSTATUS status) { return Fail(FromStatus(status)); }

std::wstring Wide(const std::string& utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Narrow(const wchar_t* text, size_t length) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

HKEY Root(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case Hive::CurrentUser: return HKEY_CURRENT_USER;
    case Hive::ClassesRoot: return HKEY_CLASSES_ROOT;
  }
  return HKEY_CURRENT_USER;
}

REGSAM ViewFlag(View view) {
  switch (view) {
    case View::Wow32: return KEY_WOW64_32KEY;
    case View::Wow64: return KEY_WOW64_64KEY;
    case View::Default: break;
  }
  return 0;  // the program's own view
}

// Trailing backslashes dropped; false for an empty component (leading or doubled backslash).
bool Normalize(const std::string& path, std::string& normalized) {
  normalized = path;
  while (!normalized.empty() && normalized.back() == '\\') normalized.pop_back();
  if (normalized.empty()) return true;
  for (const auto& p : util::Split(normalized, "\\"))
    if (p.empty()) return false;
  return true;
}

HKEY H(void* handle) { return static_cast<HKEY>(handle); }

// The path as the system registry is asked for it. ORQ_REGISTRY_ROOT (a key path such as
// "Software\\OrqTest\\case-7") moves every key of every hive below that key of the same hive, in the
// same view: tests give each case a registry of its own this way, and programs they start inherit it.
std::wstring SystemPath(const std::string& normalized) {
  wchar_t root[512];
  const DWORD n = GetEnvironmentVariableW(L"ORQ_REGISTRY_ROOT", root, 512);
  std::wstring path = Wide(normalized);
  if (n == 0 || n >= 512) return path;
  std::wstring prefixed(root, n);
  while (!prefixed.empty() && prefixed.back() == L'\\') prefixed.pop_back();
  if (!path.empty()) prefixed += L"\\" + path;
  return prefixed;
}

// The bytes of a value as the registry holds them.
bool Encode(const Value& v, DWORD& type, std::string& data) {
  data.clear();
  auto appendWide = [&data](const std::string& utf8) {
    std::u16string w = util::Utf8ToUtf16(utf8);
    data.append(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    data.append(2, '\0');
  };
  switch (v.type) {
    case ValueType::Sz:
      if (v.text.find('\0') != std::string::npos) return false;
      type = REG_SZ;
      appendWide(v.text);
      return true;
    case ValueType::Dword:
      type = REG_DWORD;
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((v.dword >> (8 * i)) & 0xFF));
      return true;
    case ValueType::MultiSz:
      // Every item is followed by a NUL and the list by one more, so empty items survive:
      // {"a", ""} is "a\0\0\0".
      type = REG_MULTI_SZ;
      for (const auto& item : v.multi) {
        if (item.find('\0') != std::string::npos) return false;
        appendWide(item);
      }
      data.append(2, '\0');
      return true;
    case ValueType::Binary:
      type = REG_BINARY;
      data.assign(v.binary.begin(), v.binary.end());
      return true;
    case ValueType::None:
      break;
  }
  return false;
}

void Decode(DWORD type, const std::string& data, Value& out) {
  out = Value{};
  const auto* w = reinterpret_cast<const wchar_t*>(data.data());
  size_t units = data.size() / 2;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      while (units && w[units - 1] == L'\0') --units;
      out.type = ValueType::Sz;
      out.text = Narrow(w, units);
      return;
    }
    case REG_DWORD:
      if (data.size() >= 4) {
        out.type = ValueType::Dword;
        for (int i = 0; i < 4; ++i) out.dword |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
        return;
      }
      break;
    case REG_MULTI_SZ: {
      out.type = ValueType::MultiSz;
      if (units && w[units - 1] == L'\0') --units;  // the list's own terminator
      size_t start = 0;
      for (size_t i = 0; i < units; ++i) {
        if (w[i] == L'\0') {
          out.multi.push_back(Narrow(w + start, i - start));
          start = i + 1;
        }
      }
      if (start < units) out.multi.push_back(Narrow(w + start, units - start));  // no terminator
      return;
    }
    default:
      break;
  }
  out.type = ValueType::Binary;  // REG_BINARY and every type this program does not write
  out.binary.assign(data.begin(), data.end());
}

LSTATUS QueryRaw(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data.assign(size, '\0');
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_MORE_DATA) continue;  // grew in between
    if (rc == ERROR_SUCCESS) data.resize(size);
    return rc;
  }
  return ERROR_MORE_DATA;
}

}  // namespace

std::string MachineStorePath() { return "HKEY_LOCAL_MACHINE"; }
std::string UserStorePath() { return "HKEY_CURRENT_USER"; }

Key::Key(Hive hive, View view, std::string path, std::string store, int64_t id)
    : hive_(hive), view_(view), path_(std::move(path)), store_(std::move(store)), id_(id) {}

Key::~Key() {
  if (handle_) RegCloseKey(H(handle_));
}

std::unique_ptr<Key> Key::Open(Hive hive, const std::string& path, View view) {
  std::string normalized;
  if (!Normalize(path, normalized)) {
    Fail(Error::BadPath);
    return nullptr;
  }
  HKEY h = nullptr;
  std::wstring wpath = SystemPath(normalized);
  LSTATUS rc = RegOpenKeyExW(Root(hive), wpath.c_str(), 0, KEY_READ | KEY_WRITE | ViewFlag(view), &h);
  if (rc == ERROR_ACCESS_DENIED)  // a key this user may only read
    rc = RegOpenKeyExW(Root(hive), wpath.c_str(), 0, KEY_READ | ViewFlag(view), &h);
  if (rc != ERROR_SUCCESS) {
    FailStatus(rc);
    return nullptr;
  }
  std::unique_ptr<Key> key(new Key(hive, view, normalized, {}, 0));
  key->handle_ = h;
  Ok();
  return key;
}

std::unique_ptr<Key> Key::Create(Hive hive, const std::string& path, View view) {
  std::string normalized;
  if (!Normalize(path, normalized)) {
    Fail(Error::BadPath);
    return nullptr;
  }
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExW(Root(hive), SystemPath(normalized).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE | ViewFlag(view), nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) {
    FailStatus(rc);
    return nullptr;
  }
  std::unique_ptr<Key> key(new Key(hive, view, normalized, {}, 0));
  key->handle_ = h;
  Ok();
  return key;
}

bool Key::DeleteTree(Hive hive, const std::string& path, View view) {
  std::string normalized;
  if (!Normalize(path, normalized) || normalized.empty()) return Fail(Error::BadPath);
  // The parent is opened in the view (its handle is the redirected key where the view redirects),
  // then the key's tree is removed below it.
  std::string parent, leaf = normalized;
  size_t slash = normalized.rfind('\\');
  if (slash != std::string::npos) {
    parent = normalized.substr(0, slash);
    leaf = normalized.substr(slash + 1);
  }
  HKEY p = nullptr;
  LSTATUS rc = RegOpenKeyExW(Root(hive), SystemPath(parent).c_str(), 0,
                             KEY_READ | KEY_WRITE | DELETE | ViewFlag(view), &p);
  if (rc != ERROR_SUCCESS) return FailStatus(rc);
  HKEY probe = nullptr;
  rc = RegOpenKeyExW(p, Wide(leaf).c_str(), 0, KEY_READ | ViewFlag(view), &probe);
  if (rc == ERROR_SUCCESS) {
    RegCloseKey(probe);
    rc = RegDeleteTreeW(p, Wide(leaf).c_str());  // the key itself and everything below it
  }
  RegCloseKey(p);
  if (rc != ERROR_SUCCESS) return FailStatus(rc);
  return Ok();
}

bool Key::GetValue(const std::string& name, Value& out) const {
  DWORD type = 0;
  std::string data;
  LSTATUS rc = QueryRaw(H(handle_), Wide(name), type, data);
  if (rc != ERROR_SUCCESS) return FailStatus(rc);
  Decode(type, data, out);
  return Ok();
}

bool Key::SetValue(const std::string& name, const Value& value) {
  DWORD type = REG_NONE;
  std::string data;
  if (!Encode(value, type, data)) return Fail(Error::BadValue);
  LSTATUS rc = RegSetValueExW(H(handle_), Wide(name).c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (rc != ERROR_SUCCESS) return FailStatus(rc);
  return Ok();
}

bool Key::DeleteValue(const std::string& name) {
  LSTATUS rc = RegDeleteValueW(H(handle_), Wide(name).c_str());
  if (rc != ERROR_SUCCESS) return FailStatus(rc);
  return Ok();
}

namespace {
// The names `enumAt(index, buffer, length)` gives for index 0, 1, ... until the system says there
// are no more; `longest` is the longest name it may give, with its NUL.
template <typename EnumAt>
std::vector<std::string> EnumNames(size_t longest, EnumAt enumAt) {
  std::vector<std::string> names;
  std::wstring buf(longest, L'\0');
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(buf.size());
    LSTATUS rc = enumAt(i, buf.data(), &len);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      FailStatus(rc);
      return names;
    }
    names.push_back(Narrow(buf.data(), len));
  }
  Ok();
  return names;
}
}  // namespace

std::vector<std::string> Key::ValueNames() const {
  // 16383 characters is the longest value name the registry allows.
  return EnumNames(16384, [this](DWORD i, wchar_t* name, DWORD* len) {
    return RegEnumValueW(H(handle_), i, name, len, nullptr, nullptr, nullptr, nullptr);
  });
}

std::vector<std::string> Key::SubkeyNames() const {
  // Key names are at most 255 characters.
  return EnumNames(256, [this](DWORD i, wchar_t* name, DWORD* len) {
    return RegEnumKeyExW(H(handle_), i, name, len, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace platform::reg
