// Digests one file with the installer's file MD5 and prints "<HEX> <seconds>".
#include <chrono>
#include <cstdio>
#include <string>

#include "util/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: md5_bench FILE\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  std::string hex = util::FileMD5(argv[1]);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (hex.empty()) {
    std::fprintf(stderr, "md5_bench: cannot digest %s\n", argv[1]);
    return 1;
  }
  std::printf("%s %.6f\n", hex.c_str(), took.count());
  return 0;
}
