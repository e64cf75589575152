// double_to_digits against the reference, double_to_digits_exact, on
// arbitrary bit patterns, and the e, f and g verbs over each of them.
//
// - The digits (up to the NUL), exponent and count are the same, and
//   neither changes errno.
// - A fuzzed conversion through the verb handler as built (__efgfmt, with
//   its shortcuts for texts decided early) and laid out over the reference
//   digits with none (efgfmt_with_digits, called as the interpreter calls a
//   handler) returns the same result, counts the same units and leaves the
//   same bytes in a byte or Rune window of fuzzed size, cut or not.
// - A class byte steers the value and the conversion, now and then, to
//   where the shortcuts are: values whose %f shows only zeros (or lies at
//   the edge where the last place rounds to one), subnormals, 2^51 to 2^54
//   at %.0f, and %.0e and %.0g of any binade.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fmt/fltfmt/decimal_reference.h"
#include "fmt/fltfmt/efg_layout.h"
#include "portrt/decimal.h"
#include "portrt/format.h"

namespace {

constexpr int ERRNO_MARK = 4321;

[[noreturn]] void fail(const char *what, double x, const std::string &got, const std::string &want)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::fprintf(stderr,
                 "dtoa_diff fuzz: %s\n  x = %a (%016llx)\n  fast:      %s\n  reference: %s\n", what,
                 x, static_cast<unsigned long long>(bits), got.c_str(), want.c_str());
    std::abort();
}

std::string digits_of(portrt_fmt::DigitFunction digits_fn, double x)
{
    char digits[DIGIT_BUFFER_SIZE];
    std::memset(digits, '#', sizeof digits);
    int32_t exponent = 12345, count = -1;
    errno = ERRNO_MARK;
    digits_fn(x, digits, &exponent, &count);
    const int saved = errno;
    const void *nul = std::memchr(digits, '\0', sizeof digits);
    const std::string text =
        nul != nullptr
            ? std::string(digits, static_cast<size_t>(static_cast<const char *>(nul) - digits))
            : std::string(digits, sizeof digits) + " (no NUL)";
    return text + "e" + std::to_string(exponent) + " count " + std::to_string(count) + " errno " +
           std::to_string(saved);
}

// A handler call as the interpreter makes it: flags, width, precision and
// verb set, the double as the next argument.
int call_handler(FormatState *state, VerbHandler handler, ...)
{
    va_list args;
    va_start(args, handler);
    va_copy(state->args, args);
    const int result = handler(state);
    va_end(state->args);
    va_end(args);
    return result;
}

int verb_over_reference(FormatState *state)
{
    return portrt_fmt::efgfmt_with_digits(state, portrt_fmt::double_to_digits_exact);
}

struct Conversion {
    uint64_t flags;
    int32_t width;
    int32_t precision;
    int32_t verb;
    bool wide;
    size_t room;  // bytes of the window
    const char *point;
};

