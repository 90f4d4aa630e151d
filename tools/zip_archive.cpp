/*
 * Builds and parses plain zip archives in memory with zlib's raw deflate. Write deflates each
 * entry into a local header plus data, and collects a matching central directory entry in a
 * separate string. It then appends that directory and the end record that points to it; one lambda
 * writes the header fields both records share, so they cannot disagree. Read works backwards: it
 * finds the end record near the tail and walks the central directory it names. Only for entries
 * the caller's predicate accepts does it follow the local header offset to the data, decode it and
 * check its CRC.
 */
#include "tools/zip_archive.h"

#include <zlib.h>

namespace orqtool::zip {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
// Zip dates pack the year minus 1980 from bit 9, the month in bits 5 to 8 and the day in the low
// five bits, so 1980-01-01 is 32 + 1 = 33.
constexpr uint16_t kDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

// Zip fields are little-endian: 0x1234 appends 0x34 then 0x12. Only the low 16 bits of v are
// written.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
// Writes the low half first, so 0x04034b50 becomes the bytes 50 4b 03 04.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
// The cast through unsigned char keeps bytes of 0x80 and above from sign-extending before the
// shift. The caller must make sure at + 1 is inside b.
uint32_t Get16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
uint32_t Get32(std::string_view b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

// One-shot raw deflate at level 9. The negative window bits leave out the zlib header and trailer,
// which zip data does not carry.
bool Deflate(std::string_view in, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound is an upper bound for the whole input, so the single Z_FINISH call below has room
  // to finish. The resize after it drops the unused tail.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The output is preallocated to the size the archive states. Success needs the stream's end and
// exactly that many bytes, so both a short stream and a longer one fail.
bool Inflate(std::string_view in, uint64_t size, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  out.assign(static_cast<size_t>(size), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // With a stated size of 0 there is no output room, so Z_BUF_ERROR is also accepted, as long as
  // nothing was produced.
  const bool ok = (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && size == 0)) && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

uint32_t Crc(std::string_view data) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

bool Write(const std::vector<Entry>& entries, std::string& archive, std::string& problem) {
  archive.clear();
  std::string central;
  for (const Entry& e : entries) {
    // The checks use >= so the all-ones value in the 32-bit fields is never written. The name
    // length must fit its 16-bit field.
    if (e.data.size() >= 0xFFFFFFFFull || e.name.size() > 0xFFFF || archive.size() >= 0xFFFFFFFFull) {
      problem = "'" + e.name + "' is too large for the skin archive";
      return false;
    }
    std::string packed;
    if (!Deflate(e.data, packed)) {
      problem = "compressing '" + e.name + "' failed";
      return false;
    }
    const uint32_t crc = Crc(e.data);
    // Taken before the local header is appended, so the central entry points at that header's
    // signature.
    const uint32_t offset = static_cast<uint32_t>(archive.size());
    // Both records carry these fields in the same order: after the signature in the local header,
    // and after the signature and "made by" in the central entry.
    auto common = [&](std::string& out) {
      Put16(out, 20);  // version needed: deflate
      Put16(out, 0);   // flags
      Put16(out, 8);   // deflated
      Put16(out, 0);   // time
      Put16(out, kDate1980);
      Put32(out, crc);
      Put32(out, static_cast<uint32_t>(packed.size()));
      Put32(out, static_cast<uint32_t>(e.data.size()));
      Put16(out, static_cast<uint32_t>(e.name.size()));
      Put16(out, 0);  // extra field
    };
    Put32(archive, kLocalSignature);
    common(archive);
    archive += e.name;
    archive += packed;
    // The central entries go into their own string because the directory must follow all entry
    // data.
    Put32(central, kCentralSignature);
    Put16(central, 20);  // made by
    common(central);
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += e.name;
  }
  // The entry count has only 16-bit fields, and the directory's offset and size must stay within
  // 32 bits.
  if (entries.size() > 0xFFFF || archive.size() + central.size() >= 0xFFFFFFFFull) {
    problem = "the skin archive is too large";
    return false;
  }
  const uint32_t at = static_cast<uint32_t>(archive.size());
  archive += central;
  // 22-byte end record: two disk numbers of 0, the entry count twice, the directory size and
  // offset, and no comment. Read searches for exactly this layout.
  Put32(archive, kEndSignature);
  Put16(archive, 0);
  Put16(archive, 0);
  Put16(archive, static_cast<uint32_t>(entries.size()));
  Put16(archive, static_cast<uint32_t>(entries.size()));
  Put32(archive, static_cast<uint32_t>(central.size()));
  Put32(archive, at);
  Put16(archive, 0);
  return true;
}

bool Read(std::string_view b, std::vector<Entry>& entries,
          const std::function<bool(const std::string&, uint64_t)>& want) {
  entries.clear();
  // 22 bytes is the smallest end record, one with an empty comment.
  if (b.size() < 22) return false;
  // The end record: the last signature within the largest comment's reach.
  size_t end = std::string_view::npos;
  // A comment of up to 0xFFFF bytes may follow the end record, so only that reach is searched. For
  // a 100-byte archive, lowest is 0.
  const size_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  // The post-decrement makes the first position tested b.size() - 22, the last place a full record
  // fits: 78 for 100 bytes. Scanning down finds the last signature.
  for (size_t at = b.size() - 22 + 1; at-- > lowest;) {
    if (Get32(b, at) == kEndSignature) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return false;
  // End record offsets: +10 the total entry count, +12 the directory size, +16 its offset.
  const uint32_t count = Get16(b, end + 10);
  const uint32_t size = Get32(b, end + 12);
  size_t at = Get32(b, end + 16);
  // The directory must lie before the end record; writing it as a subtraction cannot overflow.
  if (at > end || size > end - at) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // 46 bytes is the fixed part of a central entry. Its name, extra field and comment follow it.
    if (at + 46 > end || Get32(b, at) != kCentralSignature) return false;
    const uint32_t method = Get16(b, at + 10);
    const uint32_t crc = Get32(b, at + 16);
    const uint32_t packedSize = Get32(b, at + 20);
    const uint32_t plainSize = Get32(b, at + 24);
    const size_t nameLength = Get16(b, at + 28);
    const size_t extra = Get16(b, at + 30), comment = Get16(b, at + 32);
    const size_t local = Get32(b, at + 42);
    if (at + 46 + nameLength > end) return false;
    Entry e;
    e.name = std::string(b.substr(at + 46, nameLength));
    e.size = plainSize;
    // Skips the variable fields, so the next entry is read from the right place.
    at += 46 + nameLength + extra + comment;
    // Without want, or when it declines, the entry keeps only its name and stated size, and its
    // data stays empty.
    if (want && want(e.name, e.size)) {
      // The local header is 30 fixed bytes. Its own name and extra lengths (+26, +28) place the
      // data, since its extra field may differ from the central one.
      if (local + 30 > b.size() || Get32(b, local) != kLocalSignature) return false;
      const size_t data = local + 30 + Get16(b, local + 26) + Get16(b, local + 28);
      if (data > b.size() || packedSize > b.size() - data) return false;
      const std::string_view packed = b.substr(data, packedSize);
      // Method 0 is stored as is and 8 is deflated; any other method fails the whole read.
      if (method == 0) {
        if (packedSize != plainSize) return false;
        e.data = std::string(packed);
      } else if (method != 8 || !Inflate(packed, plainSize, e.data)) {
        return false;
      }
      // The CRC is checked on the decoded bytes. On any false return, entries keeps the entries
      // pushed before the failure.
      if (Crc(e.data) != crc) return false;
    }
    entries.push_back(std::move(e));
  }
  return true;
}

}  // namespace orqtool::zip
