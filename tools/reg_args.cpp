/*
 * Parses the arguments of orqtool reg into an Options record without opening the registry.
 * ParseOptions reads the operation, then the key through ParseKey, then each switch in turn. A
 * switch is accepted only for the operations that use it, and only once; /s means recurse for
 * query but takes a separator for add. ParseDword and ParseHex turn data text into REG_DWORD and
 * REG_BINARY values. Each function reports failure through its bool result, adding a line for the
 * user in `why` where it has one.
 */
#include "tools/reg_args.h"

#include <cctype>

#include "util/text.h"

namespace orqtool::regargs {

bool ParseKey(const std::string& text, KeyName& out, std::string& why) {
  // The hive is the text before the first backslash, or all of it, and the rest is the path. For
  // example, "hkcu\Software\X\" gives CurrentUser, root HKEY_CURRENT_USER and path "Software\X".
  size_t slash = text.find('\\');
  std::string hive = text.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : text.substr(slash + 1);
  struct Known { const char* shortName; const char* longName; platform::reg::Hive hive; };
  static const Known kHives[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", platform::reg::Hive::LocalMachine},
      {"HKCU", "HKEY_CURRENT_USER", platform::reg::Hive::CurrentUser},
      {"HKCR", "HKEY_CLASSES_ROOT", platform::reg::Hive::ClassesRoot},
  };
  for (const auto& k : kHives) {
    if (util::IEquals(hive, k.shortName) || util::IEquals(hive, k.longName)) {
      out.hive = k.hive;
      out.root = k.longName;
      while (!rest.empty() && rest.back() == '\\') rest.pop_back();
      // Trailing backslashes have already been dropped, so only a leading or doubled backslash is
      // an empty key name.
      if (!rest.empty() && (rest.front() == '\\' || rest.find("\\\\") != std::string::npos)) {
        why = "Invalid key name: an empty key name between backslashes.";
        return false;
      }
      out.path = rest;
      return true;
    }
  }
  why = "Invalid key name: the key must start with HKLM, HKCU or HKCR.";
  return false;
}

bool IsSwitch(const std::string& arg, const char* name) {
  // Either / or - starts a switch, and the name must match whole and in any case. So "-VE" is ve,
  // and /v does not match /ve.
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && util::IEquals(arg.substr(1), name);
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& why) {
  if (args.empty()) {
    why = "An operation is required.";
    return false;
  }
  o.op = util::AsciiLower(args[0]);
  if (o.op != "query" && o.op != "add" && o.op != "delete") {
    why = "Unknown operation '" + args[0] + "': use query, add or delete.";
    return false;
  }
  if (args.size() < 2) {
    why = "A key is required.";
    return false;
  }
  if (!ParseKey(args[1], o.key, why)) return false;
  const bool add = o.op == "add", del = o.op == "delete", query = o.op == "query";
  // Takes the switch's argument and moves i past it. A switch that is last on the line fails.
  auto next = [&](size_t& i, const char* sw, std::string& value) {
    if (i + 1 >= args.size()) {
      why = std::string("/") + sw + " needs an argument.";
      return false;
    }
    value = args[++i];
    return true;
  };
  // `already` covers both repeats and exclusions. /v, /ve and /va share one test, so giving any
  // two of them fails.
  auto once = [&](bool already, const char* sw) {
    if (already) why = std::string("/") + sw + " was given twice, or with a switch it excludes.";
    return !already;
  };
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    if (IsSwitch(a, "v")) {
      if (!once(o.valueName.has_value() || o.allValues, "v") || !next(i, "v", v)) return false;
      o.valueName = v;
    } else if (IsSwitch(a, "ve")) {
      if (!once(o.valueName.has_value() || o.allValues, "ve")) return false;
      o.valueName = std::string();
    } else if (del && IsSwitch(a, "va")) {
      if (!once(o.valueName.has_value() || o.allValues, "va")) return false;
      o.allValues = true;
    } else if (query && IsSwitch(a, "s")) {
      if (!once(o.recurse, "s")) return false;
      o.recurse = true;
    } else if (add && IsSwitch(a, "s")) {
      if (!once(o.separator.has_value(), "s") || !next(i, "s", v)) return false;
      o.separator = v;
    } else if (add && IsSwitch(a, "t")) {
      if (!once(o.type.has_value(), "t") || !next(i, "t", v)) return false;
      o.type = util::AsciiUpper(v);
    } else if (add && IsSwitch(a, "d")) {
      if (!once(o.data.has_value(), "d") || !next(i, "d", v)) return false;
      o.data = v;
    } else if ((add || del) && IsSwitch(a, "f")) {
      if (!once(o.force, "f")) return false;
      o.force = true;
    } else if (IsSwitch(a, "reg:32") || IsSwitch(a, "reg:64")) {
      // The message names the switch as given, without its sign. a.substr(5) is the "32" or "64"
      // after the sign and "reg:".
      if (!once(o.viewGiven, a.c_str() + 1)) return false;
      o.viewGiven = true;
      o.view = util::IEquals(a.substr(5), "32") ? platform::reg::View::Wow32 : platform::reg::View::Wow64;
    } else {
      why = "Unknown or misplaced argument '" + a + "'.";
      return false;
    }
  }
  // Checked only after every switch is read, so the order of /t, /d, /s and /v on the line does
  // not matter.
  if (add && !o.valueName && (o.type || o.data || o.separator)) {
    why = "/t, /d and /s need /v NAME or /ve.";
    return false;
  }
  return true;
}

bool ParseDword(const std::string& text, uint32_t& out) {
  uint64_t v = 0;
  // Hex digits are summed one by one, and parsing fails as soon as the total passes 0xFFFFFFFF.
  // For example, 0x100000000 fails at its ninth digit. Leading zeros are allowed up to 16 digits
  // in all.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string digits = text.substr(2);
    if (digits.size() > 16) return false;
    for (char c : digits) {
      int d = std::isxdigit(static_cast<unsigned char>(c)) ? (std::isdigit(static_cast<unsigned char>(c))
                                                                  ? c - '0'
                                                                  : (c | 0x20) - 'a' + 10)
                                                            : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) return false;
    }
  } else if (!util::ParseUint64(text, v) || text[0] == '+' || text[0] == '-') {
    return false;
  }
  // Range check for the decimal path: "4294967296" fails here.
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  // An odd number of digits fails before any output. Each pair is read high digit first, so "0aFF"
  // gives bytes 0x0A and 0xFF. Empty text succeeds with no bytes, and a bad digit midway leaves
  // the bytes decoded so far in `out`.
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = text[k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : (c | 0x20) - 'a' + 10);
    }
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

}  // namespace orqtool::regargs
