// string_to_double against the decimal-to-double conversions of other
// libraries, on the same texts: the C library's strtod, std::from_chars,
// fast_float and double-conversion.
//
// Every input set holds 10,000 texts made from a fixed seed, cycled:
//   digits17      random doubles of every binary exponent, printed "%.17g"
//   digits6       1 to 6 significant digits between 1e-3 and 1e6, "%.*g"
//   integers      integers of 1 to 19 digits, every length equally often
//   json          what JSON documents hold, in four kinds equally often, a
//                 quarter of each negative: small fractions with leading
//                 zeros ("-0.000123"), short fixed-point numbers ("12.5"),
//                 short scientific ones ("3.25e-7") and small integers
//                 ("42")
//   digits30to50  30 to 50 random significant digits, half with an exponent
//   midpoint40    40 digits within one unit of the 40th digit of the halfway
//                 point between two neighbouring doubles
//   digits800     800 random significant digits
//   midpoint800   800 digits within one unit of the 800th digit of a halfway
//                 point
//   digits1500    1450 to 1500 random significant digits
//   sticky1500    a halfway point's digits, zeros up to 1450 to 1500 digits,
//                 then one non-zero digit: above the halfway point only
//                 through a digit past the 1,450 that are kept
// Benchmarks are named SET/IMPLEMENTATION for bench/compare.  Before a set
// is timed, every implementation's result is checked against
// string_to_double's for every text; a disagreement is printed and that
// implementation's benchmark reports an error instead of a time.
//
// What each implementation gets: string_to_double and strtod take the
// NUL-terminated text (they find its end themselves) and return the end
// pointer; std::from_chars, fast_float and double-conversion take the text
// and its length, known up front, as their interfaces require, and return
// the end (double-conversion: the number of characters read).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <double-conversion/double-conversion.h>
#include <fast_float/fast_float.h>

#include "fmt/fltfmt/strtod_halfway_texts.h"
#include "peer_versions.h"
#include "portrt/decimal.h"

