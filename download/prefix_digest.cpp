#include "download/prefix_digest.h"

#include <chrono>

#include "platform/fileio.h"

namespace ns_TRV {
namespace {
constexpr size_t kPiece = 1u << 20;
constexpr auto kLook = std::chrono::milliseconds(100);
}  // namespace

PrefixDigest::PrefixDigest() = default;

PrefixDigest::~PrefixDigest() { Pause(); }

void PrefixDigest::Follow(const std::string& path, int64_t size, PrefixFn prefix) {
  Pause();
  std::lock_guard<std::mutex> lk(mu_);
  if (path != path_ || size != size_) {
    path_ = path;
    size_ = size;
    md5_.Init();
    done_ = 0;
  }
  prefix_ = std::move(prefix);
  quit_ = false;
  thread_ = std::thread([this] { Run(); });
}

void PrefixDigest::Pause() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PrefixDigest::Reset() {
  Pause();
  std::lock_guard<std::mutex> lk(mu_);
  path_.clear();
  size_ = -1;
  md5_.Init();
  done_ = 0;
}

bool PrefixDigest::DigestUpTo(const std::string& path, int64_t upTo, const std::function<bool()>& keepGoing) {
  if (done_ >= upTo) return true;
  platform::File f;
  if (!f.Open(path, platform::File::Mode::kRead)) return false;
  if (!buffer_) buffer_.reset(new char[kPiece]);
  while (done_ < upTo) {
    if (!keepGoing()) return false;
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kPiece), upTo - done_));
    int64_t n = f.ReadAt(buffer_.get(), want, done_);
    if (n <= 0) return false;
    md5_.Update(buffer_.get(), static_cast<size_t>(n));
    done_ += n;
  }
  return true;
}

void PrefixDigest::Run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!quit_) {
    cv_.wait_for(lk, kLook, [this] { return quit_; });
    if (quit_) break;
    std::string path = path_;
    PrefixFn prefix = prefix_;
    lk.unlock();
    int64_t upTo = prefix ? prefix() : 0;
    if (upTo < done_) {
      // Bytes already digested were fetched again (a connection that starts over from byte 0).
      md5_.Init();
      done_ = 0;
    }
    DigestUpTo(path, upTo, [this] {
      std::lock_guard<std::mutex> g(mu_);
      return !quit_;
    });
    lk.lock();
  }
}

std::string PrefixDigest::Finish(const std::string& path, const util::DigestProgress& progress) {
  Pause();
  std::lock_guard<std::mutex> lk(mu_);
  int64_t size = size_;
  if (size < 0) size = platform::FileSizeOf(path);
  std::string out;
  bool ok = size >= 0 && DigestUpTo(path, size, [&] {
              return !progress || progress(static_cast<uint64_t>(done_.load()), static_cast<uint64_t>(size));
            });
  if (ok && platform::FileSizeOf(path) == size) {
    if (progress) ok = progress(static_cast<uint64_t>(size), static_cast<uint64_t>(size));
    if (ok) {
      uint8_t d[16];
      md5_.Final(d);
      out = util::MD5::Hex(d);
    }
  }
  // A stopped check keeps nothing: the next run starts it again.
  path_.clear();
  size_ = -1;
  md5_.Init();
  done_ = 0;
  return out;
}

}  // namespace ns_TRV
