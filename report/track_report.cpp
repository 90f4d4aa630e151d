/*
 * Turns the track store's contents into flat JSON records and delivers them. SendTrackReport holds
 * the store's fields lock and asks BuildTrackRecords for the records. It then posts each record
 * with a fresh socket client to the address TrackPostUrl builds and, when a temporary folder is
 * known, writes a copy there. In a fork instance BuildTrackRecords writes each bound product's
 * values into the store before taking that product's snapshot. The facts source is process-wide
 * state behind its own mutex, and the remaining functions format single values of the record.
 */
#include "report/track_report.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "log/log.h"
#include "net/socket.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "util/json.h"
#include "util/os.h"
#include "util/text.h"

namespace report {
namespace {

constexpr const char* kOrqVer = "204";
// Appended right after the store's server base with no separator added, then followed by the
// encoded client identity.
constexpr const char* kTrackPath = "rest/v2/downloader/track?client_sign=";

// Guards g_source only: SendTrackReport() copies the function under it and calls the copy after
// release, so a slow source never blocks SetTrackFactsSource.
std::mutex g_sourceLock;
std::function<TrackMachineFacts()> g_source;

std::string Dec(uint64_t v) { return util::Format("%" PRIu64, v); }

// "major.minor.build" from a kernel release such as "6.1.0-18-amd64": the leading numbers.
std::string NumericVersion(const std::string& release) {
  // Takes at most three digit runs, each of which must be followed by a '.' to continue.
  // "6.1.0-18-amd64" gives "6.1.0", "6.-rc" gives "6", and a release with no leading digit comes
  // back unchanged.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < release.size() && parts.size() < 3) {
    size_t start = i;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') ++i;
    if (i == start) break;
    parts.push_back(release.substr(start, i - start));
    if (i < release.size() && release[i] == '.') ++i;
    else break;
  }
  return parts.empty() ? release : util::Join(parts, ".");
}

// The record's five bind lists.
struct BindLists {
  std::string tasks, downFail, installFail, downTime, installTime;
};

// Appends to all five lists in each step, in ascending product id, so the separator taken from
// `tasks` fits every list. Bind 7 (forced, download 100 to 160, error 0) and bind 9 (not forced,
// times 0, error 3) give tasks "7,1;9,0", downFail "7,0;9,3" and downTime "7:100,160;9:0,0".
BindLists MakeBindLists(const std::map<int32_t, BindEntry>& binds) {
  BindLists l;
  for (const auto& [id, e] : binds) {
    const char* sep = l.tasks.empty() ? "" : ";";
    l.tasks += util::Format("%s%d,%d", sep, id, static_cast<int>(e.forced));
    l.downTime += util::Format("%s%d:%" PRId64 ",%" PRId64, sep, id, e.downStart, e.downEnd);
    l.downFail += util::Format("%s%d,%d", sep, id, e.downError);
    l.installTime += util::Format("%s%d:%" PRId64 ",%" PRId64, sep, id, e.installStart, e.installEnd);
    l.installFail += util::Format("%s%d,%d", sep, id, e.installResult);
  }
  return l;
}

std::string LocalStamp(int64_t when) {
  std::time_t t = static_cast<std::time_t>(when);
  const std::tm tm = util::LocalTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// Writes the copy as a new file; an existing file of that name (or anything else in its place) is
// left alone.
void WriteCopy(const std::string& path, const std::string& text) {
  // Mode "x" makes fopen fail when the path already exists, which is how an existing file is left
  // alone; the failure is only logged.
  std::FILE* f = std::fopen(path.c_str(), "wx");
  if (!f) {
    LOG_WARN("track record copy [%s] not written.", path.c_str());
    return;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) LOG_WARN("track record copy [%s] incomplete.", path.c_str());
}

}  // namespace

// ---- pieces ------------------------------------------------------------------------------------------

std::string DownState(int status, int code, bool crashed, bool resumed) {
  std::string part;
  // A resumed download overrides the status. Status 2 with code 7 gives "1007", and because "%02d"
  // is only a minimum width, code 123 gives "10123".
  if (resumed) {
    part = "00";
  } else {
    switch (status) {
      case 0: part = "17"; break;
      case 1: part = crashed ? "16" : "15"; break;
      case 2: part = util::Format("%02d", code); break;
      case 3: part = "00"; break;
      default: part = "99"; break;
    }
  }
  return "10" + part;
}

std::string InstallState(int status, int code) {
  const char* part;
  // Status 2 with code 9 gives "2003"; status 0 or a negative status falls to "2005".
  switch (status) {
    case 3: part = "00"; break;
    case 2: part = code == 5 ? "02" : code == 1 ? "01" : "03"; break;
    case 1: part = "04"; break;
    default: part = "05"; break;
  }
  return std::string("20") + part;
}

int TimeZoneHours(int biasMinutes) {
  // Rounded half away from zero in integers: |bias| + 30 minutes, whole hours, sign restored.
  int magnitude = (biasMinutes < 0 ? -biasMinutes : biasMinutes);
  // Adding 30 before the integer division rounds a half hour up: bias 90 gives (90+30)/60 = 2,
  // returned as -2, while bias 29 gives 0.
  int hours = (magnitude + 30) / 60;
  return biasMinutes < 0 ? hours : -hours;
}

int LocalBiasMinutes(int64_t when) {
  std::time_t t = static_cast<std::time_t>(when);
  // Negating the UTC offset yields the bias: +19800 seconds becomes -330 minutes.
  return static_cast<int>(-util::UtcOffsetSeconds(t) / 60);
}

std::string NameNumber(const std::string& programFile) {
  // Only the last path component is scanned: "/tmp/d1/inst4_2.bin" gives "42", and a name without
  // digits gives "".
  size_t slash = programFile.find_last_of("/\\");
  std::string digits;
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < programFile.size(); ++i)
    if (programFile[i] >= '0' && programFile[i] <= '9') digits += programFile[i];
  return digits;
}

