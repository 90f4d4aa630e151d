/*
 * Tests the client identity: its text layout built from 16 bytes, that new identities are well
 * formed and distinct, and where GetClientSign looks for an identity and where it stores one. The
 * Identity fixture reads and writes the ClientSign value directly under the user, relay and xim
 * paths that config derives from a brand. It uses the 32-bit view for the machine hive and the
 * default view for the user hive. Each case can therefore stage values before calling
 * GetClientSign and then check exactly what the call left behind.
 */
#include "config/identity.h"

#include <set>

#include "config_fixture.h"
#include "platform/registry.h"

namespace {

using platform::reg::Hive;
using platform::reg::Key;
using platform::reg::View;

class Identity : public configtest::ConfigTest {
 protected:
  const std::string brand = "Velmoranth";

  static void Put(Hive hive, const std::string& path, const std::string& value) {
    // Machine keys go through the 32-bit view because that is where the tests find what
    // GetClientSign stored; a key opened in the other view would not hold that value.
    auto key = Key::Create(hive, path, hive == Hive::LocalMachine ? View::Wow32 : View::Default);
    // A fatal assertion inside a void helper returns from the helper only, so the calling test
    // goes on after a failed Put.
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("ClientSign", value));
  }
  // The stored value, or "<absent>".
  static std::string Get(Hive hive, const std::string& path) {
    auto key = Key::Open(hive, path, hive == Hive::LocalMachine ? View::Wow32 : View::Default);
    std::string out;
    // A missing key and a missing value both read as "<absent>", so an empty stored value stays
    // distinguishable from no value.
    if (!key || !key->GetString("ClientSign", out)) return "<absent>";
    return out;
  }
  std::string User() const { return config::ClientSignUserPath(brand); }
  std::string Relay() const { return config::ClientSignRelayPath(brand); }
  std::string Xim() const { return config::ClientSignXimPath(brand); }
};

// Accepts only 39 characters: "{", a 36-character body of lowercase hex in 8-4-4-4-12 groups, then
// "G}".
bool WellFormed(const std::string& id) {
  // 1 brace + 36 body + 2 closing characters = 39, and substr(37) is those last two characters.
  if (id.size() != 39 || id.front() != '{' || id.substr(37) != "G}") return false;
  const std::string body = id.substr(1, 36);
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // Body positions 8, 13, 18 and 23 are the four hyphens between the groups.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Counting from 1 after the brace: "4" at 15, one of 8, 9, a, b at 20.
  return body[14] == '4' && std::string("89ab").find(body[19]) != std::string::npos;
}

TEST(IdentityFormat, LaysOutTheNibblesLowFirst) {
  // Byte n holds nibbles 2n (low) and 2n+1 (high), so the digits count up from 0.
  const uint8_t bytes[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                             0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  // The y digit takes nibble 15 (f): "89ab"[15 % 4] = b.
  EXPECT_EQ(config::FormatClientSign(bytes), "{01234567-89ab-4cde-b012-3456789abcdeG}");
  // With every nibble zero only the fixed digits remain: the version 4 and the variant digit
  // "89ab"[0] = 8.
  const uint8_t zero[16] = {};
  EXPECT_EQ(config::FormatClientSign(zero), "{00000000-0000-4000-8000-000000000000G}");
}

TEST(IdentityFormat, NewIdentitiesAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  // The set drops duplicates, so a final size of 2000 means no identity repeated.
  for (int i = 0; i < 2000; ++i) {
    std::string id = config::NewClientSign();
    ASSERT_TRUE(WellFormed(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(Identity, CreatedOnceStoredInTheMachineKeysAndReused) {
  // The first call finds nothing stored, so it creates an identity and records it.
  const std::string id = config::GetClientSign(brand);
  EXPECT_TRUE(WellFormed(id)) << id;
  EXPECT_EQ(Get(Hive::LocalMachine, Relay()), id);
  EXPECT_EQ(Get(Hive::LocalMachine, Xim()), id);
  EXPECT_EQ(Get(Hive::CurrentUser, User()), "<absent>");  // the user's key is never written
  EXPECT_EQ(config::GetClientSign(brand), id);
  EXPECT_EQ(config::GetClientSign("OtherBrand") == id, false);
}

// Search order is user, relay, xim. A value counts only if it is non-empty and shorter than 50
// characters. An empty user value stops the search and a new identity is created.
TEST_F(Identity, FirstReadableLocationWins) {
  struct Case {
    const char* name;
    const char* user;   // nullptr: no value
    const char* relay;
    const char* xim;
    const char* expect;  // nullptr: a new identity
  } cases[] = {
      {"user wins", "U-ID", "R-ID", "X-ID", "U-ID"},
      {"machine relay", nullptr, "R-ID", "X-ID", "R-ID"},
      {"machine xim", nullptr, nullptr, "X-ID", "X-ID"},
      {"empty user value ends the search", "", "R-ID", "X-ID", nullptr},
      {"49 characters are read", nullptr, "0123456789012345678901234567890123456789012345678", "X-ID",
       "0123456789012345678901234567890123456789012345678"},
      {"50 characters are not", nullptr, "01234567890123456789012345678901234567890123456789", "X-ID",
       "X-ID"},
      {"50 characters alone", nullptr, "01234567890123456789012345678901234567890123456789", nullptr,
       nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own brand, and therefore its own keys, so values staged for one case
    // cannot satisfy the next.
    const std::string b = "Brand" + std::to_string(n++);
    const std::string user = config::ClientSignUserPath(b), relay = config::ClientSignRelayPath(b),
                      xim = config::ClientSignXimPath(b);
    if (c.user) Put(Hive::CurrentUser, user, c.user);
    if (c.relay) Put(Hive::LocalMachine, relay, c.relay);
    if (c.xim) Put(Hive::LocalMachine, xim, c.xim);
    const std::string id = config::GetClientSign(b);
    if (c.expect) {
      EXPECT_EQ(id, c.expect);
      // Reuse writes nothing.
      EXPECT_EQ(Get(Hive::CurrentUser, user), c.user ? c.user : "<absent>");
      EXPECT_EQ(Get(Hive::LocalMachine, relay), c.relay ? c.relay : "<absent>");
      EXPECT_EQ(Get(Hive::LocalMachine, xim), c.xim ? c.xim : "<absent>");
    } else {
      EXPECT_TRUE(WellFormed(id)) << id;
      EXPECT_EQ(Get(Hive::LocalMachine, relay), id);
      EXPECT_EQ(Get(Hive::LocalMachine, xim), id);
      EXPECT_EQ(Get(Hive::CurrentUser, user), c.user ? c.user : "<absent>");
    }
  }
}

TEST_F(Identity, ReadOfNothingIsEmpty) {
  EXPECT_EQ(config::ReadClientSign(brand), "");
}

}  // namespace
