// orqtool reg: reads and writes the registry store with the syntax of the Windows "reg" command.
//
//   reg query  KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64]
//   reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEP] [/f] [/reg:32 | /reg:64]
//   reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32 | /reg:64]
//
// KEY starts with HKLM, HKCU or HKCR (or their long names). Switches may start with "/" or "-" and
// ignore case. Exit code 0 on success, 1 when the key or value is missing, the syntax or data is
// invalid, the store cannot be used, or the user declined a confirmation.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tools/commands.h"
#include "util/text.h"

namespace orqtool {
namespace {

namespace reg = platform::reg;

const char* kUsage =
    "usage:\n"
    "  orqtool reg query  KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64]\n"
    "  orqtool reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD|REG_MULTI_SZ|REG_BINARY] [/d DATA]\n"
    "                         [/s SEP] [/f] [/reg:32 | /reg:64]\n"
    "  orqtool reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32 | /reg:64]\n"
    "\n"
    "  KEY      HKLM\\path, HKCU\\path or HKCR\\path (or HKEY_LOCAL_MACHINE\\..., ...)\n"
    "  /v NAME  the value NAME; /ve the default (unnamed) value; /va every value of the key\n"
    "  /s       query: the key and all its subkeys; add: the REG_MULTI_SZ item separator\n"
    "           (one character; items are separated by \\0 without it)\n"
    "  /t TYPE  the value type (REG_SZ when not given)\n"
    "  /d DATA  REG_DWORD: decimal or 0x hexadecimal; REG_BINARY: hexadecimal digits\n"
    "  /f       overwrite or delete without asking\n"
    "  /reg:32  the 32-bit view of HKLM\\Software; /reg:64 the 64-bit view (the default)\n";

const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

int SyntaxError(const std::string& why) {
  std::fprintf(stderr, "ERROR: Invalid syntax. %s\n\n%s", why.c_str(), kUsage);
  return 1;
}

int StoreError(reg::Hive hive) {
  reg::Error e = reg::LastError();
  if (e == reg::Error::NotFound || e == reg::Error::KeyDeleted) {
    std::fprintf(stderr, "%s\n", kNotFound);
  } else if (e == reg::Error::Unreachable || e == reg::Error::AccessDenied) {
    std::string store = hive == reg::Hive::CurrentUser ? reg::UserStorePath() : reg::MachineStorePath();
    std::fprintf(stderr, "ERROR: %s (%s).\n", reg::ErrorText(e), store.c_str());
  } else {
    std::fprintf(stderr, "ERROR: %s.\n", reg::ErrorText(e));
  }
  return 1;
}

struct KeyName {
  reg::Hive hive = reg::Hive::LocalMachine;
  std::string root;  // long hive name, as printed
  std::string path;  // below the hive, without trailing backslashes
  std::string Full() const { return path.empty() ? root : root + "\\" + path; }
  std::string Child(const std::string& sub) const { return path.empty() ? sub : path + "\\" + sub; }
};

bool ParseKey(const std::string& text, KeyName& out, std::string& why) {
  size_t slash = text.find('\\');
  std::string hive = text.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : text.substr(slash + 1);
  struct Known { const char* shortName; const char* longName; reg::Hive hive; };
  static const Known kHives[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", reg::Hive::LocalMachine},
      {"HKCU", "HKEY_CURRENT_USER", reg::Hive::CurrentUser},
      {"HKCR", "HKEY_CLASSES_ROOT", reg::Hive::ClassesRoot},
  };
  for (const auto& k : kHives) {
    if (util::IEquals(hive, k.shortName) || util::IEquals(hive, k.longName)) {
      out.hive = k.hive;
      out.root = k.longName;
      while (!rest.empty() && rest.back() == '\\') rest.pop_back();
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

// The parsed command line of one operation.
struct Options {
  std::string op;
  KeyName key;
  std::optional<std::string> valueName;  // /v NAME, or "" for /ve
  bool allValues = false;                // /va
  bool recurse = false;                  // query /s
  std::optional<std::string> separator;  // add /s
  std::optional<std::string> type;       // /t
  std::optional<std::string> data;       // /d
  bool force = false;                    // /f
  reg::View view = reg::View::Default;
  bool viewGiven = false;
};

bool IsSwitch(const std::string& arg, const char* name) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && util::IEquals(arg.substr(1), name);
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& why) {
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
  auto next = [&](size_t& i, const char* sw, std::string& value) {
    if (i + 1 >= args.size()) {
      why = std::string("/") + sw + " needs an argument.";
      return false;
    }
    value = args[++i];
    return true;
  };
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
      if (!once(o.viewGiven, a.c_str() + 1)) return false;
      o.viewGiven = true;
      o.view = util::IEquals(a.substr(5), "32") ? reg::View::Wow32 : reg::View::Wow64;
    } else {
      why = "Unknown or misplaced argument '" + a + "'.";
      return false;
    }
  }
  if (add && !o.valueName && (o.type || o.data || o.separator)) {
    why = "/t, /d and /s need /v NAME or /ve.";
    return false;
  }
  return true;
}

// Asks on the terminal; anything but an answer starting with "y" (or end of input) is a no.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) {
    std::printf("\n");
    return false;
  }
  std::string answer(util::Trim(line));
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int Canceled() {
  std::printf("The operation was canceled by the user.\n");
  return 1;
}

int Done() {
  std::printf("The operation completed successfully.\n");
  return 0;
}

// --- query ---------------------------------------------------------------------------------------

const char* TypeName(reg::ValueType t) {
  switch (t) {
    case reg::ValueType::Sz: return "REG_SZ";
    case reg::ValueType::Dword: return "REG_DWORD";
    case reg::ValueType::MultiSz: return "REG_MULTI_SZ";
    case reg::ValueType::Binary: return "REG_BINARY";
    case reg::ValueType::None: return "REG_NONE";
  }
  return "REG_NONE";
}

std::string DataText(const reg::Value& v) {
  switch (v.type) {
    case reg::ValueType::Sz: return v.text;
    case reg::ValueType::Dword: return util::Format("0x%x", v.dword);
    case reg::ValueType::MultiSz: return util::Join(v.multi, "\\0");
    default: {
      std::string hex;
      for (uint8_t b : v.binary) hex += util::Format("%02X", b);
      return hex;
    }
  }
}

// Prints one value, named as it was created (the name asked for may differ in case).
void PrintValue(const reg::Key& key, const std::string& name) {
  reg::Value v;
  if (!key.GetValue(name, v)) return;
  std::string shown = name;
  for (const auto& stored : key.ValueNames())
    if (util::IEquals(stored, name)) shown = stored;
  std::printf("    %s    %s    %s\n", shown.empty() ? "(Default)" : shown.c_str(), TypeName(v.type),
              DataText(v).c_str());
}

int Query(const Options& o) {
  auto key = reg::Key::Open(o.key.hive, o.key.path, o.view);
  if (!key) return StoreError(o.key.hive);

  if (o.valueName && o.recurse) {
    // Search the tree for the value.
    int matches = 0;
    std::function<void(const std::string&, const reg::Key&)> walk = [&](const std::string& path,
                                                                       const reg::Key& k) {
      reg::Value v;
      if (k.GetValue(*o.valueName, v)) {
        KeyName here = o.key;
        here.path = path;
        std::printf("\n%s\n", here.Full().c_str());
        PrintValue(k, *o.valueName);
        ++matches;
      }
      for (const auto& sub : k.SubkeyNames()) {
        std::string child = path.empty() ? sub : path + "\\" + sub;
        if (auto ck = reg::Key::Open(o.key.hive, child, o.view)) walk(child, *ck);
      }
    };
    walk(o.key.path, *key);
    if (matches == 0) {
      std::fprintf(stderr, "%s\n", kNotFound);
      return 1;
    }
    std::printf("\nEnd of search: %d match(es) found.\n", matches);
    return 0;
  }

  if (o.valueName) {
    reg::Value v;
    if (!key->GetValue(*o.valueName, v)) return StoreError(o.key.hive);
    std::printf("\n%s\n", o.key.Full().c_str());
    PrintValue(*key, *o.valueName);
    std::printf("\n");
    return 0;
  }

  std::function<void(const KeyName&, const reg::Key&)> print = [&](const KeyName& name,
                                                                   const reg::Key& k) {
    std::printf("%s\n", name.Full().c_str());
    for (const auto& v : k.ValueNames()) PrintValue(k, v);
    std::printf("\n");
    for (const auto& sub : k.SubkeyNames()) {
      KeyName child = name;
      child.path = name.Child(sub);
      if (!o.recurse) {
        std::printf("%s\n", child.Full().c_str());
      } else if (auto ck = reg::Key::Open(name.hive, child.path, o.view)) {
        print(child, *ck);
      }
    }
  };
  std::printf("\n");
  print(o.key, *key);
  return 0;
}

// --- add -----------------------------------------------------------------------------------------

bool ParseDword(const std::string& text, uint32_t& out) {
  uint64_t v = 0;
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
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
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

int Add(const Options& o) {
  reg::Value value;
  if (o.valueName) {
    std::string type = o.type.value_or("REG_SZ");
    std::string data = o.data.value_or("");
    if (o.separator && type != "REG_MULTI_SZ") return SyntaxError("/s is only for REG_MULTI_SZ.");
    if (type == "REG_SZ") {
      value.type = reg::ValueType::Sz;
      value.text = data;
    } else if (type == "REG_DWORD") {
      value.type = reg::ValueType::Dword;
      if (o.data && !ParseDword(data, value.dword)) {
        std::fprintf(stderr,
                     "ERROR: Invalid REG_DWORD data '%s': give a decimal number or 0x and up to eight "
                     "hexadecimal digits, at most 4294967295 (0xffffffff).\n",
                     data.c_str());
        return 1;
      }
    } else if (type == "REG_MULTI_SZ") {
      value.type = reg::ValueType::MultiSz;
      std::string sep = o.separator.value_or("\\0");
      if (o.separator && util::Utf16Length(sep) != 1)
        return SyntaxError("The /s separator must be exactly one character.");
      if (!data.empty()) value.multi = util::Split(data, sep);
    } else if (type == "REG_BINARY") {
      value.type = reg::ValueType::Binary;
      if (!ParseHex(data, value.binary)) {
        std::fprintf(stderr,
                     "ERROR: Invalid REG_BINARY data '%s': give an even number of hexadecimal "
                     "digits.\n",
                     data.c_str());
        return 1;
      }
    } else {
      std::fprintf(stderr,
                   "ERROR: Unsupported value type '%s': use REG_SZ, REG_DWORD, REG_MULTI_SZ or "
                   "REG_BINARY.\n",
                   type.c_str());
      return 1;
    }
  }

  auto key = reg::Key::Create(o.key.hive, o.key.path, o.view);
  if (!key) return StoreError(o.key.hive);
  if (!o.valueName) return Done();

  reg::Value existing;
  if (!o.force && key->GetValue(*o.valueName, existing)) {
    std::string shown = o.valueName->empty() ? "(Default)" : *o.valueName;
    if (!Confirm("Value " + shown + " exists, overwrite")) return Canceled();
  }
  if (!key->SetValue(*o.valueName, value)) return StoreError(o.key.hive);
  return Done();
}

// --- delete --------------------------------------------------------------------------------------

int Delete(const Options& o) {
  if (o.key.path.empty()) {
    std::fprintf(stderr, "ERROR: Invalid key name: a whole hive cannot be deleted.\n");
    return 1;
  }
  auto key = reg::Key::Open(o.key.hive, o.key.path, o.view);
  if (!key) return StoreError(o.key.hive);

  if (o.allValues) {
    if (!o.force && !Confirm("Delete all values under the registry key " + o.key.Full()))
      return Canceled();
    for (const auto& name : key->ValueNames())
      if (!key->DeleteValue(name) && reg::LastError() != reg::Error::NotFound)
        return StoreError(o.key.hive);
    if (reg::LastError() == reg::Error::KeyDeleted) return StoreError(o.key.hive);
    return Done();
  }
  if (o.valueName) {
    reg::Value v;
    if (!key->GetValue(*o.valueName, v)) return StoreError(o.key.hive);
    std::string shown = o.valueName->empty() ? "(Default)" : *o.valueName;
    if (!o.force && !Confirm("Delete the registry value " + shown)) return Canceled();
    if (!key->DeleteValue(*o.valueName)) return StoreError(o.key.hive);
    return Done();
  }
  if (!o.force && !Confirm("Permanently delete the registry key " + o.key.Full())) return Canceled();
  if (!reg::Key::DeleteTree(o.key.hive, o.key.path, o.view)) return StoreError(o.key.hive);
  return Done();
}

int RegCommand(const std::vector<std::string>& args) {
  if (args.empty() || IsSwitch(args[0], "?") || IsSwitch(args[0], "h") || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 1 : 0;
  }
  Options o;
  std::string why;
  if (!ParseOptions(args, o, why)) return SyntaxError(why);
  if (o.op == "query") return Query(o);
  if (o.op == "add") return Add(o);
  return Delete(o);
}

}  // namespace

ORQTOOL_HELP(reg, "reg", kUsage);
ORQTOOL_COMMAND(reg, "reg", "reg query|add|delete KEY [/v NAME | /ve | /va] [/t TYPE] [/d DATA] [/s] [/f] [/reg:32|/reg:64]",
                RegCommand);

}  // namespace orqtool
