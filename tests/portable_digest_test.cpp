// The same outputs on every machine: a fixed set of values goes through the
// integer verbs, the float verbs, double_to_digits, string_to_double and
// the rune codec, and a digest of every byte that comes out is compared
// with the one recorded on x86-64.  32-bit, big-endian and portable builds
// take other code for the same results (fmt/digit_words.h); a difference in
// any one output changes its section's digest.
//
// Everything here is fixed: the values come from tables and a fixed
// xorshift, never from a library's distributions, and only types of the
// same width everywhere are passed (long only with 32-bit values).  With
// PORTRT_DIGEST_DUMP=FILE the test writes every output to FILE, one per
// line, so that two machines' dumps can be compared with diff.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/fltfmt/strtod_halfway_texts.h"
#include "fmt/format_test_support.h"
#include "portrt/decimal.h"
#include "portrt/format.h"
#include "portrt/utf.h"

namespace {

struct XorShift {
    uint64_t state;
    uint64_t operator()()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// FNV-1a over the bytes of every output, each ended by a byte that no
// output holds, so that where one ends is part of the digest too.
class Digest {
  public:
    explicit Digest(const char *section) : section_(section)
    {
        const char *path = getenv("PORTRT_DIGEST_DUMP");
        if (path != nullptr && path[0] != '\0')
            dump_ = fopen(path, "a");
    }
    ~Digest()
    {
        if (dump_ != nullptr)
            fclose(dump_);
    }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    void bytes(const void *data, size_t n)
    {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; i++) {
            hash_ ^= p[i];
            hash_ *= 0x100000001B3u;
        }
        if (dump_ != nullptr)
            fwrite(data, 1, n, dump_);
    }

    // An integer as eight bytes, least significant first on every machine.
    void number(uint64_t v)
    {
        unsigned char b[8];
        for (int i = 0; i < 8; i++)
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        bytes(b, 8);
        if (dump_ != nullptr)
            fprintf(dump_, "=%llx", static_cast<unsigned long long>(v));
    }

    void text(const std::string &s) { bytes(s.data(), s.size()); }

    void end_item()
    {
        const unsigned char end = 0xFF;
        hash_ ^= end;
        hash_ *= 0x100000001B3u;
        items_++;
        if (dump_ != nullptr)
            fprintf(dump_, "\n");
    }

    uint64_t value() const { return hash_; }
    long items() const { return items_; }

    void expect(uint64_t recorded) const
    {
        EXPECT_EQ(hash_, recorded)
            << section_ << ": digest 0x" << std::hex << hash_ << std::dec << " of " << items_
            << " outputs; PORTRT_DIGEST_DUMP=FILE writes them";
    }

