// For tests, fuzz targets and benchmarks of string_to_double (not part of the
// library): the exact decimal digits of the halfway point between two
// neighbouring doubles, and unit steps on digit strings, to build texts that
// lie just below, on or just above such a point.
#ifndef PORTRT_FLTFMT_STRTOD_HALFWAY_TEXTS_H
#define PORTRT_FLTFMT_STRTOD_HALFWAY_TEXTS_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace strtod_texts {

// A decimal value 0.D x 10^d: digits without leading or trailing zeros.
struct Decimal {
    std::string digits;
    long d;
};

// h x 2^g exactly, in base 10^9 arithmetic (h x 5^-g x 10^g for g < 0).
inline Decimal exact_decimal(uint64_t h, int g)
{
    constexpr uint64_t base = 1000000000;
    std::vector<uint64_t> n = {h % base, h / base % base, h / base / base};
    auto multiply = [&n](uint64_t factor) {  // factor <= 2^29: limb x factor + carry < 2^64
        uint64_t carry = 0;
        for (uint64_t &limb : n) {
            const uint64_t v = limb * factor + carry;
            limb = v % base;
            carry = v / base;
        }
        for (; carry != 0; carry /= base)
            n.push_back(carry % base);
    };
    long scale = 0;  // the value is n x 10^-scale
    if (g >= 0) {
        for (int i = g; i > 0; i -= 29)
            multiply(uint64_t(1) << (i < 29 ? i : 29));
    } else {
        for (int i = -g; i > 0; i -= 12) {
            uint64_t p = 1;
            for (int k = 0; k < (i < 12 ? i : 12); k++)
                p *= 5;
            multiply(p);
        }
        scale = -g;
    }
    while (n.size() > 1 && n.back() == 0)
        n.pop_back();
    std::string s = std::to_string(n.back());
    for (size_t i = n.size() - 1; i-- > 0;) {
        char buf[16];
        snprintf(buf, sizeof buf, "%09llu", (unsigned long long)n[i]);
        s += buf;
    }
    Decimal r{s, long(s.size()) - scale};
    while (r.digits.size() > 1 && r.digits.back() == '0')
        r.digits.pop_back();
    return r;
}

// The halfway point between the positive finite double with these bits and
// the next one up; above the largest double that is (2^54 - 1) x 2^970,
// where rounding to nearest meets infinity.
inline Decimal halfway_above(uint64_t bits)
{
    const int field = int(bits >> 52 & 0x7FF);
    uint64_t m = bits & 0x000FFFFFFFFFFFFF;
    int e = -1074;
    if (field != 0) {
        m |= uint64_t(1) << 52;
        e = field - 1075;
    }
    return exact_decimal(2 * m + 1, e - 1);
}

// Adds one unit at the last digit of s; returns true when the carry left
// the first digit (s then starts with a new 1: the exponent grows by one).
inline bool add_unit(std::string &s)
{
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] != '9') {
            s[i]++;
            return false;
        }
        s[i] = '0';
    }
    s.insert(s.begin(), '1');
    return true;
}

// Subtracts one unit at the last digit of s (not all zeros); returns true
// when that left a leading zero, which is removed (the exponent falls by
// one).
inline bool subtract_unit(std::string &s)
{
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] != '0') {
            s[i]--;
            break;
        }
        s[i] = '9';
    }
    if (s.size() > 1 && s[0] == '0') {
        s.erase(s.begin());
        return true;
    }
    return false;
}

}  // namespace strtod_texts

#endif
