// double_to_digits and the e, f and g verbs against the libraries that do the
// same jobs in other ways, in one program:
//
// - digits: double_to_digits against Dragonbox's to_decimal (which writes no
//   characters) and its to_chars (which writes the shortest text, as
//   digits and an exponent), std::to_chars shortest and double-conversion's
//   shortest DoubleToAscii, on random bit patterns of finite doubles of
//   every exponent and on decimals of one to six significant digits.
// - "%e", "%g", "%08.3f", "%.3f" and "%.0e" of doubles from 1e-6 to 1e9,
//   "%f" of 1e-301 to 1e-299 (all print 0.000000), "%g" of subnormals and
//   "%.0f" of 2^51 to 2^54, through format_to_buffer against {fmt}'s
//   format_to_n with a format string read at run time, snprintf,
//   std::to_chars given the style and precision directly, and
//   double-conversion's ToExponential, ToPrecision and ToFixed (the last
//   two with no padding).
//
// Every case cycles through 10,000 values made from a fixed seed.  Format
// strings pass through benchmark::DoNotOptimize on every call, so no side can
// specialise on them.  Benchmarks are named CASE/IMPL (portrt, dragonbox,
// dragonbox_to_chars, to_chars, double_conversion, fmt, snprintf):
//
//   bench/compare build/bench/digits_peers_bench 9
//
// prints the medians and the ratios.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <double-conversion/double-conversion.h>
#include <dragonbox/dragonbox.h>
#include <dragonbox/dragonbox_to_chars.h>
#include <fmt/format.h>

#include "peer_versions.h"
#include "portrt/decimal.h"
#include "portrt/format.h"

namespace {

constexpr size_t VALUE_COUNT = 10000;
constexpr size_t BUFFER_SIZE = 256;

struct Values {
    std::vector<double> any;             // random bit patterns of finite non-zero doubles
    std::vector<double> short_decimals;  // 1 to 6 significant digits, every exponent
    std::vector<double> moderate;        // log-uniform over [1e-6, 1e9]
    std::vector<double> tiny;            // log-uniform over [1e-301, 1e-299]
    std::vector<double> subnormal;       // random subnormal bit patterns
    std::vector<double> around_2_53;     // uniform over [2^51, 2^54]
};

const Values &values()
{
    static const Values v = [] {
        Values v;
        std::mt19937_64 rng(20240611);
        const auto finite_pattern = [&] {
            for (;;) {
                const double x = std::bit_cast<double>(rng());
                if (std::isfinite(x) && x != 0)
                    return x;
            }
        };
        std::uniform_real_distribution<double> decade(-6.0, 9.0);
        for (size_t i = 0; i < VALUE_COUNT; i++) {
            v.any.push_back(finite_pattern());
            char text[64];
            // A value near the largest double can round up past it.
            double rounded;
            do {
                snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(rng() % 6),
                         finite_pattern());
                rounded = strtod(text, nullptr);
            } while (!std::isfinite(rounded));
            v.short_decimals.push_back(rounded);
            v.moderate.push_back(std::pow(10.0, decade(rng)));
            v.tiny.push_back(std::pow(10.0, -301.0 + 2.0 * std::ldexp(double(rng() >> 11), -53)));
            uint64_t bits;
            do
                bits = rng() >> 12;
            while (bits == 0);
            v.subnormal.push_back(std::bit_cast<double>(bits));
            v.around_2_53.push_back(std::ldexp(1.0, 51) +
                                    std::ldexp(double(rng() >> 11), -53) * 7 * std::ldexp(1.0, 51));
        }
        return v;
    }();
    return v;
}

// The loop shared by every benchmark: `call` converts value i and returns
// something that depends on the result.
template <class Call>
void run(benchmark::State &state, const std::vector<double> &inputs, Call call)
{
    char buf[BUFFER_SIZE];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(buf, inputs[i]));
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        i = i + 1 == VALUE_COUNT ? 0 : i + 1;
    }
}

// ---------------------------------------------------------------- digits

int64_t portrt_digits(char *buf, double x)
{
    int32_t exponent, count;
    double_to_digits(x, buf, &exponent, &count);
    return exponent + count;
}

int64_t dragonbox_digits(char *, double x)
{
    const auto decimal = jkj::dragonbox::to_decimal(x);
    return static_cast<int64_t>(decimal.significand) + decimal.exponent;
}

int64_t dragonbox_text(char *buf, double x)
{
    return jkj::dragonbox::to_chars_n(x, buf) - buf;
}

int64_t to_chars_shortest(char *buf, double x)
{
    return std::to_chars(buf, buf + BUFFER_SIZE, x).ptr - buf;
}

int64_t double_conversion_shortest(char *buf, double x)
{
    using double_conversion::DoubleToStringConverter;
    bool sign;
    int length, point;
    DoubleToStringConverter::DoubleToAscii(x, DoubleToStringConverter::SHORTEST, 0, buf,
                                           BUFFER_SIZE, &sign, &length, &point);
    return length + point;
}

// ---------------------------------------------------------------- verbs

// A verb case: the format for format_to_buffer and snprintf, the closest
// {fmt} format, and what std::to_chars and double-conversion are given.
// The inputs are one of the sets of Values.
struct VerbCase {
    const char *name;
    const char *printf_format;
    const char *fmt_format;
    std::chars_format style;
    int precision;
    std::vector<double> Values::*inputs;
};

