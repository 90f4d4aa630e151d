/*
 * Builds track records as one-line JSON texts, keeps them in a bounded queue under a lock, and
 * sends them in batches, saving what is unsent to a staging file. Track validates the event and
 * its keys, merges them over the super properties, lifts "$time" and "$project" out into the
 * record's own fields, and hands the text to Enqueue. Flush first loads the staging file once,
 * then takes the oldest records into inFlight_ and sends them outside the queue lock; a failed
 * batch goes back through PutBack. Shutdown folds any in-flight batch back into the queue,
 * rewrites the staging file and closes the client, after which Track and Flush return false.
 */
#include "report/analytics.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>

#include "report/analytics_body.h"
#include "report/analytics_http.h"
#include "util/sync.h"
#include "util/text.h"

namespace analytics {

namespace fs = std::filesystem;

namespace {

// Written both into each record's "lib" object and into the initial super properties.
constexpr const char* kLibName = "cpp";
constexpr const char* kLibVersion = "0.8";

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// --- the staging file ---------------------------------------------------------------------------
// The file usually lives in a temporary folder that other accounts may write to. It is therefore
// never opened through a symbolic link or anything but a regular file, and it is replaced, never
// written in place: the new content goes to a fresh file created exclusively beside it, which is
// then renamed over the old name (renaming replaces a link, it does not follow it).

bool PathIsPresent(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link counts as present itself; any error counts as
  // absent.
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// The lines of the staging file; none when it is absent or not a regular file.
std::vector<std::string> ReadStagingLines(const std::string& path) {
  std::vector<std::string> lines;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return lines;
  // A symbolic link also lands here, since its status is not followed.
  if (status.type() != fs::file_type::regular) {
    detail::PrintError("Analytics staging file is not a regular file, ignored: " + path);
    return lines;
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing CR so a line saved with CRLF still ends in '}' and passes the filter in
    // LoadStagingLocked.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// A name for the replacement file; it only needs to differ from names in use.
std::string TemporaryName(const std::string& path) {
  // The counter keeps two calls in the same clock tick apart; a name that still collides only
  // costs one of ReplaceFileContent's attempts.
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const size_t mixed = std::hash<std::string>()(std::to_string(ticks) + ":" +
                                                std::to_string(counter.fetch_add(1)) + ":" +
                                                std::to_string(util::CurrentThreadId()));
  return path + util::Format(".%08x.tmp", static_cast<unsigned>(mixed));
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
  std::string temp;
  FILE* file = nullptr;
  // Up to 8 fresh names are tried; "x" makes fopen fail when the name already exists, so an
  // existing file or link is never reused.
  for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
    temp = TemporaryName(path);
    file = std::fopen(temp.c_str(), "wbx");  // exclusive: never an existing file or link
  }
  if (file == nullptr) {
    detail::PrintError("Cannot write the analytics staging file: " + path);
    return false;
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const bool closed = std::fclose(file) == 0;
  std::error_code ec;
  // The rename happens only when every byte was written and the close succeeded, so a partial file
  // never takes the staging file's name.
  if (written && closed) fs::rename(temp, path, ec);
  if (!written || !closed || ec) {
    // On any failure the temporary file is removed and the old staging file is left unchanged.
    fs::remove(temp, ec);
    detail::PrintError("Cannot write the analytics staging file: " + path);
    return false;
  }
  return true;
}

// Field order is fixed: distinct_id, event, lib, project (only when given), properties, time,
// type.
void AppendRecordJson(std::string& out, const std::string& distinctId, const std::string& event,
                      const std::string* project, const PropertiesNode& properties,
                      int64_t timeMs) {
  out += "{\"distinct_id\":";
  AppendJsonString(out, distinctId);
  out += ",\"event\":";
  AppendJsonString(out, event);
  out += ",\"lib\":{\"$lib\":";
  AppendJsonString(out, kLibName);
  out += ",\"$lib_method\":\"code\",\"$lib_version\":";
  AppendJsonString(out, kLibVersion);
  out += '}';
  if (project != nullptr) {
    out += ",\"project\":";
    AppendJsonString(out, *project);
  }
  out += ",\"properties\":";
  properties.AppendJson(out);
  out += ",\"time\":";
  out += std::to_string(timeMs);
  out += ",\"type\":\"track\"}";
}

}  // namespace

bool CheckDistinctId(const std::string& id) {
  if (id.empty()) {
    detail::PrintError("The Distinct ID is empty.");
    return false;
  }
  // Counted in UTF-16 code units, so characters outside the Basic Multilingual Plane count twice.
  if (util::Utf16Length(id) > kMaxDistinctIdLength) {
    detail::PrintError("The Distinct ID is too long, max length is 255.");
    return false;
  }
  return true;
}

bool CheckName(const std::string& name, const char* what) {
  const size_t length = util::Utf16Length(name);
  // The length test comes first, so name[0] below is never read from an empty name.
  if (length == 0 || length > kMaxNameLength) {
    detail::PrintError(std::string("The ") + what + " is empty or too long, max length is 100");
    return false;
  }
  // ASCII only: a letter, '$' or '_' first, then digits too; "$app_start2" passes, "2start" fails,
  // and any non-ASCII byte fails.
  bool valid = IsAsciiLetter(name[0]) || name[0] == '$' || name[0] == '_';
  for (size_t i = 1; valid && i < name.size(); ++i) {
    const char c = name[i];
    valid = IsAsciiLetter(c) || IsAsciiDigit(c) || c == '$' || c == '_';
  }
  if (!valid) {
    detail::PrintError(std::string("The ") + what + " need to be a valid variable name.");
    return false;
  }
  return true;
}

// --- Client -------------------------------------------------------------------------------------

std::unique_ptr<Client> Client::Create(std::string stagingPath, std::vector<std::string> serverUrls,
                                       std::string distinctId) {
  // Only Create checks the id; the constructor takes it as given.
  if (!CheckDistinctId(distinctId)) return nullptr;
  return std::unique_ptr<Client>(
      new Client(std::move(stagingPath), std::move(serverUrls), std::move(distinctId)));
}

Client::Client(std::string stagingPath, std::vector<std::string> serverUrls, std::string distinctId)
    : stagingPath_(std::move(stagingPath)),
      serverUrls_(std::move(serverUrls)),
      distinctId_(std::move(distinctId)) {
  superProperties_.SetString("$lib", kLibName);
  superProperties_.SetString("$lib_version", kLibVersion);
}

Client::~Client() { Shutdown(); }

void Client::RegisterSuperProperties(const PropertiesNode& properties) {
  std::lock_guard<std::mutex> lock(settingsLock_);
  superProperties_.Merge(properties);
}

PropertiesNode Client::SuperProperties() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return superProperties_;
}

void Client::SetVerbose(bool verbose) {
  std::lock_guard<std::mutex> lock(settingsLock_);
  verbose_ = verbose;
}

void Client::SetCookie(std::string cookie) {
  std::lock_guard<std::mutex> lock(settingsLock_);
  cookie_ = std::move(cookie);
}

void Client::SetLoginId(bool isLoginId) {
  std::lock_guard<std::mutex> lock(settingsLock_);
  loginId_ = isLoginId;
}

bool Client::Track(const std::string& event, const PropertiesNode& properties) {
  if (!CheckName(event, "Event Name")) return false;
  for (const std::string& key : properties.Keys()) {
    if (!CheckName(key, "Property Key")) return false;
  }
  // Only the caller's "$time" is checked here; one from the super properties is used below only if
  // it is a DateTime, and otherwise stays among the properties.
  if (const auto* time = properties.Find("$time");
      time != nullptr && time->kind != ObjectNode::Kind::DateTime) {
    detail::PrintError("The property '$time' should be DateTime type.");
    return false;
  }
  if (const auto* project = properties.Find("$project");
      project != nullptr && project->kind != ObjectNode::Kind::String) {
    detail::PrintError("The property '$project' should be String type.");
    return false;
  }

  PropertiesNode merged;
  bool loginId;
  {
    // Copies what it needs under the settings lock, so the merge and the JSON building run without
    // holding it.
    std::lock_guard<std::mutex> lock(settingsLock_);
    merged = superProperties_;
    loginId = loginId_;
  }
  // Caller keys replace super-property keys of the same name.
  merged.Merge(properties);

  // The record's time defaults to now, in milliseconds; a DateTime "$time" replaces it and leaves
  // the properties, so it appears only as the top-level "time".
  int64_t timeMs = DateTime::Now().ToMilliseconds();
  if (const auto* time = merged.Find("$time"); time != nullptr && time->kind == ObjectNode::Kind::DateTime) {
    timeMs = time->time.ToMilliseconds();
    merged.Remove("$time");
  }
  std::string project;
  bool hasProject = false;
  if (const auto* value = merged.Find("$project");
      value != nullptr && value->kind == ObjectNode::Kind::String) {
    project = value->text;
    hasProject = true;
    merged.Remove("$project");
  }
  // Set after the merge, so it overrides any "$is_login_id" the caller or the super properties
  // gave.
  if (loginId) merged.SetBool("$is_login_id", true);

  std::string record;
  AppendRecordJson(record, distinctId_, event, hasProject ? &project : nullptr, merged, timeMs);
  return Enqueue(std::move(record));
}

// The settings lock and the queue lock are taken one after the other, never together.
bool Client::Enqueue(std::string record) {
  bool verbose;
  {
    std::lock_guard<std::mutex> lock(settingsLock_);
    verbose = verbose_;
  }
  if (verbose) detail::PrintOut("add record:" + record);
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // After Shutdown the staging file has already been written, so a new record could not be
    // saved.
    if (closed_) return false;  // already written to the staging file
    queue_.push_back(std::move(record));
    // Over capacity the oldest record goes: with 100 queued, the 101st pushes out the front and
    // the size stays 100. The call still returns true.
    if (queue_.size() > kQueueCapacity) {
      queue_.pop_front();
      dropped = true;
    }
  }
  if (dropped && verbose) detail::PrintOut("record is full, delete record");
  return true;
}

bool Client::Flush() {
  // Runs before flushLock_ is taken; it needs only the queue lock.
  LoadStagingIfPending();
  // Serializes flushes, so at most one batch is in flight and inFlight_ describes it.
  std::lock_guard<std::mutex> flushing(flushLock_);

  std::vector<std::string> batch;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (closed_) return false;
    // At most kBatchSize oldest records: with 45 queued, 30 are sent and 15 stay.
    const size_t count = std::min(queue_.size(), kBatchSize);
    batch.assign(std::make_move_iterator(queue_.begin()),
                 std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(count)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    // A copy, so Shutdown can save the batch while this thread still sends it.
    inFlight_ = batch;
  }
  // An empty queue counts as success.
  if (batch.empty()) return true;

  bool sent = false;
  // Any exception from joining, encoding or sending is caught, so the batch always reaches
  // PutBack.
  try {
    const std::string text = "[" + util::Join(batch, ",") + "]";
    bool verbose;
    {
      std::lock_guard<std::mutex> lock(settingsLock_);
      verbose = verbose_;
    }
    if (verbose) detail::PrintOut("flush record : " + text);
    std::string body;
    // A failed compression leaves sent false and the batch is put back.
    if (EncodeBatchBody(text, body)) sent = Send(body);
  } catch (const std::exception& e) {
    detail::PrintError(std::string("Exception when flush failed: (") + e.what() + ") ");
    sent = false;
  }
  if (sent) {
    std::lock_guard<std::mutex> lock(queueLock_);
    inFlight_.clear();
  } else {
    PutBack(std::move(batch));
  }
  return sent;
}

bool Client::Send(const std::string& body) {
  std::vector<std::string> headers;
  {
    std::lock_guard<std::mutex> lock(settingsLock_);
    // A Cookie header is sent only when a cookie was set.
    if (!cookie_.empty()) headers.push_back("Cookie: " + cookie_);
  }
  HttpResponse last;
  // Addresses are tried in order; the first status 200 ends the loop, and any other answer moves
  // on to the next.
  for (const std::string& url : serverUrls_) {
    last = HttpPost(url, body, headers);
    if (last.status == 200) return true;
  }
  // Status -1 reports the transport error text, any other status the last server's body.
  detail::PrintError("Analytics SDK send failed: " + (last.status == -1 ? last.error : last.body));
  return false;
}

void Client::PutBack(std::vector<std::string> batch) {
  std::lock_guard<std::mutex> lock(queueLock_);
  inFlight_.clear();
  // Shutdown already copied inFlight_ into the staging file, so the batch is not queued again.
  if (closed_) return;  // the staging file already holds the batch
  // Records tracked during the send take priority: with 80 queued, room is 20 and the newest 20 of
  // a 30-record batch return; with 100 queued, none return.
  const size_t room = kQueueCapacity > queue_.size() ? kQueueCapacity - queue_.size() : 0;
  const size_t keep = std::min(room, batch.size());
  // The newest records of the batch are kept; they go back in their order before everything queued.
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.end() - static_cast<std::ptrdiff_t>(keep)),
                std::make_move_iterator(batch.end()));
}

