// What the window port means on every platform: the message numbers other programs may send, the
// datagram that carries them between processes where the system has no window messages, and ids
// as text.
#include <string>
#include <string_view>

#include "platform/window_port.h"
#include "util/text.h"

namespace platform {
namespace {

// Four bytes that open every datagram; decoding refuses anything else.
constexpr char kWireMagic[4] = {'O', 'R', 'Q', 'W'};
constexpr uint8_t kWireVersion = 1;
constexpr uint8_t kWireMessage = 1;
constexpr uint8_t kWireCopyData = 2;
constexpr size_t kWireHeader = kWindowDatagramHeader;
constexpr WindowId kLastId = kLastWindowId;

// Put32 and Put64 append values least significant byte first, and GetLE reads width bytes back the
// same way. For example, bytes 01 02 00 00 read with width 4 give 0x0201, which is 513.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint64_t GetLE(std::string_view bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

}  // namespace

// Only these two numbers are accepted from another process, both as posted window messages and as
// decoded datagrams.
bool AcceptedFromOtherProcesses(uint32_t msg) {
  return msg == kMsgInstallerProgress || msg == kMsgActivate;
}

// Posts kMsgActivate, one of the numbers allowed across processes, so it can reach another
// program's port.
SendResult ActivateWindow(WindowId id) { return PostWindowMessage(id, kMsgActivate); }

// Values outside the enumeration give "unknown".
const char* SendResultText(SendResult result) {
  switch (result) {
    case SendResult::kOk: return "ok";
    case SendResult::kNoWindow: return "no such window";
    case SendResult::kRejected: return "the window does not accept this message";
    case SendResult::kBusy: return "the window is not taking messages";
    case SendResult::kFailed: return "the system refused to send";
  }
  return "unknown";
}

// The text ends at the first NUL byte, if there is one, and is passed through UTF-16 and back to
// UTF-8.
std::string WindowMessage::CopyDataText() const {
  std::string_view bytes(copyData);
  size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  return util::Utf16ToUtf8(util::Utf8ToUtf16(bytes));
}

// --- the datagram ---------------------------------------------------------------------------------

std::string EncodeWindowDatagram(uint32_t msg, uint64_t wParam, uint64_t lParam, std::string_view data) {
  // Returns an empty string for data on any message other than kMsgCopyData, or for data above
  // kMaxCopyDataBytes. The header holds magic, version, kind, two zero bytes, message number, data
  // length, wParam and lParam: 4+1+1+2+4+4+8+8 = 32 bytes, followed by the data. A 5-byte
  // copy-data payload therefore gives 37 bytes.
  bool copy = msg == kMsgCopyData;
  if ((!copy && !data.empty()) || data.size() > kMaxCopyDataBytes) return {};
  std::string out(kWireMagic, sizeof kWireMagic);
  out.push_back(static_cast<char>(kWireVersion));
  out.push_back(static_cast<char>(copy ? kWireCopyData : kWireMessage));
  out.append(2, '\0');
  Put32(out, msg);
  Put32(out, static_cast<uint32_t>(data.size()));
  Put64(out, wParam);
  // For copy-data the lParam slot is written as zero, and the decoder reads the wParam slot as the
  // copy-data number.
  Put64(out, copy ? 0 : lParam);
  out.append(data);
  return out;
}

// Checks the fields in order and writes the first problem to why when it is given. out is changed
// only when every check passes.
bool DecodeWindowDatagram(std::string_view bytes, WindowMessage& out, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (bytes.size() < kWireHeader) return fail("shorter than its header");
  if (bytes.compare(0, 4, std::string_view(kWireMagic, 4)) != 0) return fail("not a window message");
  if (static_cast<uint8_t>(bytes[4]) != kWireVersion) return fail("unknown version");
  uint8_t kind = static_cast<uint8_t>(bytes[5]);
  if (bytes[6] != 0 || bytes[7] != 0) return fail("reserved bytes set");
  uint32_t msg = static_cast<uint32_t>(GetLE(bytes, 8, 4));
  uint64_t length = GetLE(bytes, 12, 4);
  uint64_t w = GetLE(bytes, 16, 8), l = GetLE(bytes, 24, 8);
  // Comparing the header's length with the bytes actually present makes a truncated or padded
  // datagram fail.
  size_t payload = bytes.size() - kWireHeader;  // what arrived, not what the header claims
  if (length != payload) return fail("length does not match");
  WindowMessage m;
  if (kind == kWireMessage) {
    if (payload != 0) return fail("payload on a plain message");
    if (!AcceptedFromOtherProcesses(msg)) return fail("message number not accepted from other programs");
    m.msg = msg;
    m.wParam = w;
    m.lParam = l;
  } else if (kind == kWireCopyData) {
    if (msg != kMsgCopyData) return fail("copy-data with another message number");
    if (payload > kMaxCopyDataBytes) return fail("payload too large");
    m.msg = kMsgCopyData;
    m.copyDataNumber = w;
    m.copyData = std::string(bytes.substr(kWireHeader));
  } else {
    return fail("unknown kind");
  }
  out = std::move(m);
  return true;
}

// --- ids as text ----------------------------------------------------------------------------------

std::string WindowIdToHex(WindowId id) { return util::Format("%x", id); }

// Accepts up to 10 digits in base 10 or 16, with an optional 0x or 0X prefix in base 16; the digit
// limit keeps v far from overflow. Zero and values above kLastId are refused. For example,
// "0x1A2B" gives 1*4096 + 10*256 + 2*16 + 11 = 6699.
bool ParseWindowId(std::string_view text, int base, WindowId& out) {
  if (base == 16 && (util::StartsWith(text, "0x") || util::StartsWith(text, "0X"))) text.remove_prefix(2);
  if (text.empty() || text.size() > 10 || (base != 10 && base != 16)) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (v == 0 || v > kLastId) return false;
  out = static_cast<WindowId>(v);
  return true;
}

}  // namespace platform