const VerbCase VERB_CASES[] = {
    {"%e of 1e-6 to 1e9", "%e", "{:e}", std::chars_format::scientific, 6, &Values::moderate},
    {"%g of 1e-6 to 1e9", "%g", "{:g}", std::chars_format::general, 6, &Values::moderate},
    {"%08.3f of 1e-6 to 1e9", "%08.3f", "{:08.3f}", std::chars_format::fixed, 3, &Values::moderate},
    {"%.3f of 1e-6 to 1e9", "%.3f", "{:.3f}", std::chars_format::fixed, 3, &Values::moderate},
    {"%.0e of 1e-6 to 1e9", "%.0e", "{:.0e}", std::chars_format::scientific, 0, &Values::moderate},
    {"%f of 1e-301 to 1e-299", "%f", "{:f}", std::chars_format::fixed, 6, &Values::tiny},
    {"%g of subnormals", "%g", "{:g}", std::chars_format::general, 6, &Values::subnormal},
    {"%.0f of 2^51 to 2^54", "%.0f", "{:.0f}", std::chars_format::fixed, 0, &Values::around_2_53},
};

int64_t portrt_verb(char *buf, double x, const char *format)
{
    benchmark::DoNotOptimize(format);
    return format_to_buffer(buf, BUFFER_SIZE, format, x);
}

int64_t snprintf_verb(char *buf, double x, const char *format)
{
    benchmark::DoNotOptimize(format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return snprintf(buf, BUFFER_SIZE, format, x);
#pragma GCC diagnostic pop
}

int64_t fmt_verb(char *buf, double x, const char *format)
{
    benchmark::DoNotOptimize(format);
    const auto result = fmt::format_to_n(buf, BUFFER_SIZE - 1, fmt::runtime(format), x);
    *result.out = '\0';
    return result.out - buf;
}

int64_t to_chars_verb(char *buf, double x, const VerbCase &c)
{
    char *end = std::to_chars(buf, buf + BUFFER_SIZE - 1, x, c.style, c.precision).ptr;
    *end = '\0';
    return end - buf;
}

// printf's exponent form (a sign and at least two digits); %g's switch to
// the exponent below 1e-4 and its dropped trailing zeros.
int64_t double_conversion_verb(char *buf, double x, const VerbCase &c)
{
    using double_conversion::DoubleToStringConverter;
    static const DoubleToStringConverter converter(
        DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN |
            DoubleToStringConverter::NO_TRAILING_ZERO,
        "inf", "nan", 'e', -4, 21, 4, 0, 2);
    static const DoubleToStringConverter exact(DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN,
                                               "inf", "nan", 'e', -4, 21, 4, 0, 2);
    double_conversion::StringBuilder builder(buf, BUFFER_SIZE);
    switch (c.style) {
    case std::chars_format::scientific: exact.ToExponential(x, c.precision, &builder); break;
    case std::chars_format::fixed: exact.ToFixed(x, c.precision, &builder); break;
    default: converter.ToPrecision(x, c.precision, &builder); break;
    }
    const int length = builder.position();
    builder.Finalize();
    return length;
}

void register_all()
{
    const Values &v = values();
    struct DigitsCase {
        const char *name;
        const std::vector<double> *inputs;
    };
    const DigitsCase digits_cases[] = {
        {"digits of random doubles", &v.any},
        {"digits of 1-6 digit decimals", &v.short_decimals},
    };
    using DigitsCall = int64_t (*)(char *, double);
    const std::pair<const char *, DigitsCall> digits_impls[] = {
        {"portrt", portrt_digits},
        {"dragonbox", dragonbox_digits},
        {"dragonbox_to_chars", dragonbox_text},
        {"to_chars", to_chars_shortest},
        {"double_conversion", double_conversion_shortest},
    };
    for (const DigitsCase &c : digits_cases) {
        for (const auto &[impl, call] : digits_impls) {
            benchmark::RegisterBenchmark(
                (std::string(c.name) + "/" + impl).c_str(),
                [inputs = c.inputs, call = call](benchmark::State &s) { run(s, *inputs, call); });
        }
    }

    for (const VerbCase &c : VERB_CASES) {
        const std::string name = std::string(c.name) + "/";
        const std::vector<double> *inputs = &(v.*c.inputs);
        benchmark::RegisterBenchmark((name + "portrt").c_str(), [inputs, &c](benchmark::State &s) {
            run(s, *inputs,
                [&c](char *buf, double x) { return portrt_verb(buf, x, c.printf_format); });
        });
        benchmark::RegisterBenchmark((name + "fmt").c_str(), [inputs, &c](benchmark::State &s) {
            run(s, *inputs, [&c](char *buf, double x) { return fmt_verb(buf, x, c.fmt_format); });
        });
        benchmark::RegisterBenchmark(
            (name + "snprintf").c_str(), [inputs, &c](benchmark::State &s) {
                run(s, *inputs,
                    [&c](char *buf, double x) { return snprintf_verb(buf, x, c.printf_format); });
            });
        benchmark::RegisterBenchmark(
            (name + "to_chars").c_str(), [inputs, &c](benchmark::State &s) {
                run(s, *inputs, [&c](char *buf, double x) { return to_chars_verb(buf, x, c); });
            });
        benchmark::RegisterBenchmark(
            (name + "double_conversion").c_str(), [inputs, &c](benchmark::State &s) {
                run(s, *inputs,
                    [&c](char *buf, double x) { return double_conversion_verb(buf, x, c); });
            });
    }
}

}  // namespace

int main(int argc, char **argv)
{
    values();  // made before any timing starts
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    peer_versions::note_dragonbox();
    peer_versions::note_cxx_library();
    peer_versions::note_double_conversion();
    peer_versions::note_fmt();
    peer_versions::note_c_library();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
