#pragma once

#include <cstdio>
#include <cstdlib>

// A property the fuzzed code must keep: broken, the fuzzer stops with the input that broke it.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
