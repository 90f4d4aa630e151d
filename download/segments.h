// The pure arithmetic of a download job: result codes, the segment plan, the segment table kept at
// the end of the temporary file, work stealing, and the names of the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ns_TRV {

// Results of a job (the value of the finished event).
enum DownloadResult : int {
  kResultOk = 0,
  kResultShort = 3,          // all workers ended with fewer bytes than the file size
  kResultSiteInfo = 5,       // the remote file's information could not be obtained
  kResultAssign = 6,         // segments could not be assigned
  kResultFile = 9,           // the temporary file could not be created, cut or renamed
  kResultDiskFull = 10,      // not enough disk space
  kResultMd5 = 11,           // the finished file's MD5 is not in the list
  kResultTooMuch = 12,       // more bytes than the file size
  kResultCancelled = 13,     // stopped
  kResultSegmentFailed = 14, // a segment worker gave up before completing its range
  kResultWaitFailed = 15,    // internal failure while waiting for the workers
  kResultBadEndEvent = 16,
  kResultNoFolder = 17,
  kResultBadTaskId = 18,
  kResultNoUrl = 19,
  kResultBadUrl = 20,
  kResultNoThread = 21,
};
// A short English sentence for a result code.
const char* DescribeResult(int result);

constexpr int kDefaultConnections = 6;
constexpr int kMaxConnections = 63;
constexpr int64_t kMinStealBytes = 102400;

// One segment; also its 24-byte little-endian form in the temporary file.
struct SegmentRecord {
  int64_t start = 0;
  int64_t length = 0;      // -1 when the file size is unknown
  int64_t downloaded = 0;  // bytes of the segment already written
  bool operator==(const SegmentRecord&) const = default;
};
constexpr size_t kSegmentRecordBytes = 24;

// Cuts a file of `fileSize` bytes (-1: unknown) into `count` segments: each gets size / count bytes,
// the first also the remainder; starts follow one another from 0. Unknown size: lengths -1, starts 0.
std::vector<SegmentRecord> PlanSegments(int64_t fileSize, int count);

// Size of the temporary file while the download runs: the data, the table, the 4-byte count.
int64_t TempFileSize(int64_t fileSize, int count);
// The table and its count as they are stored after the data (24 × n + 4 bytes).
std::string EncodeSegmentTable(const std::vector<SegmentRecord>& table);
// Reads the count from the last 4 bytes of `trailer` (the file's tail) and the table before it.
// False unless the count is 1 … 63 and `trailer` holds the whole table.
bool DecodeSegmentCount(std::string_view last4, int& count);
bool DecodeSegmentTable(std::string_view bytes, int count, std::vector<SegmentRecord>& table);
// A table read back from a temporary file (which may be damaged or changed) is used only when every
// record lies inside a file of `fileSize` bytes (0 <= start, 0 <= downloaded <= length, start +
// length <= fileSize) and the lengths add up to at most the file's size. A file of unknown size (-1)
// has one record of length -1 at 0.
bool SegmentTableFits(const std::vector<SegmentRecord>& table, int64_t fileSize);
// A resumed table is used only when at least one record still has a positive length.
bool TableUsable(const std::vector<SegmentRecord>& table);

// Work stealing: what the job knows of each worker.
struct WorkerView {
  bool running = false;    // its thread exists and has not ended
  bool complete = false;   // it ended with its range done
  int64_t start = 0;
  int64_t length = 0;
  int64_t downloaded = 0;
  int64_t buffered = 0;    // received but not yet written
};
// Bytes still to fetch: length − downloaded − buffered, never below 0.
int64_t BytesToFetch(const WorkerView& w);
struct StealPlan {
  int donor = -1;          // -1: nothing to take
  int64_t share = 0;       // bytes moved to the idle worker
  bool donorEnded = false; // the donor had ended and gives up everything it had left
  SegmentRecord taken;     // the idle worker's new record
};
// Chooses work for the idle worker `idle` (its range is complete).
StealPlan PlanSteal(const std::vector<WorkerView>& workers, int idle);

// Bytes of the file present: size − what the segments still miss (length − downloaded each).
int64_t BytesPresent(int64_t fileSize, const std::vector<SegmentRecord>& table);

// The remote file name: the last "/" segment of the path, "%20" as a space, "%2B" as "+"; a name that
// would name a folder ("", ".", "..") becomes "download".
std::string RemoteFileName(std::string_view path);
// The local file: `folder` joined with the given name (when it is not empty and differs, ignoring
// case, from the url's last segment) or else the remote name. In the name, "\" and "/" become "_",
// and so do the characters ":*?\"<>|".
std::string TargetPath(const std::string& folder, const std::string& givenName,
                       const std::string& urlLastSegment, const std::string& remoteName);
inline std::string TempPathFor(const std::string& target) { return target + ".~P2S"; }

// Percent-decoding as the download engine does it: "%" followed by a hexadecimal digit and one more
// character becomes the character with that code; any other "%" stays.
std::string PercentDecode(std::string_view s);

// The address a job works with: percent-decoded, then every control byte written as "%XX" again, so
// that no decoded CR or LF can reach a request line, a header or the log.
std::string DecodeDownloadUrl(std::string_view url);

// The MD5 list: upper-cased values separated by ",".
std::vector<std::string> SplitMd5List(std::string_view list);

// Compares a file version (four numbers) with a minimum "a.b.c[.d]": at least three numbers each and
// each of the first three at least the minimum's.
bool VersionAtLeast(const std::vector<int>& fileVersion, const std::string& minimum);

}  // namespace ns_TRV
