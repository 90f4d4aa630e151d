/*
 * Tests the system facts layer and the address parser. It checks how POSIX locale names map to
 * numeric locale ids and how the user's locale is taken from LC_ALL, then LC_MESSAGES, then LANG.
 * It compares the machine facts with uname and geteuid, and checks that dotted-decimal IPv4 text
 * parses and prints back. Each table-driven case streams its input on failure.
 */
#include "platform/system.h"
#include "platform/resolver.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "tests/platform/test_dir.h"

namespace {

using testing_support::ScopedEnv;
namespace sys = platform::sys;

TEST(SystemTest, LocaleIdsOfPosixLocaleNames) {
  struct Case {
    const char* name;
    uint32_t lcid;
  } cases[] = {
      {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0C04},    {"zh_SG", 0x1004},
      {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809},       {"de_DE.UTF-8", 0x0407}, {"de_AT@euro", 0x0C07},
      {"fr_CA.utf8", 0x0C0C},  {"fr_BE.UTF-8", 0x080C}, {"ja_JP.eucJP", 0x0411}, {"pt_BR.UTF-8", 0x0416},
      {"pt_PT", 0x0816},       {"es_ES", 0x0C0A},       {"es_MX", 0x080A},       {"es_AR", 0x2C0A},
      {"it_CH", 0x0810},       {"ru_RU.KOI8-R", 0x0419}, {"nl_BE", 0x0813},      {"ko_KR.UTF-8", 0x0412},
      {"id_ID", 0x0421},       {"sv_FI", 0x081D},       {"ar_EG", 0x0C01},       {"ar_AE", 0x3801},
      {"mr_IN", 0x044E},       {"te_IN", 0x044A},       {"ta_IN", 0x0449},       {"bn_IN", 0x0445},
      {"hi_IN", 0x0439},       {"fr", 0x040C},          {"de", 0x0407},          {"zh", 0x0804},
      {"fr_XX", 0x040C},  // unknown territory: the language's main locale
      {"zh-CN", 0x0804},       {"ZH_cn", 0x0804},
      {"C", 0x0409},           {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},     {"", 0x0409},
      {"xx_YY", 0x0409},       {"tlh", 0x0409},
  };
  // Per the table, names match without regard to case and with '-' as '_' (zh-CN, ZH_cn), and
  // codeset and @modifier suffixes are ignored. A bare language or unknown territory gives that
  // language's main id, and C, POSIX, empty and unknown names all give 0x0409.
  for (const Case& c : cases) EXPECT_EQ(sys::LocaleIdFromName(c.name), c.lcid) << c.name;
}

TEST(SystemTest, UserLocaleFollowsTheVariablesInOrder) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    uint32_t lcid;
  } cases[] = {
      {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", 0x0407},
      {nullptr, "fr_FR.UTF-8", "ja_JP.UTF-8", 0x040C},
      {"", "", "ja_JP.UTF-8", 0x0411},  // empty values do not count
      {nullptr, nullptr, "zh_CN.UTF-8", 0x0804},
      {nullptr, nullptr, nullptr, 0x0409},
  };
  for (const Case& c : cases) {
    // A nullptr value unsets the variable, and the three guards restore the prior values when each
    // iteration ends, so one case does not leak into the next or into later tests.
    ScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
    EXPECT_EQ(sys::UserLocaleId(), c.lcid) << (c.lang ? c.lang : "-");
  }
}

TEST(SystemTest, MachineFacts) {
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(sys::OsVersion(), u.release);
  // Only these two uname machine strings count as 64-bit here.
  EXPECT_EQ(sys::Is64BitMachine(), std::string(u.machine) == "x86_64" || std::string(u.machine) == "aarch64");
  EXPECT_EQ(sys::IsAdministrator(), geteuid() == 0);
  EXPECT_NE(sys::SystemLocaleId(), 0u);
}

}  // namespace

// Address literals are read as the system's inet_pton reads dotted decimal, on every platform.
TEST(AddressText, DottedDecimalOnly) {
  const struct {
    const char* text;
    bool ok;
    platform::Ipv4 value;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},  {"0.0.0.0", true, 0},          {"255.255.255.255", true, 0xFFFFFFFF},
      {"256.0.0.1", false, 0},          {"1.2.3", false, 0},           {"1.2.3.4.5", false, 0},
      {"01.2.3.4", false, 0},           {"1.2.3.4 ", false, 0},        {"1..3.4", false, 0},
      {"1234.1.1.1", false, 0},         {"0x7f.0.0.1", false, 0},      {"", false, 0},
      {"cdn.example", false, 0},
  };
  for (const auto& c : cases) {
    platform::Ipv4 v = 0;
    EXPECT_EQ(platform::ParseIpv4(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(platform::Ipv4ToText(v), c.text);
    }
  }
}