namespace {

constexpr int SET_SIZE = 10000;

// The texts of a set, each NUL-terminated, one after another.
struct TextSet {
    std::vector<char> bytes;
    std::vector<size_t> offset;
    std::vector<size_t> length;
    void add(const std::string &s)
    {
        offset.push_back(bytes.size());
        length.push_back(s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back('\0');
    }
    const char *text(size_t i) const { return bytes.data() + offset[i]; }
};

using Rng = std::mt19937_64;

double random_double(Rng &rng)
{
    const uint64_t field = 1 + rng() % 2046;
    return std::bit_cast<double>((rng() & 0x000FFFFFFFFFFFFF) | field << 52);
}

std::string random_digits(Rng &rng, size_t n)
{
    std::string s(n, '0');
    for (char &c : s)
        c = char('0' + rng() % 10);
    s[0] = char('1' + rng() % 9);
    return s;
}

// The halfway point above a random double (below the largest, whose upper
// neighbour is infinity).
strtod_texts::Decimal random_halfway(Rng &rng)
{
    uint64_t bits;
    do
        bits = std::bit_cast<uint64_t>(random_double(rng));
    while (bits == 0x7FEFFFFFFFFFFFFF);
    return strtod_texts::halfway_above(bits);
}

// A halfway point's digits made n long: cut (below the point) or cut and
// one unit up (above), or extended with zeros and one unit up or down.
std::string near_halfway(Rng &rng, size_t n, long &d)
{
    const strtod_texts::Decimal h = random_halfway(rng);
    std::string s = h.digits;
    d = h.d;
    if (s.size() > n) {
        s.resize(n);
        if (rng() % 2)
            d += strtod_texts::add_unit(s);
    } else {
        s.resize(n, '0');
        if (rng() % 2)
            d += strtod_texts::add_unit(s);
        else
            d -= strtod_texts::subtract_unit(s);
    }
    return s;
}

// "D.DDDe<d - 1>", the value 0.digits x 10^d.
std::string scientific(const std::string &digits, long d)
{
    std::string s = digits.substr(0, 1);
    s += '.';
    s.append(digits, 1);
    s += 'e';
    s += std::to_string(d - 1);
    return s;
}

enum SetId {
    Digits17,
    Digits6,
    Digits30To50,
    Midpoint40,
    Digits800,
    Midpoint800,
    Digits1500,
    Sticky1500,
    Integers,
    Json,
    SET_COUNT
};

const char *const SET_NAMES[SET_COUNT] = {"digits17",  "digits6",     "digits30to50", "midpoint40",
                                          "digits800", "midpoint800", "digits1500",   "sticky1500",
                                          "integers",  "json"};

// The order of the table: the short texts first.  (A set's seed follows its
// id, so sets added later keep the texts of the others.)
const SetId SHOWN[SET_COUNT] = {Digits17,   Digits6,   Integers,    Json,       Digits30To50,
                                Midpoint40, Digits800, Midpoint800, Digits1500, Sticky1500};

// A JSON document's kind of number, as described above.
std::string json_number(Rng &rng)
{
    std::string s = rng() % 4 == 0 ? "-" : "";
    switch (rng() % 4) {
    case 0:  // "0.000123": 1 to 4 zeros after the point, 1 to 6 digits
        s += "0.";
        s.append(1 + rng() % 4, '0');
        s += random_digits(rng, 1 + rng() % 6);
        break;
    case 1: {  // "12.5": 1 to 4 digits, a point, 1 to 3 digits
        s += random_digits(rng, 1 + rng() % 4);
        s += '.';
        for (uint64_t n = 1 + rng() % 3; n > 0; n--)
            s += char('0' + rng() % 10);
        break;
    }
    case 2: {  // "3.25e-7": 1 to 4 significant digits, exponent -20 to 20
        const std::string digits = random_digits(rng, 1 + rng() % 4);
        s += digits.substr(0, 1);
        if (digits.size() > 1)
            s += '.' + digits.substr(1);
        s += 'e';
        s += std::to_string(long(rng() % 41) - 20);
        break;
    }
    default:  // "42": 1 to 6 digits
        s += random_digits(rng, 1 + rng() % 6);
        break;
    }
    return s;
}

TextSet make_set(SetId id)
{
    Rng rng(20240 + id);
    TextSet set;
    char buf[64];
    for (int i = 0; i < SET_SIZE; i++) {
        switch (id) {
        case Digits17:
            snprintf(buf, sizeof buf, "%.17g", random_double(rng));
            set.add(buf);
            break;
        case Digits6: {
            const double x = std::pow(10.0, -3 + 9 * double(rng() >> 11) * 0x1p-53);
            snprintf(buf, sizeof buf, "%.*g", int(1 + rng() % 6), x);
            set.add(buf);
            break;
        }
        case Digits30To50: {
            const std::string s = random_digits(rng, 30 + rng() % 21);
            const size_t point = 1 + rng() % s.size();
            std::string t = s.substr(0, point) + "." + s.substr(point);
            if (rng() % 2) {
                t += 'e';
                t += std::to_string(long(rng() % 601) - 300 - long(point));
            }
            set.add(t);
            break;
        }
        case Midpoint40:
        case Midpoint800: {
            long d;
            const std::string s = near_halfway(rng, id == Midpoint40 ? 40 : 800, d);
            set.add(scientific(s, d));
            break;
        }
        case Digits800:
        case Digits1500: {
            const size_t n = id == Digits800 ? 800 : 1450 + rng() % 51;
            set.add(scientific(random_digits(rng, n), long(rng() % 601) - 300));
            break;
        }
        case Sticky1500: {
            const strtod_texts::Decimal h = random_halfway(rng);
            std::string s = h.digits;
            s.resize(1450 + rng() % 50, '0');
            s += char('1' + rng() % 9);
            set.add(scientific(s, h.d));
            break;
        }
        case Integers: set.add(random_digits(rng, 1 + rng() % 19)); break;
        case Json: set.add(json_number(rng)); break;
        case SET_COUNT: break;
        }
    }
    return set;
}

const TextSet &input_set(SetId id)
{
    static TextSet sets[SET_COUNT];
    if (sets[id].offset.empty())
        sets[id] = make_set(id);
    return sets[id];
}

// ------------------------------------------------------- implementations

const double_conversion::StringToDoubleConverter &converter()
{
    static const double_conversion::StringToDoubleConverter c(
        double_conversion::StringToDoubleConverter::ALLOW_TRAILING_JUNK, 0.0, NAN, "inf", "nan");
    return c;
}

struct Result {
    double value;
    size_t used;
};

Result with_portrt(const TextSet &s, size_t i)
{
    const char *end;
    const double v = string_to_double(s.text(i), &end);
    return {v, size_t(end - s.text(i))};
}

Result with_strtod(const TextSet &s, size_t i)
{
    char *end;
    const double v = strtod(s.text(i), &end);
    return {v, size_t(end - s.text(i))};
}

Result with_from_chars(const TextSet &s, size_t i)
{
    double v = 0;
    const auto r = std::from_chars(s.text(i), s.text(i) + s.length[i], v);
    return {v, size_t(r.ptr - s.text(i))};
}

Result with_fast_float(const TextSet &s, size_t i)
{
    double v = 0;
    const auto r = fast_float::from_chars(s.text(i), s.text(i) + s.length[i], v);
    return {v, size_t(r.ptr - s.text(i))};
}

Result with_double_conversion(const TextSet &s, size_t i)
{
    int used = 0;
    const double v = converter().StringToDouble(s.text(i), int(s.length[i]), &used);
    return {v, size_t(used)};
}

struct Implementation {
    const char *name;
    Result (*convert)(const TextSet &, size_t);
};

const Implementation IMPLEMENTATIONS[] = {
    {"portrt", with_portrt},
    {"strtod", with_strtod},
    {"from_chars", with_from_chars},
    {"fast_float", with_fast_float},
    {"double_conversion", with_double_conversion},
};

// Empty when the implementation reads every text of the set as
// string_to_double does (same bits, whole text); else the first difference.
std::string disagreement(const TextSet &s, const Implementation &impl)
{
    for (size_t i = 0; i < s.offset.size(); i++) {
        const Result ours = with_portrt(s, i);
        const Result theirs = impl.convert(s, i);
        if (std::bit_cast<uint64_t>(ours.value) == std::bit_cast<uint64_t>(theirs.value) &&
            ours.used == s.length[i] && theirs.used == s.length[i])
            continue;
        char buf[160];
        snprintf(buf, sizeof buf,
                 "%s: text %zu (%.40s%s): portrt %a (%zu chars), %s %a (%zu chars)", impl.name, i,
                 s.text(i), s.length[i] > 40 ? "..." : "", ours.value, ours.used, impl.name,
                 theirs.value, theirs.used);
        return buf;
    }
    return "";
}

void run(benchmark::State &state, SetId id, const Implementation *impl)
{
    const TextSet &s = input_set(id);
    const std::string why = disagreement(s, *impl);
    if (!why.empty()) {
        fprintf(stderr, "%s/%s disagrees with portrt: %s\n", SET_NAMES[id], impl->name,
                why.c_str());
        state.SkipWithError(why.c_str());
        return;
    }
    const size_t n = s.offset.size();
    size_t i = 0;
    for (auto _ : state) {
        const Result r = impl->convert(s, i);
        benchmark::DoNotOptimize(r);
        if (++i == n)
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

int main(int argc, char **argv)
{
    for (const SetId id : SHOWN)
        for (const Implementation &impl : IMPLEMENTATIONS)
            benchmark::RegisterBenchmark((std::string(SET_NAMES[id]) + "/" + impl.name).c_str(),
                                         run, id, &impl);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    peer_versions::note_c_library();
    peer_versions::note_cxx_library();
    peer_versions::note_fast_float();
    peer_versions::note_double_conversion();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
