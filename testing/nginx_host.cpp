/*
 * Starts one nginx for tests, plus the helpers it needs. Start makes a temporary folder with two
 * document roots and a logs folder, and picks free ports. When asked, it has openssl make a
 * CA-signed and a rogue-signed certificate. It then writes nginx.conf with one server block per
 * address. Launch runs nginx as a daemon, reads its pid file and arms an OwnerWatch that ends
 * nginx and removes the folder if the test process dies. Addresses with a shapeRate listen on a
 * private inner port, behind a ConnectionShaper relay that holds the public port.
 */
#include "testing/nginx_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace orqtest {

// mkdtemp replaces the trailing XXXXXX in place, so the template is copied into a writable,
// NUL-terminated buffer. TMPDIR is used only when it is set and non-empty; otherwise /tmp. Returns
// "" when no folder could be made, and a path such as "/tmp/orq-nginx-Ab3xYz" on success.
std::string MakeTempDir(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  std::string base = (t && *t) ? t : "/tmp";
  std::string tmpl = base + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  return buf.data();
}

// Fills 64 KiB blocks (8192 words of 8 bytes each) from a 64-bit Mersenne Twister seeded with
// `seed`, so the same seed and size always give the same bytes. Only the part of the last block
// still needed is written: size 100000 writes 65536 and then 34464 bytes. A size of 0 or less
// leaves an empty file.
bool WriteRandomFile(const std::string& path, int64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> block(8192);
  int64_t left = size;
  while (left > 0) {
    for (auto& v : block) v = rng();
    // block.size() * 8 is the block's byte count, 65536.
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
  return static_cast<bool>(out);
}

// Reads the file in 1 MiB chunks into an OpenSSL MD5 digest. The last, partial chunk still counts,
// because gcount is checked after every read, including the read that sets eof.
std::string Md5OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  // MD5 yields 16 bytes, so len ends at 16 and the result has 32 hex characters.
  unsigned char d[16];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, d, &len);
  EVP_MD_CTX_free(ctx);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < len; ++i) {
    // Two upper-case hex digits plus the NUL fill hex exactly.
    std::snprintf(hex, sizeof hex, "%02X", d[i]);
    out += hex;
  }
  return out;
}

// Truncates the file and writes one "address name" line per pair. Returns false when the file
// could not be opened or written; an empty list leaves an empty file.
bool WriteHostsFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& [addr, name] : lines) out << addr << " " << name << "\n";
  return static_cast<bool>(out);
}

// Binds a TCP socket to port 0 on `ip` so the kernel picks a free port, reads it back with
// getsockname, then closes the socket. Returns 0 when socket, bind or getsockname fails. The port
// is free only at that moment; nothing reserves it until nginx binds it.
uint16_t FreePort(const std::string& ip) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  a.sin_port = 0;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// Runs `command` through the shell. Returns -1 when system() itself fails, the exit code when the
// shell exited, and otherwise 128 plus the signal number, so a SIGKILL gives 137.
int Run(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc == -1) return -1;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

NginxHost::NginxHost() = default;
// Stop removes the relays and ends nginx. Unless ORQ_KEEP_TEST_FILES is set, it also deletes the
// folder.
NginxHost::~NginxHost() { Stop(); }

namespace {
// Builds the location blocks every server shares, all serving from `root`. Each alias ends in "/",
// so /norange/a.bin maps to root/a.bin. The redirect locations return 302 with the captured
// suffix, and /tohttp/ targets plainPort. absolute_redirect off keeps the Location headers nginx
// builds itself relative.
std::string Locations(const std::string& root, int plainPort) {
  std::ostringstream c;
  c << "    root " << root << ";\n"
    << "    absolute_redirect off;\n"
    << "    location / { }\n"
    << "    location /norange/ { alias " << root << "/; max_ranges 0; }\n"
    // A filter that changes nothing (its pattern never occurs) but drops the length.
    << "    location /chunked/ { alias " << root << "/; sub_filter_types *; sub_filter '@@orq-never@@' 'x'; }\n"
    << "    location /nolength/ { alias " << root << "/; sub_filter_types *; sub_filter '@@orq-never@@' 'x';"
    << " chunked_transfer_encoding off; }\n"
    << "    location /error/ { alias " << root << "/; types { } default_type \"text/html; error\"; }\n"
    << "    location ~ ^/abs/(.*)$ { return 302 $scheme://$http_host/$1; }\n"
    << "    location ~ ^/rooted/(.*)$ { return 302 /$1; }\n"
    << "    location ~ ^/rel/a/x/(.*)$ { return 302 ../../$1; }\n"
    << "    location ~ ^/rel/([^/]+)$ { alias " << root << "/$1; }\n"
    << "    location = /loop { return 302 /loop; }\n"
    // Ranges honoured for the probe of the first two bytes and ranges from 0, a whole body to others.
    << "    location /fickle/ { rewrite ^/fickle/(?<orq_name>.*)$ $orq_fickle/$orq_name last; }\n"
    // Any range not from 0 answered with another range (from byte 1 on).
    << "    location ~ ^/shifted/(?<orq_file>.*)$ { proxy_set_header Range $orq_shifted_range;"
    << " proxy_pass http://$server_addr:$server_port/$orq_file; }\n"
    // From https down to plain http on the same host.
    << "    location ~ ^/tohttp/(.*)$ { return 302 http://$host:" << plainPort << "/$1; }\n";
  return c.str();
}
}  // namespace

