// orqtool notify: how a product installer reports to the installer window whose id it was given in
// "/ORQWIN=" (hexadecimal): its progress (0..100) and its event texts. Scripts and tests can also
// find a window by class and title, and ask a window to come forward.
//
// Exit codes: 0 sent, 1 no such window, 2 bad usage or input, 3 the window did not take the message.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/window_port.h"
#include "tools/commands.h"
#include "util/text.h"

namespace orqtool {
namespace {

// The exit codes, matching the header and the help text.
constexpr int kExitNoWindow = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotTaken = 3;

// Prints the problem and the usage, and returns kExitUsage so callers can return it directly.
int Usage(const char* problem) {
  std::fprintf(stderr,
               "orqtool notify: %s\n"
               "usage: orqtool notify WINDOW progress N     (N = 0..100; the window ignores larger values)\n"
               "       orqtool notify WINDOW event TEXT\n"
               "       orqtool notify WINDOW activate\n"
               "       orqtool notify --find CLASS TITLE    (prints the window id)\n"
               "WINDOW is the id as /ORQWIN= gives it, in hexadecimal.\n",
               problem);
  return kExitUsage;
}

// Maps a send result to an exit code and prints a line on every failure. A missing window gives 1,
// a rejected message gives 2 (bad input), and any other failure gives 3.
int Report(platform::SendResult r, platform::WindowId id) {
  switch (r) {
    case platform::SendResult::kOk:
      return 0;
    case platform::SendResult::kNoWindow:
      std::fprintf(stderr, "orqtool notify: no window %s\n", platform::WindowIdToHex(id).c_str());
      return kExitNoWindow;
    case platform::SendResult::kRejected:
      std::fprintf(stderr, "orqtool notify: window %s: %s\n", platform::WindowIdToHex(id).c_str(),
                   platform::SendResultText(r));
      return kExitUsage;
    default:
      std::fprintf(stderr, "orqtool notify: window %s: %s\n", platform::WindowIdToHex(id).c_str(),
                   platform::SendResultText(r));
      return kExitNotTaken;
  }
}

// "--find CLASS TITLE" needs no window id. Every other form starts with a hexadecimal id followed
// by a message name.
int Notify(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--find") {
    if (args.size() != 3) return Usage("--find takes a class name and a title");
    platform::WindowId id = platform::FindWindowByTitle(args[1], args[2]);
    if (id == platform::kNoWindow) {
      std::fprintf(stderr, "orqtool notify: no window of class \"%s\" titled \"%s\"\n", args[1].c_str(),
                   args[2].c_str());
      return kExitNoWindow;
    }
    // Prints the id on the standard output in the same hexadecimal form the other forms parse, so
    // a script can pass it straight on.
    std::printf("%s\n", platform::WindowIdToHex(id).c_str());
    return 0;
  }
  if (args.size() < 2) return Usage("missing arguments");

  platform::WindowId id = platform::kNoWindow;
  // The id is always read as hexadecimal, whatever its prefix.
  if (!platform::ParseWindowId(args[0], 16, id))
    return Usage(util::Format("'%s' is not a window id", args[0].c_str()).c_str());

  const std::string& what = args[1];
  if (what == "progress") {
    if (args.size() != 3) return Usage("progress takes one number");
    uint64_t value = 0;
    // Values up to UINT32_MAX pass here; by the usage text, the window itself ignores anything
    // above 100.
    if (!util::ParseUint64(args[2], value) || value > UINT32_MAX)
      return Usage(util::Format("'%s' is not a progress value", args[2].c_str()).c_str());
    // The progress value is posted as the message's first parameter, with 0 as the second.
    return Report(platform::PostWindowMessage(id, platform::kMsgInstallerProgress, value, 0), id);
  }
  if (what == "event") {
    if (args.size() != 3) return Usage("event takes one text (quote it)");
    // Text over kMaxCopyDataBytes is refused before sending rather than cut short.
    if (args[2].size() > platform::kMaxCopyDataBytes)
      return Usage(util::Format("the event text is %zu bytes, at most %zu are carried", args[2].size(),
                                platform::kMaxCopyDataBytes)
                       .c_str());
    // The event text is sent as copy data tagged 0.
    return Report(platform::SendCopyData(id, 0, args[2]), id);
  }
  if (what == "activate") {
    if (args.size() != 2) return Usage("activate takes no value");
    return Report(platform::ActivateWindow(id), id);
  }
  return Usage(util::Format("unknown message '%s'", what.c_str()).c_str());
}

}  // namespace

ORQTOOL_HELP(notify, "notify",
             "usage: orqtool notify WINDOW progress N\n"
             "       orqtool notify WINDOW event TEXT\n"
             "       orqtool notify WINDOW activate\n"
             "       orqtool notify --find CLASS TITLE\n"
             "\n"
             "How a product installer reports to the installer window that started it. WINDOW is the id the\n"
             "installer got in /ORQWIN=, in hexadecimal.\n"
             "  progress N   the installation's progress, 0..100 (larger values are ignored)\n"
             "  event TEXT   a usage event for the installer to send\n"
             "  activate     brings the window to the front\n"
             "  --find       prints the id of the window of that class and title\n"
             "\n"
             "Exit status: 0 sent, 1 no such window, 2 bad usage or input, 3 the window did not take it.\n");
ORQTOOL_COMMAND(notify, "notify", "notify WINDOW progress N | event TEXT | activate | --find CLASS TITLE", Notify);

}  // namespace orqtool
