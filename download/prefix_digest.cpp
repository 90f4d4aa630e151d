// The digest's state is saved so that a later run goes on from it (where the system's digest gives
// its state out: util/resumable_md5.h).
#include "download/prefix_digest.h"

#include <chrono>
#include <cstring>

#include "platform/fileio.h"

namespace ns_TRV {
namespace {
constexpr size_t kPiece = 1u << 20;
constexpr auto kLook = std::chrono::milliseconds(100);
constexpr int64_t kSaveEvery = 1 << 20;
// Saved state: magic, size of the state, file size, bytes digested, the state.
constexpr char kMagic[8] = {'O', 'R', 'Q', 'M', 'D', '5', 'S', '1'};
}  // namespace

PrefixDigest::PrefixDigest() = default;

void PrefixDigest::Restart() {
  ctx_.Init();
  done_ = 0;
  savedAt_ = -1;
}

void PrefixDigest::Update(const void* data, size_t n) { ctx_.Update(data, n); }

bool PrefixDigest::LoadState(const std::string& statePath, int64_t size, int64_t upTo) {
  if (statePath.empty()) return false;
  platform::File f;
  if (!f.Open(statePath, platform::File::Mode::kRead)) return false;
  char head[sizeof kMagic + 4 + 16];
  if (f.ReadAt(head, sizeof head, 0) != static_cast<int64_t>(sizeof head)) return false;
  uint32_t stateSize;
  int64_t fileSize, done;
  std::memcpy(&stateSize, head + 8, 4);
  std::memcpy(&fileSize, head + 12, 8);
  std::memcpy(&done, head + 20, 8);
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0 || stateSize == 0 || stateSize > 4096 || fileSize != size ||
      done < 0 || done > upTo)
    return false;
  std::string state(stateSize, '\0');
  if (f.ReadAt(state.data(), stateSize, sizeof head) != static_cast<int64_t>(stateSize) || !ctx_.SetState(state)) {
    ctx_.Init();
    return false;
  }
  done_ = done;
  savedAt_ = done;
  return true;
}

void PrefixDigest::SaveState() {
  if (statePath_.empty() || done_ == savedAt_) return;
  const std::string state = ctx_.State();
  if (state.empty()) return;  // this system's digest cannot be saved
  std::string buf(sizeof kMagic + 4 + 16, '\0');
  uint32_t stateSize = static_cast<uint32_t>(state.size());
  int64_t size = size_, done = done_;
  std::memcpy(buf.data(), kMagic, sizeof kMagic);
  std::memcpy(buf.data() + 8, &stateSize, 4);
  std::memcpy(buf.data() + 12, &size, 8);
  std::memcpy(buf.data() + 20, &done, 8);
  buf += state;
  // Written aside and renamed over the old one: a run killed meanwhile leaves one whole state.
  const std::string fresh = statePath_ + ".new";
  platform::File f;
  if (!f.Open(fresh, platform::File::Mode::kOpenOrCreate) || !f.WriteAt(buf.data(), buf.size(), 0)) return;
  f.Close();
  if (platform::RenameFile(fresh, statePath_)) savedAt_ = done;
}

PrefixDigest::~PrefixDigest() { Pause(); }

void PrefixDigest::Follow(const std::string& path, int64_t size, PrefixFn prefix, const std::string& statePath) {
  Pause();
  std::lock_guard<std::mutex> lk(mu_);
  resumed_ = 0;
  if (path != path_ || size != size_) {
    path_ = path;
    size_ = size;
    Restart();
    if (LoadState(statePath, size, prefix ? prefix() : 0)) resumed_ = done_;
  }
  statePath_ = statePath;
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
  std::lock_guard<std::mutex> lk(mu_);
  SaveState();
}

void PrefixDigest::Reset(const std::string& statePath) {
  Pause();
  std::lock_guard<std::mutex> lk(mu_);
  if (!statePath.empty()) platform::DeleteFile(statePath);
  if (!statePath_.empty() && statePath_ != statePath) platform::DeleteFile(statePath_);
  statePath_.clear();
  path_.clear();
  size_ = -1;
  Restart();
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
    Update(buffer_.get(), static_cast<size_t>(n));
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
      Restart();
    }
    DigestUpTo(path, upTo, [this] {
      std::lock_guard<std::mutex> g(mu_);
      return !quit_;
    });
    lk.lock();
    if (done_ - std::max<int64_t>(savedAt_, 0) >= kSaveEvery) SaveState();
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
      ctx_.Final(d);
      out = util::MD5::Hex(d);
    }
  }
  // A stopped check keeps nothing: the next run starts it again.
  if (!statePath_.empty()) platform::DeleteFile(statePath_);
  statePath_.clear();
  path_.clear();
  size_ = -1;
  Restart();
  return out;
}

}  // namespace ns_TRV