void Client::LoadStagingIfPending() {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (stagingPending_ && !closed_) LoadStagingLocked();
}

void Client::LoadStagingLocked() {
  // Cleared first, so the file is read at most once, even when reading yields nothing.
  stagingPending_ = false;
  if (stagingPath_.empty()) return;
  if (queue_.size() < kQueueCapacity) {
    std::vector<std::string> kept;
    for (std::string& line : ReadStagingLines(stagingPath_)) {
      // Only lines shaped like JSON objects are kept; blank or cut-off lines are skipped.
      if (!line.empty() && line.front() == '{' && line.back() == '}') kept.push_back(std::move(line));
    }
    // The newest staged records fit first, placed before the queue since they are older than
    // anything tracked in this run.
    const size_t room = kQueueCapacity - queue_.size();
    const size_t take = std::min(room, kept.size());
    queue_.insert(queue_.begin(), std::make_move_iterator(kept.end() - static_cast<std::ptrdiff_t>(take)),
                  std::make_move_iterator(kept.end()));
  }
  // The file is emptied whether or not its lines fit; the presence check avoids creating an empty
  // file where none was.
  if (PathIsPresent(stagingPath_)) ReplaceFileContent(stagingPath_, "");
}

bool Client::DumpStagingLocked() {
  if (stagingPath_.empty()) return true;
  std::string content;
  // One record per line, oldest first, the order LoadStagingLocked restores; an empty queue writes
  // an empty file.
  for (const std::string& record : queue_) {
    content += record;
    content += '\n';
  }
  return ReplaceFileContent(stagingPath_, content);
}

