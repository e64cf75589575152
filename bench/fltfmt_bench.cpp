// double_to_digits against std::to_chars (shortest), and the e, f and g
// verbs through format_to_buffer against the C library's snprintf, on
// values near 1, values over the whole normal range and short decimals.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <bit>
#include <charconv>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "portrt/decimal.h"
#include "portrt/format.h"

namespace {

// Times number-to-text conversion by pairs of benchmarks that share their inputs. The registration
// helpers pass a value set, and for the formatting pair an index into the format table, as
// benchmark arguments. Each benchmark builds its 256 inputs before the timed loop and then cycles
// through them, handing the results to DoNotOptimize so the work is not discarded.
enum ValueSet { NearOne, AnyNormal, ShortDecimal };

std::vector<double> make_values(ValueSet set)
{
    std::vector<double> values;
    // The seed depends only on the set, so both sides of a comparison convert the same numbers.
    std::mt19937_64 random(7 + set);
    for (int i = 0; i < 256; i++) {
        double x;
        switch (set) {
        case NearOne:  // [1, 10)
            // The shift leaves 53 bits, which a double holds exactly; scaling by 2^-53 gives [0,
            // 1) before the stretch to nine.
            x = 1 + static_cast<double>(random() >> 11) * 0x1p-53 * 9;
            break;
        case AnyNormal: {
            // The mask keeps the 52 fraction bits and leaves the sign clear. The exponent field
            // runs from 1 to 2046, which excludes zero, subnormals, infinities and NaNs.
            uint64_t bits = (random() & 0x000FFFFFFFFFFFFFu) | ((1 + random() % 2046) << 52);
            x = std::bit_cast<double>(bits);
            break;
        }
        default: {  // what people write: up to six digits, small exponents
            char text[32];
            // The exponent runs from -8 to 3: 1234 with a remainder of 3 gives "1234e-5", read
            // back as 0.01234.
            snprintf(text, sizeof text, "%de%d", static_cast<int>(random() % 1000000),
                     static_cast<int>(random() % 12) - 8);
            x = strtod(text, nullptr);
            break;
        }
        }
        values.push_back(x);
    }
    return values;
}

void BM_double_to_digits(benchmark::State &state)
{
    std::vector<double> values = make_values(static_cast<ValueSet>(state.range(0)));
    char digits[DIGIT_BUFFER_SIZE];
    int32_t exponent, count;
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index only because make_values returns 256 values, a power of two;
        // change both together.
        double_to_digits(values[i++ & 255], digits, &exponent, &count);
        benchmark::DoNotOptimize(digits);
        benchmark::DoNotOptimize(count);
    }
}

void BM_to_chars_shortest(benchmark::State &state)
{
    std::vector<double> values = make_values(static_cast<ValueSet>(state.range(0)));
    char text[40];
    size_t i = 0;
    for (auto _ : state) {
        auto result = std::to_chars(text, text + sizeof text, values[i++ & 255]);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(result.ptr);
    }
}

// value_sets_and_formats counts these by a literal 3, so a new entry needs that bound raised.
const char *const FORMATS[] = {"%g", "%e", "%.3f"};

// range(0): the value set; range(1): the format.
void BM_format_to_buffer(benchmark::State &state)
{
    std::vector<double> values = make_values(static_cast<ValueSet>(state.range(0)));
    const char *format = FORMATS[state.range(1)];
    // Under "%.3f" the largest doubles take 309 digits before the point, 313 characters in all.
    char text[512];
    size_t i = 0;
    for (auto _ : state) {
        int32_t n = format_to_buffer(text, sizeof text, format, values[i++ & 255]);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(n);
    }
}

void BM_snprintf(benchmark::State &state)
{
    std::vector<double> values = make_values(static_cast<ValueSet>(state.range(0)));
    const char *format = FORMATS[state.range(1)];
    char text[512];
    size_t i = 0;
    for (auto _ : state) {
        int n = snprintf(text, sizeof text, format, values[i++ & 255]);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(n);
    }
}

void value_sets(benchmark::internal::Benchmark *b)
{
    b->ArgName("set");
    for (int set : {NearOne, AnyNormal, ShortDecimal})
        b->Arg(set);
}

void value_sets_and_formats(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"set", "format"});
    for (int set : {NearOne, AnyNormal, ShortDecimal}) {
        for (int format = 0; format < 3; format++)
            b->Args({set, format});
    }
}

BENCHMARK(BM_double_to_digits)->Apply(value_sets);
BENCHMARK(BM_to_chars_shortest)->Apply(value_sets);
BENCHMARK(BM_format_to_buffer)->Apply(value_sets_and_formats);
BENCHMARK(BM_snprintf)->Apply(value_sets_and_formats);

}  // namespace

BENCHMARK_MAIN();
