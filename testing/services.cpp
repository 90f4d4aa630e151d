/*
 * Test helpers around the maker-services Python fixture: a shared test CA made once by a script,
 * an environment-variable guard, and MakerServices. MakerServices starts the fixture through
 * PythonServer and talks to it with libcurl. Control is its single transport: the readiness check
 * pings "__ping", Requests decodes recorded requests from "__requests", SetAnswer posts a canned
 * answer to "__config" and Reset posts "__reset". With a wrong-name certificate, Control reaches
 * the server by the certificate's name through a pinned resolve entry, so verification still
 * passes.
 */
#include "testing/services.h"

#include <cJSON.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "util/text.h"

extern char** environ;

namespace orqtest {
namespace {

// The prefix is used as given, so callers end it with "-": "orq-ca-" gives a path such as
// "/tmp/orq-ca-Ab3xYz". Returns "" when mkdtemp fails.
std::string MakeTempDir(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  return buf.data();
}

// Runs a program and waits for it; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // Looks argv[0] up on PATH and spawns it with this process's environment. A spawn failure, a
  // wait failure and a death by signal all give -1.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// libcurl write callback. It appends each chunk to the std::string set as WRITEDATA and returns
// the full byte count, which tells libcurl the data was taken.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Returns "" when the member is missing or is not a string.
std::string JsonText(const cJSON* item, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(item, name);
  return cJSON_IsString(v) && v->valuestring ? v->valuestring : "";
}

// Shifts 6 bits per character into val and emits a byte whenever 8 are ready. bits starts at -8,
// so the first byte appears after the second character. Any character outside the alphabet, such
// as '=' padding, ends decoding: "aGk=" gives "hi".
std::string Base64Decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    size_t p = chars.find(c);
    if (p == std::string::npos) break;
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

// ORQ_SOURCE_DIR from the environment wins when set and non-empty; otherwise the compiled-in macro
// of that name is used.
std::string SourceDir() {
  const char* env = std::getenv("ORQ_SOURCE_DIR");
  if (env && *env) return env;
  return ORQ_SOURCE_DIR;
}

// call_once makes the CA at most once per process, even across threads. On failure authority stays
// empty and every later call returns the same empty paths, so callers check caFile.empty().
const TestAuthority& Authority() {
  static TestAuthority authority;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string dir = MakeTempDir("orq-ca-");
    if (dir.empty()) return;
    if (RunProgram({SourceDir() + "/testing/certs/make-ca", dir}) != 0) {
      std::fprintf(stderr, "make-ca failed in %s\n", dir.c_str());
      return;
    }
    authority.dir = dir;
    authority.caFile = dir + "/ca.pem";
    authority.serverCert = dir + "/server.pem";
    authority.serverKey = dir + "/server.key";
    authority.wrongNameCert = dir + "/wrong-name.pem";
    authority.wrongNameKey = dir + "/wrong-name.key";
  });
  return authority;
}

// An empty value unsets the variable instead of setting it to "". The previous value, or its
// absence, is recorded first for the destructor to restore.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value.empty())
    unsetenv(name_.c_str());
  else
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// Names match case-insensitively; the first match wins, and "" means no such header.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& h : headers)
    if (util::IEquals(h.first, name)) return h.second;
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (util::IEquals(h.first, name)) return true;
  return false;
}

// hasBody marks the body as given even when it is empty, so SetAnswer sends "body": "" instead of
// leaving the field out.
Answer Answer::Body(std::string endpoint, std::string body, int status) {
  Answer a;
  a.endpoint = std::move(endpoint);
  a.body = std::move(body);
  a.hasBody = true;
  a.status = status;
  return a;
}

MakerServices::~MakerServices() { Stop(); }

// Stop first keeps a restart from leaving the previous server running. With TLS, a missing CA
// fails before anything is spawned. ready accepts only a "pong" from "__ping", so Start returns
// true only once Control works. Its port argument is ignored, because PythonServer has already set
// server_.Port() before calling it.
bool MakerServices::Start(Options options) {
  Stop();
  tls_ = options.tls;
  wrongName_ = options.cert == Cert::WrongName;
  PythonServer::Launch launch;
  launch.what = "maker services";
  launch.script = SourceDir() + "/testing/maker_services/server.py";
  launch.dir = MakeTempDir("orq-services-");
  if (launch.dir.empty()) {
    std::fprintf(stderr, "maker services: no temporary folder\n");
    return false;
  }
  launch.log = launch.dir + "/stdout.log";
  launch.args = {"--state-dir", launch.dir};
  if (tls_) {
    const TestAuthority& ca = Authority();
    if (ca.caFile.empty()) return false;
    bool wrong = options.cert == Cert::WrongName;
    launch.args.insert(launch.args.end(), {"--tls-cert", wrong ? ca.wrongNameCert : ca.serverCert, "--tls-key",
                                           wrong ? ca.wrongNameKey : ca.serverKey});
  }
  launch.stopSignal = SIGTERM;  // the services finish writing what they recorded
  launch.ready = [this](uint16_t) {
    std::string pong;
    return Control("GET", "__ping", "", &pong) && pong == "pong";
  };
  return server_.Start(std::move(launch));
}

void MakerServices::Stop() { server_.Stop(); }

