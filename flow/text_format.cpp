#include "flow/text_format.h"

#include <vector>

namespace flow {
namespace {

std::string Padded(std::string digits, bool zero, size_t width) {
  if (digits.size() >= width) return digits;
  const size_t pad = width - digits.size();
  if (!zero) return std::string(pad, ' ') + digits;
  // Zeros go after a sign.
  if (!digits.empty() && digits[0] == '-') return "-" + std::string(pad, '0') + digits.substr(1);
  return std::string(pad, '0') + digits;
}

}  // namespace

std::string FormatText(std::string_view text, std::initializer_list<TextArg> args) {
  std::string out;
  out.reserve(text.size() + 16);
  auto next = args.begin();
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    // "%" [0] [width] (s|d|i|u)
    size_t j = i + 1;
    bool zero = false;
    if (j < text.size() && text[j] == '0') {
      zero = true;
      ++j;
    }
    size_t width = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width < 1000) {
      width = width * 10 + static_cast<size_t>(text[j] - '0');
      ++j;
    }
    if (j >= text.size() || (text[j] != 's' && text[j] != 'd' && text[j] != 'i' && text[j] != 'u') ||
        next == args.end()) {
      // Not a placeholder, or no argument left: keep the text as written.
      const size_t end = j < text.size() ? j + 1 : j;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const TextArg& arg = *next++;
    std::string piece = arg.IsNumber() ? std::to_string(arg.Number()) : std::string(arg.Text());
    const bool numeric = text[j] != 's' && arg.IsNumber();
    out += Padded(std::move(piece), zero && numeric, width);
    i = j + 1;
  }
  return out;
}

}  // namespace flow
