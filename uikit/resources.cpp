/*
 * Reads skin files and images from a zip archive held in memory, or else from a folder, and caches
 * decoded images by name and scale bucket. SkinArchive gives minizip read-only callbacks over the
 * caller's bytes, so entries are inflated straight from memory. ResourceLoader prefers the archive
 * when one opened, tries @2x files at scales of 1.5 and above, and caches misses as null so each
 * missing image is read and logged once. Changing the source empties the image cache.
 */
#include "uikit/resources.h"

#include <minizip/unzip.h>

#include <cstring>

#include "log/log.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace uikit {
namespace {

// Caps an entry's declared and actual inflated size at 64 MiB. Larger entries are refused before
// reading or cut off while reading.
constexpr uint64_t kMaxEntry = 64ull << 20;  // no skin file or image is anywhere near this

// minizip reads the archive through these: the bytes stay where they are.
struct Memory {
  const char* data = nullptr;
  uint64_t size = 0;
};
struct Stream {
  const Memory* memory;
  uint64_t pos = 0;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return new Stream{static_cast<const Memory*>(opaque)};
}
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<Stream*>(stream);
  // Counts the bytes left after the position, or zero at or past the end, so a read there returns
  // 0 instead of copying out of range.
  uint64_t left = s->pos < s->memory->size ? s->memory->size - s->pos : 0;
  uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
  if (n) std::memcpy(buf, s->memory->data + s->pos, n);
  s->pos += n;
  return n;
}
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->pos; }
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Stream*>(stream);
  // Offsets are unsigned, so a seek only moves forward from its base, and the check is written to
  // avoid overflowing base + offset. With size 100 and pos 90, SEEK_CUR 10 lands on 100, while 11
  // returns -1.
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos : s->memory->size;
  if (offset > s->memory->size || base > s->memory->size - offset) return -1;
  s->pos = base + offset;
  return 0;
}
int ZCALLBACK MemClose(voidpf, voidpf stream) {
  delete static_cast<Stream*>(stream);
  return 0;
}
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// Drops repeated leading "./", then leading slashes, and turns backslashes into slashes, so
// ./img\a.png becomes img/a.png.
std::string CleanName(std::string_view name) {
  while (name.substr(0, 2) == "./") name.remove_prefix(2);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// "name.png" -> "name@2x.png".
std::string TwoX(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // Without a dot after the last slash, the suffix goes at the end, so "img.v2/icon" becomes
  // "img.v2/icon@2x".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "@2x";
  return name.substr(0, dot) + "@2x" + name.substr(dot);
}

}  // namespace

struct SkinArchive::Impl {
  Memory memory;
  unzFile zip = nullptr;
  // This is mutable so that const readers can lock it. It guards zip, whose single current-entry
  // cursor every locate and read moves.
  mutable std::mutex mutex;
};

SkinArchive::SkinArchive() : impl_(std::make_unique<Impl>()) {}
SkinArchive::~SkinArchive() { Close(); }

void SkinArchive::Close() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->zip) unzClose(impl_->zip);
  impl_->zip = nullptr;
  impl_->memory = {};
}

bool SkinArchive::IsOpen() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->zip != nullptr;
}

bool SkinArchive::Open(std::string_view bytes, std::string* error) {
  // Close is called before locking because it takes the same non-recursive mutex.
  Close();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->memory = {bytes.data(), bytes.size()};
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = MemOpen;
  funcs.zread_file = MemRead;
  funcs.zwrite_file = MemWrite;
  funcs.ztell64_file = MemTell;
  funcs.zseek64_file = MemSeek;
  funcs.zclose_file = MemClose;
  funcs.zerror_file = MemError;
  // Points into Impl, which lives as long as the archive, so the address stays valid for every
  // callback.
  funcs.opaque = &impl_->memory;
  // The name is only a label that MemOpen ignores. Empty bytes fail without calling minizip.
  impl_->zip = bytes.empty() ? nullptr : unzOpen2_64("membuffer", &funcs);
  if (!impl_->zip) {
    impl_->memory = {};
    if (error) *error = "not a zip archive";
    return false;
  }
  return true;
}

bool SkinArchive::Read(std::string_view name, std::string& out, std::string* error) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!impl_->zip) return fail("no archive");
  std::string clean = CleanName(name);
  // The 1 asks minizip for a case-sensitive match, so names must match an entry exactly after
  // cleaning.
  if (clean.empty() || unzLocateFile(impl_->zip, clean.c_str(), 1) != UNZ_OK) return fail("not in the archive");
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(impl_->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return fail("damaged entry");
  if (info.flag & 1) return fail("encrypted entry");
  if (info.uncompressed_size > kMaxEntry) return fail("entry too large");
  if (unzOpenCurrentFile(impl_->zip) != UNZ_OK) return fail("entry cannot be opened");
  std::string data;
  data.reserve(static_cast<size_t>(info.uncompressed_size));
  char buf[16384];
  int n = 0;
  // The loop stops once data passes the cap, even when the header understated the size.
  while ((n = unzReadCurrentFile(impl_->zip, buf, sizeof buf)) > 0) {
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxEntry) break;
  }
  // The entry is closed on every path after a successful open. The final size must equal the
  // declared one, so a short or overlong stream counts as damaged.
  int closed = unzCloseCurrentFile(impl_->zip);
  if (n < 0 || closed != UNZ_OK || data.size() != info.uncompressed_size) return fail("damaged entry");
  out = std::move(data);
  return true;
}

