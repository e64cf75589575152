// Internal to the fmt/fltfmt tests: how many random cases an oracle runs,
// and on how many threads.
#ifndef PORTRT_FMT_FLTFMT_ORACLE_COUNT_H
#define PORTRT_FMT_FLTFMT_ORACLE_COUNT_H

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace fltfmt_test {

// Sanitizers slow the trial conversions about tenfold: their runs use the
// smaller default count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(undefined_behavior_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// The count for an oracle: PORTRT_ORACLE_COUNT when set (for long runs),
// else `plain` in ordinary builds and `sanitized` under a sanitizer or when
// PORTRT_ORACLE_REDUCED is set (a cross build sets it for its tests, which
// run several times slower under the emulator).
inline int64_t oracle_count(int64_t plain, int64_t sanitized)
{
    const char *text = getenv("PORTRT_ORACLE_COUNT");
    if (text != nullptr && *text != '\0')
        return strtoll(text, nullptr, 10);
    const char *reduced = getenv("PORTRT_ORACLE_REDUCED");
    const bool reduce = reduced != nullptr && *reduced != '\0' && *reduced != '0';
    return SANITIZED || reduce ? sanitized : plain;
}

// Threads for an oracle: PORTRT_ORACLE_THREADS when set (a long run on a
// shared machine takes the cores it is given), else the processors, at most
// `most`.
inline int oracle_threads(int most)
{
    const char *text = getenv("PORTRT_ORACLE_THREADS");
    if (text != nullptr && *text != '\0')
        return std::max(1, atoi(text));
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, most);
}

// Calls check(i) for every case i in [0, total) on `threads` threads,
// thread t taking t, t + threads, ...: each case depends on i alone, however
// the run is spread.  Returns when every case is done.
template <typename Check>
void for_each_case(int threads, int64_t total, Check check)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&check, t, threads, total] {
            for (int64_t i = t; i < total; i += threads)
                check(i);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
}

}  // namespace fltfmt_test

#endif
