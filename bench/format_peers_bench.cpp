// format_to_buffer against {fmt}'s format_to_n with a format string read at
// run time and against the C library's snprintf, in one program, for the
// integer and text conversions programs use most, and the cost of finding a
// verb with no verbs and with a full table of verbs installed.
//
// Every case formats 10,000 values made from a fixed seed, cycled, into the
// same 256-byte buffer; every side writes a terminating NUL.  The format
// string passes through benchmark::DoNotOptimize on every call, so no side
// can specialise on it.  Benchmarks are named CASE/IMPL (portrt, fmt,
// snprintf):
//
//   bench/compare build/bench/format_peers_bench 9
//
// prints the medians and the ratios.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "peer_versions.h"
#include "portrt/format.h"

namespace {

constexpr size_t VALUE_COUNT = 10000;
constexpr size_t BUFFER_SIZE = 256;

// The inputs, made once.
struct Values {
    std::vector<int> ints;              // 1 to 10 digits, either sign
    std::vector<unsigned> hex;          // 1 to 8 hex digits
    std::vector<long long> longs;       // 1 to 64 significant bits, either sign
    std::vector<std::string> words;     // 3 to 12 lowercase letters
    std::vector<const char *> letters;  // the words as C strings
    std::vector<char> chars;            // printable ASCII
    std::vector<double> doubles;        // up to 7 significant digits, 1e-5 to 1e10
};

const Values &values()
{
    static const Values v = [] {
        Values v;
        std::mt19937_64 rng(0x9e3779b97f4a7c15u);
        const auto below = [&](uint64_t n) { return rng() % n; };
        for (size_t i = 0; i < VALUE_COUNT; i++) {
            // Decimal length first, so short and long numbers are equally
            // common; the most negative value keeps its sign.
            const int digits = 1 + static_cast<int>(below(10));
            uint64_t limit = 1;
            for (int k = 0; k < digits; k++)
                limit *= 10;
            long long n = static_cast<long long>(below(limit > 2147483648u ? 2147483648u : limit));
            v.ints.push_back(static_cast<int>(below(2) ? -n : n));

            const int hex_digits = 1 + static_cast<int>(below(8));
            v.hex.push_back(static_cast<unsigned>(rng() >> (64 - 4 * hex_digits)));

            const int bits = 1 + static_cast<int>(below(64));
            const uint64_t magnitude = rng() >> (64 - bits);
            v.longs.push_back(below(2) ? static_cast<long long>(0 - magnitude)
                                       : static_cast<long long>(magnitude));

            std::string word;
            const int length = 3 + static_cast<int>(below(10));
            for (int k = 0; k < length; k++)
                word += static_cast<char>('a' + below(26));
            v.words.push_back(word);

            v.chars.push_back(static_cast<char>(' ' + below(95)));

            const double mantissa = static_cast<double>(below(10000000));
            double scale = 1e-11;
            for (int k = static_cast<int>(below(16)); k > 0; k--)
                scale *= 10;
            v.doubles.push_back(mantissa * scale);
        }
        for (const std::string &word : v.words)
            v.letters.push_back(word.c_str());
        return v;
    }();
    return v;
}

// The loop shared by every benchmark: `call` formats value i into the buffer
// and returns the bytes it wrote.
template <class Call>
void run(benchmark::State &state, Call call)
{
    char buf[BUFFER_SIZE];
    size_t i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes += call(buf, i);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        i = i + 1 == VALUE_COUNT ? 0 : i + 1;
    }
    state.SetBytesProcessed(bytes);
}

template <class... Args>
int portrt_call(char *buf, const char *format, Args... args)
{
    benchmark::DoNotOptimize(format);
    return format_to_buffer(buf, BUFFER_SIZE, format, args...);
}

