// Download hosts for tests: one nginx on loopback, listening on several addresses (127.0.0.2, ...) on
// one free port (and a second free port with TLS), so that one test host name can resolve to several
// content-delivery addresses through the tests' hosts file (ORQ_HOSTS_FILE).
//
// Every address serves the files of root() under "/", and the same files under:
//   /norange/...      a 200 with the whole file to range requests
//   /chunked/...      "Transfer-Encoding: chunked" over HTTP/1.1, no length over HTTP/1.0
//   /nolength/...     no length and no chunking: the body ends when the connection closes
//   /error/...        "Content-Type: text/html; error"
//   /abs/...          302 to the absolute address of the file
//   /rooted/...       302 to "/<file>"
//   /rel/a/x/...      302 to "../../<file>" (so it lands on /rel/<file>)
//   /loop             302 to itself, for ever
//   /fickle/...       ranges from byte 0 honoured, any other range answered with the whole file (200)
//   /shifted/...      ranges from byte 0 honoured, any other range answered with bytes 1- (206)
// An address may serve another root (a different file of the same name), be slowed per request by
// limit_rate, or per connection by a relay in front of it (shapeRate; see connection_shaper.h).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "testing/connection_shaper.h"
#include "testing/owner_watch.h"

namespace orqtest {

struct NginxAddress {
  NginxAddress(std::string address, int64_t rate = 0, bool other = false, bool rogue = false)
      : ip(std::move(address)), limitRate(rate), otherRoot(other), rogueTls(rogue) {}
  std::string ip;            // "127.0.0.2"
  int64_t limitRate = 0;     // bytes per second per request (nginx's limit_rate); 0: unlimited
  int64_t shapeRate = 0;     // bytes per second per TCP connection, however many requests it carries
                             // (plain http only: nginx listens on a private port behind a relay)
  bool otherRoot = false;    // serves otherRoot() instead of root()
  bool rogueTls = false;     // its TLS certificate comes from an authority nobody trusts
  bool logRequests = false;  // writes its requests to Dir()/logs/<ip>.log
  bool logRanges = false;    // writes each answer's asked range and body bytes sent, as
                             // "bytes=A-B N" ("-" without a range), to Dir()/logs/<ip>.ranges
  bool dnsResolver = false;  // "/resolve" answers with dnsAnswer (an HTTP-DNS resolver)
  std::string dnsAnswer;
};

class NginxHost {
 public:
  NginxHost();
  ~NginxHost();
  NginxHost(const NginxHost&) = delete;
  NginxHost& operator=(const NginxHost&) = delete;

  // Writes the configuration (and the TLS certificates when `tls`) and starts nginx. False (with
  // Error()) when it could not start.
  bool Start(const std::vector<NginxAddress>& addresses, bool tls = true);
  void Stop();
  // Ends the server at once (open connections are cut) but keeps its files; Resume starts it again
  // on the same ports.
  void Halt();
  bool Resume();

  uint16_t Port() const { return port_; }
  uint16_t TlsPort() const { return tlsPort_; }
  const std::string& Root() const { return root_; }
  const std::string& OtherRoot() const { return otherRoot_; }
  const std::string& Dir() const { return dir_; }
  // The authority that signed the TLS certificate (for SSL_CERT_FILE / CURL_CA_BUNDLE).
  const std::string& CaFile() const { return caFile_; }
  const std::string& Error() const { return error_; }

 private:
  bool Launch();
  void End(int signal);

  std::string dir_, root_, otherRoot_, caFile_, error_;
  uint16_t port_ = 0, tlsPort_ = 0;
  uint16_t innerPort_ = 0;  // where nginx serves the shaped addresses, behind their relays
  int pid_ = 0;
  std::list<ConnectionShaper> shapers_;
  OwnerWatch watch_;  // ends nginx when the test process ends without stopping it
};

// Helpers for tests.
// A fresh folder under the temporary folder.
std::string MakeTempDir(const std::string& prefix);
// Writes `size` pseudo-random bytes (from `seed`) to `path`.
bool WriteRandomFile(const std::string& path, int64_t size, uint32_t seed);
std::string Md5OfFile(const std::string& path);  // upper-case hex, "" when unreadable
// A hosts file for ORQ_HOSTS_FILE: lines "address name".
bool WriteHostsFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& lines);
// A free TCP port on `ip`.
uint16_t FreePort(const std::string& ip);
// Runs a shell command; its exit status.
int Run(const std::string& command);

}  // namespace orqtest
