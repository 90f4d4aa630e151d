/*
 * Exercises the in-memory track store on its own: text and number fields, the server address,
 * per-product bind entries, CDN counters, installer events, extras, crash details and switches.
 * Tests mostly build a fresh TrackStore and read it back through GetText, HasField, Binds, Crash
 * or Snapshot, which returns copies of all parts at once. One test uses the process-wide store
 * behind the free functions, whose state lasts for the rest of the test binary. The last two tests
 * cover the locking: concurrent writers must lose no update, and a thread holding the fields lock
 * can keep using the store while other threads' field writes wait.
 */
#include "report/track_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using report::TrackStore;

// Fields are ordered by raw bytes: "B" (0x42) comes before "_" (0x5F), which comes before
// lower-case letters. A key starting with a byte above 0x7F sorts after all of them.
TEST(TrackStore, FieldsKeepTheLastWriteAndSortByBytes) {
  struct Step { const char* key; const char* value; } steps[] = {
      {"downstatus", "1"}, {"downstatus", "3"},   // a later write replaces the earlier one
      {"closetype", "2"}, {"closetype", ""},      // even with an empty value
      {"b", "x"}, {"a", "x"}, {"B", "x"}, {"_", "x"}, {"\xC3\xA9t\xC3\xA9", "x"},
  };
  TrackStore store;
  for (const auto& s : steps) store.SetText(s.key, s.value);
  EXPECT_EQ(store.GetText("downstatus"), "3");
  EXPECT_EQ(store.GetText("closetype"), "");
  EXPECT_TRUE(store.HasField("closetype"));   // set to "", which is not the same as absent
  // An absent key also reads as "", so only HasField tells the two apart.
  EXPECT_EQ(store.GetText("absent"), "");
  EXPECT_FALSE(store.HasField("absent"));

  std::vector<std::string> order;
  for (const auto& [k, v] : store.Snapshot().fields) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "_", "a", "b", "closetype", "downstatus",
                                             "\xC3\xA9t\xC3\xA9"}));
}

TEST(TrackStore, NumbersAreUnsignedDecimalInAllTheirBits) {
  // SetNumber takes 32 bits and SetNumber64 takes 64. Both are printed as unsigned decimal, so a
  // 32-bit -1 reads as 4294967295.
  struct Case { uint64_t value; bool wide; const char* text; } cases[] = {
      {0, false, "0"},
      {4294967295u, false, "4294967295"},
      {static_cast<uint32_t>(-1), false, "4294967295"},     // a negative code seen unsigned
      {0, true, "0"},
      {4294967295u, true, "4294967295"},
      {4294967296ull, true, "4294967296"},                  // 4 GiB: the low 32 bits would be 0
      {5368709120ull, true, "5368709120"},                  // a 5 GiB package
      {18446744073709551615ull, true, "18446744073709551615"},
  };
  TrackStore store;
  for (const auto& c : cases) {
    if (c.wide) store.SetNumber64("packagesize", c.value);
    else store.SetNumber("packagesize", static_cast<uint32_t>(c.value));
    EXPECT_EQ(store.GetText("packagesize"), c.text) << c.value;
  }
  store.SetText("downcode", "text");
  store.SetNumber("downcode", 7);  // a number replaces a text like any write
  EXPECT_EQ(store.GetText("downcode"), "7");
}

TEST(TrackStore, ServerAddressStartsAtTheDefaultAndIsReplaced) {
  TrackStore store;
  // Until SetServer is called the store reports the library's default base. Each later call
  // replaces the address, and Snapshot carries the latest one.
  EXPECT_EQ(store.Server(), report::kDefaultServerBase);
  store.SetServer("http://127.0.0.1:8080/");
  store.SetServer("http://127.0.0.1:9090/");
  EXPECT_EQ(store.Server(), "http://127.0.0.1:9090/");
  EXPECT_EQ(store.Snapshot().serverBase, "http://127.0.0.1:9090/");
}

