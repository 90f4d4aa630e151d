#include "app/crash.h"

#include <cinttypes>
#include <memory>
#include <mutex>
#include <utility>

#include "log/log.h"
#include "platform/crash.h"
#include "platform/process.h"
#include "report/events.h"
#include "report/track_report.h"
#include "report/track_store.h"
#include "util/sync.h"

namespace app {
namespace {

std::mutex g_hookLock;
std::function<bool()> g_setTrackFields;

const char* ModuleOf(const platform::crash::Crash& c) { return c.located ? c.module : "-"; }
const char* SectionOf(const platform::crash::Crash& c) { return c.located ? c.section : "-"; }
uint64_t OffsetOf(const platform::crash::Crash& c) { return c.located ? c.offset : 0; }
uint32_t CodeOf(const platform::crash::Crash& c) { return static_cast<uint32_t>(c.signal); }

// The crash record, "closetype" 5 and the track report.
void RecordAndReport(const platform::crash::Crash& c) {
  report::TrackStore& store = report::Track();
  store.SetCrashInfo(CodeOf(c), c.instruction, OffsetOf(c), ModuleOf(c), SectionOf(c));
  // A store lock held by the faulting thread is never released, and what it guards may be half
  // written: leave the store alone.
  if (store.HeldBy(c.threadId)) return;
  store.SetText("closetype", "5");
  std::function<bool()> setTrackFields;
  {
    std::lock_guard<std::mutex> g(g_hookLock);
    setTrackFields = g_setTrackFields;
  }
  if (!setTrackFields || setTrackFields()) report::SendTrackReport();
}

void RaiseEvent(const platform::crash::Crash& c) {
  report::SendDownloaderCrashNow(c.instruction, OffsetOf(c), ModuleOf(c), SectionOf(c), CodeOf(c));
}

void LogCrash(const platform::crash::Crash& c) {
  LOG_ERROR("crash, signal=[%d], address=[0x%08" PRIX64 "], module=[%s], section=[%s], offset=[%" PRIu64 "].",
            c.signal, c.instruction, ModuleOf(c), SectionOf(c), OffsetOf(c));
}

}  // namespace

std::string CrashDumpPath(const std::string& programPath) { return programPath + ".dmp"; }

bool InstallCrashHandler() { return InstallCrashHandler(CrashSettings{}); }

bool InstallCrashHandler(const CrashSettings& settings) {
  platform::crash::Options options;
  options.dumpPath = settings.dumpPath;
  if (options.dumpPath.empty()) {
    const std::string program = platform::proc::OwnExecutablePath();
    if (!program.empty()) options.dumpPath = CrashDumpPath(program);
  }
  options.locateTimeoutMs = settings.locateTimeoutMs;
  options.callbackTimeoutMs = settings.reportTimeoutMs;
  // Each on its own thread: a report stuck on a silent server or a held lock does not hold up the
  // event, and neither holds up the end of the process beyond the time limit.
  options.callbacks = {RecordAndReport, RaiseEvent, LogCrash};
  if (!platform::crash::Install(std::move(options))) return false;
  util::SetThreadStartHook([] { platform::crash::PrepareThread(); });
  return true;
}

void SetCrashTrackFields(std::function<bool()> setTrackFields) {
  std::lock_guard<std::mutex> g(g_hookLock);
  g_setTrackFields = std::move(setTrackFields);
}

bool LocateAddress(uint64_t address, std::string& module, uint64_t& offset, std::string& section) {
  platform::crash::Location where;
  if (!platform::crash::LocateAddress(address, where)) return false;
  module = std::move(where.module);
  offset = where.offset;
  section = std::move(where.section);
  return true;
}

}  // namespace app
