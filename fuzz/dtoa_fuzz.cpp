// double_to_digits and the e, f and g verbs on arbitrary bit patterns.
//
// - The digit string is well formed (1 to 17 digits, no leading or trailing
//   zero), fits its 32-byte buffer and leaves errno alone.
// - For |x| >= 1e-310 the digits read back as |x| through string_to_double,
//   and for normal x through std::from_chars as well.
// - %.Ne and %.Nf print exactly the digit string rounded half up at the
//   precision (positions past the string are zeros), as derived here from
//   the digits independently of the verb's layout code.
// - A fuzzed conversion prints the same characters into a byte buffer and
//   into a Rune window, and its count matches.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "format_sink.h"
#include "portrt/decimal.h"
#include "portrt/format.h"

namespace {

uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

[[noreturn]] void fail(const char *what, double x, const std::string &got, const std::string &want)
{
    std::fprintf(stderr,
                 "dtoa fuzz: %s\n  x = %a (%016llx)\n  got:  \"%s\"\n"
                 "  want: \"%s\"\n",
                 what, x, (unsigned long long)bits_of(x), got.c_str(), want.c_str());
    std::abort();
}

std::string format_double(const char *format, double x)
{
    char buf[1200];
    format_to_buffer(buf, sizeof buf, format, x);
    return buf;
}

std::string exponent_text(int q)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "e%c%02d", q < 0 ? '-' : '+', q < 0 ? -q : q);
    return buf;
}

// Adds one unit at the last digit of d; true when the carry ran out of it.
bool add_one(std::string &d)
{
    for (size_t i = d.size(); i-- > 0;) {
        if (d[i] != '9') {
            d[i]++;
            return false;
        }
        d[i] = '0';
    }
    return true;
}

// %.{prec}e of digits s times 10^e, rounded half up on the digit string.
std::string expected_e(bool negative, const std::string &s, int e, int prec)
{
    const int n = static_cast<int>(s.size());
    int q = n + e - 1;
    std::string kept = s;
    if (prec + 1 < n) {
        const bool up = s[prec + 1] >= '5';
        kept = s.substr(0, prec + 1);
        if (up && add_one(kept)) {
            kept.insert(kept.begin(), '1');
            kept.pop_back();
            q++;
        }
    }
    kept.resize(prec + 1, '0');
    std::string out = negative ? "-" : "";
    out += kept[0];
    if (prec > 0)
        out += "." + kept.substr(1);
    return out + exponent_text(s == "0" ? 0 : q);
}

// %.{prec}f of digits s times 10^e, rounded half up on the digit string at
// the first dropped position.
std::string expected_f(bool negative, const std::string &s, int e, int prec)
{
    const int n = static_cast<int>(s.size());
    const int pos = n + e;  // digits of s before the point
    const int top = pos - 1 > 0 ? pos - 1 : 0;
    auto digit_at = [&](int w) {  // the digit of weight 10^w
        const int i = pos - 1 - w;
        return i >= 0 && i < n ? s[i] : '0';
    };
    std::string kept;
    for (int w = top; w >= -prec; w--)
        kept += digit_at(w);
    if (digit_at(-prec - 1) >= '5' && add_one(kept))
        kept.insert(kept.begin(), '1');
    std::string out = negative ? "-" : "";
    out += kept.substr(0, kept.size() - prec);
    if (prec > 0)
        out += "." + kept.substr(kept.size() - prec);
    return out;
}