TEST(TrackStore, BindEntriesAreCreatedOnFirstWriteAndKeptInIdOrder) {
  TrackStore store;
  // Entries live in a map keyed by id, so they come out ascending. forced follows the last
  // MarkBindProduct call: 101 goes false then true and ends at 1, while 205 ends at 0.
  store.MarkBindProduct(205, true);
  store.MarkBindProduct(101, false);
  store.MarkBindProduct(101, true);        // the server's item marks an embedded dependent forced
  store.MarkBindProduct(205, false);       // and may also unmark one
  // A later digest list replaces the earlier one rather than appending to it.
  store.SetBindDigestList(101, "aa,bb");
  store.SetBindDigestList(101, "cc");
  // Any bind setter creates the entry with defaults: not forced and empty strings.
  store.SetBindDownError(7, 12);           // an owner writing first creates the entry, not forced
  store.SetBindInstallResult(205, -2147483647 - 1);
  store.SetBindFileVersion(205, "1.2.3.4");
  // Times are 64-bit. 4294967296 does not fit in 32 bits and must survive intact.
  store.SetBindTimes(101, 1700000000, 1700000100, 4294967296ll, 4294967396ll);  // past 2106 too

  auto binds = store.Binds();
  std::vector<int32_t> ids;
  for (const auto& [id, e] : binds) ids.push_back(id);
  ASSERT_EQ(ids, (std::vector<int32_t>{7, 101, 205}));
  EXPECT_EQ(binds[7].forced, 0);
  EXPECT_EQ(binds[7].downError, 12);
  EXPECT_EQ(binds[101].forced, 1);
  EXPECT_EQ(binds[101].digestList, "cc");
  EXPECT_EQ(binds[101].downStart, 1700000000);
  EXPECT_EQ(binds[101].downEnd, 1700000100);
  EXPECT_EQ(binds[101].installStart, 4294967296ll);
  EXPECT_EQ(binds[101].installEnd, 4294967396ll);
  EXPECT_EQ(binds[205].forced, 0);
  EXPECT_EQ(binds[205].installResult, -2147483647 - 1);
  EXPECT_EQ(binds[205].fileVersion, "1.2.3.4");
  EXPECT_EQ(binds[205].digestList, "");
}

TEST(TrackStore, CdnCountersCountEachAddressAndUrlApart) {
  TrackStore store;
  // The empty address is counted like any other key. Counts are kept per distinct text, in sorted
  // maps.
  for (const char* a : {"10.0.0.2", "10.0.0.1", "10.0.0.2", "10.0.0.2", ""}) store.CountCdnAddress(a);
  for (const char* u : {"http://dl/b.exe", "http://dl/a.exe", "http://dl/b.exe"}) store.CountCdnUrl(u);
  auto s = store.Snapshot();
  EXPECT_EQ(s.cdnAddresses, (std::map<std::string, uint32_t>{{"", 1}, {"10.0.0.1", 1}, {"10.0.0.2", 3}}));
  EXPECT_EQ(s.cdnUrls, (std::map<std::string, uint32_t>{{"http://dl/a.exe", 1}, {"http://dl/b.exe", 2}}));
}

