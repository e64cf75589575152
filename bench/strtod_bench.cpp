// string_to_double against the C library's strtod and std::from_chars on
// short texts, 17-digit texts (near 1 and over the whole exponent range)
// and long digit strings.

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "portrt/decimal.h"

namespace {

// The values serve as benchmark arguments and DenseRange walks them from SetShort to SetLong800,
// so they must stay contiguous with those two at the ends.
enum InputSet { SetShort, Set17Near1, Set17Any, SetLong100, SetLong800 };

std::vector<std::string> make_inputs(InputSet set)
{
    std::vector<std::string> v;
    // The seed depends only on the set, so all three benchmarks time identical texts.
    std::mt19937_64 rng(42 + set);
    char buf[64];
    switch (set) {
    case SetShort: v = {"0.1", "3.14159", "2.5", "100", "1e10", "0.001", "42", "6.02e23"}; break;
    case Set17Near1:
    case Set17Any:
        for (int i = 0; i < 256; i++) {
            double x;
            if (set == Set17Near1) {
                // The shift leaves 53 random bits, scaled to below 1, so x runs from 1 up to 10.
                x = 1 + double(rng() >> 11) * 0x1p-53 * 9;
            } else {
                uint64_t b = rng() & 0x000FFFFFFFFFFFFF;
                // An exponent field of 1 to 2046 leaves out zeros and subnormals (0) as well as
                // infinities and NaNs (2047); the sign bit stays clear.
                b |= (1 + rng() % 2046) << 52;
                x = std::bit_cast<double>(b);
            }
            // Precision 16 counts digits after the point, giving 17 in all. No NUL is written, so
            // r.ptr marks the end.
            auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 16);
            v.emplace_back(buf, r.ptr);
        }
        break;
    case SetLong100:
    case SetLong800:
        for (int i = 0; i < 64; i++) {
            std::string s = "0.";
            size_t n = set == SetLong100 ? 100 : 800;
            // Digits are 1 to 9, so no zero shortens the n significant digits.
            for (size_t k = 0; k < n; k++)
                s += char('1' + rng() % 9);
            s += 'e';
            // Exponents run from -20 to 19.
            s += std::to_string(int(rng() % 40) - 20);
            v.push_back(s);
        }
        break;
    }
    return v;
}

void bm_string_to_double(benchmark::State &state)
{
    // Texts are built before the loop, outside the timing.
    auto inputs = make_inputs(InputSet(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(string_to_double(inputs[i].c_str(), nullptr));
        if (++i == inputs.size())
            i = 0;
    }
}

void bm_strtod(benchmark::State &state)
{
    auto inputs = make_inputs(InputSet(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(strtod(inputs[i].c_str(), nullptr));
        if (++i == inputs.size())
            i = 0;
    }
}

void bm_from_chars(benchmark::State &state)
{
    auto inputs = make_inputs(InputSet(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        double v;
        const std::string &s = inputs[i];
        benchmark::DoNotOptimize(std::from_chars(s.data(), s.data() + s.size(), v));
        // The number comes back through v, not the return value, so it must be kept alive too.
        benchmark::DoNotOptimize(v);
        if (++i == inputs.size())
            i = 0;
    }
}

// Arguments: 0 short, 1 17 digits near 1, 2 17 digits any exponent,
// 3 100 digits, 4 800 digits.
BENCHMARK(bm_string_to_double)->DenseRange(SetShort, SetLong800);
BENCHMARK(bm_strtod)->DenseRange(SetShort, SetLong800);
BENCHMARK(bm_from_chars)->DenseRange(SetShort, SetLong800);

}  // namespace

BENCHMARK_MAIN();
