// orqtool res: shows the resources of an orq program as that program sees them (its compiled-in
// defaults, replaced by the entries of a valid appended bundle).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/resources.h"
#include "tools/commands.h"
#include "tools/tool_paths.h"
#include "util/text.h"

namespace orqtool {
namespace {

// Prints the problem and the short usage; exit code 2 means bad usage, as the help text states.
int Usage(const char* problem) {
  std::fprintf(stderr, "orqtool res: %s\n", problem);
  std::fprintf(stderr, "usage: orqtool res [--exe PATH] (--list | [TYPE:]ID [-o FILE])\n");
  return 2;
}

// "XML:106" or "106" (the first resource with that id).
bool ParseId(const std::string& text, std::string& type, uint32_t& id) {
  std::string number = text;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    type = text.substr(0, colon);
    number = text.substr(colon + 1);
    // A colon with nothing before it, as in ":106", is rejected; with no colon the type stays
    // empty and any type matches.
    if (type.empty()) return false;
  }
  uint64_t v = 0;
  // The number must parse and fit in 32 bits: 4294967295 passes and 4294967296 fails.
  if (!util::ParseUint64(number, v) || v > 0xFFFFFFFFull) return false;
  id = static_cast<uint32_t>(v);
  return true;
}

// Names the known resources for the listing and for the binary warning; an unknown type and id
// give an empty string.
const char* WhatItIs(const std::string& type, uint32_t id) {
  namespace res = platform::res;
  const std::pair<res::Id, const char*> names[] = {
      {res::kProductXml, "product configuration (product.xml)"},
      {res::kLangXml, "language table (lang.xml)"},
      {res::kSkinZip, "skin archive (zip)"},
      {res::kBackgroundPng, "window background (PNG)"},
      {res::kCheckerExe, ".NET runtime checker (program)"},
      {res::kCheckerConfig, ".NET runtime checker's configuration"},
      {res::kIcon, "program icon (PNG)"},
      {res::kVersion, "program version"},
  };
  for (const auto& [known, name] : names)
    if (known.type == type && known.id == id) return name;
  return "";
}

// Text a terminal can show: no NUL and no other control character but tab, CR and LF.
bool IsText(const std::string& data) {
  for (unsigned char c : data)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

int Res(const std::vector<std::string>& args) {
  std::string exe, out, idText;
  bool list = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--exe" || a == "-o") {
      // The value must be present and non-empty; "-o -" passes because "-" is not empty.
      if (i + 1 >= args.size() || args[i + 1].empty()) return Usage((a + " needs a value").c_str());
      (a == "--exe" ? exe : out) = args[++i];
    } else if (!a.empty() && a[0] != '-' && idText.empty()) {
      idText = a;
    } else {
      return Usage(("unknown argument '" + a + "'").c_str());
    }
  }
  // Exactly one of --list and an id is needed: both, or neither, is bad usage.
  if (list == !idText.empty()) return Usage("give either --list or one resource id");
  if (exe.empty()) exe = DefaultOrqPath();
  if (!platform::files::IsRegularFile(exe)) {
    std::fprintf(stderr, "orqtool res: '%s' does not exist or is not a file\n", exe.c_str());
    return 1;
  }

  std::vector<platform::res::Resource> resources;
  platform::res::AppendedBundle bundle;
  // ReadResources also fills bundle with the appended bundle's state; failing to read means the
  // file is not an orq program.
  if (!platform::res::ReadResources(exe, resources, &bundle)) {
    std::fprintf(stderr, "orqtool res: '%s' is not an orq program\n", exe.c_str());
    return 1;
  }
  // A damaged bundle only causes a warning; the list and the lookups then show the compiled-in
  // defaults.
  if (bundle.state == platform::res::BundleState::Damaged)
    std::fprintf(stderr, "orqtool res: the appended bundle is ignored: %s\n", bundle.problem.c_str());

  if (list) {
    std::printf("appended bundle: %s\n", bundle.state == platform::res::BundleState::Valid     ? "yes"
                                         : bundle.state == platform::res::BundleState::Damaged ? "damaged, ignored"
                                                                                               : "none");
    std::printf("%-8s %5s %10s %-8s %s\n", "TYPE", "ID", "BYTES", "FROM", "WHAT");
    for (const platform::res::Resource& r : resources)
      std::printf("%-8s %5u %10zu %-8s %s\n", r.type.c_str(), r.id, r.data.size(), r.appended ? "appended" : "default",
                  WhatItIs(r.type, r.id));
    return 0;
  }

  std::string type;
  uint32_t id = 0;
  if (!ParseId(idText, type, id)) return Usage(("bad resource id '" + idText + "'").c_str());
  for (const platform::res::Resource& r : resources) {
    // With no type the first resource with the id is taken; with a type, both the type and the id
    // must match.
    if (r.id != id || (!type.empty() && r.type != type)) continue;
    // Without -o, binary data is refused with exit 2 rather than written to the terminal; "-o -"
    // forces output to standard output.
    if (out.empty() && !IsText(r.data)) {
      std::fprintf(stderr,
                   "orqtool res: %s:%u is binary (%s); write it to a file with -o FILE, or to the standard "
                   "output with -o -\n",
                   r.type.c_str(), r.id, *WhatItIs(r.type, r.id) ? WhatItIs(r.type, r.id) : "not text");
      return 2;
    }
    if (!out.empty() && out != "-") {
      if (!platform::files::WriteWholeFile(out, r.data)) {
        std::fprintf(stderr, "orqtool res: cannot write '%s'\n", out.c_str());
        return 1;
      }
    } else if (!r.data.empty() && std::fwrite(r.data.data(), 1, r.data.size(), stdout) != r.data.size()) {
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "orqtool res: '%s' has no resource %s\n", exe.c_str(), idText.c_str());
  return 1;
}

}  // namespace

ORQTOOL_HELP(res, "res",
             "usage: orqtool res [--exe PATH] --list\n"
             "       orqtool res [--exe PATH] [TYPE:]ID [-o FILE]\n"
             "\n"
             "Shows the resources an orq program carries, as that program sees them: its compiled-in\n"
             "defaults, replaced by the entries of a valid appended bundle (orqtool pack).\n"
             "  --exe PATH  the program (default: the orq beside orqtool)\n"
             "  --list      one line per resource: type, id, size, where it comes from, what it is\n"
             "  [TYPE:]ID   the resource to write out, e.g. XML:106 or 131\n"
             "  -o FILE     write it to FILE; binary resources (the skin archive, pictures, programs) go\n"
             "              only to a file, or with \"-o -\" to the standard output\n"
             "\n"
             "Exit status: 0 done, 1 no such program or resource, 2 bad usage.\n");
ORQTOOL_COMMAND(res, "res", "res [--exe PATH] (--list | [TYPE:]ID [-o FILE])", Res);

}  // namespace orqtool
