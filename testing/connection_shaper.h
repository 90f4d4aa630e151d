// A TCP relay in front of a server that holds every connection's answers to a rate, whatever
// requests the connection carries: the line a per-connection cap of a real network gives. (nginx's
// limit_rate counts per request and lets each one start with a second's worth at once, so pieces
// asked over a kept connection burst through it.) The relay runs on threads of the test process, so
// it ends with the process; Stop() (or the destructor) cuts its connections and joins its threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace orqtest {

class ConnectionShaper {
 public:
  ConnectionShaper() = default;
  ~ConnectionShaper() { Stop(); }
  ConnectionShaper(const ConnectionShaper&) = delete;
  ConnectionShaper& operator=(const ConnectionShaper&) = delete;

  // Listens on ip:port and relays every connection to targetIp:targetPort; what the target sends
  // reaches the client at `rate` bytes per second per connection (an idle connection saves up at
  // most kBurstMs of it). False when it cannot listen there.
  bool Start(const std::string& ip, uint16_t port, const std::string& targetIp, uint16_t targetPort, int64_t rate);
  void Stop();

  static constexpr int64_t kBurstMs = 50;

 private:
  struct Link {
    int client = -1, server = -1;
    std::thread up, down;
  };
  void AcceptLoop();
  void Pipe(int from, int to, int64_t rate);
  bool WaitUntilStopped(int64_t micros);

  int listen_ = -1;
  std::string targetIp_;
  uint16_t targetPort_ = 0;
  int64_t rate_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::list<Link> links_;
};

}  // namespace orqtest