  private:
    const char *section_;
    uint64_t hash_ = 0xCBF29CE484222325u;
    long items_ = 0;
    FILE *dump_ = nullptr;
};

// format_to_buffer's text and its result.
template <typename... Args>
void formatted(Digest &digest, const std::string &format, Args... args)
{
    static char buffer[4096];
    const int32_t n = format_to_buffer(buffer, sizeof buffer, format.c_str(), args...);
    digest.text(format);
    digest.bytes(":", 1);
    digest.bytes(buffer, n < 0 ? 0 : static_cast<size_t>(n));
    digest.number(static_cast<uint64_t>(static_cast<int64_t>(n)));
    digest.end_item();
}

// ---------------------------------------------------------------- integers

// Values of every bit length and the ends of every width.
std::vector<uint64_t> integer_values()
{
    std::vector<uint64_t> v = {0, 1, 2, 7, 8, 9, 10, 15, 16, 99, 100, 127, 128, 255, 256};
    for (int bits = 1; bits <= 64; bits++) {
        const uint64_t top = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        v.push_back(top);
        v.push_back(top >> 1 | uint64_t{1} << (bits - 1));
    }
    uint64_t p = 1;
    for (int i = 0; i < 20; i++, p *= 10) {
        v.push_back(p - 1);
        v.push_back(p);
        v.push_back(p + 1);
    }
    XorShift next{0x243F6A8885A308D3u};
    for (int i = 0; i < 300; i++) {
        const uint64_t r = next();
        v.push_back(r >> (next() % 64));
    }
    return v;
}

TEST(PortableDigest, Integers)
{
    Digest digest("integers");
    const std::vector<uint64_t> values = integer_values();
    const char *verbs[] = {"d", "i", "o", "x", "X", "b", "ud"};
    const char *shapes[] = {"",      "+",    " ",    "-5", "012", "#",   ".3",  ".0",
                            "25.20", "-+25", "#030", ",",  "',",  "'20", "08.3"};
    for (const char *verb : verbs) {
        for (const char *shape : shapes) {
            const std::string head = std::string("%") + shape;
            for (uint64_t value : values) {
                const int64_t s = static_cast<int64_t>(value);
                formatted(digest, head + "hh" + verb, static_cast<int>(s));
                formatted(digest, head + "h" + verb, static_cast<int>(s));
                formatted(digest, head + verb, static_cast<int>(s));
                // long only with values of 31 bits: a negative one would
                // read as 32 bits in the unsigned verbs of 32-bit machines.
                formatted(digest, head + "l" + verb, static_cast<long>(s & 0x7FFFFFFF));
                formatted(digest, head + "ll" + verb, static_cast<long long>(s));
            }
        }
    }
    // Several conversions to a format, each with its own width and flags.
    XorShift next{99};
    for (int i = 0; i < 2000; i++) {
        const uint64_t a = next() >> (next() % 64), b = next() >> (next() % 64);
        formatted(digest, "%lld|%5d|%#llx|%-12llo|%+lld", static_cast<long long>(a),
                  static_cast<int>(b), static_cast<long long>(b), static_cast<long long>(a),
                  static_cast<long long>(b));
    }
    digest.expect(0x4622A419D8C36B32u);
}

// ------------------------------------------------------------------ floats

// The double a text stands for.  Values are made from texts and bit
// patterns, never by arithmetic, which the x87 unit of 32-bit x86 rounds
// differently.
double from_text(const std::string &text)
{
    return string_to_double(text.c_str(), nullptr);
}

// Doubles of every class: zeros, subnormals, normals of every decade and
// binade, the ends, infinities, NaNs, values on the rounding points of
// short formats, and random bit patterns.
std::vector<double> double_values()
{
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             0.125,
                             2.5,
                             0.05,
                             0.15,
                             0.25,
                             1.5,
                             9.5,
                             99.5,
                             0.1,
                             0.2,
                             0.3,
                             0.3333333333333333,
                             0.6666666666666666,
                             123456789.0,
                             9007199254740993.0,
                             1e22,
                             1e23,
                             5e-324,
                             -5e-324,
                             2.2250738585072009e-308,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             -1.7976931348623157e308,
                             make_infinity(1),
                             make_infinity(-1),
                             std::bit_cast<double>(uint64_t{0x7FF8000000000000u}),
                             std::bit_cast<double>(uint64_t{0xFFF8000000000000u})};
    for (int e = -323; e <= 308; e += 7)
        v.push_back(from_text("1e" + std::to_string(e)));
    for (int e = -1074; e <= 1023; e += 13)  // 2^e
        v.push_back(std::bit_cast<double>(e < -1022 ? uint64_t{1} << (e + 1074)
                                                    : uint64_t(e + 1023) << 52));
    XorShift next{0x13198A2E03707344u};
    for (int i = 0; i < 1500; i++) {
        uint64_t bits = next();
        if (i % 5 == 0)
            bits &= 0x800FFFFFFFFFFFFFu;  // subnormal
        const double x = std::bit_cast<double>(bits);
        if (!isnan(x))
            v.push_back(x);
    }
    for (int i = 0; i < 500; i++) {  // short decimals, as people write them
        const int digits = 1 + static_cast<int>(next() % 7);
        const int scale = static_cast<int>(next() % 13) - 6;
        uint64_t m = next() % 10000000;
        for (int k = digits; k < 7; k++)
            m /= 10;
        v.push_back(from_text(std::to_string(m) + "e" + std::to_string(scale)));
    }
    return v;
}

TEST(PortableDigest, FloatVerbs)
{
    Digest digest("float verbs");
    const char *verbs[] = {"e", "f", "g", "E", "G"};
    const char *shapes[] = {"",    ".0",  ".1",    ".3",    ".6",     ".10", ".17",
                            ".20", ".40", "+12.4", "-12.3", " 012.2", "#",   "#.0"};
    for (double x : double_values())
        for (const char *verb : verbs)
            for (const char *shape : shapes)
                formatted(digest, std::string("%") + shape + verb, x);
    digest.expect(0x92F9184F9754DD21u);
}

