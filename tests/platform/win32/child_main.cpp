// A program the process tests start: "exit N" ends with N; "sleep MS" waits; "args FILE ..." writes
// the arguments it received (one per line, as UTF-8) to FILE and ends with their count; "crash DUMP
// NOTE" installs the crash handler (dump to DUMP, a callback that writes the crash to NOTE) and then
// writes through a null pointer; "post ID MSG W" posts a message to the window with the hexadecimal
// id and "copy ID TEXT" sends it a copy-data text (both end with the SendResult).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/crash.h"
#include "platform/window_port.h"
#include "util/text.h"

int wmain(int argc, wchar_t** argv) {
  auto arg = [&](int i) {
    return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i])));
  };
  if (argc < 2) return 100;
  std::string verb = arg(1);
  if (verb == "exit" && argc > 2) return std::atoi(arg(2).c_str());
  if (verb == "sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(std::atoi(arg(2).c_str())));
    return 0;
  }
  if (verb == "args" && argc > 2) {
    FILE* f = _wfopen(argv[2], L"wb");
    if (!f) return 101;
    for (int i = 3; i < argc; ++i) std::fprintf(f, "%s\n", arg(i).c_str());
    std::fclose(f);
    return argc - 3;
  }
  if ((verb == "post" || verb == "copy") && argc > 3) {
    platform::WindowId id = 0;
    if (!platform::ParseWindowId(arg(2), 16, id)) return 105;
    if (verb == "copy") return static_cast<int>(platform::SendCopyData(id, 7, arg(3)));
    if (argc < 5) return 106;
    return static_cast<int>(platform::PostWindowMessage(id, static_cast<uint32_t>(std::strtoul(arg(3).c_str(), nullptr, 0)),
                                                        std::strtoull(arg(4).c_str(), nullptr, 0)));
  }
  if (verb == "crash" && argc > 3) {
    platform::crash::Options options;
    options.dumpPath = arg(2);
    std::wstring note = argv[3];
    options.callbacks.push_back([note](const platform::crash::Crash& c) {
      FILE* f = _wfopen(note.c_str(), L"wb");
      if (!f) return;
      std::fprintf(f, "%s %s %s+%llx fault=%llx", platform::crash::SignalName(c.signal),
                   c.located ? c.module : "-", c.located ? c.section : "-",
                   static_cast<unsigned long long>(c.offset), static_cast<unsigned long long>(c.faultAddress));
      std::fclose(f);
    });
    if (!platform::crash::Install(std::move(options))) return 103;
    volatile uintptr_t where = 0x10;  // an address the compiler cannot see through
    *reinterpret_cast<volatile int*>(where) = 1;
    return 104;
  }
  return 102;
}
