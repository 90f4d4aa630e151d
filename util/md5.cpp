/*
 * Computes MD5 digests in two ways. MD5 is a one-shot digest over the system digest backend, and
 * MD5::Hex turns any 16-byte result into upper-case text. Md5Digest runs over the md5state context
 * and counts the bytes it has digested in bytes_, so a later UpdateFromFile call can seek past
 * them and go on. Its state can also be saved and loaded against that count. FileMD5 wraps
 * Md5Digest for a whole file and turns any failed Status into an empty string.
 */
#include "util/md5.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "util/digest_backend.h"
#include "util/md5_state.h"
#include "util/os.h"

namespace util {
namespace {
// Indexed by a nibble (0..15), one digit per nibble.
const char kUpperHex[] = "0123456789ABCDEF";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Takes a 64-bit offset on both platforms, so files over 2 GiB can be resumed where the platform's
// off_t is wide enough.
bool SeekTo(FILE* f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The system's code of the last failed C library call on a file: on Windows the system's own error
// number (the C library's errno is a translation of it), elsewhere errno.
int LastFileCallError() {
#ifdef _WIN32
  return static_cast<int>(_doserrno);
#else
  return errno;
#endif
}

// On POSIX the code is an errno value, which SystemError classifies directly.
Error SystemErrorFrom(std::string what, const std::error_code& ec) {
#ifdef _WIN32
  // The system's own numbers come in the system category; errno values in the generic one.
  if (ec.category() == std::system_category()) return SystemError(std::move(what), ec.value());
  // A generic-category code is not a system error number, so only its kind and message are kept,
  // with code 0.
  return MakeError(ec == std::errc::no_such_file_or_directory ? ErrorKind::kNotFound : ErrorKind::kOther,
                   std::move(what) + ": " + ec.message());
#else
  return SystemError(std::move(what), ec.value());
#endif
}
}  // namespace

MD5::MD5() : ctx_(digest::New(digest::Algorithm::Md5)) {}

MD5::~MD5() { digest::Free(ctx_); }

// The backend context is replaced rather than reset, so any unfinished digest is dropped.
void MD5::Init() {
  digest::Free(ctx_);
  ctx_ = digest::New(digest::Algorithm::Md5);
}

void MD5::Update(const void* data, size_t length) { digest::Update(ctx_, data, length); }

void MD5::Final(uint8_t digest[16]) { digest::Final(ctx_, digest); }

// Each byte becomes two digits, high nibble first, e.g. 0xA7 gives "A7". The string is always 32
// characters.
std::string MD5::Hex(const uint8_t digest[16]) {
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kUpperHex[digest[i] >> 4];
    out[2 * i + 1] = kUpperHex[digest[i] & 15];
  }
  return out;
}

std::string MD5String(std::string_view data) {
  MD5 md5;
  md5.Update(data);
  uint8_t digest[16];
  md5.Final(digest);
  return MD5::Hex(digest);
}

std::string FileMD5(const std::string& path) { return FileMD5(path, kFileDigestPiece, nullptr); }

std::string FileMD5(const std::string& path, size_t piece, const DigestProgress& progress) {
  Md5Digest md5;
  DigestControl control;
  // A piece of 0 falls back to kFileDigestPiece (64 MiB) rather than to DigestControl's 4 MiB
  // default.
  control.piece = piece == 0 ? kFileDigestPiece : piece;
  control.progress = progress;
  // Any failure, including a cancel through progress, gives "".
  if (!md5.UpdateFromFile(path, -1, control)) return {};
  return md5.Finish();
}

Md5Digest::Md5Digest() : ctx_(md5state::New()) {}

Md5Digest::~Md5Digest() { md5state::Free(ctx_); }

void Md5Digest::Reset() {
  md5state::Reset(ctx_);
  bytes_ = 0;
}

void Md5Digest::Update(const void* data, size_t length) {
  md5state::Update(ctx_, data, length);
  bytes_ += length;
}

std::string Md5Digest::Finish() {
  uint8_t digest[16];
  md5state::Final(ctx_, digest);
  // The md5state Final leaves a fresh context, so clearing the count keeps the two in step for the
  // next digest.
  bytes_ = 0;
  return MD5::Hex(digest);
}

size_t Md5Digest::StateSize() { return md5state::StateSize(); }

std::string Md5Digest::SaveState() const {
  // Where StateSize() is 0 this stays empty and nothing is written.
  std::string out(md5state::StateSize(), '\0');
  if (!out.empty()) md5state::Save(ctx_, out.data());
  return out;
}

bool Md5Digest::LoadState(std::string_view state, uint64_t bytes) {
  // Reset comes first, so every false return leaves a digest started over with a count of 0.
  Reset();
  if (state.empty() || state.size() != md5state::StateSize()) return false;
  if (!md5state::Load(ctx_, state.data(), bytes)) return false;
  bytes_ = bytes;
  return true;
}

Status Md5Digest::UpdateFromFile(const std::string& path, int64_t upTo, const DigestControl& control) {
  std::error_code ec;
  const std::filesystem::path p = PathFromUtf8(path);
  if (!std::filesystem::is_regular_file(p, ec))
    return ec ? SystemErrorFrom("digest " + path, ec) : MakeError(ErrorKind::kInvalid, "digest " + path + ": not a file");
  const uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) return SystemErrorFrom("digest " + path, ec);
  const bool toEnd = upTo < 0;
  const uint64_t end = toEnd ? static_cast<uint64_t>(size) : static_cast<uint64_t>(upTo);
  // A digest that has already taken more bytes than the target cannot be cut back.
  if (bytes_ > end) return MakeError(ErrorKind::kInvalid, "digest " + path + ": already past the end");
  // A bounded digest that is already complete needs no file access. A to-the-end digest still
  // opens the file, to see whether it grew.
  if (bytes_ == end && !toEnd) return {};
  std::unique_ptr<FILE, FileCloser> f(OpenFile(path, "rb"));
  if (!f) return SystemError("digest " + path, LastFileCallError());
  // No stdio buffering: every read goes straight into the piece buffer.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  // Skips the bytes_ bytes already digested by an earlier call.
  if (bytes_ > 0 && !SeekTo(f.get(), bytes_)) return SystemError("digest " + path, LastFileCallError());
  const size_t piece = control.piece ? control.piece : DigestControl::kPiece;
  // Reading to the end looks one byte further, to see a file that grew meanwhile.
  const uint64_t want = end - bytes_ + (toEnd ? 1 : 0);
  const size_t bufSize = want < piece ? static_cast<size_t>(want) : piece;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bufSize ? bufSize : 1]);
  if (!buf) return MakeError(ErrorKind::kNoSpace, "digest " + path + ": no memory for a piece");
  while (toEnd || bytes_ < end) {
    if (control.cancel && control.cancel->load()) return MakeError(ErrorKind::kCancelled, "digest " + path);
    size_t n = bufSize;
    // A bounded read never asks past `end`. Example: upTo 6 MiB from 2 MiB reads exactly 4 MiB.
    if (!toEnd && end - bytes_ < n) n = static_cast<size_t>(end - bytes_);
    size_t got = std::fread(buf.get(), 1, n, f.get());
    // Zero bytes means end of file or a read error, and ferror below tells the two apart.
    if (got == 0) break;
    Update(buf.get(), got);
    if (control.progress && !control.progress(bytes_, end)) return MakeError(ErrorKind::kCancelled, "digest " + path);
  }
  if (std::ferror(f.get())) return SystemError("digest " + path, LastFileCallError());
  // A file that grew while being read to its end overshoots `end` and lands here too, as does a
  // file shorter than upTo.
  if (bytes_ != end)
    return MakeError(ErrorKind::kCorrupt, "digest " + path + ": " + std::to_string(bytes_) + " bytes where " +
                                              std::to_string(end) + " were expected");
  return {};
}

}  // namespace util