void Client::Shutdown() {
  // The queue lock is held throughout, so no record can be added or put back between the dump and
  // closing.
  std::lock_guard<std::mutex> lock(queueLock_);
  if (closed_) return;
  // Loads a staging file not yet read, so the dump below does not overwrite records never loaded.
  if (stagingPending_) LoadStagingLocked();
  // A flush under way is not waited for: its batch is written in front of the queue.
  if (!inFlight_.empty()) {
    const size_t room = kQueueCapacity > queue_.size() ? kQueueCapacity - queue_.size() : 0;
    const size_t keep = std::min(room, inFlight_.size());
    // Copied, not moved: the running flush still owns its batch and clears inFlight_ itself; as in
    // PutBack, only the newest that fit are kept.
    queue_.insert(queue_.begin(), inFlight_.end() - static_cast<std::ptrdiff_t>(keep), inFlight_.end());
  }
  DumpStagingLocked();
  // Set even when the dump failed, so Shutdown runs once.
  closed_ = true;
}

size_t Client::QueueSize() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size();
}

std::vector<std::string> Client::QueuedRecords() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return std::vector<std::string>(queue_.begin(), queue_.end());
}

// --- the process-wide client ----------------------------------------------------------------------

namespace {

// Serializes only Init; Instance reads the atomic pointer without it.
std::mutex g_initLock;
// Never freed: a worker thread still inside Track or Flush at process exit finds a closed client.
std::atomic<Client*> g_client{nullptr};

void ShutdownAtExit() { Shutdown(); }

}  // namespace

bool Init(const std::string& stagingPath, const std::vector<std::string>& serverUrls,
          const std::string& distinctId) {
  std::lock_guard<std::mutex> lock(g_initLock);
  // A second Init succeeds without looking at its arguments.
  if (g_client.load() != nullptr) return true;
  std::unique_ptr<Client> client = Client::Create(stagingPath, serverUrls, distinctId);
  if (!client) return false;
  g_client.store(client.release());
  // Reached only by the first successful Init, so the exit handler is registered once.
  std::atexit(ShutdownAtExit);
  return true;
}

Client* Instance() { return g_client.load(); }

bool Track(const std::string& event, const PropertiesNode& properties) {
  Client* client = Instance();
  return client != nullptr && client->Track(event, properties);
}

bool Flush() {
  Client* client = Instance();
  return client != nullptr && client->Flush();
}

void Shutdown() {
  if (Client* client = Instance()) client->Shutdown();
}

}  // namespace analytics