void check_digits(double x, std::string &s, int &e)
{
    char *digits = static_cast<char *>(std::malloc(DIGIT_BUFFER_SIZE));
    int32_t exponent = 12345, count = -1;
    errno = 4321;
    double_to_digits(x, digits, &exponent, &count);
    if (errno != 4321)
        fail("errno changed", x, "", "");
    if (count < 1 || count > MAX_SIGNIFICANT_DIGITS || digits[count] != '\0')
        fail("digit count out of range or not terminated", x, "", "");
    s.assign(digits, count);
    std::free(digits);
    e = exponent;
    for (char c : s)
        if (c < '0' || c > '9')
            fail("a digit string holds a non-digit", x, s, "");
    if (x == 0) {
        if (s != "0" || e != 0)
            fail("zero is not \"0\" with exponent 0", x, s, "0");
        return;
    }
    if (s[0] == '0' || (count > 1 && s[count - 1] == '0'))
        fail("leading or trailing zero in the digits", x, s, "");

    const double magnitude = std::fabs(x);
    const std::string text = s + "e" + std::to_string(e);
    if (magnitude >= 1e-310) {
        const double back = string_to_double(text.c_str(), nullptr);
        if (bits_of(back) != bits_of(magnitude))
            fail("digits do not read back through string_to_double", x, text, "");
    }
    if (std::isnormal(magnitude)) {
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        if (bits_of(back) != bits_of(magnitude))
            fail("digits do not read back through from_chars", x, text, "");
    }
}

std::string conversion_from(FuzzedDataProvider &fdp)
{
    static constexpr char flags[] = {' ', '#', '+', '-', '0', ',', '\'', 'l', 'L'};
    static constexpr char verbs[] = {'e', 'f', 'g', 'E', 'F', 'G'};
    std::string conv = "%";
    const uint16_t mask = fdp.ConsumeIntegral<uint16_t>();
    for (size_t i = 0; i < sizeof flags; i++)
        if (mask & (1u << i))
            conv += flags[i];
    if (mask & 0x200)
        conv += std::to_string(fdp.ConsumeIntegralInRange<int>(1, 40));
    if (mask & 0x400)
        conv += "." + std::to_string(fdp.ConsumeIntegralInRange<int>(0, 40));
    conv += verbs[fdp.ConsumeIntegralInRange<size_t>(0, sizeof verbs - 1)];
    return conv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const uint64_t bits = fdp.ConsumeIntegral<uint64_t>();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    const int prec = fdp.ConsumeIntegralInRange<int>(0, 24);

    if (std::isnan(x)) {
        if (format_double("%f", x) != "nan" || format_double("%E", x) != "NAN")
            fail("NaN does not print as nan", x, format_double("%f", x), "nan");
    } else if (std::isinf(x)) {
        const std::string want = x < 0 ? "-inf" : "inf";
        if (format_double("%e", x) != want || format_double("%+g", x) != want)
            fail("infinity does not print as inf", x, format_double("%e", x), want);
    } else {
        std::string s;
        int e = 0;
        check_digits(x, s, e);
        const bool negative = x < 0;
        char conv[32];
        std::snprintf(conv, sizeof conv, "%%.%de", prec);
        std::string got = format_double(conv, x);
        std::string want = expected_e(negative, s, e, prec);
        if (got != want)
            fail(conv, x, got, want);
        std::snprintf(conv, sizeof conv, "%%.%df", prec);
        got = format_double(conv, x);
        want = expected_f(negative, s, e, prec);
        if (got != want)
            fail(conv, x, got, want);
        if (std::isnormal(x)) {
            for (const char *full : {"%.16e", "%.17g", "%.17G"}) {
                got = format_double(full, x);
                if (bits_of(std::strtod(got.c_str(), nullptr)) != bits_of(x))
                    fail("the full digit string does not read back", x, got, full);
            }
        }
    }

    // A fuzzed conversion: bytes and Runes agree.
    const std::string conv = conversion_from(fdp);
    const bool is_long = conv.find('l') != std::string::npos;
    const long double lx = x;
    char bytes[512];
    const int32_t n = is_long ? format_to_buffer(bytes, sizeof bytes, conv.c_str(), lx)
                              : format_to_buffer(bytes, sizeof bytes, conv.c_str(), x);
    for (int wide = 0; wide < 2; wide++) {
        fuzz::Sink sink;
        sink.wide = wide;
        sink.flushing = true;
        sink.capacity = 7;
        if (is_long)
            fuzz::run_sink(sink, conv.c_str(), lx);
        else
            fuzz::run_sink(sink, conv.c_str(), x);
        std::string out;
        for (uint16_t unit : sink.output)
            out += static_cast<char>(unit);
        if (static_cast<size_t>(sink.count) != sink.output.size() || out != std::string(bytes, n))
            fail(conv.c_str(), x, out, std::string(bytes, n));
    }
    return 0;
}
