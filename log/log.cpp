#include "log/log.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "util/owned_path.h"
#include "util/os.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace orqlog {
namespace {

constexpr int kKeepFiles = 5;

// The process-wide write lock: every line and every rotation holds it.
std::recursive_mutex& WriteLock() {
  static std::recursive_mutex m;
  return m;
}

struct LogObject {
  std::string configuredName;
  std::string path;
  std::mutex startLock;
  util::Thread backup;
  bool backupEnabled = true;
};

LogObject* g_log = nullptr;       // the process's log, once OpenLog ran
LogObject* g_created = nullptr;   // created on the first call only
bool g_renameOnOpen = false;      // tests: the next OpenLog takes its file name again
std::mutex g_clockLock;
Clock g_clock;

std::tm SystemNow() {
  return util::LocalTime(std::time(nullptr));
}

std::string TempFolder() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (ec) return {};
  // '/' between the parts on every platform, as the rest of the log's paths are joined.
  const std::u8string generic = p.generic_u8string();
  std::string s(generic.begin(), generic.end());
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// The folder for a new log. The fixed folder is used only when every part of it below the temporary
// folder is a real folder of this user's own that nobody else may write to: in a shared temporary
// folder another user could otherwise have prepared it, or a link in it, to make this process (root,
// above all) write or rename any file. Otherwise a new private folder takes the log.
std::string ChooseLogFolder(std::string& refused) {
  const std::string temp = TempFolder();
  const std::string sub = "Velmoranth/ORQ/";
  std::string why;
  if (util::EnsureOwnFolder(temp, sub, &why)) return temp + sub;
  refused = why;
  std::string own = util::MakePrivateFolder(temp, "orq-log-");
  return own.empty() ? temp : own;
}

void BackupThread(LogObject* obj) {
  const bool enabled = obj->backupEnabled;
  for (;;) {
    if (enabled) {
      try {
        if (DailyBackupStep()) std::this_thread::sleep_for(std::chrono::milliseconds(7200000));
      } catch (const std::exception& e) {
        std::printf("[simpleLog::Log] [dobackup] %s\n", e.what());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300000));
  }
}

void ExitHandler() {
  if (g_created && g_created->backupEnabled) RotateAtExit();
}

}  // namespace

void SetClock(Clock clock) {
  std::lock_guard<std::mutex> lk(g_clockLock);
  g_clock = std::move(clock);
}

std::tm Now() {
  std::lock_guard<std::mutex> lk(g_clockLock);
  return g_clock ? g_clock() : SystemNow();
}

std::string LogFolder() {
  {
    std::lock_guard<std::recursive_mutex> lk(WriteLock());
    if (g_log && !g_log->path.empty()) return g_log->path.substr(0, g_log->path.rfind('/') + 1);
  }
  std::string refused;
  return ChooseLogFolder(refused);
}

void OpenLog(const std::string& fileName) {
  std::string refused;
  std::string path = ChooseLogFolder(refused) + fileName;
  std::lock_guard<std::recursive_mutex> lk(WriteLock());
  bool first = g_created == nullptr;
  if (first) {
    g_created = new LogObject();  // lives for the whole process; the backup thread uses it
    g_created->configuredName = path;
    std::atexit(ExitHandler);
  } else if (g_renameOnOpen) {
    g_created->configuredName = path;
    g_renameOnOpen = false;
  }
  g_log = g_created;
  if (g_log->configuredName.empty()) std::printf("[simpleLog::Log] log filename is empty\n");
  g_log->path = g_log->configuredName;
  if (first) {
    std::lock_guard<std::mutex> start(g_log->startLock);
    LogObject* obj = g_log;
    g_log->backup.Start([obj] { BackupThread(obj); }, 64 * 1024, "orq-logbackup");
  }
  if (!refused.empty())
    Log(kWarn, "[WARN] %llu - log folder refused: %s; the log is %s.",
        static_cast<unsigned long long>(util::CurrentThreadId()), refused.c_str(), g_log->path.c_str());
}

bool HasLog() { return g_log != nullptr; }

std::string LogPath() { return g_log ? g_log->path : std::string(); }

void Log(int level, const char* fmt, ...) {
  (void)level;
  if (!g_log) return;
  std::tm tm = Now();
  std::lock_guard<std::recursive_mutex> lk(WriteLock());
  // Never through a link, never into a file of another user's.
  FILE* f = util::OpenOwnFileForAppend(g_log->path);
  if (!f) return;
  if (std::fprintf(f, "[%4d-%02d-%02d %d:%02d:%02d] ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec) > 0) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(f, fmt, ap);
    va_end(ap);
    if (n >= 0) std::fputs("\n", f);
  }
  std::fclose(f);
}

std::string NextRotatedName(const std::string& livePath) {
  std::tm tm = Now();
  std::string base = livePath + util::Format(".%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::error_code ec;
  if (!fs::exists(base, ec)) return base;
  for (int i = 1;; ++i) {
    std::string candidate = base + util::Format(".%d", i);
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

bool DailyBackupStep() {
  if (!g_log) return false;
  if (Now().tm_hour != 23) return false;
  std::lock_guard<std::recursive_mutex> lk(WriteLock());
  const std::string& path = g_log->path;
  std::error_code ec;
  if (fs::is_symlink(path, ec) || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec)
    return false;
  fs::rename(path, NextRotatedName(path), ec);
  if (ec) return false;
  // A new file, never one that appeared under that name in the meantime (or a link).
  if (!util::CreateNewFile(path)) std::printf("[simpleLog::Log] Cannot open the output file: %s", path.c_str());
  return true;
}

std::string RotateAtExit() {
  if (!g_log) return {};
  std::lock_guard<std::recursive_mutex> lk(WriteLock());
  const std::string path = g_log->path;
  std::error_code exists;
  if (!fs::exists(path, exists)) return {};
  size_t slash = path.rfind('/');
  std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string baseName = fileName.substr(0, fileName.rfind('.'));
  size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);

  // Prune: files of this log's name, oldest first (equal times ordered by name, so no file escapes
  // the count), until five remain.
  struct Entry {
    fs::file_time_type time;
    std::string path;
  };
  std::vector<Entry> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    std::string p = it->path().string();
    if (p.find(baseName) == std::string::npos || p.find(extension) == std::string::npos) continue;
    fs::file_time_type t = fs::last_write_time(it->path(), e2);
    if (e2) t = fs::file_time_type::min();
    files.push_back({t, p});
  }
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });
  size_t remaining = files.size();
  for (const Entry& e : files) {
    if (remaining <= static_cast<size_t>(kKeepFiles)) break;
    std::error_code e2;
    if (e.path == path) continue;  // the live file becomes this run's rotated file
    fs::remove(e.path, e2);
    --remaining;
  }
  const std::string rotated = NextRotatedName(path);
  fs::rename(path, rotated, ec);
  return ec ? path : rotated;
}

void ResetForTests() {
  std::lock_guard<std::recursive_mutex> lk(WriteLock());
  g_log = nullptr;
  g_renameOnOpen = true;
}

}  // namespace orqlog