// A kept event needs the markers "event", "time" and "data" in that order. The first member's
// value becomes the key, and the three values are joined with commas. Any text after data's
// closing quote is kept as it is.
TEST(TrackStore, InstallerEventsAreCutAtTheirThreeMarkers) {
  struct Case { std::string text; const char* kept; } cases[] = {
      // The installer's usual shape: the first member's value becomes the key.
      {R"({"evt":"install","event":"start","time":"1700000000","data":"ok"})",
       R"({"install":"start,1700000000,ok"})"},
      {R"({"evt":"x","event":"","time":"","data":""})", R"({"x":",,"})"},
      // Only the markers count; the text around them is taken as it is.
      {R"({"abc":,"event":"e","time":"t","data":"d"})", R"({:"e,t,d"})"},            // b == 7
      {R"({"evt":"x","event":"e","time":"t","data":"d","more":"1"})",
       R"({"x":"e,t,d","more":"1"})"},
      {"{\"evt\":\"\xE4\xB8\xAD\",\"event\":\"\xF0\x9F\x98\x80\",\"time\":\"t\",\"data\":\"d\"}",
       "{\"\xE4\xB8\xAD\":\"\xF0\x9F\x98\x80,t,d\"}"},
      // Refused: a marker missing, out of order, or too early.
      {R"({"evt":"x","time":"t","data":"d"})", nullptr},
      {R"({"evt":"x","event":"e","data":"d"})", nullptr},
      {R"({"evt":"x","event":"e","time":"t"})", nullptr},
      {R"({"evt":"x","time":"t","event":"e","data":"d"})", nullptr},
      {R"({"evt":"x","data":"d","event":"e","time":"t"})", nullptr},
      {R"({"a","event":"e","time":"t","data":"d"})", nullptr},                           // b < 7
      {"", nullptr},
      // Markers sharing a quote: the pieces between them would run backwards.
      {R"({"evt":"x","event","time":"t","data":"d"})", nullptr},
      {R"({"evt":"x","event":"e","time":","data":"d"})", nullptr},
  };
  // A fresh store per case ensures that a refused event leaves the list empty.
  for (const auto& c : cases) {
    TrackStore store;
    EXPECT_EQ(store.AddInstallerEvent(c.text), c.kept != nullptr) << c.text;
    auto events = store.Snapshot().installerEvents;
    if (c.kept) {
      ASSERT_EQ(events.size(), 1u) << c.text;
      EXPECT_EQ(events[0], c.kept);
    } else {
      EXPECT_TRUE(events.empty()) << c.text;
    }
  }
}

// A well-formed event text exactly `units` UTF-16 code units long, padded in its data with `pad`
// (a character of `padUnits` units).
std::string EventOfLength(size_t units, const std::string& pad, size_t padUnits) {
  // The head and tail are ASCII, so their 44 bytes count as 44 units. For 257 units with a
  // two-unit pad, 106 pads fill 212 units and one "a" fills the last.
  std::string head = R"({"evt":"x","event":"e","time":"t","data":")";
  std::string tail = R"("})";
  std::string s = head;
  size_t used = head.size() + tail.size();
  while (used + padUnits <= units) {
    s += pad;
    used += padUnits;
  }
  while (used < units) {
    s += "a";
    ++used;
  }
  return s + tail;
}

// The limit is 256 UTF-16 units, whatever the byte count: a 257-unit text is refused in both
// forms.
TEST(TrackStore, InstallerEventLengthIsCountedInUtf16Units) {
  struct Case { std::string text; bool kept; } cases[] = {
      {EventOfLength(256, "a", 1), true},
      {EventOfLength(257, "a", 1), false},
      {EventOfLength(256, "\xE4\xB8\xAD", 1), true},           // 3 bytes, one unit each
      {EventOfLength(256, "\xF0\x9F\x98\x80", 2), true},       // 4 bytes, two units each
      {EventOfLength(257, "\xF0\x9F\x98\x80", 2), false},
  };
  for (const auto& c : cases) {
    TrackStore store;
    EXPECT_EQ(store.AddInstallerEvent(c.text), c.kept) << c.text.size() << " bytes";
  }
}

// Events are capped at 100 and, unlike extras, duplicates count toward the cap. The 101st is
// refused and not stored.
TEST(TrackStore, AtMostOneHundredInstallerEventsDuplicatesIncluded) {
  TrackStore store;
  const std::string same = R"({"evt":"x","event":"e","time":"t","data":"d"})";
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(store.AddInstallerEvent(same)) << i;
  EXPECT_FALSE(store.AddInstallerEvent(R"({"evt":"late","event":"e","time":"t","data":"d"})"));
  auto events = store.Snapshot().installerEvents;
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.back(), R"({"x":"e,t,d"})");
}

