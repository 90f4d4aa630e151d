#include "download/prefix_digest.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/fileio.h"

namespace ns_TRV {
namespace {
constexpr size_t kPiece = 512u << 10;
constexpr auto kLook = std::chrono::milliseconds(10);
// The state is saved once 1 MiB more is digested, at most every 100 ms: a killed run digests again
// at most what those allowed, and a fast digest does not spend its time writing states.
constexpr int64_t kSaveEvery = 1 << 20;
constexpr auto kSaveInterval = std::chrono::milliseconds(100);
constexpr char kMagic[8] = {'O', 'R', 'Q', 'M', 'D', '5', 'S', '1'};
constexpr size_t kHead = sizeof kMagic + 4 + 16;
}  // namespace

std::string PrefixDigest::EncodeState(int64_t size, int64_t done, const std::string& state) {
  std::string out(kHead + state.size(), '\0');
  const uint32_t stateSize = static_cast<uint32_t>(state.size());
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  std::memcpy(out.data() + 8, &stateSize, 4);
  std::memcpy(out.data() + 12, &size, 8);
  std::memcpy(out.data() + 20, &done, 8);
  std::memcpy(out.data() + kHead, state.data(), state.size());
  return out;
}

bool PrefixDigest::DecodeState(std::string_view bytes, int64_t size, int64_t& done, std::string& state) {
  if (bytes.size() < kHead || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  uint32_t stateSize;
  int64_t fileSize, at;
  std::memcpy(&stateSize, bytes.data() + 8, 4);
  std::memcpy(&fileSize, bytes.data() + 12, 8);
  std::memcpy(&at, bytes.data() + 20, 8);
  if (stateSize == 0 || stateSize != util::Md5Digest::StateSize() || bytes.size() != kHead + stateSize ||
      fileSize != size || at < 0 || at > size)
    return false;
  done = at;
  state.assign(bytes.substr(kHead));
  return true;
}

void PrefixDigest::Restart() {
  md5_.Reset();
  done_ = 0;
  savedAt_ = -1;
}

bool PrefixDigest::LoadState(const std::string& statePath, int64_t size, int64_t upTo) {
  if (statePath.empty() || util::Md5Digest::StateSize() == 0) return false;
  platform::File f;
  if (!f.Open(statePath, platform::File::Mode::kRead)) return false;
  std::string bytes(kHead + util::Md5Digest::StateSize(), '\0');
  if (!f.ReadExactlyAt(bytes.data(), bytes.size(), 0)) return false;
  int64_t done = 0;
  std::string state;
  if (!DecodeState(bytes, size, done, state) || done > upTo) return false;
  if (!md5_.LoadState(state, static_cast<uint64_t>(done))) return false;
  done_ = done;
  savedAt_ = done;
  return true;
}

void PrefixDigest::SaveState() {
  std::string state;
  int64_t done;
  {
    std::lock_guard<std::mutex> d(digestMu_);
    if (statePath_.empty() || done_ == savedAt_) return;
    state = md5_.SaveState();
    done = done_;
  }
  if (state.empty()) return;  // this system's digest cannot be taken up later
  const std::string bytes = EncodeState(size_, done, state);
  // Written aside and renamed over the old one: a run killed meanwhile leaves one whole state.
  const std::string fresh = statePath_ + ".new";
  platform::File f;
  if (!f.Open(fresh, platform::File::Mode::kOpenOrCreate) || !f.Truncate(0) ||
      !f.WriteAt(bytes.data(), bytes.size(), 0))
    return;  // the next save tries again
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
  {
    std::lock_guard<std::mutex> d(digestMu_);
    following_ = true;
  }
  thread_ = std::thread([this] { Run(); });
}

void PrefixDigest::Pause() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::lock_guard<std::mutex> d(digestMu_);
    following_ = false;  // no writer hands bytes over from here on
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
  // A state that cannot be deleted is refused later: it does not match the file then digested.
  if (!statePath.empty()) (void)platform::DeleteFile(statePath);
  if (!statePath_.empty() && statePath_ != statePath) (void)platform::DeleteFile(statePath_);
  statePath_.clear();
  path_.clear();
  size_ = -1;
  Restart();
}

util::Status PrefixDigest::DigestUpTo(const std::string& path, int64_t upTo, const util::DigestControl& control) {
  if (done_ >= upTo) return {};
  util::DigestControl c = control;
  const util::DigestProgress outer = control.progress;
  c.progress = [this, &outer](uint64_t done, uint64_t target) {
    done_ = static_cast<int64_t>(done);
    return !outer || outer(done, target);
  };
  util::Status s = md5_.UpdateFromFile(path, upTo, c);
  done_ = static_cast<int64_t>(md5_.Bytes());
  return s;
}

void PrefixDigest::Offer(int64_t at, const void* data, size_t n) {
  if (n == 0 || !following_.load()) return;
  bool kick = true;
  {
    // Never waits: while the thread (or another writer) digests, the thread is only told to look.
    std::unique_lock<std::mutex> d(digestMu_, std::try_to_lock);
    if (d.owns_lock()) {
      if (!following_) return;
      if (at == done_ && at + static_cast<int64_t>(n) <= size_) {
        md5_.Update(data, n);
        done_ = at + static_cast<int64_t>(n);
      }
      // The thread is woken when the prefix reaches past the digest (these bytes filled a gap, or
      // were written ahead of it), and now and then to save the state.
      kick = (prefix_ && prefix_() > done_) || done_ - std::max<int64_t>(savedAt_, 0) >= kSaveEvery;
    }
  }
  if (kick) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      kick_ = true;
    }
    cv_.notify_one();
  }
}