// Calling Stop first makes a second Start tear down the previous server and folder.
bool NginxHost::Start(const std::vector<NginxAddress>& addresses, bool tls) {
  Stop();
  dir_ = MakeTempDir("orq-nginx");
  if (dir_.empty()) {
    error_ = "no temporary folder";
    return false;
  }
  root_ = dir_ + "/root";
  otherRoot_ = dir_ + "/other";
  mkdir(root_.c_str(), 0755);
  mkdir(otherRoot_.c_str(), 0755);
  mkdir((dir_ + "/logs").c_str(), 0755);
  // mkdtemp creates the folder with mode 0700; chmod widens it to 0755.
  chmod(dir_.c_str(), 0755);
  port_ = FreePort(addresses.empty() ? "127.0.0.1" : addresses.front().ip);
  tlsPort_ = FreePort(addresses.empty() ? "127.0.0.1" : addresses.front().ip);
  innerPort_ = 0;
  // All shaped addresses share one inner port, picked once on the first shaped address's ip.
  for (const auto& a : addresses)
    if (a.shapeRate > 0 && innerPort_ == 0) innerPort_ = FreePort(a.ip);
  if (tls) {
    std::string names = "DNS:cdn.test,DNS:tls.test,DNS:localhost";
    for (const auto& a : addresses) names += ",IP:" + a.ip;
    std::string d = dir_;
    // Makes a CA, a server key and a signing request, and signs the request with the CA into
    // server.pem. It then makes a second CA and signs the same request into rogue.pem, so both
    // certificates use server.key. The && chain stops at the first failing step.
    std::string cmd =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=orq-test-ca "
        "-keyout ca.key -out ca.pem >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=cdn.test -keyout server.key -out server.csr "
        ">/dev/null 2>&1 && "
        "printf 'subjectAltName=" + names + "\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out server.pem >/dev/null 2>&1 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=orq-rogue-ca "
        "-keyout rogue-ca.key -out rogue-ca.pem >/dev/null 2>&1 && "
        "openssl x509 -req -in server.csr -CA rogue-ca.pem -CAkey rogue-ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out rogue.pem >/dev/null 2>&1";
    if (Run(cmd) != 0) {
      error_ = "openssl could not make the test certificates";
      return false;
    }
    // Only the first CA is published; rogue.pem is signed by rogue-ca.
    caFile_ = d + "/ca.pem";
  }
  std::ostringstream c;
  // The temp paths keep all of nginx's scratch folders inside dir_, which Stop removes as a whole.
  // $orq_fickle is empty when there is no Range or the range starts at byte 0, and /norange
  // otherwise, so /fickle/ rewrites to the ranged or the unranged location. $orq_shifted_range
  // passes empty and bytes=0- ranges through unchanged and turns any other range into bytes=1-.
  c << "daemon on;\nuser root;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
    << "error_log " << dir_ << "/logs/error.log;\n"
    << "events { worker_connections 512; }\n"
    << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 5;\n"
    << "  types { application/octet-stream bin; }\n  default_type application/octet-stream;\n"
    << "  client_body_temp_path " << dir_ << "/logs/body;\n  proxy_temp_path " << dir_ << "/logs/proxy;\n"
    << "  fastcgi_temp_path " << dir_ << "/logs/fcgi;\n  uwsgi_temp_path " << dir_ << "/logs/uwsgi;\n"
    << "  scgi_temp_path " << dir_ << "/logs/scgi;\n"
    << "  log_format orq_ranges '$http_range $body_bytes_sent';\n"
    << "  map $http_range $orq_fickle { default /norange; \"\" \"\"; ~^bytes=0- \"\"; }\n"
    << "  map $http_range $orq_shifted_range { default bytes=1-; \"\" \"\"; ~^bytes=0- $http_range; }\n";
  for (const auto& a : addresses) {
    // An otherRoot address serves the other folder, which holds a different file under the same
    // name.
    std::string root = a.otherRoot ? otherRoot_ : root_;
    // Shaped addresses listen on innerPort_, because the relay started after Launch takes port_ on
    // their ip.
    c << "  server {\n    listen " << a.ip << ":" << (a.shapeRate > 0 ? innerPort_ : port_) << ";\n";
    // TLS is served directly on tlsPort_, even for shaped addresses. A rogueTls address presents
    // rogue.pem with the same key.
    if (tls)
      c << "    listen " << a.ip << ":" << tlsPort_ << " ssl;\n    ssl_certificate " << dir_
        << (a.rogueTls ? "/rogue.pem" : "/server.pem") << ";\n    ssl_certificate_key " << dir_
        << "/server.key;\n";
    if (a.limitRate > 0) c << "    limit_rate " << a.limitRate << ";\n";
    // The files are logs/<ip>.log and logs/<ip>.ranges; an address may write both.
    if (a.logRequests) c << "    access_log " << dir_ << "/logs/" << a.ip << ".log;\n";
    if (a.logRanges) c << "    access_log " << dir_ << "/logs/" << a.ip << ".ranges orq_ranges;\n";
    // /resolve answers status 200 with dnsAnswer as its JSON body.
    if (a.dnsResolver)
      c << "    location = /resolve { default_type application/json; return 200 '" << a.dnsAnswer << "'; }\n";
    // /tohttp/ redirects target port_, the public plain-http port.
    c << Locations(root, port_) << "  }\n";
  }
  c << "}\n";
  {
    // The inner scope closes the stream, flushing nginx.conf before Launch runs nginx on it.
    std::ofstream out(dir_ + "/nginx.conf");
    out << c.str();
  }
  // Relays start only once nginx is up, since they forward to innerPort_.
  if (!Launch()) return false;
  for (const auto& a : addresses) {
    if (a.shapeRate <= 0) continue;
    // Each relay listens on ip:port_ and forwards to ip:innerPort_ at shapeRate. If one fails,
    // Stop removes the relays already started, nginx and the folder.
    if (!shapers_.emplace_back().Start(a.ip, port_, a.ip, innerPort_, a.shapeRate)) {
      error_ = "no relay on " + a.ip + ":" + std::to_string(port_);
      Stop();
      return false;
    }
  }
  return true;
}

