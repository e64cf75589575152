// format_to_buffer against the C library's snprintf, into the same buffer,
// for the conversions programs use most.  Compare each Ours/ pair with its
// Snprintf/ twin: the ratio of their times is the figure of merit.
#include <stdio.h>

#include <benchmark/benchmark.h>

#include "portrt/format.h"

namespace {

// The format goes through DoNotOptimize on both sides, so the compiler
// cannot turn a constant snprintf format into a cheaper call.
// Values that change from call to call so neither side can fold them.
constexpr int VALUE_COUNT = 16;
constexpr int int_values[VALUE_COUNT] = {
    0, 7,     -42, 1234, 99999,     -1000000, 2147483647, 31415926, -2147483647 - 1,
    5, 65535, -7,  100,  123456789, -98765,   1 << 20,
};
const char *const string_values[VALUE_COUNT] = {
    "",
    "a",
    "hello",
    "formatted output",
    "x",
    "/dev/fd/3",
    "root",
    "wheel",
    "a somewhat longer string of text",
    "ok",
    "12345",
    "--",
    "unicode \xC3\xA9t\xC3\xA9",
    "nobody",
    "tty",
    "z",
};

template <class Format>
void run(benchmark::State &state, Format format)
{
    char buf[256];
    int i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        int n = format(buf, static_cast<int>(sizeof buf), i);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        bytes += n;
        i = (i + 1) % VALUE_COUNT;
    }
    state.SetBytesProcessed(bytes);
}

// One pair of benchmarks per format: ours and the C library's, same
// arguments.
#define FORMAT_PAIR(name, fmt, ...)                                                                \
    void Ours_##name(benchmark::State &state)                                                      \
    {                                                                                              \
        run(state, [](char *buf, int size, int i) {                                                \
            const char *f = fmt;                                                                   \
            benchmark::DoNotOptimize(f);                                                           \
            return static_cast<int>(format_to_buffer(buf, size, f, __VA_ARGS__));                  \
        });                                                                                        \
    }                                                                                              \
    void Snprintf_##name(benchmark::State &state)                                                  \
    {                                                                                              \
        run(state, [](char *buf, int size, int i) {                                                \
            const char *f = fmt;                                                                   \
            benchmark::DoNotOptimize(f);                                                           \
            return snprintf(buf, static_cast<size_t>(size), f, __VA_ARGS__);                       \
        });                                                                                        \
    }                                                                                              \
    BENCHMARK(Ours_##name);                                                                        \
    BENCHMARK(Snprintf_##name)

FORMAT_PAIR(d, "%d", int_values[i]);
FORMAT_PAIR(s, "%s", string_values[i]);
FORMAT_PAIR(x, "%x", static_cast<unsigned>(int_values[i]));
FORMAT_PAIR(zero_width_precision, "%08.3d", int_values[i]);
FORMAT_PAIR(mixed, "%s: %5d items, mask %#x, owner %-8s|%c", string_values[i], int_values[i],
            static_cast<unsigned>(int_values[i]), string_values[(i + 5) % 16], 'a' + i);

}  // namespace

BENCHMARK_MAIN();
