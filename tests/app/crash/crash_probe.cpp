// A program that sets up what orq has when a crash can happen (the log, a track record with a client
// identity, the usage events aimed at a services address), installs the crash handler as orq does,
// and then faults the way it is told:
//   crash_probe MODE SERVICES_BASE_URL [REPORT_TIMEOUT_MS]
// MODE: segv, thread-segv, abort, fpe, ill, bus, stack-overflow, thread-stack-overflow, heap-jump,
// locked-segv, other-locked.
// It must never return normally; exit status 3 means it did not fault, 2 a wrong command line.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/crash.h"
#include "log/log.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "report/events.h"
#include "report/track_store.h"
#include "util/sync.h"

namespace {

volatile uintptr_t g_badAddress = 8;
volatile int g_zero = 0;
volatile int g_stopDepth = -1;

__attribute__((noinline)) void WriteToBadAddress() { *reinterpret_cast<volatile int*>(g_badAddress) = 1; }

__attribute__((noinline)) int DivideByZero() {
  volatile int one = 1;
  return one / g_zero;
}

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[2048];
  pad[0] = static_cast<char>(depth);
  if (depth == g_stopDepth) return 0;
  return Recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void TouchBeyondTheFile() {
  const std::string path = platform::files::TempFolder() + "probe-empty-map";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  void* map = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  static_cast<volatile char*>(map)[0] = 1;  // the file is empty: SIGBUS
}

__attribute__((noinline)) void JumpIntoTheHeap() {
  void* heap = std::malloc(64);
  std::memset(heap, 0xC3, 64);
  reinterpret_cast<void (*)()>(heap)();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string base = argv[2];

  orqlog::OpenLog("qxORQ.log");
  report::SetTrackServer(base);
  report::SetTrackText("client_sign", "{probe-sign}");
  report::SetTrackText("product_id", "4516");
  report::SetTrackUserExperience(true);

  report::AnalyticsSettings analytics;
  analytics.serverUrls = {base + "sa?project=" + report::kAnalyticsProject};
  analytics.stagingPath = platform::files::TempFolder() + report::kAnalyticsStagingName;
  analytics.distinctId = "{probe-sign}";
  analytics.programVersion = "3.0.5.17";
  analytics.productId = "4516";
  analytics.langCode = "ENG";
  report::InitAnalytics(analytics);

  app::CrashSettings crash;
  if (argc > 3) crash.reportTimeoutMs = static_cast<uint32_t>(std::atoi(argv[3]));
  if (!app::InstallCrashHandler(crash)) return 4;

  if (mode == "segv") {
    WriteToBadAddress();
  } else if (mode == "thread-segv") {
    std::thread worker(WriteToBadAddress);
    worker.join();
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "fpe") {
    std::printf("%d\n", DivideByZero());
  } else if (mode == "ill") {
    __builtin_trap();
  } else if (mode == "bus") {
    TouchBeyondTheFile();
  } else if (mode == "stack-overflow") {
    std::printf("%d\n", Recurse(0));
  } else if (mode == "thread-stack-overflow") {
    // A worker thread of the program's own kind overflows its stack: the handler gave it a signal
    // stack of its own when it started.
    util::Thread worker;
    worker.Start([] { std::printf("%d\n", Recurse(0)); }, 256 * 1024, "overflow");
    worker.Join();
  } else if (mode == "heap-jump") {
    JumpIntoTheHeap();
  } else if (mode == "locked-segv") {
    // A fault inside a track store operation: the fields lock is held by the faulting thread.
    auto lock = report::Track().LockFields();
    WriteToBadAddress();
  } else if (mode == "other-locked") {
    // Another thread holds the fields lock and never lets go: the report waits for it in vain.
    static std::atomic<bool> held{false};
    std::thread holder([] {
      auto lock = report::Track().LockFields();
      held = true;
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    holder.detach();
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteToBadAddress();
  } else {
    return 2;
  }
  return 3;
}
