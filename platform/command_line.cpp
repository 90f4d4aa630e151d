// The Windows command-line rules, the same on every platform: product installers and the program
// itself are started with command lines built and read by these.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace platform::proc {

std::vector<std::string> SplitCommandLine(std::string_view s) {
  std::vector<std::string> args;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t pos = 0;
  const size_t n = s.size();
  while (pos < n && blank(s[pos])) ++pos;
  if (pos == n) {
    args.push_back(OwnExecutablePath());
    return args;
  }
  // The program: up to the closing quote, or to the first blank; no backslash rules.
  std::string first;
  if (s[pos] == '"') {
    ++pos;
    while (pos < n && s[pos] != '"') first += s[pos++];
    if (pos < n) ++pos;
  } else {
    while (pos < n && !blank(s[pos])) first += s[pos++];
  }
  args.push_back(std::move(first));
  while (pos < n && blank(s[pos])) ++pos;

  while (pos < n) {
    std::string arg;
    size_t backslashes = 0;
    int quotes = 0;  // 1 while inside a quoted group
    while (pos < n) {
      char c = s[pos];
      if (blank(c) && quotes == 0) break;
      if (c == '\\') {
        arg += c;
        ++backslashes;
        ++pos;
      } else if (c == '"') {
        if (backslashes % 2 == 0) {
          arg.resize(arg.size() - backslashes / 2);
          ++quotes;
        } else {
          arg.resize(arg.size() - backslashes / 2 - 1);
          arg += '"';
        }
        ++pos;
        backslashes = 0;
        // Runs of quotes: every third one is a literal quote.
        while (pos < n && s[pos] == '"') {
          if (++quotes == 3) {
            arg += '"';
            quotes = 0;
          }
          ++pos;
        }
        if (quotes == 2) quotes = 0;
      } else {
        arg += c;
        backslashes = 0;
        ++pos;
      }
    }
    args.push_back(std::move(arg));
    while (pos < n && blank(s[pos])) ++pos;
  }
  return args;
}

std::string QuoteArgument(std::string_view arg, bool always) {
  if (!always && !arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace platform::proc
