// The registry. On Windows it is the system's registry itself, with its views. Elsewhere it is a
// store of the Windows registry's model (hives, keys, typed values, 32/64-bit views) kept
// in SQLite databases — one for the machine hive, one per user. Locations come from
// ORQ_REGISTRY_DIR (tests) or default to /var/lib/orq/registry (machine) and the user's data folder.
// Several processes may read and write one store at the same time, and every thread may use it.
//
// Views: in the 32-bit view, keys below HKEY_LOCAL_MACHINE\Software are kept apart under
// Software\WOW6432Node, as WOW64 redirection does on Windows; the 64-bit view is the native one.
// The other hives look the same in both views.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::reg {

enum class Hive { LocalMachine, CurrentUser, ClassesRoot };
// Which view of the machine hive a key is opened in. Default is the program's own view, which is the
// 32-bit view for the 32-bit Windows build and the 64-bit view for a 64-bit build (here: 64-bit).
enum class View { Default, Wow32, Wow64 };
enum class ValueType : uint32_t { None = 0, Sz = 1, Binary = 3, Dword = 4, MultiSz = 7 };

struct Value {
  ValueType type = ValueType::None;
  std::string text;                  // Sz
  uint32_t dword = 0;                // Dword
  std::vector<std::string> multi;    // MultiSz
  std::vector<uint8_t> binary;       // Binary
};

// Why the last operation of the calling thread failed (None after a success).
enum class Error {
  None,
  NotFound,      // the key or value does not exist
  WrongType,     // the value exists with another type than the one asked for
  KeyDeleted,    // the open key was deleted (by this or another process) after it was opened
  BadPath,       // an empty path component (a leading or doubled backslash), or the hive root
                 // where a subkey is needed
  BadValue,      // a value the store cannot hold (a REG_MULTI_SZ item with a NUL byte, type None)
  AccessDenied,  // the store may only be read by this user (another user's machine store)
  Unreachable,   // the database could not be opened, created or written
};
Error LastError();
const char* ErrorText(Error error);

// An open key. Paths use backslashes, as on Windows ("Software\\XimCX"); comparisons ignore ASCII
// case (key and value names keep the case they were created with); trailing backslashes are
// ignored; "" is the hive root. The default value has the name "".
class Key {
 public:
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Opens an existing key (read/write); nullptr when it does not exist or the store is unreachable.
  static std::unique_ptr<Key> Open(Hive hive, const std::string& path, View view = View::Default);
  // Opens the key, creating it and its parents when missing; nullptr when the store is unreachable.
  static std::unique_ptr<Key> Create(Hive hive, const std::string& path, View view = View::Default);
  // Deletes a key and everything below it; false when it did not exist. The hive root itself is
  // never deleted (BadPath).
  static bool DeleteTree(Hive hive, const std::string& path, View view = View::Default);

  bool GetValue(const std::string& name, Value& out) const;
  bool GetString(const std::string& name, std::string& out) const;   // Sz only
  bool GetDword(const std::string& name, uint32_t& out) const;       // Dword only
  bool SetString(const std::string& name, const std::string& text);
  bool SetDword(const std::string& name, uint32_t value);
  bool SetMultiString(const std::string& name, const std::vector<std::string>& items);
  bool SetBinary(const std::string& name, const std::vector<uint8_t>& data);
  bool SetValue(const std::string& name, const Value& value);
  bool DeleteValue(const std::string& name);  // false (NotFound) when there was no such value
  std::vector<std::string> ValueNames() const;
  // Names of the direct subkeys, in the order they were created.
  std::vector<std::string> SubkeyNames() const;

  // The path as it was asked for (without a trailing backslash), before any view redirection.
  const std::string& Path() const { return path_; }
  Hive GetHive() const { return hive_; }
  View GetView() const { return view_; }

 private:
  Key(Hive hive, View view, std::string path, std::string store, int64_t id);
  // The names a query over this key's id (?1) returns, in its order.
  std::vector<std::string> NamesOf(const char* sql) const;
  Hive hive_;
  View view_;
  std::string path_;
  std::string store_;  // database file the key lives in
  int64_t id_;
  [[maybe_unused]] void* handle_ = nullptr;  // the open system key (Windows)
};

// Where the stores live now (for orqtool and tests).
std::string MachineStorePath();
std::string UserStorePath();

}  // namespace platform::reg
