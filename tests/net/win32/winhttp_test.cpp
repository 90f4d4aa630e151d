// The request helpers over WinHTTP against a small HTTP server of the test's own on loopback: it
// answers each connection from a table of canned responses by path and keeps what it received.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "net/curl.h"
#include "platform/files.h"
#include "testing/portable.h"
#include "tests/platform/win32/loopback_listener.h"

namespace {

// A one-thread HTTP server that handles connections one after another. It reads one request per
// connection, stores it under its path, sends the canned answer and closes. Serve reads answers_
// without taking mu_, so tests set every answer before making a request.
class LoopbackHttp {
 public:
  // The listening socket exists before the thread starts, and the port that Url and the "{port}"
  // substitution use is the one given here.
  LoopbackHttp() {
    listen_ = wintest::ListenOnLoopback(16, port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters. stop_ is set first, and closing the listening socket then makes the blocked
  // accept return INVALID_SOCKET, so Serve returns and join can finish. Without the close, join
  // would wait for another connection.
  ~LoopbackHttp() {
    stop_ = true;
    closesocket(listen_);
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The response sent for a path ("{port}" in it becomes the server's port).
  void Answer(const std::string& path, const std::string& response) { answers_[path] = response; }
  // The lock is needed because the server thread writes received_. A path never requested yields
  // an empty string, which operator[] inserts.
  std::string Received(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return received_[path];
  }

 private:
  void Serve() {
    while (!stop_) {
      SOCKET c = accept(listen_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      std::string in;
      char buf[65536];
      size_t headEnd = std::string::npos, need = 0;
      // Reading continues until the peer closes, or until the head and its Content-Length body
      // have arrived. For example, a head ending at index 100 with "Content-Length: 7" gives need
      // = 100 + 4 + 7 = 111 bytes.
      for (;;) {
        int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
          // Only these two spellings are recognised. The cl < headEnd check keeps a match inside
          // the body from being read as a header.
          size_t cl = in.find("Content-Length: ");
          if (cl == std::string::npos) cl = in.find("content-length: ");
          need = headEnd + 4 + (cl != std::string::npos && cl < headEnd ? std::stoul(in.substr(cl + 16)) : 0);
        }
        if (headEnd != std::string::npos && in.size() >= need) break;
      }
      // The path is the request target between the first two spaces: "POST /post HTTP/1.1" gives
      // "/post", together with any query.
      size_t sp = in.find(' '), sp2 = in.find(' ', sp + 1);
      std::string path = sp == std::string::npos ? "" : in.substr(sp + 1, sp2 - sp - 1);
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_[path] = in;
      }
      // A path with no answer gets a 404 with an empty body.
      std::string out = answers_.count(path) ? answers_[path] : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      size_t at;
      while ((at = out.find("{port}")) != std::string::npos) out.replace(at, 6, std::to_string(port_));
      send(c, out.data(), static_cast<int>(out.size()), 0);
      // Sending is shut down before the close, so the client sees the response end.
      shutdown(c, SD_SEND);
      closesocket(c);
    }
  }
  SOCKET listen_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<std::string, std::string> answers_;
  std::mutex mu_;
  std::map<std::string, std::string> received_;
};

// Any extra header lines must each end in CR LF, because "Connection: close" follows them
// directly.
std::string Ok(const std::string& body, const std::string& extra = {}) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

TEST(WinHttp, GetPostAndHeadAnswerAsTheLibcurlHelpersDid) {
  LoopbackHttp server;
  server.Answer("/conf", Ok("<a>\r\n1</a>\r\n"));
  server.Answer("/post", Ok("{\"code\":0}"));
  server.Answer("/moved", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/file\r\nContent-Length: 0\r\n\r\n");
  server.Answer("/file", "HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\nConnection: close\r\n\r\n");
  int code = -1;
  // With these arguments the request line goes out as HTTP/1.0, while the POST below is checked
  // for HTTP/1.1.
  EXPECT_EQ(CurlRequest(kCurlGet, server.Url("/conf"), {}, true, false, {}, code), "<a>1</a>");  // CR LF pairs go
  EXPECT_EQ(code, 0);
  EXPECT_NE(server.Received("/conf").find(" HTTP/1.0\r\n"), std::string::npos);

  EXPECT_EQ(CurlRequest(kCurlPost, server.Url("/post"), {"Content-Type: application/json", "X-Trace: 7"}, false,
                        false, "{\"a\":1}", code),
            "{\"code\":0}");
  std::string got = server.Received("/post");
  EXPECT_EQ(got.rfind("POST /post HTTP/1.1\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("X-Trace: 7\r\n"), std::string::npos);
  // The posted body must be the last seven bytes received, after all headers.
  EXPECT_EQ(got.substr(got.size() - 7), "{\"a\":1}");

  // The length after a redirect, beyond 32 bits, from the final response.
  EXPECT_EQ(GetRemoteContentLength(server.Url("/moved"), ""), 5368709120LL);
  // The length comes from a HEAD request sent to the redirect target.
  EXPECT_EQ(server.Received("/file").rfind("HEAD /file ", 0), 0u);
  // A status other than 200 is still an exchange that happened.
  CurlRequest(kCurlGet, server.Url("/missing"), {}, false, true, {}, code);
  EXPECT_EQ(code, 0);
}

TEST(WinHttp, FailuresKeepTheirCodes) {
  int code = -1;
  // The codes match libcurl's numbers: 1 for an unsupported scheme, 7 for a failed connection, 47
  // for too many redirects and 26 for a read error.
  CurlRequest(kCurlGet, "ftp://127.0.0.1/file", {}, false, false, {}, code);
  EXPECT_EQ(code, 1);
  uint16_t closedPort;
  {
    LoopbackHttp gone;
    closedPort = static_cast<uint16_t>(std::stoi(gone.Url("").substr(17)));
  }
  CurlRequest(kCurlGet, "http://127.0.0.1:" + std::to_string(closedPort) + "/x", {}, false, false, {}, code);
  EXPECT_EQ(code, 7);
  LoopbackHttp server;
  // A relative Location pointing at itself, so every hop gets the same 302.
  std::string loop = "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n";
  server.Answer("/loop", loop);
  CurlRequest(kCurlGet, server.Url("/loop"), {}, false, false, {}, code);
  EXPECT_EQ(code, 47);  // redirects are bounded
}

TEST(WinHttp, FormUploadSendsTheFileAsOnePart) {
  LoopbackHttp server;
  server.Answer("/upload", Ok("{\"ok\":1}\r\n"));
  const std::string path = platform::files::TempFolder() + "orq-upload-" +
                           std::to_string(testing_support::ProcessId()) + ".log";
  // The length is given explicitly so the embedded NUL stays in: 6 + 2 + 6 + 1 + 3 = 18 bytes. The
  // upload must carry every byte unchanged.
  const std::string content("line 1\r\nline 2\0end", 18);
  ASSERT_TRUE(platform::files::WriteWholeFile(path, content));
  int code = -1;
  // The trailing CR LF of the answer is stripped, as with "/conf".
  EXPECT_EQ(CurlFormRequest(server.Url("/upload"), {"Authorization: Bearer t"}, path, code), "{\"ok\":1}");
  EXPECT_EQ(code, 0);
  std::string got = server.Received("/upload");
  EXPECT_NE(got.find("Content-Type: multipart/form-data; boundary="), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Disposition: form-data; name=\"file\"; filename=\"orq-upload-"), std::string::npos);
  EXPECT_NE(got.find(content), std::string::npos);
  platform::files::RemoveFile(path);
  CurlFormRequest(server.Url("/upload"), {}, path, code);  // the file is gone now
  EXPECT_EQ(code, 26);
}

}  // namespace
