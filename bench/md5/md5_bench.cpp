// Digests one file the way the download job checks a package (util::Md5Digest, in the job's pieces,
// with its stop flag looked at between pieces) and prints "<HEX> <seconds>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "util/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: md5_bench FILE\n");
    return 2;
  }
  std::atomic<bool> stop{false};
  util::DigestControl control;
  control.cancel = &stop;
  auto start = std::chrono::steady_clock::now();
  util::Md5Digest md5;
  util::Status s = md5.UpdateFromFile(argv[1], -1, control);
  std::string hex = s ? md5.Finish() : std::string();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!s) {
    std::fprintf(stderr, "md5_bench: %s\n", s.Text().c_str());
    return 1;
  }
  std::printf("%s %.6f\n", hex.c_str(), took.count());
  return 0;
}