TEST(TrackStore, ExtrasAreEscapedJsonObjectsKeptOnce) {
  // Extras are dropped only when their full text repeats. The quoted flag changes the text, so "1"
  // and 1 are kept apart. An unquoted value is kept bare only when it is a JSON number: "007" and
  // "" become strings.
  struct Step { const char* key; std::string value; bool quoted; bool added; const char* text; } steps[] = {
      {"filemd5_2", "0123abcd", true, true, R"({"filemd5_2":"0123abcd"})"},
      {"filemd5_2", "0123abcd", true, false, nullptr},                   // identical: kept once
      {"filemd5_2", "ffff", true, true, R"({"filemd5_2":"ffff"})"},      // same key, new value: both
      {"matchmd5_2", "1", false, true, R"({"matchmd5_2":1})"},
      {"matchmd5_2", "1", true, true, R"({"matchmd5_2":"1"})"},         // quoted is another text
      {"matchmd5_2", "1", false, false, nullptr},
      {"install_err_3", "-2147483648", false, true, R"({"install_err_3":-2147483648})"},
      {"ratio", "-12.5e3", false, true, R"({"ratio":-12.5e3})"},
      // Never raw JSON from outside: quotes, backslashes and controls are escaped, and a "bare"
      // value that is not a number is written as a string.
      {"pkg_opt_failed_4", "2-\"5\\\n", true, true, R"({"pkg_opt_failed_4":"2-\"5\\\n"})"},
      {"clear_dns_cache_1", "1,\"x\":true", false, true, R"({"clear_dns_cache_1":"1,\"x\":true"})"},
      {"n", "007", false, true, R"({"n":"007"})"},
      {"n", "", false, true, R"({"n":""})"},
      {"k\"ey", "v", true, true, R"({"k\"ey":"v"})"},
  };
  TrackStore store;
  std::vector<std::string> want;
  for (const auto& s : steps) {
    EXPECT_EQ(store.AddExtra(s.key, s.value, s.quoted), s.added) << s.key << " " << s.value;
    if (s.text) want.push_back(s.text);
  }
  EXPECT_EQ(store.Snapshot().extras, want);
}

TEST(TrackStore, CrashInformationFirstRecordWins) {
  TrackStore store;
  // Before any crash the record holds zeros and "-" for both names.
  auto none = store.Crash();
  EXPECT_FALSE(none.crashed);
  EXPECT_EQ(none.code, 0u);
  EXPECT_EQ(none.address, 0u);
  EXPECT_EQ(none.offset, 0u);
  EXPECT_EQ(none.moduleName, "-");
  EXPECT_EQ(none.sectionName, "-");

  store.SetCrashInfo(11, 0x7f12345678abull, 0x1234, "/opt/orq/orq", ".text");
  // Only the first crash report is kept. The later call changes nothing.
  store.SetCrashInfo(6, 1, 2, "/other", ".data");  // a second fault while the first is handled
  auto c = store.Snapshot().crash;
  EXPECT_TRUE(c.crashed);
  EXPECT_EQ(c.code, 11u);
  EXPECT_EQ(c.address, 0x7f12345678abull);  // above 32 bits, as addresses are here
  EXPECT_EQ(c.offset, 0x1234u);
  EXPECT_EQ(c.moduleName, "/opt/orq/orq");
  EXPECT_EQ(c.sectionName, ".text");
}

TEST(TrackStore, CrashNamesAreBoundedAndDefaultToDash) {
  std::string longSection(100, 's');
  std::string han;  // 22 three-byte characters: 66 bytes
  for (int i = 0; i < 22; ++i) han += "\xE4\xB8\xAD";
  // Null names become "-", but an empty string stays empty.
  struct Case { const char* module; const char* section; std::string wantModule, wantSection; } cases[] = {
      {nullptr, nullptr, "-", "-"},
      {"", "", "", ""},
      {"/opt/orq/orq", ".text", "/opt/orq/orq", ".text"},
      // Cut to the 63 bytes that fit, never inside a character.
      {"m", longSection.c_str(), "m", std::string(63, 's')},
      {"m", han.c_str(), "m", han.substr(0, 21 * 3)},
  };
  // 62 bytes plus a two-byte character would need 64 bytes, one more than fits. The whole
  // character is dropped, leaving 62 bytes.
  std::string straddle = std::string(62, 'a') + "\xC3\xA9";  // the two-byte character would end at 64
  std::string longModule(5000, 'p');
  for (const auto& c : cases) {
    TrackStore store;
    store.SetCrashInfo(1, 2, 3, c.module, c.section);
    EXPECT_EQ(store.Crash().moduleName, c.wantModule);
    EXPECT_EQ(store.Crash().sectionName, c.wantSection);
  }
  TrackStore store;
  store.SetCrashInfo(1, 2, 3, longModule.c_str(), straddle.c_str());
  // The module name has its own capacity, one byte of which is reserved, so 5000 bytes are cut to
  // the capacity minus one.
  EXPECT_EQ(store.Crash().moduleName, std::string(TrackStore::kCrashModuleCapacity - 1, 'p'));
  EXPECT_EQ(store.Crash().sectionName, std::string(62, 'a'));
}

