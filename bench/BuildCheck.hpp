#pragma once

#include <cstdio>

// Timings of an unoptimised or instrumented build say nothing about the
// program users run, so the benchmarks refuse to run from one.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZORVIMATE_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVIMATE_BENCH_SANITIZED 1
#endif

namespace zorvimate::bench {

/// True in an optimised build without sanitizers; otherwise prints why not
/// as the first line of output and returns false.
inline bool releaseBuildOrSay() {
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
    std::printf("Refusing to run: benchmarks need a Release build (this one is unoptimised or keeps asserts).\n");
    return false;
#elif defined(ZORVIMATE_BENCH_SANITIZED)
    std::printf("Refusing to run: benchmarks need a Release build without sanitizers.\n");
    return false;
#else
    return true;
#endif
}

}  // namespace zorvimate::bench
