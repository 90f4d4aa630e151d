// Events of a download job and the observer that receives them.
#pragma once

#include <cstdint>
#include <string>

namespace ns_TRV {

// Event types a job raises.
enum EventType : int32_t {
  kEventFileName = 0,       // text: the remote file name
  kEventFileSize = 1,       // value: the size
  kEventFinished = 2,       // value: the result
  kEventProgress = 3,       // progress
  kEventSegmentLength = 4,  // index, value: the segment's length
  kEventSegmentWritten = 5, // index, value: the segment's downloaded count
  kEventSegmentBuffered = 6,// index, value: bytes received but not yet written
  kEventStarted = 7,
  kEventHostAddress = 8,    // text: the address
  kEventRetry = 9,          // value: the attempt
  kEventMark = 10,          // value2: attempt, value3: result
  kEventPackageMd5 = 11,    // text: the MD5
  kEventMd5Matched = 12,
  kEventOptFailed = 13,     // value2: kind, value3: system error
  kEventInfoFailed = 14,    // value: kind
  kEventDnsCleared = 15,    // value
  kEventDnsQueried = 16,    // text: domain ":" addresses
  kEventPrepare = 17,
  kEventExistingFile = 18,  // the file already on disk was taken as the download (digest, version or size)
};

struct ProgressRecord {
  int32_t taskId = 0;
  int64_t fileSize = 0;
  int64_t downloaded = 0;
  int32_t speed = 0;  // bytes per second
};

// One event. Texts are carried by value, so a record may outlive the job that raised it.
struct DownloadEvent {
  int32_t index = -1;  // segment index, -1 for the whole task
  int32_t taskId = 0;
  int32_t type = 0;
  int64_t value = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  std::string text;
  ProgressRecord progress;
};

class IObserver {
 public:
  virtual ~IObserver() = default;
  virtual void Notify(const DownloadEvent& event, uintptr_t extra) = 0;
};

}  // namespace ns_TRV