TEST(TrackStore, SwitchesAndPlainValues) {
  // The start time is taken when the store is built, so it falls between the two time() readings.
  std::time_t before = std::time(nullptr);
  TrackStore store;
  auto s = store.Snapshot();
  EXPECT_FALSE(s.userExperience);
  EXPECT_FALSE(s.fork);
  EXPECT_GE(s.startTime, before);
  EXPECT_LE(s.startTime, std::time(nullptr));
  store.SetUserExperience(true);
  store.SetFork(true);
  store.SetWebTrackId("trk-1");
  store.SetInstallerLogPath("/tmp/product-install.log");
  s = store.Snapshot();
  EXPECT_TRUE(s.userExperience);
  EXPECT_TRUE(s.fork);
  EXPECT_EQ(s.webTrackId, "trk-1");
  EXPECT_EQ(s.installerLogPath, "/tmp/product-install.log");
}

TEST(TrackStore, TheProcessStoreServesTheFreeFunctions) {
  // Each free function writes to the process-wide store that Track() returns. Its values remain
  // for later tests in this binary.
  report::SetTrackText("product_id", "4516");
  report::SetTrackNumber64("packagesize", 6442450944ull);
  report::SetTrackServer("http://127.0.0.1:1/");
  report::MarkBindProduct(10819, true);
  report::CountCdnAddress("127.0.0.1");
  report::CountCdnUrl("http://127.0.0.1/p.exe");
  EXPECT_TRUE(report::AddTrackExtra("matchmd5_1", "1", false));
  EXPECT_TRUE(report::AddInstallerEvent(R"({"evt":"a","event":"b","time":"c","data":"d"})"));
  report::SetTrackUserExperience(true);
  report::SetTrackFork(true);
  report::SetCrashInfo(11, 1, 2, "m", "s");
  EXPECT_EQ(report::GetTrackText("product_id"), "4516");
  EXPECT_EQ(report::GetTrackText("packagesize"), "6442450944");
  auto s = report::Track().Snapshot();
  EXPECT_EQ(s.serverBase, "http://127.0.0.1:1/");
  EXPECT_EQ(s.binds.at(10819).forced, 1);
  EXPECT_EQ(s.cdnAddresses.at("127.0.0.1"), 1u);
  EXPECT_EQ(s.cdnUrls.at("http://127.0.0.1/p.exe"), 1u);
  EXPECT_EQ(s.extras, std::vector<std::string>{R"({"matchmd5_1":1})"});
  EXPECT_EQ(s.installerEvents, std::vector<std::string>{R"({"a":"b,c,d"})"});
  EXPECT_TRUE(s.userExperience && s.fork && s.crash.crashed);
  EXPECT_GT(s.startTime, 0);
}