bool SkinArchive::Has(std::string_view name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string clean = CleanName(name);
  return impl_->zip && !clean.empty() && unzLocateFile(impl_->zip, clean.c_str(), 1) == UNZ_OK;
}

std::vector<std::string> SkinArchive::Names() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> names;
  if (!impl_->zip) return names;
  for (int rc = unzGoToFirstFile(impl_->zip); rc == UNZ_OK; rc = unzGoToNextFile(impl_->zip)) {
    char name[1024];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(impl_->zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK)
      names.emplace_back(name);
  }
  return names;
}

// ---- ResourceLoader ----

ResourceLoader::ResourceLoader() = default;
ResourceLoader::~ResourceLoader() = default;

bool ResourceLoader::SetArchive(std::string_view bytes, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cached images came from the old source. When opening fails, hasArchive_ is false and reads
  // fall back to the folder.
  images_.clear();
  hasArchive_ = archive_.Open(bytes, error);
  return hasArchive_;
}

void ResourceLoader::SetFolder(std::string folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  images_.clear();
  // This does not close an open archive, and ReadFile still prefers the archive over the folder.
  folder_ = std::move(folder);
}

void ResourceLoader::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  archive_.Close();
  hasArchive_ = false;
  folder_.clear();
  images_.clear();
  registered_.clear();
}

bool ResourceLoader::HasArchive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasArchive_;
}

bool ResourceLoader::ReadFile(std::string_view name, std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hasArchive_) return archive_.Read(name, out);
  if (folder_.empty()) return false;
  std::string clean = CleanName(name);
  // A skin names files inside its own folder, never outside it.
  if (clean.empty() || clean == ".." || clean.find("../") != std::string::npos ||
      clean.find("/..") != std::string::npos)
    return false;
  // CleanName has already dropped leading slashes, so a name that starts with a slash is still
  // read from inside folder_.
  return platform::files::ReadWholeFile(folder_ + "/" + clean, out);
}

ImagePtr ResourceLoader::LoadImage(std::string_view name, double scale) {
  std::string clean = CleanName(name);
  if (clean.empty()) return nullptr;
  // Scales from 1.5 up use the 2x bucket: 1.25 gives key "name.png#1" and 2.0 gives "name.png#2".
  const int want = scale >= 1.5 ? 2 : 1;
  std::string key = clean + (want == 2 ? "#2" : "#1");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = images_.find(key);
    if (it != images_.end()) return it->second;
  }
  // The lock is released first because ReadFile takes mutex_ itself. Two callers may then both
  // decode, and the later result is the one cached.
  std::string bytes;
  int got = 1;
  // got tells DecodeImage the scale the bytes were drawn for, which is 2 only when the @2x file
  // was found.
  if (want == 2 && ReadFile(TwoX(clean), bytes)) got = 2;
  else if (!ReadFile(clean, bytes)) bytes.clear();
  ImagePtr image;
  std::string why = "missing";
  if (!bytes.empty()) image = DecodeImage(bytes, got, &why);
  std::lock_guard<std::mutex> lock(mutex_);
  // Null results are cached too. missingLogged_ is keyed by name without the scale, so each
  // missing name warns once.
  if (!image && !missingLogged_[clean]) {
    missingLogged_[clean] = true;
    LOG_WARN("skin image [%s] not loaded: %s.", clean.c_str(), why.c_str());
  }
  images_[key] = image;
  return image;
}

ImagePtr ResourceLoader::LoadResourceImage(std::string_view type, uint32_t id, double scale) {
  const int want = scale >= 1.5 ? 2 : 1;
  std::string key = "res:" + std::string(type) + ":" + std::to_string(id) + (want == 2 ? "#2" : "#1");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = images_.find(key);
    if (it != images_.end()) return it->second;
  }
  std::string_view data;
  std::string owned;
  int got = 1;
  ResourceReader reader;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reader is copied under the lock and called outside it, so other loads are not blocked
    // while it runs.
    reader = reader_;
  }
  // With a reader set, the program's own resources are never consulted. The reader fills owned,
  // which data then views.
  if (reader) {
    if (want == 2 && reader(std::string(type) + "@2x", id, owned)) got = 2;
    else if (!reader(type, id, owned)) owned.clear();
    data = owned;
  } else if (want == 2 && platform::res::Find(std::string(type) + "@2x", id, data)) {
    got = 2;
  } else if (!platform::res::Find(type, id, data)) {
    data = {};
  }
  ImagePtr image = data.empty() ? nullptr : DecodeImage(data, got);
  std::lock_guard<std::mutex> lock(mutex_);
  images_[key] = image;
  return image;
}

}  // namespace uikit

namespace uikit {

void ResourceLoader::SetResourceReader(ResourceReader reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  reader_ = std::move(reader);
  // Cached images, file images included, may have come from the previous reader, so the whole
  // cache is emptied.
  images_.clear();
}

}  // namespace uikit