TEST(PortableDigest, DoubleToDigits)
{
    Digest digest("double_to_digits");
    for (double x : double_values()) {
        if (isnan(x) || isinf(x))
            continue;
        char digits[DIGIT_BUFFER_SIZE];
        int32_t exponent = 0, count = 0;
        double_to_digits(x, digits, &exponent, &count);
        digest.number(std::bit_cast<uint64_t>(x));
        digest.bytes(digits, static_cast<size_t>(count));
        digest.number(static_cast<uint64_t>(static_cast<int64_t>(exponent)));
        digest.end_item();
    }
    digest.expect(0xD46A366E7F031D1Eu);
}

// ------------------------------------------------------- string_to_double

// The parts one after another (appended: gcc 12 warns falsely about
// memcpy overlaps in some sums of literals and strings).
std::string cat(std::initializer_list<std::string_view> parts)
{
    std::string s;
    for (std::string_view part : parts)
        s.append(part);
    return s;
}

std::vector<std::string> hard_texts()
{
    std::vector<std::string> t = {"0",
                                  "-0",
                                  "+0.0e99",
                                  "1",
                                  "-1",
                                  "0.1",
                                  "1e23",
                                  "8.98846567431158e307",
                                  "9007199254740993",
                                  "9007199254740992.5",
                                  "9007199254740993.0000000000000001",
                                  "2.2250738585072011e-308",
                                  "2.2250738585072012e-308",
                                  "2.2250738585072014e-308",
                                  "4.9406564584124654e-324",
                                  "2.4703282292062327e-324",
                                  "2.4703282292062328e-324",
                                  "1e-324",
                                  "1e-400",
                                  "1.7976931348623157e308",
                                  "1.7976931348623158e308",
                                  "1.7976931348623159e308",
                                  "1e309",
                                  "-1e309",
                                  "inf",
                                  "-Infinity",
                                  "nan",
                                  "NaN(123)",
                                  "   \t+12.5e+3xyz",
                                  "0x1p3",
                                  ".5",
                                  "5.",
                                  ".",
                                  "e5",
                                  "1e",
                                  "1e+",
                                  "1.5e-",
                                  "00000000001",
                                  "0.000000000000000000000000000000000000001",
                                  "123456789012345678901234567890",
                                  "1e2147483648",
                                  "1e-2147483649",
                                  "1e99999999999999999999",
                                  "0e99999999999999999999",
                                  "4503599627370496.5",
                                  "4503599627370497.5",
                                  "1.00000000000000011102230246251565404236316680908203125",
                                  "1.00000000000000011102230246251565404236316680908203124",
                                  "1.00000000000000011102230246251565404236316680908203126"};
    // The halfway points between neighbouring doubles of several binades, on,
    // one unit below and one above in their last digit.
    const uint64_t halfway_of[] = {0x0000000000000001u, 0x000FFFFFFFFFFFFFu, 0x0010000000000000u,
                                   0x3FF0000000000000u, 0x3FF0000000000001u, 0x4340000000000000u,
                                   0x7FEFFFFFFFFFFFFFu, 0x44B52D02C7E14AF6u, 0x0123456789ABCDEFu};
    for (uint64_t bits : halfway_of) {
        const strtod_texts::Decimal h = strtod_texts::halfway_above(bits);
        const std::string e = cat({"e", std::to_string(h.d)});
        t.push_back(cat({"0.", h.digits, e}));
        std::string below = h.digits;
        strtod_texts::subtract_unit(below);
        t.push_back(cat({"0.", below, e}));
        t.push_back(cat({"0.", h.digits, "0000000000000000000000000000001", e}));
    }
    // Long runs: many zeros before a digit, long mantissas, sticky tails.
    t.push_back(cat({"0.", std::string(800, '0'), "1e800"}));
    t.push_back(cat({"1", std::string(1500, '0'), "e-1500"}));
    t.push_back(cat({"1", std::string(1499, '0'), "1e-1500"}));
    t.push_back(std::string(1600, '9'));
    t.push_back(cat({"0.", std::string(1600, '9'), "e-300"}));
    XorShift next{0xA4093822299F31D0u};
    for (int i = 0; i < 3000; i++) {
        const int n =
            i % 10 == 0 ? 1 + static_cast<int>(next() % 900) : 1 + static_cast<int>(next() % 25);
        const int point = static_cast<int>(next() % static_cast<uint64_t>(n + 1));
        std::string s;
        for (int k = 0; k <= n; k++) {
            if (k == point)
                s += '.';
            if (k < n)
                s += static_cast<char>('0' + next() % 10);
        }
        s += cat({"e", std::to_string(static_cast<int>(next() % 660) - 330)});
        t.push_back(next() % 2 ? cat({"-", s}) : s);
    }
    return t;
}