template <class... Args>
int snprintf_call(char *buf, const char *format, Args... args)
{
    benchmark::DoNotOptimize(format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return snprintf(buf, BUFFER_SIZE, format, args...);
#pragma GCC diagnostic pop
}

template <class... Args>
int fmt_call(char *buf, const char *format, const Args &...args)
{
    benchmark::DoNotOptimize(format);
    const auto result = fmt::format_to_n(buf, BUFFER_SIZE - 1, fmt::runtime(format), args...);
    *result.out = '\0';
    return static_cast<int>(result.out - buf);
}

// One case: the same values through the three formatters, with the engine's
// and the C library's format string and the closest {fmt} format.  The
// calls are plain functions of the value index so that each side's loop is
// the same code around a different call.
using Call = int (*)(char *buf, size_t i);

struct Case {
    const char *name;
    Call portrt;
    Call fmt;
    Call snprintf;
};

#define FORMAT_CASE(name, ours, theirs, ...)                                                       \
    Case                                                                                           \
    {                                                                                              \
        name,                                                                                      \
            [](char *buf, size_t i) {                                                              \
                const Values &v = values();                                                        \
                return portrt_call(buf, ours, __VA_ARGS__);                                        \
            },                                                                                     \
            [](char *buf, size_t i) {                                                              \
                const Values &v = values();                                                        \
                return fmt_call(buf, theirs, __VA_ARGS__);                                         \
            },                                                                                     \
            [](char *buf, size_t i) {                                                              \
                const Values &v = values();                                                        \
                return snprintf_call(buf, ours, __VA_ARGS__);                                      \
            },                                                                                     \
    }

// A '|' in a name is written "\|" so that bench/compare's Markdown table
// keeps its columns; a name holds no ',' (the CSV output splits there).
const Case CASES[] = {
    FORMAT_CASE("%d", "%d", "{}", v.ints[i]),
    FORMAT_CASE("%s", "%s", "{}", v.letters[i]),
    FORMAT_CASE("%x", "%x", "{:x}", v.hex[i]),
    // {fmt} has no minimum digit count for integers: "{:8}" pads to the same
    // width, the nearest it has to "at least three digits in a field of
    // eight".
    FORMAT_CASE("%08.3d", "%08.3d", "{:8}", v.ints[i]),
    FORMAT_CASE("%-10s\\|%5d\\|%#x", "%-10s|%5d|%#x", "{:<10}|{:5}|{:#x}", v.letters[i], v.ints[i],
                v.hex[i]),
    FORMAT_CASE("%lld", "%lld", "{}", v.longs[i]),
    FORMAT_CASE("%c", "%c", "{}", v.chars[i]),
    FORMAT_CASE("name=%s id=%d val=%g", "name=%s id=%d val=%g\n", "name={} id={} val={:g}\n",
                v.letters[i], v.ints[i], v.doubles[i]),
};

// The verb lookup.  The installed table is process-wide, so each lookup
// case sets it up before its loop and leaves it empty after, whatever ran
// before; they run after the cases above, none of which depends on what
// they leave.  The table is emptied as the tests do it, with no other
// thread running.
void empty_verb_table()
{
    memset(installed_verbs, 0, sizeof installed_verbs);
    installed_verb_count = 0;
}

int verb_other(FormatState *state)
{
    return format_put_chars(state, "?", 1, 1);
}

bool is_builtin(int32_t verb)
{
    for (const VerbEntry *row = builtin_verbs; row->verb != 0; row++)
        if (row->verb == verb)
            return true;
    return false;
}

// Installs n verbs that the built-in table does not hold: ASCII letters
// first, then Runes from U+4E00.
void install_other_verbs(int n)
{
    for (int c = 'A'; c <= 'z' && n > 0; c++) {
        if ((c > 'Z' && c < 'a') || is_builtin(c))
            continue;
        if (verb_install(c, verb_other) == 0)
            n--;
    }
    for (int32_t rune = 0x4E00; n > 0; rune++, n--)
        verb_install(rune, verb_other);
}

// n verbs of the program's own, then %d: with 0 or 63 the first %d copies
// the built-in row into the table (the first row or the last); with 64 the
// table is full and %d is found in the built-in table at every use.
void lookup(benchmark::State &state, int installed, Call call)
{
    empty_verb_table();
    install_other_verbs(installed);
    run(state, call);
    empty_verb_table();
}

const Case LOOKUP_CALLS = {
    "",
    [](char *buf, size_t i) { return portrt_call(buf, "%d", values().ints[i]); },
    [](char *buf, size_t i) { return fmt_call(buf, "{}", values().ints[i]); },
    [](char *buf, size_t i) { return snprintf_call(buf, "%d", values().ints[i]); },
};

// Every call of every case for a while before the first measurement: the
// case that would otherwise run first met a cold processor, and measured
// up to half again what it measures later in the same program.
void warm_up()
{
    char buf[BUFFER_SIZE];
    int64_t bytes = 0;
    for (int round = 0; round < 20; round++)
        for (const Case &c : CASES)
            for (Call call : {c.portrt, c.fmt, c.snprintf})
                for (size_t i = 0; i < VALUE_COUNT; i++)
                    bytes += call(buf, i);
    benchmark::DoNotOptimize(bytes);
}

void register_all()
{
    const auto each_impl = [](const std::string &name, const Case &c, auto bench) {
        const std::pair<const char *, Call> impls[] = {
            {"portrt", c.portrt}, {"fmt", c.fmt}, {"snprintf", c.snprintf}};
        for (const auto &[impl, call] : impls)
            bench(name + "/" + impl, call);
    };
    for (const Case &c : CASES)
        each_impl(c.name, c, [](const std::string &name, Call call) {
            benchmark::RegisterBenchmark(name.c_str(), run<Call>, call);
        });
    for (int installed : {0, 63, 64})
        each_impl("%d with " + std::to_string(installed) + " verbs installed", LOOKUP_CALLS,
                  [installed](const std::string &name, Call call) {
                      benchmark::RegisterBenchmark(name.c_str(), lookup, installed, call);
                  });
}

}  // namespace

int main(int argc, char **argv)
{
    values();  // made before any timing starts
    register_all();
    warm_up();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    peer_versions::note_fmt();
    peer_versions::note_c_library();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
