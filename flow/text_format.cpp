/*
 * Fills the placeholders of window texts and turns result codes into sentences for a person.
 * FormatText scans the text once, copying ordinary characters, turning "%%" into one percent sign
 * and replacing each recognised placeholder with the next argument, padded to its width by Padded.
 * DownloadResultText and InstallResultText map the download service's and the installer's result
 * codes to fixed phrases and fall back to the bare number.
 */
#include "flow/text_format.h"

#include <vector>

#include "download/segments.h"
#include "install/orq_mgr.h"

namespace flow {
namespace {

// Pads on the left with spaces, or with zeros when `zero` is set; digits already at or over the
// width come back unchanged. Example: "-5", zero, width 4 gives pad 2 and "-005".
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
    // "%%" is checked before any placeholder parsing, so "%%d" writes "%d" and takes no argument.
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
    // Width stops growing once it reaches 1000, so a long digit run cannot overflow; the next
    // digit then fails the conversion test below and the whole placeholder is kept as written.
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
    // A number always prints in decimal, whatever the conversion letter.
    std::string piece = arg.IsNumber() ? std::to_string(arg.Number()) : std::string(arg.Text());
    // Zero padding needs both a numeric conversion and a number argument; otherwise spaces are
    // used. Example: "%05s" with 7 gives "    7", "%05d" with "ab" gives "   ab".
    const bool numeric = text[j] != 's' && arg.IsNumber();
    out += Padded(std::move(piece), zero && numeric, width);
    i = j + 1;
  }
  return out;
}

// Unlisted codes fall to the default branch, so every code yields a sentence.
std::string DownloadResultText(int32_t result) {
  switch (result) {
    case ns_TRV::kResultShort: return "the connections ended before the whole file arrived";
    case ns_TRV::kResultSiteInfo: return "the server could not be asked about the file (an unknown host, a refused "
                                         "connection, an HTTP error or a certificate that does not verify)";
    case ns_TRV::kResultFile: return "the file could not be written to the download folder";
    case ns_TRV::kResultDiskFull: return "there is not enough free disk space";
    case ns_TRV::kResultMd5: return "the file's MD5 digest is not the one the configuration gives";
    case ns_TRV::kResultTooMuch: return "the server sent more bytes than the file's size";
    case ns_TRV::kResultSegmentFailed: return "a connection gave up before its part of the file was complete";
    case ns_TRV::kResultNoFolder: return "the download folder does not exist";
    case ns_TRV::kResultNoUrl: return "there is no download address";
    case ns_TRV::kResultBadUrl: return "the download address is not a valid http or https address";
    default: return "the download service reported result " + std::to_string(result);
  }
}

// Only the two special codes get their own wording; every other value is reported as an exit code.
std::string InstallResultText(int32_t result) {
  if (result == install::kInstallCannotRun) return "could not be opened or started";
  if (result == install::kInstallUnverified)
    return "was not started: its digest was not confirmed and it did not arrive over verified HTTPS only";
  return "ended with exit code " + std::to_string(result);
}

}  // namespace flow

