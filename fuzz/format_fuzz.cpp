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
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "format_sink.h"
#include "portrt/format.h"
#include "portrt/utf.h"

namespace {

// How an argument is passed.  Pointers of every kind travel as void *.
enum ArgClass : uint8_t { INT32, INT64, POINTER, DOUBLE, LONG_DOUBLE };

// What a pointer argument points at.
enum PointerUse : uint8_t { TEXT, RUNES, COUNT, VALUE };

struct Arg {
    ArgClass cls;
    PointerUse use;
};

constexpr int MAX_ARGS = 4;

struct Plan {
    std::string format;  // cut before the conversion that needs a fifth argument
    Arg args[MAX_ARGS];
    int nargs = 0;
};

bool is_flag(int32_t c)
{
    return c == ' ' || c == '#' || c == '\'' || c == '+' || c == ',' || c == '-' || c == 'L' ||
           c == 'h' || c == 'l' || c == 'u';
}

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
        const size_t spec_start = at++;
        // The arguments of this specification.  Any number of '*' may come
        // before its verb; past MAX_ARGS they are only counted, since the
        // specification is then cut from the format anyway.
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
                break;  // the format ends inside the specification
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
                take({INT32, VALUE});
                continue;
            }
            if (is_flag(c)) {
                if (c == 'l')
                    is_long = true;
                continue;
            }
            switch (c) {
            case 'd':
            case 'i':
            case 'o':
            case 'x':
            case 'X':
            case 'b': take({is_long ? INT64 : INT32, VALUE}); break;
            case 'c':
            case 'C': take({INT32, VALUE}); break;
            case 'p': take({POINTER, VALUE}); break;
            case 's': take({POINTER, TEXT}); break;
            case 'S': take({POINTER, RUNES}); break;
            case 'n': take({POINTER, COUNT}); break;
            case 'e':
            case 'f':
            case 'g':
            case 'E':
            case 'F':
            case 'G': take({is_long ? LONG_DOUBLE : DOUBLE, VALUE}); break;
            default: break;  // %%, %r and unknown verbs take nothing
            }
            break;
        }
        if (plan.nargs + npending > MAX_ARGS) {
            plan.format = format.substr(0, spec_start);
            return plan;
        }
        for (int i = 0; i < npending; i++)
            plan.args[plan.nargs++] = pending[i];
    }
    plan.format = format;
    return plan;
}

// Values for the planned arguments, kept alive for the whole input.
struct Values {
    int32_t i32[MAX_ARGS];
    int64_t i64[MAX_ARGS];
    double dbl[MAX_ARGS];
    long double ldbl[MAX_ARGS];
    const void *ptr[MAX_ARGS];
    std::vector<std::vector<char>> texts;
    std::vector<std::vector<Rune>> rune_texts;
    int64_t counts[MAX_ARGS];
};

void make_values(const Plan &plan, FuzzedDataProvider &fdp, Values &v)
{
    for (int i = 0; i < plan.nargs; i++) {
        v.i32[i] = fdp.ConsumeIntegral<int32_t>();
        v.i64[i] = fdp.ConsumeIntegral<int64_t>();
        const uint64_t bits = fdp.ConsumeIntegral<uint64_t>();
        std::memcpy(&v.dbl[i], &bits, sizeof bits);
        v.ldbl[i] = v.dbl[i];
        v.counts[i] = 0;
        v.ptr[i] = nullptr;
        if (plan.args[i].cls != POINTER)
            continue;
        const bool null = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
        switch (plan.args[i].use) {
        case TEXT: {
            std::string t = fdp.ConsumeRandomLengthString(64);
            // An exact-size block: reading past the NUL is an ASan report.
            v.texts.emplace_back(t.begin(), t.end());
            v.texts.back().push_back('\0');
            v.ptr[i] = null ? nullptr : v.texts.back().data();
            break;
        }
        case RUNES: {
            std::vector<Rune> r;
            const size_t n = fdp.ConsumeIntegralInRange<size_t>(0, 16);
            for (size_t k = 0; k < n; k++) {
                const Rune x = fdp.ConsumeIntegral<Rune>();
                if (x == 0)
                    break;
                r.push_back(x);
            }
            r.push_back(0);
            v.rune_texts.push_back(std::move(r));
            v.ptr[i] = null ? nullptr : v.rune_texts.back().data();
            break;
        }
        case COUNT: v.ptr[i] = &v.counts[i]; break;
        case VALUE:
            v.ptr[i] = reinterpret_cast<const void *>(static_cast<uintptr_t>(v.i64[i]));
            break;
        }
    }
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
            std::string encoded;
            for (uint16_t unit : sink.output) {
                char buf[RUNE_MAX_BYTES];
                const Rune r = unit;
                encoded.append(buf, rune_encode(buf, &r));
            }
            const size_t n = std::min(encoded.size(), static_cast<size_t>(ref_len));
            if (std::memcmp(encoded.data(), reference.data(), n) != 0)
                fail("Rune window output does not encode to the reference", plan);
            if (sink.flushing && sink.output.size() < fuzz::FLUSH_LIMIT &&
                encoded.size() != static_cast<size_t>(ref_len))
                fail("flushed Rune output does not encode to the whole reference", plan);
        }
    }
}

template <typename... A>
void dispatch(const Plan &plan, const Values &v, const Run &run, int i, A... args)
{
    if (i == plan.nargs) {
        run_all(plan, run, args...);
        return;
    }
    switch (plan.args[i].cls) {
    case INT32:
        if constexpr (sizeof...(A) < MAX_ARGS)
            dispatch(plan, v, run, i + 1, args..., v.i32[i]);
        break;
    case INT64:
        if constexpr (sizeof...(A) < MAX_ARGS)
            dispatch(plan, v, run, i + 1, args..., static_cast<long long>(v.i64[i]));
        break;
    case POINTER:
        if constexpr (sizeof...(A) < MAX_ARGS)
            dispatch(plan, v, run, i + 1, args..., v.ptr[i]);
        break;
    case DOUBLE:
        if constexpr (sizeof...(A) < MAX_ARGS)
            dispatch(plan, v, run, i + 1, args..., v.dbl[i]);
        break;
    case LONG_DOUBLE:
        if constexpr (sizeof...(A) < MAX_ARGS)
            dispatch(plan, v, run, i + 1, args..., v.ldbl[i]);
        break;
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
    Values values;
    values.texts.reserve(MAX_ARGS);
    values.rune_texts.reserve(MAX_ARGS);
    make_values(plan, fdp, values);
    dispatch(plan, values, run, 0);
    return 0;
}
