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
#include "tools/reg_args.h"
#include "util/text.h"

namespace orqtool {
namespace {

namespace reg = platform::reg;
using namespace regargs;

// Printed after every syntax error and for help; the /s line gives both meanings because query and
// add read the same switch differently.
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

// Shared by StoreError and the recursive query, so a missing key, a missing value and a search
// with no hits all print the same line.
const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

// Prints the reason, a blank line and the full usage to standard error. It always returns 1, so
// callers can return its result directly.
int SyntaxError(const std::string& why) {
  std::fprintf(stderr, "ERROR: Invalid syntax. %s\n\n%s", why.c_str(), kUsage);
  return 1;
}

// Turns the store's last error into one message and exit code 1. Callers use it right after a
// failed Open, Create, GetValue, SetValue, DeleteValue or DeleteTree, since it reports whatever
// reg::LastError holds at that moment.
int StoreError(reg::Hive hive) {
  reg::Error e = reg::LastError();
  // A key deleted while in use is reported the same way as one that never existed.
  if (e == reg::Error::NotFound || e == reg::Error::KeyDeleted) {
    std::fprintf(stderr, "%s\n", kNotFound);
  } else if (e == reg::Error::Unreachable || e == reg::Error::AccessDenied) {
    // Unreachable and access errors name the store file: the user store for HKCU, and the machine
    // store for both HKLM and HKCR.
    std::string store = hive == reg::Hive::CurrentUser ? reg::UserStorePath() : reg::MachineStorePath();
    std::fprintf(stderr, "ERROR: %s (%s).\n", reg::ErrorText(e), store.c_str());
  } else {
    std::fprintf(stderr, "ERROR: %s.\n", reg::ErrorText(e));
  }
  return 1;
}

// Asks on the terminal; anything but an answer starting with "y" (or end of input) is a no.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  std::fflush(stdout);
  char line[64];
  // End of input or a read error counts as a refusal; the printed newline ends the prompt line, so
  // later output starts on a fresh line.
  if (!std::fgets(line, sizeof line, stdin)) {
    std::printf("\n");
    return false;
  }
  // Trim drops the newline that fgets keeps, so " yes\n" becomes "yes" and is accepted, while an
  // empty line is refused.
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
  // Reached only for a value outside the five enumerators that the switch handles.
  return "REG_NONE";
}

std::string DataText(const reg::Value& v) {
  switch (v.type) {
    case reg::ValueType::Sz: return v.text;
    // Lowercase hex without padding: 255 prints as 0xff and 0 as 0x0.
    case reg::ValueType::Dword: return util::Format("0x%x", v.dword);
    // Items are joined with the two characters backslash and zero, the same default separator that
    // add splits on, so {"a","b"} prints as a\0b.
    case reg::ValueType::MultiSz: return util::Join(v.multi, "\\0");
    // Binary, None and any other type print as two uppercase hex digits per byte: {0x0A, 0xFF}
    // gives 0AFF, and no bytes give an empty column.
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
  // A value that cannot be read prints nothing; callers that must report an error call GetValue
  // themselves first.
  if (!key.GetValue(name, v)) return;
  std::string shown = name;
  // The loop keeps the last stored name that equals the request ignoring case, so asking for
  // "path" shows "Path" when that is how it was stored.
  for (const auto& stored : key.ValueNames())
    if (util::IEquals(stored, name)) shown = stored;
  // The empty name is the default value, selected with /ve, and is shown as (Default).
  std::printf("    %s    %s    %s\n", shown.empty() ? "(Default)" : shown.c_str(), TypeName(v.type),
              DataText(v).c_str());
}

int Query(const Options& o) {
  auto key = reg::Key::Open(o.key.hive, o.key.path, o.view);
  if (!key) return StoreError(o.key.hive);

  // With both /v and /s the command searches: it prints each key under the start key, the start
  // key included, that holds the value, and counts the matches.
  if (o.valueName && o.recurse) {
    // Search the tree for the value.
    int matches = 0;
    // A std::function is used rather than a plain lambda so that the lambda can call itself
    // through the captured reference.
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
        // At the hive root the path is empty, so the child path is the bare subkey name rather
        // than one starting with a backslash.
        std::string child = path.empty() ? sub : path + "\\" + sub;
        // A subkey that cannot be opened is skipped, together with its whole subtree, without an
        // error.
        if (auto ck = reg::Key::Open(o.key.hive, child, o.view)) walk(child, *ck);
      }
    };
    walk(o.key.path, *key);
    // No match anywhere gives the not-found message and exit 1, just as a missing single value
    // does.
    if (matches == 0) {
      std::fprintf(stderr, "%s\n", kNotFound);
      return 1;
    }
    std::printf("\nEnd of search: %d match(es) found.\n", matches);
    return 0;
  }

  if (o.valueName) {
    reg::Value v;
    // GetValue's failure is left in LastError, so a missing value yields the not-found message.
    if (!key->GetValue(*o.valueName, v)) return StoreError(o.key.hive);
    std::printf("\n%s\n", o.key.Full().c_str());
    PrintValue(*key, *o.valueName);
    std::printf("\n");
    return 0;
  }