// SIGTERM makes nginx exit fast and cuts open connections. dir_ is kept, so Resume can relaunch
// with the same configuration and ports.
void NginxHost::Halt() { End(SIGTERM); }

// Disarms the watcher first, since this process is ending nginx itself. It signals the master and
// polls up to 100 times at 20 ms (2 s) for it to go, then sends SIGKILL if it is still there.
// Removing the pid file makes the next Launch wait for a fresh pid instead of reading the old one.
void NginxHost::End(int signal) {
  watch_.Stop();
  if (pid_ > 0) {
    kill(pid_, signal);
    // kill with signal 0 only tests whether the process still exists.
    for (int i = 0; i < 100 && kill(pid_, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(pid_, 0) == 0) kill(pid_, SIGKILL);
    pid_ = 0;
  }
  std::remove((dir_ + "/nginx.pid").c_str());
}

// Succeeds only after Halt, when dir_ is kept and pid_ is 0. After Stop dir_ is empty, so it
// returns false.
bool NginxHost::Resume() { return !dir_.empty() && pid_ == 0 && Launch(); }

bool NginxHost::Launch() {
  std::string conf = dir_ + "/nginx.conf";
  // With daemon on, Run returns once nginx has detached. Its startup output goes to
  // logs/start.log, whose text becomes error_ on failure.
  if (Run("/usr/sbin/nginx -p " + dir_ + " -c " + conf + " >" + dir_ + "/logs/start.log 2>&1") != 0) {
    std::ifstream in(dir_ + "/logs/start.log");
    std::stringstream ss;
    ss << in.rdbuf();
    error_ = "nginx did not start: " + ss.str();
    return false;
  }
  // The pid file may appear only after Run returns, so it is polled up to 100 times at 20 ms; pid_
  // stays 0 if none is read.
  for (int i = 0; i < 100 && pid_ == 0; ++i) {
    std::ifstream in(dir_ + "/nginx.pid");
    int pid = 0;
    if (in >> pid && pid > 0) pid_ = pid;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid_ == 0) {
    error_ = "nginx wrote no pid file";
    return false;
  }
  // With ORQ_KEEP_TEST_FILES set, the watcher only ends nginx and leaves the folder.
  const std::string keep = std::getenv("ORQ_KEEP_TEST_FILES") ? "" : "; rm -rf '" + dir_ + "'";
  const std::string pid = std::to_string(pid_);
  // Once this process is gone, the watcher sends SIGQUIT, checks up to four times at half-second
  // intervals, and sends SIGKILL if nginx is still running. Only then does it remove the folder.
  watch_.Start("kill -QUIT " + pid + "; for i in 1 2 3 4; do kill -0 " + pid + " 2>/dev/null || break; sleep 0.5; done; " +
               "kill -0 " + pid + " 2>/dev/null && kill -KILL " + pid + keep);
  return true;
}

void NginxHost::Stop() {
  shapers_.clear();  // each relay cuts its connections and joins its threads
  // SIGQUIT asks nginx for a graceful shutdown, unlike Halt's SIGTERM; End still escalates to
  // SIGKILL after 2 s.
  End(SIGQUIT);
  // The folder is removed only after nginx has ended.
  if (!dir_.empty() && std::getenv("ORQ_KEEP_TEST_FILES") == nullptr) Run("rm -rf '" + dir_ + "'");
  dir_.clear();
}

}  // namespace orqtest
