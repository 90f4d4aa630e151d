// Test helpers around the fixtures of testing/: the throw-away certificate authority and the local
// stand-in for the maker's services (testing/maker_services/server.py), started on a free loopback
// port for one test and stopped with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/python_server.h"

namespace orqtest {

// The repository's root folder.
std::string SourceDir();

// A certificate authority made once per test process by testing/certs/make-ca in a temporary folder.
struct TestAuthority {
  std::string dir;
  std::string caFile;          // trust this one (CURL_CA_BUNDLE / SSL_CERT_FILE)
  std::string serverCert;      // for 127.0.0.1, ::1 and localhost
  std::string serverKey;
  std::string wrongNameCert;   // for wrong-name.invalid only
  std::string wrongNameKey;
};
// Empty fields when the authority could not be made.
const TestAuthority& Authority();

// Sets (or, with an empty value, removes) an environment variable for the rest of the test and puts
// the old value back when it goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string data;  // raw bytes
};

// One request the services received.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string version;  // "HTTP/1.0", "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;                                          // raw bytes
  std::string endpoint;                                      // service name ("" for an unknown path)
  bool tls = false;
  std::vector<FormPart> parts;  // the parts of a multipart/form-data body, else empty
  // An analytics post: its batch of records as the service decoded it, a JSON array text ("" when it
  // could not be decoded, with the reason in decodeError).
  std::string records;
  std::string decodeError;
  // First value of a header (name compared without case), "" when missing.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// How the services answer requests to one endpoint (by service name or exact path).
struct Answer {
  std::string endpoint;  // "runtime", "static_xml", "track", "analytics", "token", "upload", "ticket",
                         // "prodweb", "series", "httpdns"
  std::string path;      // instead of endpoint: the exact path
  std::string method;    // only this method ("" = any)
  int status = 200;
  bool hasBody = false;  // false: the service's built-in answer text
  std::string body;
  std::string contentType;  // "" = the service's own
  std::vector<std::pair<std::string, std::string>> headers;
  double delaySeconds = 0;
  std::string mode;  // "", "html", "empty", "close", "raw"
  std::string raw;   // mode "raw": the whole response as sent
  int times = -1;    // how often the answer applies; -1 = always

  static Answer Body(std::string endpoint, std::string body, int status = 200);
};

class MakerServices {
 public:
  enum class Cert { Server, WrongName };
  struct Options {
    bool tls = false;
    Cert cert = Cert::Server;
  };

  MakerServices() = default;
  ~MakerServices();
  MakerServices(const MakerServices&) = delete;
  MakerServices& operator=(const MakerServices&) = delete;

  // Starts the services and waits until they answer. False (with a message on stderr) on failure.
  bool Start(Options options);
  bool Start() { return Start(Options{}); }
  void Stop();
  bool Running() const { return server_.Running(); }

  uint16_t Port() const { return server_.Port(); }
  // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/"
  std::string BaseUrl() const;
  // "https://localhost:PORT/" style, with the host name the certificate names.
  std::string BaseUrlByName() const;
  const std::string& StateDir() const { return server_.Dir(); }

  // The requests received so far (only those of one endpoint when given).
  std::vector<RecordedRequest> Requests(const std::string& endpoint = "") const;
  bool SetAnswer(const Answer& answer);
  // Forgets the recorded requests and the answers set.
  bool Reset();

 private:
  bool Control(const std::string& method, const std::string& pathAndQuery, const std::string& body,
               std::string* response) const;

  PythonServer server_;
  bool tls_ = false;
  bool wrongName_ = false;
};

}  // namespace orqtest
