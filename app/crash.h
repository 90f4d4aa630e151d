// The installer's crash handler. When any thread faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) it
// locates the faulting instruction in a loaded module and section, writes the dump file beside the
// program ("<program>.dmp", replaced by each crash: signal, addresses, registers, backtrace), records
// the crash in the track store with "closetype" 5, posts the track report, raises the
// "downloader_crash" usage event, and ends the process (status 128 + signal) without any dialog.
//
// The reporting work runs on helper threads and is waited for with a time limit, so a crashed process
// always ends. When the thread that faulted holds one of the track store's locks (it crashed inside a
// store operation, or while the record was being sent), the store may be half updated and that lock
// is never released: the crash is then still recorded in the store's crash record, the dump written
// and the event raised, but no field is written and no track report is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace app {

struct CrashSettings {
  std::string dumpPath;                    // "" : the program's own path + ".dmp"
  uint32_t locateTimeoutMs = 3000;         // locating the address and the backtrace
  uint32_t reportTimeoutMs = 15000;        // the track report and the event together
};

// Installs the process's crash handler (start-up, right after the log is opened). Once per process;
// false when it was already installed or the system refused.
bool InstallCrashHandler();
bool InstallCrashHandler(const CrashSettings& settings);

// The install manager's SetTrackFields, asked before the track report of a crash is sent (the report
// goes only when it returns true). Until one is set the report is sent whenever the store allows.
void SetCrashTrackFields(std::function<bool()> setTrackFields);

// The dump file of a program: its full path + ".dmp".
std::string CrashDumpPath(const std::string& programPath);

// Whether the address lies in a loaded module's section: the module's full path, the offset of the
// address in the section, and the section's name.
bool LocateAddress(uint64_t address, std::string& module, uint64_t& offset, std::string& section);

}  // namespace app
