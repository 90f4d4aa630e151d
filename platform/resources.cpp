// Resources: the compiled-in defaults, the appended bundle and their overlay.
#include "platform/resources.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "log/log.h"
#include "platform/process.h"
#include "platform/resources_detail.h"
#include "util/os.h"
#include "util/text.h"

namespace platform::res {

namespace detail {

// Little-endian: the byte at `at` is the lowest, so bytes 01 02 read as 0x0201. The caller must
// ensure at + bytes ≤ s.size(); nothing here checks it.
uint64_t Get(std::string_view s, size_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// Rejects control characters, the space and anything above '~'. Bytes of 0x80 and above fail one
// test or the other, whether char is signed or not.
bool ValidType(std::string_view type) {
  if (type.empty() || type.size() > 255) return false;
  for (char c : type)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// Type first, then id: ("PNG", 136) sorts before ("XML", 106).
bool Less(const Resource& a, const Resource& b) { return a.type != b.type ? a.type < b.type : a.id < b.id; }

// The size comes from seeking to the end. If opening or measuring fails, `ok` stays false and the
// size stays 0.
FileSource::FileSource(const std::string& path) : in(util::PathFromUtf8(path), std::ios::binary) {
  if (!in) return;
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  if (end < 0) return;
  size = static_cast<uint64_t>(end);
  ok = true;
}

bool FileSource::Read(uint64_t offset, size_t n, std::string& out) {
  // Written as `n > size - offset` so that offset + n can never overflow.
  if (offset > size || n > size - offset) return false;
  out.resize(n);
  // Clears eof or fail flags left by an earlier read; otherwise the seek and the read would fail.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  // An empty range skips the read and succeeds as long as the stream is good.
  if (n) in.read(out.data(), static_cast<std::streamsize>(n));
  return static_cast<bool>(in);
}

}  // namespace detail

namespace {

constexpr char kHeaderMagic[8] = {'O', 'R', 'Q', 'B', 'H', 'E', 'A', 'D'};
constexpr char kFooterMagic[8] = {'O', 'R', 'Q', 'B', 'U', 'N', 'D', 'L'};
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kFooterSize = 48;
using detail::FileSource;
using detail::Get;
using detail::kMaxBundle;
using detail::Less;
using detail::Source;
using detail::ValidType;

// Appends `v` little-endian in `bytes` bytes, the inverse of Get. Bits above `bytes` bytes are
// dropped.
void Put(std::string& s, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t Crc(std::string_view s) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes the length as uInt: feed large blocks in pieces.
  while (!s.empty()) {
    // Chained calls give the same CRC as one call over the whole input; 1 GiB pieces fit uInt.
    size_t n = std::min<size_t>(s.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(n));
    s.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

// A Source over memory for DecodeBundle; it only views the caller's bytes, which must outlive it.
struct BufferSource : Source {
  std::string_view bytes;
  explicit BufferSource(std::string_view b) : bytes(b) {}
  uint64_t Size() const override { return bytes.size(); }
  bool Read(uint64_t offset, size_t size, std::string& out) override {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    out.assign(bytes.substr(offset, size));
    return true;
  }
};

AppendedBundle Damaged(std::string problem, uint64_t start = 0) {
  AppendedBundle b;
  b.state = BundleState::Damaged;
  b.problem = std::move(problem);
  b.start = start;
  return b;
}

// A valid bundle header at `offset`: its recorded bundle size, or 0.
uint64_t HeaderAt(Source& src, uint64_t offset) {
  std::string h;
  if (!src.Read(offset, kHeaderSize, h)) return 0;
  if (std::memcmp(h.data(), kHeaderMagic, sizeof kHeaderMagic) != 0) return 0;
  // The checksum covers the first 24 header bytes (magic, version, count, size), so a stray copy
  // of the magic is not taken as a header.
  if (static_cast<uint32_t>(Get(h, 24, 4)) != Crc(std::string_view(h).substr(0, 24))) return 0;
  if (static_cast<uint32_t>(Get(h, 8, 4)) != kFormatVersion || Get(h, 28, 4) != 0) return 0;
  uint64_t size = Get(h, 16, 8);
  // A size below header plus footer (80 bytes) cannot be a bundle, which lets 0 also mean "no
  // valid header".
  return size >= kHeaderSize + kFooterSize ? size : 0;
}

// Without a footer at the end: the last valid bundle header in the file, if any, shows a bundle that
// was cut short (or whose end was overwritten).
AppendedBundle FindCutBundle(Source& src) {
  const uint64_t fileSize = src.Size();
  // Scans backward in chunks of 1 MiB so that a large file is never read whole.
  constexpr size_t kChunk = 1 << 20;
  uint64_t end = fileSize;
  while (end >= kHeaderSize) {
    uint64_t begin = end > kChunk ? end - kChunk : 0;
    std::string chunk;
    if (!src.Read(begin, static_cast<size_t>(end - begin), chunk)) break;
    // Walks each chunk from its end, so the last valid header in the file is the one reported.
    for (size_t pos = chunk.size(); pos-- > 0;) {
      // The first-byte test avoids most memcmp calls. The length test skips a magic that would run
      // past the chunk's end; the next chunk's overlap catches it.
      if (chunk[pos] != kHeaderMagic[0] || chunk.size() - pos < sizeof kHeaderMagic ||
          std::memcmp(chunk.data() + pos, kHeaderMagic, sizeof kHeaderMagic) != 0)
        continue;
      uint64_t at = begin + pos;
      uint64_t size = HeaderAt(src, at);
      // A byte run that looks like a header but fails HeaderAt is skipped, and the scan goes on.
      if (!size) continue;
      // Example: a header at 1000 recording 5000 bytes in a 3000-byte file gives "truncated: 2000
      // of 5000 bytes present".
      if (at + size > fileSize)
        return Damaged(util::Format("truncated: %llu of %llu bytes present",
                                    static_cast<unsigned long long>(fileSize - at),
                                    static_cast<unsigned long long>(size)),
                       at);
      // The whole recorded size fits, yet no footer ends the file: the end was overwritten or
      // bytes were added after it.
      return Damaged("footer missing", at);
    }
    if (begin == 0) break;
    // The next chunk ends 7 bytes past `begin`, enough to contain a magic that starts before
    // `begin`. A magic starting at or after `begin` would run past that end and is skipped, so
    // nothing is checked twice.
    end = begin + sizeof kHeaderMagic - 1;  // overlap so a magic across the boundary is seen
  }
  // No header anywhere: state None, the ordinary program without a bundle.
  return {};
}

AppendedBundle Decode(Source& src) {
  const uint64_t fileSize = src.Size();
  std::string footer;
  // Without the footer magic at the very end there is no complete bundle, so the file is searched
  // for a cut-off one instead.
  if (fileSize < kFooterSize || !src.Read(fileSize - kFooterSize, kFooterSize, footer) ||
      std::memcmp(footer.data(), kFooterMagic, sizeof kFooterMagic) != 0)
    return FindCutBundle(src);

  // The footer checksum is verified before any footer field is trusted.
  if (static_cast<uint32_t>(Get(footer, 44, 4)) != Crc(std::string_view(footer).substr(0, 44)))
    return Damaged("footer checksum mismatch");
  const uint32_t version = static_cast<uint32_t>(Get(footer, 8, 4));
  if (version != kFormatVersion) return Damaged(util::Format("unknown format version %u", version));
  const uint32_t count = static_cast<uint32_t>(Get(footer, 12, 4));
  const uint64_t indexOffset = Get(footer, 16, 8);
  const uint64_t indexSize = Get(footer, 24, 8);
  const uint64_t bundleSize = Get(footer, 32, 8);
  const uint32_t dataCrc = static_cast<uint32_t>(Get(footer, 40, 4));
  // Example: a 10000-byte file with a bundle size of 2000 places the bundle's start at 8000.
  if (bundleSize < kHeaderSize + kFooterSize || bundleSize > fileSize)
    return Damaged("bundle is longer than the file (truncated at the front)");
  if (bundleSize > kMaxBundle) return Damaged("bundle too large");
  const uint64_t start = fileSize - bundleSize;
  // The header at the computed start must record the same size, which ties header and footer to
  // one bundle.
  if (HeaderAt(src, start) != bundleSize) return Damaged("header does not match the footer", start);
  // indexEnd is where the footer begins, counted from the bundle start. The index must fill
  // exactly the span from indexOffset to there.
  const uint64_t indexEnd = bundleSize - kFooterSize;
  if (indexOffset < kHeaderSize || indexOffset > indexEnd || indexSize != indexEnd - indexOffset)
    return Damaged("index out of place", start);

  std::string bytes;  // the whole bundle but its footer
  // Reads the header, data and index in one piece; the footer was read already.
  if (!src.Read(start, static_cast<size_t>(indexEnd), bytes)) return Damaged("bundle cannot be read", start);
  // Covers data and index, the bytes after the header, just as EncodeBundle's Crc(body) does.
  if (Crc(std::string_view(bytes).substr(kHeaderSize)) != dataCrc) return Damaged("data checksum mismatch", start);

  std::string_view index = std::string_view(bytes).substr(static_cast<size_t>(indexOffset));
  size_t pos = 0;
  std::vector<Resource> resources;
  for (uint32_t i = 0; i < count; ++i) {
    // Each check compares what remains with what is needed, so `pos` never passes the index's end.
    // An entry takes 2 + type length + 20 bytes.
    if (index.size() - pos < 2) return Damaged("index truncated", start);
    size_t typeLen = static_cast<size_t>(Get(index, pos, 2));
    pos += 2;
    if (index.size() - pos < typeLen + 4 + 8 + 8) return Damaged("index truncated", start);
    std::string type(index.substr(pos, typeLen));
    pos += typeLen;
    uint32_t id = static_cast<uint32_t>(Get(index, pos, 4));
    uint64_t offset = Get(index, pos + 4, 8);
    uint64_t size = Get(index, pos + 12, 8);
    pos += 20;
    if (!ValidType(type)) return Damaged("bad resource type in the index", start);
    // Data must lie between the header and the index; an offset equal to indexOffset is accepted
    // only with size 0.
    if (offset < kHeaderSize || offset > indexOffset || size > indexOffset - offset)
      return Damaged("entry outside the data", start);
    // Quadratic in the entry count; a type and id pair may appear only once.
    for (const Resource& r : resources)
      if (r.type == type && r.id == id) return Damaged("entry listed twice", start);
    Resource r;
    r.type = std::move(type);
    r.id = id;
    // Copies the bytes out, since `bytes` is freed on return.
    r.data.assign(std::string_view(bytes).substr(static_cast<size_t>(offset), static_cast<size_t>(size)));
    r.appended = true;
    resources.push_back(std::move(r));
  }
  // The index must be consumed exactly by `count` entries, with nothing left over.
  if (pos != index.size()) return Damaged("index has trailing bytes", start);
  AppendedBundle result;
  result.state = BundleState::Valid;
  result.start = start;
  result.resources = std::move(resources);
  return result;
}

// ---- this program's resources ----------------------------------------------------------------------

struct OwnTable {
  std::once_flag once;
  // Views point either into compiled-in storage or into the strings owned by `appended`.
  std::vector<std::pair<Resource, std::string_view>> entries;  // data views; Resource.data unused
  // Owns the bytes of the appended entries that the views in `entries` refer to.
  std::vector<Resource> appended;
  bool damaged = false;  // an appended bundle is there but damaged: no resource is offered
  std::string problem;
};

OwnTable& Own() {
  static OwnTable* table = new OwnTable();  // never destroyed: views handed out stay valid
  return *table;
}

void LoadOnce(OwnTable& t) {
  std::vector<std::pair<Resource, std::string_view>> views;
  // Damaged defaults are logged, and loading goes on without them.
  if (!detail::OwnDefaults(views)) {
    LOG_ERROR("compiled-in resources are damaged.");
    views.clear();
  }
  std::string exe = proc::OwnExecutablePath();
  // When appended bundles do not count, the state is None and only the defaults are offered.
  AppendedBundle bundle = detail::AppendedBundlesAllowed() ? ReadAppendedBundle(exe) : AppendedBundle{};
  if (bundle.state == BundleState::Damaged) {
    // A branded program that lost its bundle (a download cut short loses exactly its tail) must not
    // start as the base product: it has no resources at all, so the start fails as for a missing
    // product configuration.
    LOG_ERROR("resource bundle appended to [%s] is damaged: %s.", exe.c_str(), bundle.problem.c_str());
    t.damaged = true;
    t.problem = bundle.problem;
    views.clear();
  } else if (bundle.state == BundleState::Valid) {
    LOG_INFO("resource bundle appended to [%s]: %zu entries.", exe.c_str(), bundle.resources.size());
    t.appended = std::move(bundle.resources);
    // Example: defaults XML 106 and PNG 136 with a bundle of XML 106 and XML 200 give XML 106 from
    // the bundle, the default PNG 136, and XML 200 added.
    for (Resource& r : t.appended) {
      auto it = std::find_if(views.begin(), views.end(), [&](const auto& v) {
        return v.first.type == r.type && v.first.id == r.id;
      });
      std::string_view data(r.data);  // the strings in t.appended never move again
      // The key carries only type, id and origin; its data stays empty because the view carries
      // the bytes.
      Resource key;
      key.type = r.type;
      key.id = r.id;
      key.appended = true;
      if (it != views.end())
        *it = {key, data};
      else
        views.push_back({key, data});
    }
  }
  // Sorted for OwnResources' order; Find still scans linearly.
  std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return Less(a.first, b.first); });
  t.entries = std::move(views);
}

}  // namespace

void LoadOwnResources() {
  OwnTable& t = Own();
  // Concurrent first callers wait until loading ends, and the load runs only once. Every accessor
  // below calls this first.
  std::call_once(t.once, [&t] { LoadOnce(t); });
}

// Returns a view into storage that lives for the process; a linear scan over all entries.
bool Find(std::string_view type, uint32_t id, std::string_view& data) {
  LoadOwnResources();
  for (const auto& [r, view] : Own().entries) {
    if (r.type == type && r.id == id) {
      data = view;
      return true;
    }
  }
  return false;
}

bool Find(Id id, std::string_view& data) { return Find(id.type, id.id, data); }

bool OwnBundleDamaged(std::string* problem) {
  LoadOwnResources();
  // `problem` is written only when the bundle is damaged and a pointer was given.
  if (Own().damaged && problem) *problem = Own().problem;
  return Own().damaged;
}

// Copies each view's bytes, so the caller owns the returned data.
std::vector<Resource> OwnResources() {
  LoadOwnResources();
  std::vector<Resource> out;
  for (const auto& [r, view] : Own().entries) {
    Resource copy = r;
    copy.data.assign(view);
    out.push_back(std::move(copy));
  }
  return out;
}

std::string VersionFromText(std::string_view text, bool withRevision) {
  std::vector<std::string> parts = util::Split(util::Trim(text), ".");
  uint64_t v[4] = {};
  bool ok = parts.size() == 4;
  for (size_t i = 0; ok && i < 4; ++i) ok = util::ParseUint64(parts[i], v[i]) && v[i] <= 0xFFFF;
  if (!ok) return "3.0.5";
  // Each part is at most 65535, so the int casts cannot overflow.
  return withRevision ? util::Format("%d.%d.%d.%d", int(v[0]), int(v[1]), int(v[2]), int(v[3]))
                      : util::Format("%d.%d.%d", int(v[0]), int(v[1]), int(v[2]));
}

std::string ProgramVersion(bool withRevision) {
  std::string_view text;
  return VersionFromText(Find(kVersion, text) ? text : std::string_view(), withRevision);
}

// Data offsets count from the bundle start. Entries of 10 and 5 bytes get offsets 32 and 42, and
// the index begins at 47.
std::string EncodeBundle(const std::vector<Resource>& resources) {
  std::string data, index;
  for (const Resource& r : resources) {
    // Two bytes hold the type length; DecodeBundle accepts only types that ValidType allows (1 to
    // 255 characters).
    Put(index, r.type.size(), 2);
    index += r.type;
    Put(index, r.id, 4);
    Put(index, kHeaderSize + data.size(), 8);
    Put(index, r.data.size(), 8);
    data += r.data;
  }
  // Example: the two entries typed "XML" and "PNG" need an index of 2 × (2 + 3 + 20) = 50 bytes,
  // so the size is 32 + 15 + 50 + 48 = 145.
  const uint64_t bundleSize = kHeaderSize + data.size() + index.size() + kFooterSize;
  std::string header(kHeaderMagic, sizeof kHeaderMagic);
  Put(header, kFormatVersion, 4);
  Put(header, resources.size(), 4);
  Put(header, bundleSize, 8);
  // The checksum covers the 24 bytes written so far; the zero word then fills the header to 32
  // bytes.
  Put(header, Crc(header), 4);
  Put(header, 0, 4);
  std::string body = data + index;
  std::string footer(kFooterMagic, sizeof kFooterMagic);
  Put(footer, kFormatVersion, 4);
  Put(footer, resources.size(), 4);
  Put(footer, kHeaderSize + data.size(), 8);
  Put(footer, index.size(), 8);
  Put(footer, bundleSize, 8);
  Put(footer, Crc(body), 4);
  // Computed over the 44 footer bytes before it, then appended, giving 48.
  Put(footer, Crc(footer), 4);
  return header + body + footer;
}

AppendedBundle DecodeBundle(std::string_view bytes) {
  BufferSource src(bytes);
  return Decode(src);
}

AppendedBundle ReadAppendedBundle(const std::string& path) {
  FileSource src(path);
  // An unreadable file yields None with a problem rather than Damaged, so a caller does not take
  // it for a damaged bundle.
  if (!src.ok) {
    AppendedBundle b;
    b.problem = "cannot be read";
    return b;
  }
  return Decode(src);
}

bool ReadResources(const std::string& path, std::vector<Resource>& out, AppendedBundle* appended) {
  std::vector<Resource> defaults;
  bool isProgram = ReadDefaultResources(path, defaults);
  AppendedBundle bundle = detail::AppendedBundlesAllowed() ? ReadAppendedBundle(path) : AppendedBundle{};
  std::vector<Resource> extra;
  if (bundle.state == BundleState::Valid) extra = std::move(bundle.resources);
  // Its resources were moved to `extra`; `*appended` receives only the state, start and problem.
  bundle.resources.clear();
  if (appended) *appended = bundle;
  out = Overlay(std::move(defaults), std::move(extra));
  // True when the file has compiled-in defaults or a valid appended bundle.
  return isProgram || bundle.state == BundleState::Valid;
}

std::vector<Resource> Overlay(std::vector<Resource> base, std::vector<Resource> overlay) {
  for (Resource& r : overlay) {
    // An overlay entry replaces the base entry with the same type and id. Once added, it is found
    // again, so a later duplicate in `overlay` replaces it.
    auto it = std::find_if(base.begin(), base.end(), [&](const Resource& b) { return b.type == r.type && b.id == r.id; });
    if (it != base.end())
      *it = std::move(r);
    else
      base.push_back(std::move(r));
  }
  std::sort(base.begin(), base.end(), Less);
  return base;
}

}  // namespace platform::res
