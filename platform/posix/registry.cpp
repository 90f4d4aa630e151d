// The registry store over SQLite.
//
// Each store is one database file with two tables: `keys` (a tree: every key names its parent; the
// hive roots have parent 0) and `vals` (typed values of a key). Names keep their case; the `folded`
// columns hold the ASCII-lower-case form that lookups and uniqueness use. Ids only grow, so ordering
// by id gives creation order.
//
// Connections are cached per thread and per file; a connection is never used by two threads, and a
// process forked from one that had connections opens its own. The database runs in WAL mode with a
// busy time-out, writes are single statements or IMMEDIATE transactions, and every text reaches SQL
// as a bound parameter.
#include "platform/registry.h"
#include "platform/registry_error.h"

#include <errno.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "log/log.h"
#include "util/text.h"

namespace platform::reg {
namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr const char* kWowNode = "WOW6432Node";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// Creates `dir` and its missing parents.
bool MakeDirs(const std::string& dir, mode_t mode) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* RootName(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
  }
  return "";
}

std::string StoreFor(Hive hive) {
  return hive == Hive::CurrentUser ? UserStorePath() : MachineStorePath();
}

// --- SQLite helpers ------------------------------------------------------------------------------

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
      LOG_ERROR("registry: cannot prepare a statement: %s", sqlite3_errmsg(db));
      st_ = nullptr;
    }
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool Ok() const { return st_ != nullptr; }
  Stmt& Bind(int i, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& text) {
    if (st_) sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(int i, const std::string& bytes) {
    if (st_) sqlite3_bind_blob(st_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code (logged).
  int Step() {
    if (!st_) return SQLITE_ERROR;
    int rc = sqlite3_step(st_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      LOG_ERROR("registry: statement failed (%d): %s", rc, sqlite3_errmsg(db_));
    return rc;
  }
  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) const {
    const void* p = sqlite3_column_blob(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

bool Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    LOG_ERROR("registry: \"%s\" failed (%d): %s", sql, rc, err ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    return false;
  }
  return true;
}

// A transaction that rolls back unless committed. Write transactions take the write lock at once
// (IMMEDIATE), so two writers never both hold a read snapshot that one of them must upgrade.
class Tx {
 public:
  Tx(sqlite3* db, bool write) : db_(db), ok_(Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN")) {}
  ~Tx() {
    if (ok_ && !done_) Exec(db_, "ROLLBACK");
  }
  bool Ok() const { return ok_; }
  bool Commit() {
    if (!ok_ || done_) return false;
    done_ = Exec(db_, "COMMIT");
    return done_;
  }

 private:
  sqlite3* db_;
  bool ok_;
  bool done_ = false;
};

// --- connections ---------------------------------------------------------------------------------

struct Conn {
  sqlite3* db = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct ConnCache {
  pid_t pid = getpid();
  std::map<std::string, Conn> conns;
  ~ConnCache() {
    if (pid != getpid()) return;  // inherited across fork: not ours to close
    for (auto& entry : conns) sqlite3_close_v2(entry.second.db);
  }
};

thread_local ConnCache t_cache;

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  keyid INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(keyid, folded));";

bool InitSchema(sqlite3* db, const std::string& file) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Switching to WAL needs a moment alone with the file; the busy handler covers most of it, and a
  // short retry covers the rest (another process switching it at the same time).
  for (int attempt = 0;; ++attempt) {
    Stmt st(db, "PRAGMA journal_mode=WAL");
    int rc = st.Step();
    if (rc == SQLITE_ROW && util::IEquals(st.Text(0), "wal")) break;
    if (attempt >= 50) {
      LOG_ERROR("registry: cannot switch %s to WAL mode", file.c_str());
      return false;
    }
    usleep(20000);
  }
  if (!Exec(db, "PRAGMA synchronous=FULL")) return false;
  Tx tx(db, true);
  if (!tx.Ok() || !Exec(db, kSchema)) return false;
  const char* roots[] = {RootName(Hive::LocalMachine), RootName(Hive::ClassesRoot),
                         RootName(Hive::CurrentUser)};
  for (const char* root : roots) {
    Stmt ins(db, "INSERT OR IGNORE INTO keys(parent, name, folded) VALUES(0, ?1, ?2)");
    ins.Bind(1, std::string(root)).Bind(2, util::AsciiLower(root));
    if (ins.Step() != SQLITE_DONE) return false;
  }
  return tx.Commit();
}

// The calling thread's connection to `file`, opened (and the file, its folder and its tables
// created) on first use. A cached connection is reopened when the file was removed or replaced.
sqlite3* Connect(const std::string& file, bool userStore) {
  if (t_cache.pid != getpid()) {
    // A forked child must not touch its parent's connections; they are dropped without closing.
    t_cache.conns.clear();
    t_cache.pid = getpid();
  }
  struct stat st;
  auto it = t_cache.conns.find(file);
  if (it != t_cache.conns.end()) {
    if (stat(file.c_str(), &st) == 0 && st.st_dev == it->second.dev && st.st_ino == it->second.ino)
      return it->second.db;
    sqlite3_close_v2(it->second.db);
    t_cache.conns.erase(it);
  }

  size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      !MakeDirs(file.substr(0, slash), userStore ? 0700 : 0755)) {
    LOG_ERROR("registry: cannot create the folder of %s (errno %d)", file.c_str(), errno);
    Fail(Error::Unreachable);
    return nullptr;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  bool usable = rc == SQLITE_OK;
  if (usable && sqlite3_db_readonly(db, "main") == 1) {
    // Someone else's store that we may only read (the machine store seen by another user).
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    usable = Exec(db, "SELECT count(*) FROM keys");
  } else if (usable) {
    usable = InitSchema(db, file);
    // Keep the WAL and shared-memory files when the last writer closes, so that users who may
    // only read the store (other users reading the machine store) can still open it.
    int persist = 1;
    if (usable) sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  if (!usable) {
    LOG_ERROR("registry: cannot open %s: %s", file.c_str(), db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close_v2(db);
    Fail(Error::Unreachable);
    return nullptr;
  }
  Conn c;
  c.db = db;
  if (stat(file.c_str(), &st) == 0) {
    c.dev = st.st_dev;
    c.ino = st.st_ino;
  }
  t_cache.conns[file] = c;
  return db;
}

// --- paths ---------------------------------------------------------------------------------------

// Splits a key path into its components; false for an empty component.
bool SplitPath(const std::string& path, std::string& normalized, std::vector<std::string>& parts) {
  normalized = path;
  while (!normalized.empty() && normalized.back() == '\\') normalized.pop_back();
  parts.clear();
  if (normalized.empty()) return true;
  parts = util::Split(normalized, "\\");
  for (const auto& p : parts)
    if (p.empty()) return false;
  return true;
}

bool Is32BitView(View view) { return view == View::Wow32; }  // this build's own view is 64-bit

// WOW64 redirection: in the 32-bit view, HKLM\Software\X lives at HKLM\Software\WOW6432Node\X.
void Redirect(Hive hive, View view, std::vector<std::string>& parts) {
  if (hive != Hive::LocalMachine || !Is32BitView(view)) return;
  if (parts.empty() || !util::IEquals(parts[0], "Software")) return;
  if (parts.size() >= 2 && util::IEquals(parts[1], kWowNode)) return;  // already the 32-bit node
  parts.insert(parts.begin() + 1, kWowNode);
}

bool FindChild(sqlite3* db, int64_t parent, const std::string& name, int64_t& id, bool& failed) {
  Stmt st(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  st.Bind(1, parent).Bind(2, util::AsciiLower(name));
  int rc = st.Step();
  failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
  if (rc != SQLITE_ROW) return false;
  id = st.Int(0);
  return true;
}

// Walks (and with `create`, builds) the path from the hive's root inside the open transaction.
bool Resolve(sqlite3* db, Hive hive, const std::vector<std::string>& parts, bool create, int64_t& id) {
  bool failed = false;
  if (!FindChild(db, 0, RootName(hive), id, failed)) return Fail(Error::Unreachable);
  for (const auto& part : parts) {
    int64_t child = 0;
    if (FindChild(db, id, part, child, failed)) {
      id = child;
      continue;
    }
    if (failed) return Fail(Error::Unreachable);
    if (!create) return Fail(Error::NotFound);
    Stmt ins(db, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
    ins.Bind(1, id).Bind(2, part).Bind(3, util::AsciiLower(part));
    if (ins.Step() != SQLITE_DONE) return Fail(Error::Unreachable);
    id = sqlite3_last_insert_rowid(db);
  }
  return true;
}

// A connection to a store this user may only read refuses every write up front.
bool Writable(sqlite3* db) {
  return sqlite3_db_readonly(db, "main") != 1 || Fail(Error::AccessDenied);
}

bool KeyExists(sqlite3* db, int64_t id) {
  Stmt st(db, "SELECT 1 FROM keys WHERE id = ?1");
  st.Bind(1, id);
  return st.Step() == SQLITE_ROW;
}

// --- value encoding ------------------------------------------------------------------------------

bool Encode(const Value& v, std::string& data) {
  data.clear();
  switch (v.type) {
    case ValueType::Sz:
      data = v.text;
      return true;
    case ValueType::Dword:
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((v.dword >> (8 * i)) & 0xFF));
      return true;
    case ValueType::MultiSz:
      // Every item is followed by a NUL, so empty items survive: {"a", ""} is "a\0\0".
      for (const auto& item : v.multi) {
        if (item.find('\0') != std::string::npos) return false;
        data += item;
        data.push_back('\0');
      }
      return true;
    case ValueType::Binary:
      data.assign(v.binary.begin(), v.binary.end());
      return true;
    case ValueType::None:
      break;
  }
  return false;
}

void Decode(uint32_t type, const std::string& data, Value& out) {
  out = Value();
  out.type = static_cast<ValueType>(type);
  switch (out.type) {
    case ValueType::Sz:
      out.text = data;
      break;
    case ValueType::Dword:
      for (size_t i = 0; i < 4 && i < data.size(); ++i)
        out.dword |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
      break;
    case ValueType::MultiSz: {
      size_t start = 0;
      while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        out.multi.push_back(data.substr(start, end - start));
        start = end + 1;
      }
      break;
    }
    default:
      out.binary.assign(data.begin(), data.end());
      break;
  }
}

}  // namespace

std::string MachineStorePath() {
  std::string dir = Env("ORQ_REGISTRY_DIR");
  if (!dir.empty()) return dir + "/machine.db";
  return "/var/lib/orq/registry/machine.db";
}

std::string UserStorePath() {
  std::string dir = Env("ORQ_REGISTRY_DIR");
  if (!dir.empty()) return dir + "/user.db";
  std::string data = Env("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') data = HomeDir() + "/.local/share";  // relative: ignored
  return data + "/orq/registry/user.db";
}

Key::Key(Hive hive, View view, std::string path, std::string store, int64_t id)
    : hive_(hive), view_(view), path_(std::move(path)), store_(std::move(store)), id_(id) {}

Key::~Key() = default;

namespace {
// What opening or creating a key starts from: the path split and redirected for the view, and a
// connection to the hive's store. False (with the error set) when either fails.
struct KeyTarget {
  std::string normalized;
  std::vector<std::string> parts;
  std::string store;
  sqlite3* db = nullptr;
};

bool PrepareKeyTarget(Hive hive, const std::string& path, View view, KeyTarget& t) {
  Ok();
  if (!SplitPath(path, t.normalized, t.parts)) return Fail(Error::BadPath);
  Redirect(hive, view, t.parts);
  t.store = StoreFor(hive);
  t.db = Connect(t.store, hive == Hive::CurrentUser);
  return t.db != nullptr;
}
}  // namespace

std::unique_ptr<Key> Key::Open(Hive hive, const std::string& path, View view) {
  KeyTarget t;
  if (!PrepareKeyTarget(hive, path, view, t)) return nullptr;
  Tx tx(t.db, false);
  int64_t id = 0;
  if (!tx.Ok()) {
    Fail(Error::Unreachable);
    return nullptr;
  }
  if (!Resolve(t.db, hive, t.parts, false, id)) return nullptr;
  tx.Commit();
  return std::unique_ptr<Key>(new Key(hive, view, t.normalized, t.store, id));
}

std::unique_ptr<Key> Key::Create(Hive hive, const std::string& path, View view) {
  KeyTarget t;
  if (!PrepareKeyTarget(hive, path, view, t)) return nullptr;
  if (sqlite3_db_readonly(t.db, "main") == 1) {
    // Opening an existing key is all a reader may do.
    auto existing = Open(hive, path, view);
    if (!existing && LastError() == Error::NotFound) Fail(Error::AccessDenied);
    return existing;
  }
  Tx tx(t.db, true);
  int64_t id = 0;
  if (!tx.Ok() || !Resolve(t.db, hive, t.parts, true, id) || !tx.Commit()) {
    if (LastError() == Error::None) Fail(Error::Unreachable);
    return nullptr;
  }
  return std::unique_ptr<Key>(new Key(hive, view, t.normalized, t.store, id));
}

bool Key::DeleteTree(Hive hive, const std::string& path, View view) {
  Ok();
  std::string normalized;
  std::vector<std::string> parts;
  if (!SplitPath(path, normalized, parts) || parts.empty()) return Fail(Error::BadPath);
  Redirect(hive, view, parts);
  sqlite3* db = Connect(StoreFor(hive), hive == Hive::CurrentUser);
  if (!db || !Writable(db)) return false;
  Tx tx(db, true);
  if (!tx.Ok()) return Fail(Error::Unreachable);
  int64_t id = 0;
  if (!Resolve(db, hive, parts, false, id)) return false;
  static const char* kDeleteValues =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "  SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
      "DELETE FROM vals WHERE keyid IN (SELECT id FROM sub)";
  static const char* kDeleteKeys =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "  SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
      "DELETE FROM keys WHERE id IN (SELECT id FROM sub)";
  for (const char* sql : {kDeleteValues, kDeleteKeys}) {
    Stmt st(db, sql);
    st.Bind(1, id);
    if (st.Step() != SQLITE_DONE) return Fail(Error::Unreachable);
  }
  return tx.Commit() || Fail(Error::Unreachable);
}

bool Key::GetValue(const std::string& name, Value& out) const {
  Ok();
  sqlite3* db = Connect(store_, hive_ == Hive::CurrentUser);
  if (!db) return false;
  Stmt st(db, "SELECT type, data FROM vals WHERE keyid = ?1 AND folded = ?2");
  st.Bind(1, id_).Bind(2, util::AsciiLower(name));
  int rc = st.Step();
  if (rc == SQLITE_ROW) {
    Decode(static_cast<uint32_t>(st.Int(0)), st.Text(1), out);
    return true;
  }
  if (rc != SQLITE_DONE) return Fail(Error::Unreachable);
  return Fail(KeyExists(db, id_) ? Error::NotFound : Error::KeyDeleted);
}

bool Key::SetValue(const std::string& name, const Value& value) {
  Ok();
  std::string data;
  if (!Encode(value, data)) return Fail(Error::BadValue);
  sqlite3* db = Connect(store_, hive_ == Hive::CurrentUser);
  if (!db || !Writable(db)) return false;
  // One statement: the value is written only while its key exists; a name that exists in another
  // case is overwritten and keeps the case it was created with.
  Stmt st(db,
          "INSERT INTO vals(keyid, name, folded, type, data) "
          "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1) "
          "ON CONFLICT(keyid, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  st.Bind(1, id_).Bind(2, name).Bind(3, util::AsciiLower(name));
  st.Bind(4, static_cast<int64_t>(value.type)).BindBlob(5, data);
  if (st.Step() != SQLITE_DONE) return Fail(Error::Unreachable);
  if (sqlite3_changes(db) == 0) return Fail(Error::KeyDeleted);
  return true;
}

bool Key::DeleteValue(const std::string& name) {
  Ok();
  sqlite3* db = Connect(store_, hive_ == Hive::CurrentUser);
  if (!db || !Writable(db)) return false;
  Stmt st(db, "DELETE FROM vals WHERE keyid = ?1 AND folded = ?2");
  st.Bind(1, id_).Bind(2, util::AsciiLower(name));
  if (st.Step() != SQLITE_DONE) return Fail(Error::Unreachable);
  if (sqlite3_changes(db) == 0) return Fail(KeyExists(db, id_) ? Error::NotFound : Error::KeyDeleted);
  return true;
}

std::vector<std::string> Key::NamesOf(const char* sql) const {
  Ok();
  std::vector<std::string> names;
  sqlite3* db = Connect(store_, hive_ == Hive::CurrentUser);
  if (!db) return names;
  Stmt st(db, sql);
  st.Bind(1, id_);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) names.push_back(st.Text(0));
  if (rc != SQLITE_DONE) Fail(Error::Unreachable);
  else if (names.empty() && !KeyExists(db, id_)) Fail(Error::KeyDeleted);
  return names;
}

std::vector<std::string> Key::ValueNames() const { return NamesOf("SELECT name FROM vals WHERE keyid = ?1 ORDER BY id"); }

std::vector<std::string> Key::SubkeyNames() const { return NamesOf("SELECT name FROM keys WHERE parent = ?1 ORDER BY id"); }

}  // namespace platform::reg
