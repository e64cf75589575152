// The formatting engine on fuzzed format strings.
//
// The format is parsed here the way the interpreter parses it, to learn which
// argument each '*' and each verb takes; the format is cut before the
// conversion that would need a fifth argument, and the arguments are passed
// as a typed list through a switch over the type tuple, so every va_arg reads
// a value of the type that was passed.  The same call then runs into:
// - format_to_buffer with a large buffer (the reference output R) and with a
//   fuzzed small size: the small result is a terminated prefix of R that ends
//   inside the buffer;
// - byte and Rune windows of exact heap size, with and without a flush
//   callback: count equals the units produced, flushed output equals R, and
//   a Rune window's output encodes to R when the format is valid UTF-8.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "format_args.h"
#include "format_sink.h"
#include "portrt/format.h"
#include "portrt/utf.h"

namespace {

using fuzz::Arg;
using fuzz::MAX_ARGS;

// The longest text of a %s argument, in bytes, and of a %S, in Runes.
constexpr fuzz::ValueSizes VALUE_SIZES{64, 16};

struct Plan {
    std::string format;  // cut before the conversion that needs a fifth argument
    Arg args[MAX_ARGS];
    int nargs = 0;
};

// Walks the format as format_run and format_dispatch do.
Plan plan_format(const std::string &format)
{
    Plan plan;
    const char *s = format.c_str();
    size_t at = 0;
    while (s[at]) {
        if (s[at] != '%') {
            at++;
            continue;
        }
        const size_t conversion_start = at++;
        // The arguments of this conversion.  Any number of '*' may come
        // before its verb; past MAX_ARGS they are only counted, since the
        // conversion is then cut from the format anyway.
        Arg pending[MAX_ARGS];
        int npending = 0;
        auto take = [&](Arg arg) {
            if (npending < MAX_ARGS)
                pending[npending] = arg;
            npending++;
        };
        bool is_long = false;
        for (;;) {
            int32_t c = static_cast<uint8_t>(s[at]);
            if (c == 0)
                break;  // the format ends inside the conversion
            if (c >= 0x80) {
                Rune r;
                at += rune_decode(&r, s + at);
                c = r;
            } else {
                at++;
            }
            if ((c >= '0' && c <= '9') || c == '.')
                continue;
            if (c == '*') {
                take({fuzz::INT32, fuzz::VALUE});
                continue;
            }
            if (fuzz::is_flag(c)) {
                if (c == 'l')
                    is_long = true;
                continue;
            }
            if (const auto arg = fuzz::verb_argument(c, is_long))
                take(*arg);
            break;
        }
        if (plan.nargs + npending > MAX_ARGS) {
            plan.format = format.substr(0, conversion_start);
            return plan;
        }
        for (int i = 0; i < npending; i++)
            plan.args[plan.nargs++] = pending[i];
    }
    plan.format = format;
    return plan;
}

struct Run {
    int size;         // small buffer size for format_to_buffer
    size_t capacity;  // window size in units
};

// The window being checked, for the report.
const char *window_kind = "format_to_buffer";

[[noreturn]] void fail(const char *what, const Plan &plan)
{
    std::fprintf(stderr, "format fuzz: %s (%s)\n  format: \"", what, window_kind);
    for (unsigned char c : plan.format)
        std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    std::fprintf(stderr, "\"\n  arguments:");
    for (int i = 0; i < plan.nargs; i++)
        std::fprintf(stderr, " %d", plan.args[i].cls);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool format_is_clean_utf8(const std::string &s)
{
    for (size_t at = 0; at < s.size();) {
        Rune r;
        const int n = rune_decode(&r, s.c_str() + at);
        if (static_cast<uint8_t>(s[at]) >= 0x80 && n == 1)
            return false;
        at += n;
    }
    return true;
}

constexpr int REFERENCE_SIZE = 1 << 16;

template <typename... A>
void run_all(const Plan &plan, const Run &run, A... args)
{
    const char *format = plan.format.c_str();
    window_kind = "format_to_buffer";

    // Reference: a large buffer.
    std::vector<char> reference(REFERENCE_SIZE);
    errno = EINVAL;
    const int32_t ref_len = format_to_buffer(reference.data(), REFERENCE_SIZE, format, args...);
    if (ref_len < 0 || ref_len >= REFERENCE_SIZE || reference[ref_len] != '\0')
        fail("reference result outside the buffer or not terminated", plan);
    // Room left for a 3-byte character means nothing was cut off.
    const bool complete = ref_len < REFERENCE_SIZE - 4;

    // A small buffer of exact size: a prefix of the reference.
    {
        const int size = run.size;
        char *small = static_cast<char *>(std::malloc(size > 0 ? size : 1));
        const char poison = '\x5A';
        if (size <= 0)
            small[0] = poison;
        errno = EINVAL;
        const int32_t n = format_to_buffer(small, size, format, args...);
        if (size <= 0) {
            if (n != -1 || small[0] != poison)
                fail("size <= 0 did not give -1 with the buffer untouched", plan);
        } else {
            if (n < 0 || n > size - 1 || small[n] != '\0')
                fail("small buffer result outside the buffer or not terminated", plan);
            if (n > ref_len || std::memcmp(small, reference.data(), n) != 0)
                fail("small buffer output is not a prefix of the reference", plan);
        }
        std::free(small);
    }

    // Windows: bytes and Runes, cut off and flushed.
    const bool clean = format_is_clean_utf8(plan.format);
    static const char *const kinds[] = {"byte window", "Rune window", "flushed byte window",
                                        "flushed Rune window"};
    for (int kind = 0; kind < 4; kind++) {
        window_kind = kinds[kind];
        fuzz::Sink sink;
        sink.wide = kind & 1;
        sink.flushing = kind & 2;
        // A window needs room for a whole character to make progress.
        sink.capacity = sink.flushing ? run.capacity + 3 : run.capacity;
        errno = EINVAL;
        fuzz::run_sink(sink, format, args...);
        if (sink.count < 0 || static_cast<size_t>(sink.count) != sink.output.size())
            fail("count differs from the units produced", plan);
        if (sink.result >= 0 && sink.result != sink.count)
            fail("format_run's result differs from the count", plan);
        if (!sink.flushing && sink.output.size() > sink.capacity)
            fail("more units than the window holds", plan);
        if (!sink.wide) {
            const size_t n = sink.output.size();
            if (n > static_cast<size_t>(ref_len) && complete)
                fail("byte window produced more than the reference", plan);
            for (size_t i = 0; i < n && i < static_cast<size_t>(ref_len); i++)
                if (sink.output[i] != static_cast<uint8_t>(reference[i]))
                    fail("byte window output differs from the reference", plan);
            if (sink.flushing && complete && sink.output.size() < fuzz::FLUSH_LIMIT &&
                n != static_cast<size_t>(ref_len))
                fail("flushed byte output is not the whole reference", plan);
        } else if (clean && complete) {
            const std::string encoded = fuzz::encode_units(sink.output);
            const size_t n = std::min(encoded.size(), static_cast<size_t>(ref_len));
            if (std::memcmp(encoded.data(), reference.data(), n) != 0)
                fail("Rune window output does not encode to the reference", plan);
            if (sink.flushing && sink.output.size() < fuzz::FLUSH_LIMIT &&
                encoded.size() != static_cast<size_t>(ref_len))
                fail("flushed Rune output does not encode to the whole reference", plan);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    Run run;
    run.size = fdp.ConsumeIntegralInRange<int>(-2, 300);
    run.capacity = fdp.ConsumeIntegralInRange<size_t>(0, 64);
    // The engine reads the format up to its first NUL.
    const std::string format = fdp.ConsumeRandomLengthString(512).c_str();
    const Plan plan = plan_format(format);
    const std::span<const Arg> args(plan.args, static_cast<size_t>(plan.nargs));
    fuzz::call_with_values(args, VALUE_SIZES, fdp, [&](auto... a) { run_all(plan, run, a...); });
    return 0;
}