std::string lay_out(const Conversion &conversion, VerbHandler handler, double x)
{
    alignas(2) char buf[1200];
    std::memset(buf, '#', sizeof buf);
    FormatState st{};
    st.wide = conversion.wide ? 1 : 0;
    st.buf_start = buf;
    st.buf_pos = buf;
    st.buf_end = buf + conversion.room;
    locale_init(&st, nullptr, nullptr, nullptr);
    st.decimal_point = conversion.point;  // "" too, which locale_init would replace
    st.flags = conversion.flags;
    st.width = conversion.width;
    st.precision = conversion.precision;
    st.verb = conversion.verb;
    const int result = call_handler(&st, handler, x);
    // The whole window and a little past it: writes beyond the field show.
    return std::to_string(result) + " count " + std::to_string(st.count) + " pos " +
           std::to_string(st.buf_pos - buf) + " flags " + std::to_string(st.flags) + " [" +
           std::string(buf, conversion.room + 8) + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const uint64_t bits = fdp.ConsumeIntegral<uint64_t>();
    double x;
    std::memcpy(&x, &bits, sizeof x);

    // The class: 0-3 the bits as they are; 4 below 0.5 x 10^-p, for a %f of
    // precision p = bits % 21; 5 within 16 units of that edge; 6 a
    // subnormal; 7 a value of [2^51, 2^54) at %.0f; 8 %.0e or %.0g.
    const uint8_t value_class = fdp.ConsumeIntegral<uint8_t>() % 9;
    const int32_t zeros_precision = static_cast<int32_t>(bits % 21);
    const uint64_t sign = bits & (uint64_t{1} << 63);
    if (value_class == 4 || value_class == 5) {
        static const double EDGES[21] = {5e-1,  5e-2,  5e-3,  5e-4,  5e-5,  5e-6,  5e-7,
                                         5e-8,  5e-9,  5e-10, 5e-11, 5e-12, 5e-13, 5e-14,
                                         5e-15, 5e-16, 5e-17, 5e-18, 5e-19, 5e-20, 5e-21};
        uint64_t edge;
        std::memcpy(&edge, &EDGES[zeros_precision], sizeof edge);
        const uint64_t magnitude =
            value_class == 4 ? (bits >> 5) % edge : edge - 16 + (bits >> 5) % 33;
        std::memcpy(&x, &magnitude, sizeof x);
        x = sign ? -x : x;
    } else if (value_class == 6) {
        const uint64_t subnormal = sign | (bits & 0x000FFFFFFFFFFFFFu);
        std::memcpy(&x, &subnormal, sizeof x);
    } else if (value_class == 7) {
        // Biased exponents 1074 to 1076: [2^51, 2^54).
        const uint64_t in_range =
            sign | (uint64_t{1074 + (bits >> 52) % 3} << 52) | (bits & 0x000FFFFFFFFFFFFFu);
        std::memcpy(&x, &in_range, sizeof x);
    }
    const uint64_t value_bits = [&] {
        uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    }();

    const bool finite = (value_bits & 0x7FF0000000000000u) != 0x7FF0000000000000u;
    if (finite) {
        const std::string fast = digits_of(double_to_digits, x);
        const std::string reference = digits_of(portrt_fmt::double_to_digits_exact, x);
        if (fast != reference)
            fail("double_to_digits differs from the reference", x, fast, reference);
    }

    // Not FF_LONG: the argument passed is a double.
    static constexpr uint64_t FLAG_BITS[] = {FF_LEFT, FF_ALT, FF_SPACE, FF_PLUS, FF_ZERO};
    static constexpr char VERBS[] = {'e', 'f', 'g', 'E', 'F', 'G'};
    static constexpr const char *POINTS[] = {".", ",", "\xC2\xB7", "::", ""};
    Conversion conversion{};
    const uint8_t flag_mask = fdp.ConsumeIntegral<uint8_t>();
    for (size_t i = 0; i < sizeof FLAG_BITS / sizeof FLAG_BITS[0]; i++)
        if (flag_mask & (1u << i))
            conversion.flags |= FLAG_BITS[i];
    if (flag_mask & 0x40) {
        conversion.flags |= FF_WIDTH;
        conversion.width = fdp.ConsumeIntegralInRange<int32_t>(0, 60);
    }
    if (flag_mask & 0x80) {
        conversion.flags |= FF_PREC;
        conversion.precision = fdp.ConsumeIntegralInRange<int32_t>(0, 70);
    }
    conversion.verb = VERBS[fdp.ConsumeIntegralInRange<size_t>(0, sizeof VERBS - 1)];
    conversion.wide = fdp.ConsumeBool();
    conversion.room = fdp.ConsumeIntegralInRange<size_t>(0, 1000);
    if (conversion.wide)
        conversion.room &= ~size_t{1};
    conversion.point = POINTS[fdp.ConsumeIntegralInRange<size_t>(0, 4)];

    if (value_class == 4 || value_class == 5) {
        conversion.flags |= FF_PREC;
        conversion.precision = zeros_precision;
        conversion.verb = conversion.verb == 'F' || conversion.verb == 'E' ? 'F' : 'f';
    } else if (value_class == 7) {
        conversion.flags |= FF_PREC;
        conversion.precision = 0;
        conversion.verb = 'f';
    } else if (value_class == 8) {
        conversion.flags |= FF_PREC;
        conversion.precision = 0;
        conversion.verb = "eEgG"[bits % 4];
    }

    const std::string fast = lay_out(conversion, __efgfmt, x);
    const std::string reference = lay_out(conversion, verb_over_reference, x);
    if (fast != reference)
        fail("the verbs over the fast digits differ from the verbs over the reference", x, fast,
             reference);
    return 0;
}
