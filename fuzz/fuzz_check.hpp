#pragma once
// What the fuzz targets share: a check that aborts, so that both libFuzzer and the replay
// driver stop on the input that broke an invariant and report it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kl::fuzz {

[[noreturn]] inline void failCheck(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace kl::fuzz

#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) ::kl::fuzz::failCheck(#cond, __FILE__, __LINE__); \
    } while (0)
