// string_to_double on arbitrary bytes.
//
// Every input must convert without a fault, leave the end pointer inside the
// text and errno either alone or at ERANGE.  When the converted prefix is a
// plain decimal number whose value is in the normal range (decimal exponent
// within +-300, at most MAX_KEPT_DIGITS significant digits, a normal result),
// the bits must equal those std::from_chars gives for the same prefix.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "portrt/decimal.h"

namespace {

uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

[[noreturn]] void fail(const char *what, const char *text, double got, double want)
{
    std::fprintf(stderr,
                 "strtod fuzz: %s\n  text: \"%s\"\n  got %a (%016llx)"
                 " want %a (%016llx)\n",
                 what, text, got, (unsigned long long)bits_of(got), want,
                 (unsigned long long)bits_of(want));
    std::abort();
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// What a plain decimal number spanning [p, end) says about itself: whether
// it is one at all, its significant digit count and its decimal exponent
// (the power of ten of its first non-zero digit), saturated far outside the
// range that is compared.
struct DecimalShape {
    bool plain;
    bool zero;
    int64_t significant;
    int64_t exponent;
};

DecimalShape shape_of(const char *p, const char *end)
{
    DecimalShape s{false, true, 0, 0};
    int64_t integer_digits = 0;     // digits before the point, leading zeros dropped
    int64_t zeros_after_point = 0;  // zeros after the point before the first non-zero
    bool point = false, any_digit = false;
    for (; p < end && (is_digit(*p) || *p == '.'); p++) {
        if (*p == '.') {
            if (point)
                return s;
            point = true;
            continue;
        }
        any_digit = true;
        if (s.zero && *p == '0') {
            if (point)
                zeros_after_point++;
            continue;
        }
        s.zero = false;
        s.significant++;
        if (!point)
            integer_digits++;
    }
    if (!any_digit)
        return s;
    int64_t exp = 0;
    if (p < end) {
        if (*p != 'e' && *p != 'E')
            return s;
        p++;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-'))
            negative = *p++ == '-';
        if (p == end)
            return s;
        for (; p < end; p++) {
            if (!is_digit(*p))
                return s;
            if (exp < 100000000)
                exp = exp * 10 + (*p - '0');
        }
        if (negative)
            exp = -exp;
    }
    s.plain = true;
    s.exponent = (integer_digits > 0 ? integer_digits - 1 : -zeros_after_point - 1) + exp;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy: reading past the terminator is an ASan report.
    std::vector<char> copy(data, data + size);
    copy.push_back('\0');
    const char *text = copy.data();
    const size_t length = std::strlen(text);

    const char *end = nullptr;
    errno = 4321;
    const double got = string_to_double(text, &end);
    const int err = errno;
    if (end < text || end > text + length)
        fail("end pointer outside the text", text, got, 0);
    if (err != 4321 && err != ERANGE)
        fail("errno set to something other than ERANGE", text, got, 0);
    if (std::isnan(got) && bits_of(got) != 0x7FF0000000000001ull)
        fail("NaN with another bit pattern", text, got, make_nan());

    // Without an end pointer the value is the same.
    const double again = string_to_double(text, nullptr);
    if (bits_of(again) != bits_of(got))
        fail("result depends on the end pointer", text, again, got);

    if (end == text)
        return 0;
    const char *p = text;
    while (is_space(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const DecimalShape shape = shape_of(p, end);
    if (!shape.plain)
        return 0;
    if (shape.zero) {
        // Zero of either sign reads as +0.
        if (bits_of(got) != 0)
            fail("zero is not +0", text, got, 0.0);
        return 0;
    }
    if (shape.significant > MAX_KEPT_DIGITS || shape.exponent < -300 || shape.exponent > 300 ||
        !std::isnormal(got))
        return 0;

    double want = 0;
    const char *from = negative ? p - 1 : p;
    auto result = std::from_chars(from, end, want);
    if (result.ec != std::errc() || result.ptr != end)
        fail("from_chars reads another prefix", text, got, want);
    if (bits_of(got) != bits_of(want))
        fail("not the correctly rounded double", text, got, want);
    if (err != 4321)
        fail("ERANGE for a normal result", text, got, want);
    return 0;
}