std::string JoinLimited(const std::vector<std::string>& entries, size_t limit) {
  std::string text;
  size_t units = 0;
  // The limit is checked before each entry, and each "," counts one unit. With limit 5 and entries
  // "abc", "de", "f", the count reaches 3 and then 6, so "f" is dropped and the result is
  // "abc,de".
  for (size_t i = 0; i < entries.size(); ++i) {
    if (units > limit) break;
    if (i > 0) {
      text += ",";
      ++units;
    }
    text += entries[i];
    units += util::Utf16Length(entries[i]);
  }
  return text;
}

std::string TrackPostUrl(const std::string& serverBase, const std::string& clientSign) {
  // The socket client decodes the address once before it writes the request line, so a byte that
  // must arrive encoded is written with its "%" encoded as well ("%2520" arrives as "%20").
  std::string value;
  // Each byte is tested alone, so every byte of a multi-byte character is encoded: "a b+" becomes
  // "a%2520b%252B".
  for (unsigned char c : clientSign) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '{' || c == '}';
    if (plain)
      value += static_cast<char>(c);
    else
      value += util::Format("%%25%02X", c);
  }
  return serverBase + kTrackPath + value;
}

int32_t ReadDecimal(const std::string& text) {
  // Scanning stops at the first non-digit, so "12ab" gives 12, while "", "-" and "x1" give 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping the magnitude at INT32_MAX + 1 stops a long digit string from overflowing int64_t
    // and still lets "-2147483648" come out exact.
    if (value > INT32_MAX + int64_t{1}) value = INT32_MAX + int64_t{1};
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// ---- facts -------------------------------------------------------------------------------------------

TrackMachineFacts SystemTrackFacts() {
  TrackMachineFacts f;
  f.programFile = platform::proc::OwnExecutablePath();
  std::string_view version;
  if (platform::res::Find(platform::res::kVersion, version))
    f.programVersion = platform::res::VersionFromText(version, true);
  f.osVersion = NumericVersion(platform::sys::OsVersion());
  f.is64Bit = platform::sys::Is64BitMachine();
  f.systemLocaleId = platform::sys::SystemLocaleId();
  f.tempFolder = platform::files::TempFolder();
  return f;
}

void SetTrackFactsSource(std::function<TrackMachineFacts()> source) {
  std::lock_guard<std::mutex> g(g_sourceLock);
  g_source = std::move(source);
}

// ---- the records -------------------------------------------------------------------------------------

std::vector<TrackRecord> BuildTrackRecords(TrackStore& store, const TrackMachineFacts& facts, int64_t now) {
  std::vector<TrackRecord> records;
  // The lock is recursive, so the store calls below that take it again go through, and a caller
  // already holding it only deepens it.
  auto fieldsLock = store.LockFields();
  if (!store.UserExperience() || store.GetText("client_sign").empty()) return records;

  const std::string nameNumber = NameNumber(facts.programFile);
  const int64_t end = now;
  const int timezone = TimeZoneHours(LocalBiasMinutes(now));

  // The records to build: one for the run, or one per bound product in a fork instance.
  struct Target {
    std::string productId;
    std::string nameNumber;
    int downStatus, downCode, installStatus, installCode;
    std::string digestList;  // fork instance: the bound product's digest list
  };
  std::vector<Target> targets;
  const bool fork = store.Fork();
  if (!fork) {
    targets.push_back({store.GetText("product_id"), nameNumber, ReadDecimal(store.GetText("downstatus")),
                       ReadDecimal(store.GetText("downcode")), ReadDecimal(store.GetText("installstatus")),
                       ReadDecimal(store.GetText("installcode")), {}});
  } else {
    // One target per bound product in ascending id. A nonzero error or result selects status 2
    // with that value as the code; zero selects status 3. The id also serves as the name number.
    for (const auto& [id, e] : store.Binds()) {
      std::string p = util::Format("%d", id);
      targets.push_back({p, p, e.downError != 0 ? 2 : 3, e.downError, e.installResult != 0 ? 2 : 3,
                         e.installResult, e.digestList});
    }
  }

  for (const Target& t : targets) {
    if (fork) {
      // These values are written before the snapshot so its fields carry them; they stay in the
      // store afterwards, holding the last product's values.
      store.SetText("product_id", t.productId);
      store.SetText("startupproduct", t.productId);
      store.SetText("serverxmlmd5", t.digestList);
    }
    const TrackSnapshot s = store.Snapshot();
    // Fork records send empty bind lists, so the two fail lists become "-".
    const BindLists binds = fork ? BindLists{} : MakeBindLists(s.binds);

    std::vector<std::string> cdnAddresses, cdnUrls;
    for (const auto& [address, count] : s.cdnAddresses) cdnAddresses.push_back(address);
    for (const auto& [url, count] : s.cdnUrls) cdnUrls.push_back(url);

    util::CJsonObject record(util::JsonKind::Object);
    // A key already in the record keeps its first value.
    auto add = [&record](const std::string& key, const std::string& value) {
      if (!record.Has(key)) record.Add(key, value);
    };
    add("product_id", t.productId);
    add("orqver", kOrqVer);
    add("orqversion", facts.programVersion);
    add("orqnamepid", t.nameNumber);
    for (const auto& [key, value] : s.fields) add(key, value);
    add("winver", facts.osVersion);
    add("winbits", facts.is64Bit ? "64" : "32");
    add("iever", facts.browserVersion.empty() ? "-" : facts.browserVersion);
    add("orqstart", Dec(static_cast<uint64_t>(s.startTime)));
    add("orqend", Dec(static_cast<uint64_t>(end)));
    // The download counts as resumed only when "resumedown" is exactly "2".
    add("downstate", DownState(t.downStatus, t.downCode, s.crash.crashed, s.fields.count("resumedown") &&
                                                                              s.fields.at("resumedown") == "2"));
    add("installstate", InstallState(t.installStatus, t.installCode));
    add("cdniplist", cdnAddresses.empty() ? "-" : util::Join(cdnAddresses, ","));
    add("cdnurllist", cdnUrls.empty() ? "-" : util::Join(cdnUrls, ","));
    add("bindtasks", binds.tasks);
    add("binddownfail", binds.downFail.empty() ? "-" : binds.downFail);
    add("bindinstallfail", binds.installFail.empty() ? "-" : binds.installFail);
    add("binddowntime", binds.downTime);
    add("bindinstalltime", binds.installTime);
    add("crash", s.crash.crashed ? "1" : "0");
    add("crashcode", Dec(static_cast<uint64_t>(s.crash.code)));
    add("crashattr", util::Format("0x%08" PRIX64, s.crash.address));
    add("crashoffset", Dec(s.crash.offset));
    add("crashfilename", s.crash.moduleName);
    add("crashsection", s.crash.sectionName);
    add("timezone", util::Format("%d", timezone));
    add("syslcid", util::Format("%" PRIu32, facts.systemLocaleId));
    add("srceensize", util::Format("%d*%d", facts.screenWidth, facts.screenHeight));
    add("orqclose", Dec(static_cast<uint64_t>(now)));
    add("remark1", JoinLimited(s.extras));
    add("remark2", JoinLimited(s.installerEvents));
    add("remark3", "");
    add("orqtrackid", s.webTrackId);
    records.push_back({t.productId, record.ToString()});
  }
  return records;
}

int SendTrackReport(TrackStore& store, const TrackMachineFacts& facts) {
  return SendTrackReport(store, facts, static_cast<int64_t>(std::time(nullptr)));
}

int SendTrackReport(TrackStore& store, const TrackMachineFacts& facts, int64_t now) {
  // Field writers wait until the last record is posted: what is sent is what the store held.
  auto fieldsLock = store.LockFields();
  std::vector<TrackRecord> records = BuildTrackRecords(store, facts, now);
  if (records.empty()) return 0;
  const std::string url = TrackPostUrl(store.Server(), store.GetText("client_sign"));
  // A single stamp serves the whole call, so copies of one send share the same time in their
  // names.
  const std::string stamp = LocalStamp(now);
  const std::string folder = platform::files::WithTrailingSlash(facts.tempFolder);
  for (const TrackRecord& r : records) {
    // A new client is used for each record, and the post's outcome affects neither the copy nor
    // the returned count.
    CHttpSocketClient client;
    client.Post(url, "application/json", r.json);  // the answer is not examined
    // WriteCopy refuses existing files, so a second send for the same product within the same
    // second keeps the first copy.
    if (!folder.empty()) WriteCopy(folder + "ORQ_" + r.productId + "_T" + stamp + ".json", r.json);
  }
  return static_cast<int>(records.size());
}

int SendTrackReport() {
  std::function<TrackMachineFacts()> source;
  {
    std::lock_guard<std::mutex> g(g_sourceLock);
    // Copied under the lock and called after it is released.
    source = g_source;
  }
  return SendTrackReport(Track(), source ? source() : SystemTrackFacts());
}

}  // namespace report