TEST(PortableDigest, StringToDouble)
{
    Digest digest("string_to_double");
    for (const std::string &text : hard_texts()) {
        errno = 0;
        const char *end = nullptr;
        const double x = string_to_double(text.c_str(), &end);
        const int error = errno;
        digest.text(text.size() > 60 ? text.substr(0, 60) : text);
        // A NaN by its sign alone: x87 loads quiet a signaling one.
        digest.number(isnan(x) ? (signbit(x) ? 1 : 2) : std::bit_cast<uint64_t>(x));
        digest.number(static_cast<uint64_t>(end - text.c_str()));
        digest.number(error == ERANGE ? 1 : error == 0 ? 0 : 2);
        digest.end_item();
    }
    digest.expect(0xBAA7633384C22BCEu);
}

// ------------------------------------------------------------------ runes

TEST(PortableDigest, Runes)
{
    Digest digest("runes");
    // Every rune encoded and decoded again.
    for (uint32_t r = 0; r <= 0xFFFF; r++) {
        const Rune rune = static_cast<Rune>(r);
        char bytes[RUNE_MAX_BYTES + 1] = {};
        const int n = rune_encode(bytes, &rune);
        Rune back = 0;
        const int used = rune_decode(&back, bytes);
        digest.bytes(bytes, static_cast<size_t>(n));
        digest.number(static_cast<uint64_t>(rune_utf8_len(rune)) | uint64_t(used) << 8 |
                      uint64_t(back) << 16);
        digest.end_item();
    }
    // Malformed and cut-off sequences, decoded one rune at a time.
    const char *texts[] = {"\x80",         "\xC0\x80",     "\xC1\xBF",
                           "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x9F\x98\x80",
                           "\xC3",         "\xE2\x82",     "a\xC3\xA9\xE2\x82\xAC",
                           "\xFF\xFE",     "\xEF\xBF\xBF", "\xEF\xBF\xBD"};
    for (const char *text : texts) {
        for (const char *p = text; *p != '\0';) {
            Rune r = 0;
            const int n = rune_decode(&r, p);
            digest.number(static_cast<uint64_t>(r) | uint64_t(n) << 16);
            p += n;
        }
        digest.number(static_cast<uint64_t>(utf8_rune_count(text)));
        const int len = static_cast<int>(strlen(text));
        for (int n = 0; n <= len; n++)
            digest.number(static_cast<uint64_t>(utf8_rune_count_n(text, n)) |
                          uint64_t(utf8_full_rune(text, n)) << 32);
        digest.end_item();
    }
    // The rune verbs into a byte buffer, and a Rune buffer of mixed verbs.
    const Rune runes[] = {'a', 0xE9, 0x20AC, 0xFFFD, 0x4E2D, 0};
    formatted(digest, "%S|%.2S|%8S|%-8S|", runes, runes, runes, runes);
    for (uint32_t r : {0x41u, 0xE9u, 0x7FFu, 0x800u, 0x20ACu, 0xFFFFu, 0x120ACu})
        formatted(digest, "%C|%3C|%-3C|", r, r, r);
    formatted(digest, "%s|%.3s|%10s|", "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9\xE2\x82\xAC",
              "a\xC3\xA9\xE2\x82\xAC");
    Rune wide[256];
    FormatState st = format_test::state_over(wide, sizeof wide, true);
    format_test::run(&st, "%d|%s|%C|%.3e|%S|%08.2f|%#llx", -42, "a\xC3\xA9", 0x20AC, 1.5e-7, runes,
                     3.14159, 0xABCDEFll);
    for (const char16_t c : format_test::written_runes(st))
        digest.number(c);
    digest.end_item();
    digest.expect(0xB08873A612A76E84u);
}

}  // namespace