TEST(TrackStore, ConcurrentWritersLoseNothing) {
  // 8 writers, each doing 300 rounds, share one store while a reader snapshots it throughout.
  constexpr int kThreads = 8, kRounds = 300;
  TrackStore store;
  std::atomic<bool> stop{false};
  std::atomic<int> snapshots{0};
  // A reader takes snapshots the whole time; counters it sees never go down.
  std::thread reader([&] {
    uint32_t last = 0;
    while (!stop.load()) {
      auto s = store.Snapshot();
      auto it = s.cdnAddresses.find("shared");
      uint32_t now = it == s.cdnAddresses.end() ? 0 : it->second;
      // A snapshot must never see the shared counter go down, which shows each snapshot is taken
      // whole.
      EXPECT_GE(now, last);
      last = now;
      ++snapshots;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string tag = std::to_string(t) + "_" + std::to_string(i);
        store.SetText("k" + tag, tag);
        // Each writer owns its "big" key and its bind entry 1000 + t. The last values must be
        // those from round 299.
        store.SetNumber64("big" + std::to_string(t), 5000000000ull + static_cast<uint64_t>(i));
        store.CountCdnAddress("shared");
        store.CountCdnUrl("u" + std::to_string(i % 7));
        store.AddExtra("e" + tag, std::to_string(i), false);
        store.AddExtra("same", "1", false);
        store.MarkBindProduct(i % 50, (t + i) % 2 == 0);
        store.SetBindDownError(1000 + t, i);
        if (i % 10 == 0)
          store.AddInstallerEvent(R"({"evt":")" + tag + R"(","event":"e","time":"t","data":"d"})");
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();

  auto s = store.Snapshot();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      std::string tag = std::to_string(t) + "_" + std::to_string(i);
      ASSERT_EQ(s.fields["k" + tag], tag);
    }
    // 5000000000 + 299 is the final write of each thread.
    EXPECT_EQ(s.fields["big" + std::to_string(t)], std::to_string(5000000000ull + kRounds - 1));
    EXPECT_EQ(s.binds[1000 + t].downError, kRounds - 1);
  }
  EXPECT_EQ(s.cdnAddresses["shared"], static_cast<uint32_t>(kThreads * kRounds));
  uint32_t urls = 0;
  for (const auto& [u, n] : s.cdnUrls) urls += n;
  EXPECT_EQ(urls, static_cast<uint32_t>(kThreads * kRounds));
  // 2,400 distinct "e" extras, plus "same" kept once.
  EXPECT_EQ(s.extras.size(), static_cast<size_t>(kThreads * kRounds + 1));  // "same" only once
  // Ids 0 to 49 come from MarkBindProduct, and 1000 to 1007 from the per-thread down errors.
  EXPECT_EQ(s.binds.size(), 50u + kThreads);
  // Every tenth round sends an event: 30 per thread, 240 in all, capped at 100.
  EXPECT_EQ(s.installerEvents.size(), 100u);  // 240 offered, the first hundred kept
  EXPECT_GT(snapshots.load(), 0);
}

TEST(TrackStore, LocksAdmitTheirHolderAndHoldOffOthers) {
  TrackStore store;
  // LockFields returns a lock object. While it is held, field writes from other threads wait.
  auto held = store.LockFields();
  // The holder may go on using the store: the record sender reads fields while it holds the lock.
  store.SetText("closetype", "1");
  EXPECT_EQ(store.GetText("closetype"), "1");
  (void)store.Snapshot();

  std::atomic<bool> written{false};
  std::thread other([&] {
    store.SetText("closetype", "5");
    written = true;
  });
  // However long the other thread has been trying, its write cannot land while the lock is held.
  for (int i = 0; i < 1000; ++i) {
    std::this_thread::yield();
    // Each pass yields to give the other thread its chance. The value must stay "1" on every pass.
    ASSERT_EQ(store.GetText("closetype"), "1");
  }
  EXPECT_FALSE(written.load());
  // Releasing the lock lets the waiting write land, so the join cannot hang.
  held.unlock();
  other.join();
  EXPECT_EQ(store.GetText("closetype"), "5");
  // Other locks are independent of the fields lock.
  auto again = store.LockFields();
  // CDN counting does not take the fields lock, so this thread finishes even though the fields
  // lock is held again.
  std::thread cdn([&] { store.CountCdnAddress("a"); });
  cdn.join();
  EXPECT_EQ(store.Snapshot().cdnAddresses.at("a"), 1u);
}

}  // namespace
