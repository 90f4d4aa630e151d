// The track report: the one flat JSON record per run that tells the maker's track service how the run
// went. It is assembled from the track store (report/track_store.h) when the window closes or the
// program crashes, posted with the socket client to the store's server base address, and copied to
// the temporary folder as "ORQ_<product id>_T<local time>.json".
//
// Nothing is sent unless the user-experience switch is on and the store holds a client identity. A
// fork instance (fork switch on) sends one record per bound product instead of one for the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report/track_store.h"

namespace report {

// The facts of the machine and of this program that every record carries.
struct TrackMachineFacts {
  std::string programFile;        // full path of the running program ("orqnamepid" is its digits)
  std::string programVersion;     // "%d.%d.%d.%d"; "" when the program carries no version
  std::string osVersion;          // "winver": major, minor and build number joined with "."
  bool is64Bit = true;            // "winbits"
  std::string browserVersion = "-";  // "iever": the browser engine's version, "-" when none
  uint32_t systemLocaleId = 0x0409;  // "syslcid"
  int screenWidth = 0;            // "srceensize", in pixels
  int screenHeight = 0;
  std::string tempFolder;         // where the record's copy is written (ends with '/')
};

// What this layer can learn by itself: the program's path and version, the kernel version as the
// operating-system version, the bitness, the system locale and the temporary folder. The browser
// version stays "-" and the screen 0*0 unless a facts source (below) knows better.
TrackMachineFacts SystemTrackFacts();

// The program installs a source that fills in what only the upper layers know (the screen, the
// browser engine); SendTrackReport() asks it each time. An empty source restores SystemTrackFacts.
void SetTrackFactsSource(std::function<TrackMachineFacts()> source);

// One assembled record.
struct TrackRecord {
  std::string productId;  // P: the run's product id, or the bound product's id in a fork instance
  std::string json;       // the record, unformatted
};

// Assembles the records from the store at `now` (seconds since 1970), in the order they are sent.
// None when the user-experience switch is off or "client_sign" is empty. In a fork instance this sets
// the store's "product_id", "startupproduct" and "serverxmlmd5" to each bound product's values in
// turn, as the record for that product is built. The caller holds the fields lock or accepts that
// field writes may land between two records.
std::vector<TrackRecord> BuildTrackRecords(TrackStore& store, const TrackMachineFacts& facts, int64_t now);

// Assembles, posts and copies the records, holding the store's fields lock from the first read to the
// last post so that no field changes under the record. Returns the number of records assembled (each
// was posted and copied; a failed post is not retried and does not stop the copy).
int SendTrackReport(TrackStore& store, const TrackMachineFacts& facts);
// The same with a given time of sending (seconds since 1970).
int SendTrackReport(TrackStore& store, const TrackMachineFacts& facts, int64_t now);
// The same for the process's store, with the facts of the installed source.
int SendTrackReport();

// ---- the pieces of the record, exposed for the tests -------------------------------------------------

// "downstate": "10" and the download's part: status 0 -> "17"; 1 -> "16" after a crash, else "15";
// 2 -> the code as "%02d"; 3 -> "00"; any other -> "99". A resumed download ("resumedown" = "2")
// gives "00" whatever the status.
std::string DownState(int status, int code, bool crashed, bool resumed);
// "installstate": "20" and 3 -> "00"; 2 -> "02" for code 5, "01" for code 1, else "03"; 1 -> "04";
// any other -> "05".
std::string InstallState(int status, int code);
// The local offset from UTC in whole hours from a time-zone bias (UTC minus local time, in minutes):
// bias / 60 rounded half away from zero, sign inverted (UTC+05:30, bias -330, gives 6).
int TimeZoneHours(int biasMinutes);
// The bias at `when` in the process's local time zone (daylight saving included).
int LocalBiasMinutes(int64_t when);
// The digits of the program's file name (after its last '/' or '\'), in order.
std::string NameNumber(const std::string& programFile);
// The entries joined with ","; entries are added while the text built so far holds at most `limit`
// UTF-16 code units, so the result may pass the limit by its last entry.
std::string JoinLimited(const std::vector<std::string>& entries, size_t limit = 2000);
// The track service's address for a client identity: base + "rest/v2/downloader/track?client_sign="
// + the identity. Characters outside the unreserved set (and braces) reach the service
// percent-encoded, so no identity text can change the request line or add a header.
std::string TrackPostUrl(const std::string& serverBase, const std::string& clientSign);
// A field read as a decimal integer the way the record's writers store them: optional blanks and
// sign, then digits up to the first other character; 0 when there are none.
int32_t ReadDecimal(const std::string& text);

}  // namespace report