std::string MakerServices::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_.Port()) + "/";
}

std::string MakerServices::BaseUrlByName() const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(server_.Port()) + "/";
}

// True only when the transfer succeeds and the status is 200; the body is copied to response even
// on failure. NOSIGNAL keeps libcurl from using signals for timeouts, NOPROXY "*" bypasses any
// proxy settings, and each call is limited to 10 s.
bool MakerServices::Control(const std::string& method, const std::string& pathAndQuery, const std::string& body,
                            std::string* response) const {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string url = BaseUrl() + pathAndQuery;
  std::string text;
  curl_slist* resolve = nullptr;
  if (tls_ && wrongName_) {
    // The certificate names only wrong-name.invalid: reach it by that name, verified as usual.
    std::string port = std::to_string(server_.Port());
    url = "https://wrong-name.invalid:" + port + "/" + pathAndQuery;
    resolve = curl_slist_append(nullptr, ("wrong-name.invalid:" + port + ":127.0.0.1").c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // The server is verified against the test CA only.
  if (tls_) curl_easy_setopt(curl, CURLOPT_CAINFO, Authority().caFile.c_str());
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The resolve list is freed after cleanup because the handle may use it until then.
  curl_slist_free_all(resolve);
  if (response) *response = text;
  return rc == CURLE_OK && status == 200;
}

// An empty endpoint asks for every recorded request. Missing string fields become "", bodies and
// form parts arrive base64-encoded, and records, when an array, are kept as compact JSON text. A
// failed call or unparsable text gives an empty vector.
std::vector<RecordedRequest> MakerServices::Requests(const std::string& endpoint) const {
  std::vector<RecordedRequest> out;
  std::string text;
  if (!Control("GET", "__requests" + (endpoint.empty() ? "" : "?endpoint=" + endpoint), "", &text)) return out;
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) return out;
  const cJSON* item;
  cJSON_ArrayForEach(item, root) {
    RecordedRequest r;
    r.method = JsonText(item, "method");
    r.path = JsonText(item, "path");
    r.query = JsonText(item, "query");
    r.version = JsonText(item, "version");
    r.endpoint = JsonText(item, "endpoint");
    r.body = Base64Decode(JsonText(item, "body_b64"));
    r.tls = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(item, "tls"));
    const cJSON* h;
    cJSON_ArrayForEach(h, cJSON_GetObjectItemCaseSensitive(item, "headers")) {
      const cJSON* k = cJSON_GetArrayItem(h, 0);
      const cJSON* v = cJSON_GetArrayItem(h, 1);
      if (cJSON_IsString(k) && cJSON_IsString(v)) r.headers.emplace_back(k->valuestring, v->valuestring);
    }
    const cJSON* p;
    cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(item, "parts")) {
      FormPart part;
      part.name = JsonText(p, "name");
      part.filename = JsonText(p, "filename");
      part.contentType = JsonText(p, "content_type");
      part.data = Base64Decode(JsonText(p, "body_b64"));
      r.parts.push_back(std::move(part));
    }
    const cJSON* records = cJSON_GetObjectItemCaseSensitive(item, "records");
    if (cJSON_IsArray(records)) {
      char* text = cJSON_PrintUnformatted(records);
      if (text) r.records = text;
      cJSON_free(text);
    }
    r.decodeError = JsonText(item, "decode_error");
    out.push_back(std::move(r));
  }
  cJSON_Delete(root);
  return out;
}

// Sends only the fields that are set: empty strings, a zero delay and a negative times are left
// out, while status is always included. The JSON text is posted to "__config".
bool MakerServices::SetAnswer(const Answer& a) {
  cJSON* o = cJSON_CreateObject();
  if (!a.endpoint.empty()) cJSON_AddStringToObject(o, "endpoint", a.endpoint.c_str());
  if (!a.path.empty()) cJSON_AddStringToObject(o, "path", a.path.c_str());
  if (!a.method.empty()) cJSON_AddStringToObject(o, "method", a.method.c_str());
  cJSON_AddNumberToObject(o, "status", a.status);
  if (a.hasBody) cJSON_AddStringToObject(o, "body", a.body.c_str());
  if (!a.contentType.empty()) cJSON_AddStringToObject(o, "content_type", a.contentType.c_str());
  if (!a.headers.empty()) {
    cJSON* h = cJSON_AddObjectToObject(o, "headers");
    for (const auto& kv : a.headers) cJSON_AddStringToObject(h, kv.first.c_str(), kv.second.c_str());
  }
  if (a.delaySeconds > 0) cJSON_AddNumberToObject(o, "delay", a.delaySeconds);
  if (!a.mode.empty()) cJSON_AddStringToObject(o, "mode", a.mode.c_str());
  if (!a.raw.empty()) cJSON_AddStringToObject(o, "raw", a.raw.c_str());
  if (a.times >= 0) cJSON_AddNumberToObject(o, "times", a.times);
  char* text = cJSON_PrintUnformatted(o);
  std::string body = text ? text : "";
  cJSON_free(text);
  cJSON_Delete(o);
  return Control("POST", "__config", body, nullptr);
}

bool MakerServices::Reset() { return Control("POST", "__reset", "", nullptr); }

}  // namespace orqtest
