// string_to_double (the fast conversion) against string_to_double_exact (the
// reference): the same bits, end pointer and errno for every input.
//
// Each input is compared twice: as the text it is, and as a text built from
// it near a halfway point between two doubles, where random bytes would
// almost never land.  For the built text the first eight bytes pick the
// double (its halfway point above), the next ones how many digits to write
// (cut, or extended with zeros past the 800 and 1,450 digits the
// conversions keep), which side of the halfway point to land on, where the
// point goes, and what comes before and after; there the double it must
// round to is known as well and is checked too.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fmt/fltfmt/decimal_reference.h"
#include "fmt/fltfmt/strtod_halfway_texts.h"
#include "portrt/decimal.h"

namespace {

uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Outcome {
    uint64_t bits;
    std::ptrdiff_t used;
    int err;
};

Outcome run(double (*convert)(const char *, const char **), const char *text)
{
    const char *end = nullptr;
    errno = 4321;
    const double r = convert(text, &end);
    return {bits_of(r), end - text, errno};
}

[[noreturn]] void fail(const char *what, const std::string &text, const Outcome &fast,
                       const Outcome &exact)
{
    std::fprintf(stderr,
                 "strtod_diff fuzz: %s\n  text (%zu bytes): \"%.300s\"%s\n"
                 "  fast:      bits %016llx used %td errno %d\n"
                 "  reference: bits %016llx used %td errno %d\n",
                 what, text.size(), text.c_str(), text.size() > 300 ? "..." : "",
                 (unsigned long long)fast.bits, fast.used, fast.err, (unsigned long long)exact.bits,
                 exact.used, exact.err);
    std::abort();
}

// Compares the two on a NUL-terminated copy of exactly the text's size (a
// read past the terminator is an AddressSanitizer report); returns the fast
// conversion's outcome.
Outcome compare(const std::string &text)
{
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    const Outcome fast = run(string_to_double, copy.data());
    const Outcome exact = run(portrt_fmt::string_to_double_exact, copy.data());
    if (fast.bits != exact.bits || fast.used != exact.used || fast.err != exact.err)
        fail("the fast conversion and the reference differ", text, fast, exact);
    return fast;
}

// Reads the input's bytes in order, zeros once they run out.
struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint64_t take(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | (at < size ? data[at++] : 0);
        return v;
    }
};

void near_halfway(const uint8_t *data, size_t size)
{
    Bytes in{data, size};
    uint64_t bits = in.take(8) & 0x7FFFFFFFFFFFFFFF;
    if (bits >= 0x7FF0000000000000)
        bits = 0x7FEFFFFFFFFFFFFF;  // the largest: its halfway point meets infinity
    const strtod_texts::Decimal h = strtod_texts::halfway_above(bits);
    std::string s = h.digits;
    long d = h.d;

    // The digit count: the halfway point's own, near it, near the kept
    // limits or anything up to 1,600.
    const unsigned pick = unsigned(in.take(2));
    const long own = long(s.size());
    long n;
    switch (pick % 4) {
    case 0: n = own - 3 + long(pick >> 2) % 7; break;
    case 1: n = 797 + long(pick >> 2) % 7; break;
    case 2: n = 1447 + long(pick >> 2) % 7; break;
    default: n = 1 + long(pick >> 2) % 1600; break;
    }
    if (n < 1)
        n = 1;

    // The side: -1 below, 0 on, 1 above; known for 18 digits or more (one
    // unit of the last digit is then less than half a unit of the double).
    const unsigned how = unsigned(in.take(1));
    int side;
    if (n < own) {
        s.resize(size_t(n));
        side = -1;
        if (how & 1) {
            d += strtod_texts::add_unit(s);
            side = 1;
        }
    } else {
        s.resize(size_t(n), '0');
        switch (how % 4) {
        case 0: side = 0; break;
        case 1:
            d += strtod_texts::add_unit(s);
            side = 1;
            break;
        case 2:
            d -= strtod_texts::subtract_unit(s);
            side = -1;
            break;
        default:
            s += std::string(how >> 2, '0');
            s += '1';
            side = 1;
            break;
        }
    }

    // The layout: the point after `point` digits, the exponent to match.
    const long point = long(in.take(2) % (s.size() + 1));
    std::string text;
    const unsigned frame = unsigned(in.take(1));
    if (frame & 1)
        text += " \t";
    if (frame & 2)
        text += '-';
    else if (frame & 4)
        text += '+';
    text.append(s, 0, size_t(point));
    text += '.';
    text.append(s, size_t(point));
    text += (frame & 8) ? 'E' : 'e';
    text += std::to_string(d - point);
    if (frame & 16)
        text += "e5x";

    const Outcome got = compare(text);
    if (d < -MAX_DECIMAL_EXPONENT || s.size() < 18)
        return;  // read as 0 below the limit; too few digits to know the double
    const uint64_t even = (bits & 1) == 0 ? bits : bits + 1;
    uint64_t want = side < 0 ? bits : side > 0 ? bits + 1 : even;  // bits + 1 may be infinity
    if (frame & 2)
        want |= uint64_t(1) << 63;
    if (got.bits != want) {
        const Outcome expected{want, got.used, got.err};
        fail("not the double next to the halfway point", text, got, expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    compare(std::string((const char *)data, size).c_str());  // up to the first NUL
    near_halfway(data, size);
    return 0;
}