  // Prints a key's full name, its values and a blank line, then its subkeys. Without /s only the
  // subkey names are printed; with /s each subkey is printed in full, depth-first, after all
  // values of its parent.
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

int Add(const Options& o) {
  // The value is built and checked before the key is created, so bad /t, /d or /s input returns
  // without touching the store.
  reg::Value value;
  if (o.valueName) {
    // A missing /t means REG_SZ and a missing /d means empty data. The type name is compared
    // exactly as written.
    std::string type = o.type.value_or("REG_SZ");
    std::string data = o.data.value_or("");
    // /s is the item separator only for REG_MULTI_SZ; with any other type it is a syntax error.
    if (o.separator && type != "REG_MULTI_SZ") return SyntaxError("/s is only for REG_MULTI_SZ.");
    if (type == "REG_SZ") {
      value.type = reg::ValueType::Sz;
      value.text = data;
    } else if (type == "REG_DWORD") {
      value.type = reg::ValueType::Dword;
      // ParseDword runs only on given data; without /d the dword keeps whatever a
      // default-constructed reg::Value holds.
      if (o.data && !ParseDword(data, value.dword)) {
        std::fprintf(stderr,
                     "ERROR: Invalid REG_DWORD data '%s': give a decimal number or 0x and up to eight "
                     "hexadecimal digits, at most 4294967295 (0xffffffff).\n",
                     data.c_str());
        return 1;
      }
    } else if (type == "REG_MULTI_SZ") {
      value.type = reg::ValueType::MultiSz;
      // With no /s the separator is the two characters backslash and zero, so "a\0b" splits into
      // "a" and "b"; with /s ";" the data "a;b" gives the same two items.
      std::string sep = o.separator.value_or("\\0");
      // Length is counted in UTF-16 units, so one non-ASCII character such as "é" passes while
      // "ab" fails.
      if (o.separator && util::Utf16Length(sep) != 1)
        return SyntaxError("The /s separator must be exactly one character.");
      // Empty data leaves the list with no items rather than one empty item.
      if (!data.empty()) value.multi = util::Split(data, sep);
    } else if (type == "REG_BINARY") {
      value.type = reg::ValueType::Binary;
      // ParseHex decides what counts as valid; the message asks for an even number of digits, for
      // example "0AFF" for two bytes.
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
  // Without /v or /ve the command only makes sure the key exists, then reports success.
  if (!o.valueName) return Done();

  reg::Value existing;
  // The question is asked only when the value already exists and /f is absent; a refusal ends with
  // exit 1 and nothing written.
  if (!o.force && key->GetValue(*o.valueName, existing)) {
    // The empty name, from /ve, is shown as (Default).
    std::string shown = o.valueName->empty() ? "(Default)" : *o.valueName;
    if (!Confirm("Value " + shown + " exists, overwrite")) return Canceled();
  }
  if (!key->SetValue(*o.valueName, value)) return StoreError(o.key.hive);
  return Done();
}

// --- delete --------------------------------------------------------------------------------------

int Delete(const Options& o) {
  // An empty path is the hive itself (just HKCU, for example); it is refused before anything is
  // opened.
  if (o.key.path.empty()) {
    std::fprintf(stderr, "ERROR: Invalid key name: a whole hive cannot be deleted.\n");
    return 1;
  }
  auto key = reg::Key::Open(o.key.hive, o.key.path, o.view);
  if (!key) return StoreError(o.key.hive);

  // /va deletes the values of this key only; its subkeys and their values stay.
  if (o.allValues) {
    if (!o.force && !Confirm("Delete all values under the registry key " + o.key.Full()))
      return Canceled();
    // A value that is already gone (NotFound) does not stop the loop. Any other failure does, and
    // the values deleted before it stay deleted.
    for (const auto& name : key->ValueNames())
      if (!key->DeleteValue(name) && reg::LastError() != reg::Error::NotFound)
        return StoreError(o.key.hive);
    // If the last call left KeyDeleted, the key itself vanished during the loop; this is reported
    // as not found instead of success.
    if (reg::LastError() == reg::Error::KeyDeleted) return StoreError(o.key.hive);
    return Done();
  }
  if (o.valueName) {
    reg::Value v;
    // The existence check comes before the question, so a missing value reports not found instead
    // of asking first.
    if (!key->GetValue(*o.valueName, v)) return StoreError(o.key.hive);
    std::string shown = o.valueName->empty() ? "(Default)" : *o.valueName;
    if (!o.force && !Confirm("Delete the registry value " + shown)) return Canceled();
    if (!key->DeleteValue(*o.valueName)) return StoreError(o.key.hive);
    return Done();
  }
  // With none of /v, /ve or /va, the key and all its subkeys are deleted, after a confirmation
  // unless /f is given.
  if (!o.force && !Confirm("Permanently delete the registry key " + o.key.Full())) return Canceled();
  if (!reg::Key::DeleteTree(o.key.hive, o.key.path, o.view)) return StoreError(o.key.hive);
  return Done();
}

int RegCommand(const std::vector<std::string>& args) {
  // With no arguments the usage goes to standard error with exit 1; an explicit /?, /h or --help
  // prints it to standard output with exit 0.
  if (args.empty() || IsSwitch(args[0], "?") || IsSwitch(args[0], "h") || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 1 : 0;
  }
  Options o;
  std::string why;
  if (!ParseOptions(args, o, why)) return SyntaxError(why);
  if (o.op == "query") return Query(o);
  if (o.op == "add") return Add(o);
  // Any op that ParseOptions accepted, other than query and add, falls through to Delete.
  return Delete(o);
}

}  // namespace

ORQTOOL_HELP(reg, "reg", kUsage);
ORQTOOL_COMMAND(reg, "reg", "reg query|add|delete KEY [/v NAME | /ve | /va] [/t TYPE] [/d DATA] [/s] [/f] [/reg:32|/reg:64]",
                RegCommand);

}  // namespace orqtool
