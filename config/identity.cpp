#include "config/identity.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/registry.h"
#include "util/random.h"
#include "util/text.h"

namespace config {
namespace {

using platform::reg::Hive;
using platform::reg::Key;
using platform::reg::Value;
using platform::reg::ValueType;
using platform::reg::View;

constexpr const char* kValueName = "ClientSign";
// A stored value is read into a buffer of 100 bytes: at most 49 characters and the terminator.
constexpr size_t kMaxStoredChars = 49;
// A created identity is cut to this many characters before it is stored.
constexpr size_t kMaxCreatedChars = 100;

// xorshift128+ on two 64-bit words; one generator for the process, guarded by a lock.
struct Generator {
  uint64_t s0 = 0, s1 = 0;
  uint64_t Next() {
    uint64_t x = s0;
    const uint64_t y = s1;
    s0 = y;
    x ^= x << 23;
    s1 = x ^ y ^ (x >> 18) ^ (y >> 5);
    return s1 + y;
  }
};

std::mutex g_lock;
Generator g_gen;

uint64_t SplitMix64(uint64_t& z) {
  z += 0x9E3779B97F4A7C15ull;
  uint64_t r = z;
  r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9ull;
  r = (r ^ (r >> 27)) * 0x94D049BB133111EBull;
  return r ^ (r >> 31);
}

uint64_t LoadLE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLE(uint64_t v, uint8_t* p) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Used when the system's random source fails: the previous state stirred with the clocks, a
// process-wide counter, the thread id and an address, so that two identities never come out alike
// and the state never stays all zero.
void FallbackSeed(Generator& g) {
  static std::atomic<uint64_t> counter{0};
  uint64_t z = g.s0 ^ (g.s1 * 0x2545F4914F6CDD1Dull);
  z ^= static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  z ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) << 1;
  z ^= std::hash<std::thread::id>()(std::this_thread::get_id()) << 7;
  z ^= reinterpret_cast<uintptr_t>(&z);
  z += counter.fetch_add(1) * 0xD1B54A32D192ED03ull;
  g.s0 = SplitMix64(z);
  g.s1 = SplitMix64(z);
  if (g.s0 == 0 && g.s1 == 0) g.s1 = 1;
}

void Seed(Generator& g) {
  std::array<uint8_t, 16> bytes{};
  if (util::RandomBytes(bytes.data(), bytes.size())) {
    g.s0 = LoadLE(bytes.data());
    g.s1 = LoadLE(bytes.data() + 8);
    if (g.s0 != 0 || g.s1 != 0) return;
  }
  FallbackSeed(g);
}

// One location: true when its value could be read (then `out` holds it, possibly empty).
bool ReadLocation(Hive hive, const std::string& path, std::string& out) {
  auto key = Key::Create(hive, path, hive == Hive::LocalMachine ? View::Wow32 : View::Default);
  if (!key) return false;
  Value v;
  if (!key->GetValue(kValueName, v)) return false;
  std::string text;
  if (v.type == ValueType::Sz) {
    text = v.text;
  } else if (v.type == ValueType::MultiSz) {
    text = v.multi.empty() ? std::string() : v.multi.front();
  }
  // Other types hold no text: the query succeeded with nothing usable in it.
  if (util::Utf16Length(text) > kMaxStoredChars) return false;
  out = std::move(text);
  return true;
}

void WriteLocation(const std::string& path, const std::string& id) {
  auto key = Key::Create(Hive::LocalMachine, path, View::Wow32);
  if (key) key->SetString(kValueName, id);
}

}  // namespace

std::string ClientSignUserPath(const std::string& brand) {
  return "Software\\" + brand + "\\" + brand + " Tovrin Relay\\";
}
std::string ClientSignRelayPath(const std::string& brand) { return ClientSignUserPath(brand); }
std::string ClientSignXimPath(const std::string& brand) { return "Software\\" + brand + "\\XIM\\"; }

std::string ReadClientSign(const std::string& brand) {
  std::string out;
  if (ReadLocation(Hive::CurrentUser, ClientSignUserPath(brand), out)) return out;
  if (ReadLocation(Hive::LocalMachine, ClientSignRelayPath(brand), out)) return out;
  if (ReadLocation(Hive::LocalMachine, ClientSignXimPath(brand), out)) return out;
  return {};
}

std::string FormatClientSign(const uint8_t bytes[16]) {
  static const char kHex[] = "0123456789abcdef";
  static const char kTemplate[] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  std::string out = "{";
  int c = 0;
  for (const char* t = kTemplate; *t; ++t) {
    if (*t != 'x' && *t != 'y') {
      out += *t;
      continue;
    }
    const uint8_t byte = bytes[c / 2];
    const uint8_t nibble = (c % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    ++c;
    out += (*t == 'x') ? kHex[nibble] : "89ab"[nibble % 4];
  }
  out += "G}";
  return out;
}

std::string NewClientSign() {
  uint8_t bytes[16];
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Seed(g_gen);
    StoreLE(g_gen.Next(), bytes);
    StoreLE(g_gen.Next(), bytes + 8);
  }
  return FormatClientSign(bytes);
}

std::string GetClientSign(const std::string& brand) {
  std::string id = ReadClientSign(brand);
  if (!id.empty()) return id;
  id = std::string(util::Utf16Prefix(NewClientSign(), kMaxCreatedChars));
  WriteLocation(ClientSignRelayPath(brand), id);
  WriteLocation(ClientSignXimPath(brand), id);
  return id;
}

}  // namespace config