void PrefixDigest::Run() {
  platform::File file;
  std::unique_ptr<char[]> buf;
  auto lastSave = std::chrono::steady_clock::now() - kSaveInterval;
  std::unique_lock<std::mutex> lk(mu_);
  const std::string path = path_;
  const PrefixFn prefix = prefix_;
  while (!quit_) {
    kick_ = false;
    lk.unlock();
    const int64_t upTo = prefix ? prefix() : 0;
    if (upTo < done_) {
      // Bytes already digested were fetched again (a connection that starts over from byte 0).
      std::lock_guard<std::mutex> relock(mu_);
      std::lock_guard<std::mutex> d(digestMu_);
      if (upTo < done_) Restart();
    }
    bool progressed = false;
    while (!quit_) {
      std::lock_guard<std::mutex> d(digestMu_);
      const int64_t from = done_;
      if (from >= upTo) break;
      if (!file.IsOpen() && !file.Open(path, platform::File::Mode::kRead)) break;  // tried on the next look
      if (!buf) buf.reset(new char[kPiece]);
      const size_t n = static_cast<size_t>(std::min<int64_t>(kPiece, upTo - from));
      if (!file.ReadExactlyAt(buf.get(), n, from)) break;  // read on the next look
      md5_.Update(buf.get(), n);
      done_ = from + static_cast<int64_t>(n);
      progressed = true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (done_ - std::max<int64_t>(savedAt_, 0) >= kSaveEvery && now - lastSave >= kSaveInterval) {
      // Without the lock: writers telling the thread to look do not wait for the file's write (the
      // path and size stay as they are while the thread runs).
      SaveState();
      lastSave = now;
    }
    lk.lock();
    // Waits only once it has digested all there was; a write that makes the prefix grow wakes it,
    // the timeout covers a prefix that grew otherwise.
    if (!progressed && !quit_) cv_.wait_for(lk, kLook, [this] { return quit_.load() || kick_; });
  }
}

util::Result<std::string> PrefixDigest::Finish(const std::string& path, const std::atomic<bool>* cancel,
                                               const util::DigestProgress& progress) {
  Pause();
  std::lock_guard<std::mutex> lk(mu_);
  int64_t size = size_;
  if (size < 0) size = platform::FileSizeOf(path);
  util::Result<std::string> out = std::string();
  if (size < 0) {
    out = util::MakeError(util::ErrorKind::kNotFound, "digest " + path + ": no file");
  } else {
    util::DigestControl control;
    control.cancel = cancel;
    control.piece = kPiece;  // the same small buffer as while following
    control.progress = progress;
    std::lock_guard<std::mutex> d(digestMu_);
    util::Status s = DigestUpTo(path, size, control);
    if (s && platform::FileSizeOf(path) != size)
      s = util::MakeError(util::ErrorKind::kCorrupt, "digest " + path + ": not of the size digested");
    if (s && progress && !progress(static_cast<uint64_t>(size), static_cast<uint64_t>(size)))
      s = util::MakeError(util::ErrorKind::kCancelled, "digest " + path);
    out = s ? util::Result<std::string>(md5_.Finish()) : util::Result<std::string>(s.error());
  }
  // A stopped check keeps nothing: the next run checks the whole file again.
  if (!statePath_.empty()) (void)platform::DeleteFile(statePath_);
  statePath_.clear();
  path_.clear();
  size_ = -1;
  Restart();
  return out;
}

}  // namespace ns_TRV
