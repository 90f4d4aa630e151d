/*
 * Implements the job arithmetic declared in segments.h: result texts, the first cut of a file into
 * segments, the byte layout of the table that trails the temporary file, and the checks a table
 * read back must pass before reuse. PlanSteal turns a snapshot of the workers into one move of
 * bytes from a donor to an idle worker. The result is only a plan, and no record is changed here.
 * The name helpers turn server-supplied text into a local path that stays inside the chosen
 * folder.
 */
#include "download/segments.h"

#include "download/http_text.h"

#include <cstdint>
#include <cstring>

#include "util/text.h"

namespace ns_TRV {

// Codes without a case, including values between the defined ones such as 1 or 4, fall to "unknown
// result".
const char* DescribeResult(int result) {
  switch (result) {
    case kResultOk: return "downloaded";
    case kResultShort: return "the connections ended before the whole file arrived";
    case kResultSiteInfo: return "the server could not be asked about the file";
    case kResultAssign: return "the download could not be split into segments";
    case kResultFile: return "the temporary file could not be created, cut to size or renamed";
    case kResultDiskFull: return "not enough disk space";
    case kResultMd5: return "the downloaded file does not match any of the MD5 digests";
    case kResultTooMuch: return "more bytes arrived than the file has";
    case kResultCancelled: return "stopped";
    case kResultSegmentFailed: return "a connection gave up before its part was complete";
    case kResultWaitFailed: return "internal failure while waiting for the connections";
    case kResultBadEndEvent: return "internal failure: no stop event";
    case kResultNoFolder: return "no folder to save into";
    case kResultBadTaskId: return "the task id is not positive";
    case kResultNoUrl: return "no address given";
    case kResultBadUrl: return "the address cannot be understood";
    case kResultNoThread: return "the download thread could not be started";
    default: return "unknown result";
  }
}

// Example: fileSize 10 and count 3 give each 3 and rest 1, so the first record takes the
// remainder: {0,4}, {4,3}, {7,3}.
std::vector<SegmentRecord> PlanSegments(int64_t fileSize, int count) {
  std::vector<SegmentRecord> table;
  if (count < 1) return table;
  table.resize(static_cast<size_t>(count));
  if (fileSize < 0) {
    for (auto& r : table) r = {0, -1, 0};
    return table;
  }
  int64_t each = fileSize / count;
  int64_t rest = fileSize % count;
  int64_t pos = 0;
  for (int i = 0; i < count; ++i) {
    int64_t len = each + (i == 0 ? rest : 0);
    table[static_cast<size_t>(i)] = {pos, len, 0};
    pos += len;
  }
  return table;
}

// Example: 6 connections add 6 × 24 + 4 = 148 bytes after the data.
int64_t TempFileSize(int64_t fileSize, int count) {
  const int64_t table = static_cast<int64_t>(kSegmentRecordBytes) * count + 4;
  // A size a server names may be anything: one too large for the table behind it is a file no
  // disk can hold, and stays the largest size there is.
  if (fileSize > INT64_MAX - table) return INT64_MAX;
  return fileSize + table;
}

namespace {
// Byte i holds bits 8i to 8i+7, the least significant byte first.
void PutLe(char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t GetLe(const char* p, int bytes) {
  uint64_t v = 0;
  // The byte goes through unsigned char first, so a byte of 0x80 or more does not sign-extend over
  // the higher bytes.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}
}  // namespace

// A length of -1 (unknown size) is stored as eight 0xFF bytes through the unsigned cast, and
// DecodeSegmentTable casts it back to -1.
std::string EncodeSegmentTable(const std::vector<SegmentRecord>& table) {
  std::string out(table.size() * kSegmentRecordBytes + 4, '\0');
  char* p = out.data();
  for (const auto& r : table) {
    PutLe(p, static_cast<uint64_t>(r.start), 8);
    PutLe(p + 8, static_cast<uint64_t>(r.length), 8);
    PutLe(p + 16, static_cast<uint64_t>(r.downloaded), 8);
    p += kSegmentRecordBytes;
  }
  PutLe(p, static_cast<uint32_t>(static_cast<int32_t>(table.size())), 4);
  return out;
}

bool DecodeSegmentCount(std::string_view last4, int& count) {
  if (last4.size() != 4) return false;
  // Read as signed, so a count with its top bit set turns negative and is rejected along with 0.
  auto c = static_cast<int32_t>(static_cast<uint32_t>(GetLe(last4.data(), 4)));
  if (c < 1 || c > kMaxConnections) return false;
  count = c;
  return true;
}

bool DecodeSegmentTable(std::string_view bytes, int count, std::vector<SegmentRecord>& table) {
  // Bytes beyond count × 24 are ignored. The values are not checked here, and SegmentTableFits
  // must vet them.
  if (count < 1 || bytes.size() < static_cast<size_t>(count) * kSegmentRecordBytes) return false;
  table.assign(static_cast<size_t>(count), {});
  const char* p = bytes.data();
  for (auto& r : table) {
    r.start = static_cast<int64_t>(GetLe(p, 8));
    r.length = static_cast<int64_t>(GetLe(p + 8, 8));
    r.downloaded = static_cast<int64_t>(GetLe(p + 16, 8));
    p += kSegmentRecordBytes;
  }
  return true;
}

bool SegmentTableFits(const std::vector<SegmentRecord>& table, int64_t fileSize) {
  if (table.empty()) return false;
  if (fileSize < 0) return table.size() == 1 && table[0].start == 0 && table[0].length == -1 && table[0].downloaded >= 0;
  int64_t total = 0;  // the ranges never overlap: together they are at most the file
  for (const auto& r : table) {
    if (r.start < 0 || r.length < 0 || r.downloaded < 0 || r.downloaded > r.length) return false;
    // Each bound is written as a subtraction rather than start + length or total + length, so huge
    // values from a damaged file cannot overflow. Example: fileSize 100 with {0,60} then {50,60}:
    // the second fails because 60 > 100 − 60.
    if (r.start > fileSize || r.length > fileSize - r.start || r.length > fileSize - total) return false;
    total += r.length;
  }
  return true;
}

bool TableUsable(const std::vector<SegmentRecord>& table) {
  if (table.empty() || table.size() > static_cast<size_t>(kMaxConnections)) return false;
  for (const auto& r : table)
    if (r.length > 0) return true;
  return false;
}

int64_t BytesToFetch(const WorkerView& w) {
  int64_t left = w.length - w.downloaded - w.buffered;
  return left < 0 ? 0 : left;
}

// Returns an empty plan, with donor -1, when fewer than two workers exist, `idle` is out of range,
// or the idle worker's file size is unknown.
StealPlan PlanSteal(const std::vector<WorkerView>& workers, int idle) {
  StealPlan plan;
  if (workers.size() < 2 || idle < 0 || static_cast<size_t>(idle) >= workers.size()) return plan;
  if (workers[static_cast<size_t>(idle)].length == -1) return plan;
  int donor = -1;
  // An ended, incomplete worker is preferred over any busy one. The first in index order wins.
  for (size_t i = 0; i < workers.size(); ++i) {
    if (static_cast<int>(i) == idle) continue;
    if (!workers[i].running && !workers[i].complete) {
      donor = static_cast<int>(i);
      plan.donorEnded = true;
      break;
    }
  }
  if (donor < 0) {
    int64_t most = -1;
    for (size_t i = 0; i < workers.size(); ++i) {
      int64_t left = BytesToFetch(workers[i]);
      if (left > most) {
        most = left;
        donor = static_cast<int>(i);
      }
    }
  }
  // Returning {} rather than `plan` also clears a donorEnded flag set above.
  if (donor < 0 || donor == idle) return {};
  const WorkerView& d = workers[static_cast<size_t>(donor)];
  int64_t left = BytesToFetch(d);
  int64_t share;
  if (plan.donorEnded) {
    // An ended donor hands over everything it did not write.
    share = d.length - d.downloaded;
    if (share <= 0) return {};
  } else {
    if (left < kMinStealBytes) return {};
    // Example: a donor at start 0 with length 1,000,000, 400,000 downloaded and none buffered has
    // 600,000 left. The share is 300,000, and the taken record is {700000, 300000, 0}, the tail of
    // its range.
    share = left / 2;
  }
  plan.donor = donor;
  plan.share = share;
  plan.taken = {d.start + d.length - share, share, 0};
  return plan;
}

int64_t BytesPresent(int64_t fileSize, const std::vector<SegmentRecord>& table) {
  int64_t missing = 0;
  for (const auto& r : table) {
    int64_t m = r.length - r.downloaded;
    // A record with more downloaded than its length is not allowed to lower the missing count.
    if (m > 0) missing += m;
  }
  return fileSize - missing;
}

std::string RemoteFileName(std::string_view path) {
  size_t q = path.find('?');
  std::string_view p = path;
  // The search for the slash stops at the first '?', so a '/' inside the query does not choose the
  // name.
  size_t slash = p.rfind('/', q == std::string_view::npos ? std::string_view::npos : q);
  std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
  name = util::ReplaceAll(name, "%20", " ");
  name = util::ReplaceAll(name, "%2B", "+");
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

std::string TargetPath(const std::string& folder, const std::string& givenName,
                       const std::string& urlLastSegment, const std::string& remoteName) {
  std::string name;
  if (!givenName.empty() && !util::IEquals(givenName, urlLastSegment)) {
    size_t dot = givenName.rfind('.');
    if (dot == std::string::npos) {
      name = givenName;
    } else {
      // The name is split at the last dot, and an empty extension drops the dot: "report." becomes
      // "report".
      name = givenName.substr(0, dot);
      std::string ext = givenName.substr(dot + 1);
      if (!ext.empty()) name += "." + ext;
    }
  } else {
    name = remoteName;
  }
  for (char& c : name)
    if (c == '/' || c == '\\' || std::strchr(":*?\"<>|", c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = '_';  // no control character from a server reaches a file name
  if (name.empty() || name == "." || name == "..") name = "download";
  std::string dir = folder;
  // An empty folder yields "/" + name.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + name;
}

// Decoding runs before escaping, so "%0D" first becomes a carriage return and is then written out
// as an escape again.
std::string DecodeDownloadUrl(std::string_view url) { return EscapeControlBytes(PercentDecode(url)); }

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // Requires two characters after '%'. A trailing "%4" stays as it is. Example: "%41" becomes
    // 'A'.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0) {
      int hi = hex(s[i + 1]);
      int lo = hex(s[i + 2]);
      int v = lo >= 0 ? hi * 16 + lo : hi;
      out.push_back(static_cast<char>(v));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::string> SplitMd5List(std::string_view list) {
  std::vector<std::string> out;
  for (auto& v : util::Split(list, ",")) {
    std::string t(util::Trim(v));
    // Items are trimmed and upper-cased, and empty ones are skipped: " abc, ,DEF" gives "ABC" and
    // "DEF".
    if (!t.empty()) out.push_back(util::AsciiUpper(t));
  }
  return out;
}

bool VersionAtLeast(const std::vector<int>& fileVersion, const std::string& minimum) {
  std::vector<int> min;
  for (auto& p : util::Split(minimum, ".")) {
    int64_t v;
    // Any part that is not a number fails the whole comparison.
    if (!util::ParseInt64(util::Trim(p), v)) return false;
    min.push_back(static_cast<int>(v));
  }
  if (fileVersion.size() < 3 || min.size() < 3) return false;
  // Each of the first three numbers is compared on its own: {2,0,5} against "1.9.0" is false
  // because 0 < 9.
  for (size_t i = 0; i < 3; ++i)
    if (fileVersion[i] < min[i]) return false;
  return true;
}

}  // namespace ns_TRV
