// The analytics client: turns an event name and its properties into a JSON record, keeps records in
// a bounded queue (100, oldest dropped first) that survives restarts through a staging file, and
// sends them in batches of up to 30 to the analytics server as a compressed form post, trying the
// server addresses in order.
//
// The client knows nothing of the events the program raises: whoever sets it up gives it the staging
// file path, the server addresses, the distinct id and the super properties. Diagnostics are single
// lines on the standard error stream (and, with verbose on, echoes on standard output); callers only
// see booleans.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "report/analytics_node.h"

namespace analytics {

constexpr size_t kQueueCapacity = 100;
constexpr size_t kBatchSize = 30;
constexpr size_t kMaxNameLength = 100;       // event names and property keys
constexpr size_t kMaxDistinctIdLength = 255;  // in UTF-16 code units

// Checks that print their message and return false.
bool CheckDistinctId(const std::string& id);
// `what` is "Event Name" or "Property Key".
bool CheckName(const std::string& name, const char* what);

class Client {
 public:
  // A client, or nullptr (with its message) when the distinct id is empty or too long.
  static std::unique_ptr<Client> Create(std::string stagingPath, std::vector<std::string> serverUrls,
                                        std::string distinctId);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Merges `properties` into the super properties (present keys are replaced). The super properties
  // start as "$lib" = "cpp", "$lib_version" = "0.8".
  void RegisterSuperProperties(const PropertiesNode& properties);
  PropertiesNode SuperProperties() const;

  // Validates, builds the record and queues it. False when the event was dropped.
  bool Track(const std::string& event, const PropertiesNode& properties);

  // Sends the oldest records (at most 30). True when the queue was empty or the server accepted the
  // batch; on failure the batch goes back to the front of the queue as far as there is room.
  bool Flush();

  // Reads the staging file into the front of the queue the first time it is called (later calls do
  // nothing) and empties the file.
  void LoadStagingIfPending();

  // Loads the staging file if still pending, then rewrites it with every queued record, one per line,
  // the records of a flush still under way first. Never waits for that flush (a host that does not
  // answer would hold the exit for its time-outs); should its send still succeed, the next run may
  // send those records once more. Afterwards Track and Flush refuse work. Runs once.
  void Shutdown();

  void SetVerbose(bool verbose);
  void SetCookie(std::string cookie);
  void SetLoginId(bool isLoginId);

  size_t QueueSize() const;
  std::vector<std::string> QueuedRecords() const;
  const std::string& DistinctId() const { return distinctId_; }
  const std::string& StagingPath() const { return stagingPath_; }
  const std::vector<std::string>& ServerUrls() const { return serverUrls_; }

 private:
  Client(std::string stagingPath, std::vector<std::string> serverUrls, std::string distinctId);
  bool Enqueue(std::string record);
  bool Send(const std::string& body);
  void PutBack(std::vector<std::string> batch);
  void LoadStagingLocked();   // queue lock held
  bool DumpStagingLocked();   // queue lock held

  const std::string stagingPath_;
  const std::vector<std::string> serverUrls_;
  const std::string distinctId_;

  mutable std::mutex settingsLock_;  // super properties, cookie, flags
  PropertiesNode superProperties_;
  std::string cookie_;
  bool verbose_ = true;
  bool loginId_ = false;

  mutable std::mutex queueLock_;
  std::deque<std::string> queue_;
  std::vector<std::string> inFlight_;  // the batch a flush is sending (queue lock)
  bool stagingPending_ = true;
  bool closed_ = false;

  std::mutex flushLock_;
};

// --- the process-wide client --------------------------------------------------------------------
// Creates the client once; later calls do nothing. True when the client exists afterwards.
bool Init(const std::string& stagingPath, const std::vector<std::string>& serverUrls,
          const std::string& distinctId);
// The client, or nullptr before a successful Init.
Client* Instance();
// Track / Flush on the process-wide client; false when there is none.
bool Track(const std::string& event, const PropertiesNode& properties);
bool Flush();
// Writes the unsent records to the staging file. Runs by itself at process exit; calling it earlier
// is allowed. The client stays reachable (a late worker thread finds it closed, never freed).
void Shutdown();

}  // namespace analytics
