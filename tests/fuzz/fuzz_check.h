// The check every fuzz target uses: a broken invariant aborts with the line, which libFuzzer reports
// together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {
[[noreturn]] inline void Fail(const char* file, const char* what, int line) {
  std::fprintf(stderr, "%s: check failed at line %d: %s\n", file, line, what);
  std::abort();
}
}  // namespace fuzzcheck

#define Check(x) ((x) ? (void)0 : ::fuzzcheck::Fail(__FILE__, #x, __LINE__))
