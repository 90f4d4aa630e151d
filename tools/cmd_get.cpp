// orqtool get: the download engine on its own, with a progress line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "download/download_manager.h"
#include "download/host_pool.h"
#include "download/segments.h"
#include "log/log.h"
#include "platform/fileio.h"
#include "platform/quit_signal_get.h"
#include "tools/commands.h"
#include "tools/get_product.h"
#include "util/sync.h"
#include "util/text.h"

namespace orqtool {
namespace {

// Receives the download engine's events, possibly from the engine's own threads while Get's loop
// reads them. The counters are atomics, and the digest text is a string, so it is guarded by mu.
class GetObserver : public ns_TRV::IObserver {
 public:
  // Each event only records a value; the progress line is drawn by the loop in Get, not here. A
  // progress event overwrites both the size and the bytes present.
  void Notify(const ns_TRV::DownloadEvent& e, uintptr_t) override {
    switch (e.type) {
      case ns_TRV::kEventFileSize: size = e.value; break;
      case ns_TRV::kEventProgress:
        size = e.progress.fileSize;
        present = e.progress.downloaded;
        break;
      case ns_TRV::kEventSegmentWritten: written += 1; break;
      case ns_TRV::kEventRetry:
        // A retry event carrying zero or a negative count leaves the last count in place.
        if (e.value > 0) retries = static_cast<int>(e.value);
        break;
      // done is a manual event, so once it is set it stays set.
      case ns_TRV::kEventFinished: done.Set(); break;
      case ns_TRV::kEventPackageMd5: {
        std::lock_guard<std::mutex> lk(mu);
        md5 = e.text;
        break;
      }
      default: break;
    }
  }
  // size stays -1 until the engine reports a length; Get treats any size not above zero as unknown
  // and then shows no share, no bar and no time left.
  std::atomic<int64_t> size{-1}, present{0};
  std::atomic<int64_t> written{0};
  std::atomic<int> retries{0};
  std::mutex mu;
  std::string md5;
  util::Event done{util::Event::Mode::Manual};
};

// Divides by 1024 until the value is under 1024 or the unit is TiB: 500 gives "500 B", 1536 gives
// "1.5 KiB", 3221225472 gives "3.0 GiB". Plain bytes get no decimals.
std::string Bytes(double b) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (b >= 1024 && u < 4) {
    b /= 1024;
    ++u;
  }
  return util::Format(u == 0 ? "%.0f %s" : "%.1f %s", b, units[u]);
}

// Rounds to whole seconds: 75.4 gives "1:15" and 3725 gives "1:02:05". A negative time (Get passes
// -1 for unknown) or one above 99 hours shows "--:--".
std::string Duration(double s) {
  if (s < 0 || s > 99 * 3600) return "--:--";
  long t = static_cast<long>(s + 0.5);
  if (t >= 3600) return util::Format("%ld:%02ld:%02ld", t / 3600, (t / 60) % 60, t % 60);
  return util::Format("%ld:%02ld", t / 60, t % 60);
}

// The usage text: on the standard error after a wrong command line, on the standard output when asked.
int Usage(FILE* out = stderr) {
  std::fprintf(out,
               "usage: orqtool get URL [-d DIR] [-o NAME] [--md5 LIST] [-n N] [--http-dns URL | --product FILE] [--log]\n"
               "  -d DIR      folder to save into (default: the current folder)\n"
               "  -o NAME     local file name (default: the remote file's name)\n"
               "  --md5 LIST  MD5 digests separated by \",\"; the file must match one of them\n"
               "  -n N        connections (1-63, default 6)\n"
               "  --http-dns URL\n"
               "              ask this HTTP-DNS resolver for a host name the system cannot resolve\n"
               "              (off unless given)\n"
               "  --product FILE\n"
               "              take HTTP-DNS (resolvers and account) from the Services block of this\n"
               "              product configuration, as the installer does\n"
               "  --log       write the engine's log (qxOrqtoolGet.log in the log folder)\n"
               "exit status (the download engine's result):\n"
               "  %3d  %s\n"
               "  %3d  the command line could not be used\n",
               ns_TRV::kResultOk, ns_TRV::DescribeResult(ns_TRV::kResultOk), 2);
  // The remaining results the engine can give, each printed with the engine's own description, so
  // the list follows DescribeResult.
  const int codes[] = {ns_TRV::kResultShort,     ns_TRV::kResultSiteInfo,      ns_TRV::kResultAssign,
                       ns_TRV::kResultFile,      ns_TRV::kResultDiskFull,      ns_TRV::kResultMd5,
                       ns_TRV::kResultTooMuch,   ns_TRV::kResultCancelled,     ns_TRV::kResultSegmentFailed,
                       ns_TRV::kResultWaitFailed, ns_TRV::kResultBadUrl,       ns_TRV::kResultNoThread};
  for (int c : codes) std::fprintf(out, "  %3d  %s\n", c, ns_TRV::DescribeResult(c));
  std::fprintf(out,
               "A failure no retry can mend (an HTTP client error such as 404, a certificate that does\n"
               "not verify, a redirect loop) ends the download at once; others are retried.\n");
  // The return value is the exit code for a bad command line, so callers can write return Usage().
  return 2;
}

// The result line: the cause as the server or the system gave it, then the engine's result.
void PrintFailure(const ns_TRV::CDownloadManager& job, int r) {
  // For a cancelled download no cause is printed, whatever failure was recorded last.
  std::string cause = job.LastFailure();
  if (r == ns_TRV::kResultCancelled || cause.empty())
    std::fprintf(stderr, "orqtool get: %s (result %d)\n", ns_TRV::DescribeResult(r), r);
  else
    std::fprintf(stderr, "orqtool get: %s: %s (result %d)\n", util::Printable(cause).c_str(), ns_TRV::DescribeResult(r), r);
}

// Parses the command line, sets up HTTP-DNS, runs one download and redraws progress until it ends.
// It returns 0 on success, 2 for an unusable command line, and otherwise the engine's result code.
int Get(const std::vector<std::string>& args) {
  std::string url, dir = ".", name, md5, httpDns, productFile;
  int connections = ns_TRV::kDefaultConnections;
  bool log = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the option's value and moves i past it, so the value is not read again as an argument;
    // false when the option is the last argument.
    auto next = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "-d") {
      if (!next(dir)) return Usage();
    } else if (a == "-o") {
      if (!next(name)) return Usage();
    } else if (a == "--md5") {
      if (!next(md5)) return Usage();
    } else if (a == "-n") {
      int64_t n;
      // The number is parsed as 64-bit first, so a huge value fails the range test instead of
      // being cut down by the int cast.
      if (!next(v) || !util::ParseInt64(v, n) || n < 1 || n > ns_TRV::kMaxConnections) {
        std::fprintf(stderr, "orqtool get: -n takes a number from 1 to %d\n", ns_TRV::kMaxConnections);
        return 2;
      }
      connections = static_cast<int>(n);
    } else if (a == "--http-dns") {
      if (!next(httpDns) || !(util::IStartsWith(httpDns, "http://") || util::IStartsWith(httpDns, "https://"))) {
        std::fprintf(stderr, "orqtool get: --http-dns takes the resolver's http:// or https:// address\n");
        return 2;
      }
      while (!httpDns.empty() && httpDns.back() == '/') httpDns.pop_back();
    } else if (a == "--product") {
      if (!next(productFile)) return Usage();
    } else if (a == "--log") {
      log = true;
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "orqtool get: unknown option %s\n", a.c_str());
      return Usage();
    } else if (url.empty()) {
      // The first bare argument is the URL; a second bare argument is a usage error.
      url = a;
    } else {
      return Usage();
    }
  }
  if (url.empty()) return Usage();
  // The folder is checked before the log is opened or any network work starts.
  if (!platform::FolderExists(dir)) {
    std::fprintf(stderr, "orqtool get: %s is not a folder\n", dir.c_str());
    return 2;
  }
  if (log) orqlog::OpenLog("qxOrqtoolGet.log");
  // Every entry must be exactly 32 hex digits, in either case, so a bad digest fails before
  // anything is downloaded.
  for (const auto& m : ns_TRV::SplitMd5List(md5)) {
    bool hex = m.size() == 32;
    for (char c : m) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) {
      std::fprintf(stderr, "orqtool get: %s is not an MD5 digest\n", m.c_str());
      return 2;
    }
  }

  // HTTP-DNS only when asked for: by a resolver of its own, or by a product configuration's settings.
  if (!httpDns.empty() && !productFile.empty()) {
    std::fprintf(stderr, "orqtool get: --http-dns and --product exclude each other\n");
    return 2;
  }
  ns_TRV::HttpDnsSettings dns;
  // Holds the --http-dns address as given, or stays empty without it; with --product,
  // ReadProductHttpDns fills the settings instead.
  dns.primaryResolver = httpDns;
  if (!productFile.empty()) {
    std::string why;
    if (!ReadProductHttpDns(productFile, dns, why)) {
      std::fprintf(stderr, "orqtool get: %s\n", why.c_str());
      return 2;
    }
  }
  // The settings go to the process-wide host pool, which has to hold them before Prepare resolves
  // the URL's host.
  ns_TRV::HostAddressPool::Instance().SetHttpDnsSettings(dns);

  GetObserver observer;
  ns_TRV::CDownloadManager job;
  // The observer lives in this stack frame, and the job is waited for before Get returns.
  job.SetObserver(&observer);
  job.SetTaskId(1);
  job.SetThreadCount(connections);
  job.SetMd5Check(true);
  job.SetMd5List(md5);
  // With this set, a failure no retry can mend ends the download at once, as the usage text says.
  job.SetStopOnLastingFailure(true);

  std::atomic<bool> interrupted{false};
  util::Event quit(util::Event::Mode::Manual);
  // On a quit signal, only the flag and the event are set; the loop wakes on quit and stops the
  // job itself.
  platform::QuitSignalWatch watch([&](int) {
    interrupted = true;
    quit.Set();
  });

  // A failed Prepare means the download never started; its result code becomes the exit status.
  if (!job.Prepare(url, dir, name, 1, false)) {
    int r = job.Result();
    PrintFailure(job, r);
    return r;
  }
  // Whether descriptor 2 is a terminal decides the mode: a redrawn bar every 200 ms, or a plain
  // line every five seconds.
  const bool tty = platform::IsTerminal(2);
  auto t0 = std::chrono::steady_clock::now();
  // Speed: bytes received over the last five seconds. The count only grows, so the speed is never
  // negative; the share shown is the bytes present (resumed ones too) once the ranges are known.
  std::deque<std::pair<double, uint64_t>> window;
  // Starting ten seconds back makes the first pass of a non-terminal run print at once.
  double lastPlain = -10;
  size_t lastWidth = 0;
  for (;;) {
    // WaitAny gives the index of the event that fired, and 0 is quit. A set done event or a
    // timeout both fall through to the Finished test and a redraw.
    int hit = util::Event::WaitAny({&quit, &observer.done}, tty ? 200 : 1000);
    if (hit == 0) {
      std::fprintf(stderr, "%sorqtool get: stopping, the download resumes when run again\n", tty ? "\n" : "");
      job.StopDownload();
      // The stopped job is waited for, so it has finished before its result is read below.
      job.WaitFinished(util::kInfinite);
      break;
    }
    if (job.Finished()) break;
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int64_t size = observer.size;
    int64_t present = job.BytesPresent();
    // Clamping keeps the share within 0 to 100 percent, which also keeps the bar's fill within its
    // width.
    if (present < 0) present = 0;
    if (size > 0 && present > size) present = size;
    uint64_t received = job.BytesReceived();
    window.emplace_back(now, received);
    while (window.size() > 2 && now - window.front().first > 5) window.pop_front();
    double speed = 0;
    if (window.size() >= 2 && window.back().first > window.front().first)
      speed = static_cast<double>(window.back().second - window.front().second) /
              (window.back().first - window.front().first);
    // Time left is bytes missing divided by speed: 60 MiB at 2 MiB/s gives 30 s. It is -1 (shown
    // as "--:--") while the size or the speed is unknown.
    double left = (size > 0 && speed > 0) ? static_cast<double>(size - present) / speed : -1;
    if (tty) {
      int cols = platform::TerminalColumns();
      std::string tail = size > 0 ? util::Format(" %5.1f%% %s/%s %s/s ETA %s", 100.0 * present / size,
                                                 Bytes(present).c_str(), Bytes(size).c_str(), Bytes(speed).c_str(),
                                                 Duration(left).c_str())
                                  : util::Format(" %s %s/s", Bytes(present).c_str(), Bytes(speed).c_str());
      // The bar gets the columns left after the tail, less three: 80 columns with a 40-character
      // tail give 37. Under 10, or with an unknown size, no bar is drawn.
      int barWidth = cols - static_cast<int>(tail.size()) - 3;
      std::string line;
      if (barWidth >= 10 && size > 0) {
        // 37 wide at 50 percent gives 18 '#' and 19 spaces.
        int fill = static_cast<int>(barWidth * (static_cast<double>(present) / size));
        line = "[" + std::string(fill, '#') + std::string(barWidth - fill, ' ') + "]";
      }
      line += tail;
      // The line is redrawn over the old one after "\r", so it is padded to the previous width to
      // wipe out a longer earlier line.
      if (line.size() < lastWidth) line += std::string(lastWidth - line.size(), ' ');
      lastWidth = line.size();
      std::fprintf(stderr, "\r%s", line.c_str());
      std::fflush(stderr);
    } else if (now - lastPlain >= 5) {
      lastPlain = now;
      if (size > 0)
        std::fprintf(stderr, "%.1f%% %lld/%lld bytes, %s/s, %s left\n", 100.0 * present / size,
                     static_cast<long long>(present), static_cast<long long>(size), Bytes(speed).c_str(),
                     Duration(left).c_str());
      else
        std::fprintf(stderr, "%lld bytes, %s/s\n", static_cast<long long>(present), Bytes(speed).c_str());
    }
  }
  // Also reached after a stop, where the job has already been waited for.
  job.WaitFinished(util::kInfinite);
  // Ends the redrawn line, so the result starts on a line of its own.
  if (tty) std::fprintf(stderr, "\n");
  int r = job.Result();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r == ns_TRV::kResultOk) {
    // The size shown is read from the saved file, not from the observer.
    int64_t size = platform::FileSizeOf(job.TargetPath());
    std::fprintf(stderr, "saved %s (%s in %.1f s)\n", util::Printable(job.TargetPath()).c_str(),
                 Bytes(static_cast<double>(size)).c_str(),
                 secs);
    return 0;
  }
  PrintFailure(job, r);
  // The partial file is named only after a cancel, and only when the engine has a temp path that
  // still exists.
  if (r == ns_TRV::kResultCancelled && !job.TempPath().empty() && platform::FileExists(job.TempPath()))
    std::fprintf(stderr, "partial download kept in %s\n", util::Printable(job.TempPath()).c_str());
  return r;
}

}  // namespace

ORQTOOL_COMMAND(get, "get", "get URL [-d DIR] [-o NAME] [--md5 LIST] [-n N]", Get);

}  // namespace orqtool
