// Arguments for running the formatting engine from fuzz targets: which
// argument each '*' and each verb of a format takes, values for them drawn
// from the fuzzed input, and the typed call that passes them, so that every
// va_arg the engine does reads a value of the type that was passed.
//
// A target walks its format itself (the walk depends on how it holds the
// format) and asks verb_argument about each verb; the plan it makes is a list
// of at most MAX_ARGS Args.
#ifndef PORTRT_FUZZ_FORMAT_ARGS_H
#define PORTRT_FUZZ_FORMAT_ARGS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "portrt/utf.h"

namespace fuzz {

// How an argument is passed.  Pointers of every kind travel as void *.
enum ArgClass : uint8_t { INT32, INT64, POINTER, DOUBLE, LONG_DOUBLE };

// What a pointer argument points at.
enum PointerUse : uint8_t { TEXT, RUNES, COUNT, VALUE };

struct Arg {
    ArgClass cls;
    PointerUse use;
};

// The most arguments a planned format takes; a format is cut before the
// conversion that would need one more.
constexpr int MAX_ARGS = 4;

// The flags a conversion may carry before its verb.
inline bool is_flag(int32_t c)
{
    return c == ' ' || c == '#' || c == '\'' || c == '+' || c == ',' || c == '-' || c == 'L' ||
           c == 'h' || c == 'l' || c == 'u';
}

// The argument the verb takes, as format_dispatch reads it; is_long when an
// 'l' came before the verb.  Nothing for %%, %r and unknown verbs.
inline std::optional<Arg> verb_argument(int32_t verb, bool is_long)
{
    switch (verb) {
    case 'd':
    case 'i':
    case 'o':
    case 'x':
    case 'X':
    case 'b': return Arg{is_long ? INT64 : INT32, VALUE};
    case 'c':
    case 'C': return Arg{INT32, VALUE};
    case 'p': return Arg{POINTER, VALUE};
    case 's': return Arg{POINTER, TEXT};
    case 'S': return Arg{POINTER, RUNES};
    case 'n': return Arg{POINTER, COUNT};
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'F':
    case 'G': return Arg{is_long ? LONG_DOUBLE : DOUBLE, VALUE};
    default: return std::nullopt;
    }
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

// The longest strings make_values draws for the pointer arguments: bytes for
// a %s, Runes for a %S.  Each target keeps its own, since they decide how
// much of its input the values consume.
struct ValueSizes {
    size_t text;
    size_t runes;
};

// Draws a value of every kind for each argument, and for a pointer argument
// what it points at (a text of either kind is null one time in sixteen).
inline void make_values(std::span<const Arg> args, const ValueSizes &sizes, FuzzedDataProvider &fdp,
                        Values &v)
{
    // The pointers point into these vectors' elements, which must not move
    // while later arguments are added.
    v.texts.reserve(MAX_ARGS);
    v.rune_texts.reserve(MAX_ARGS);
    for (size_t i = 0; i < args.size(); i++) {
        v.i32[i] = fdp.ConsumeIntegral<int32_t>();
        v.i64[i] = fdp.ConsumeIntegral<int64_t>();
        const uint64_t bits = fdp.ConsumeIntegral<uint64_t>();
        std::memcpy(&v.dbl[i], &bits, sizeof bits);
        v.ldbl[i] = v.dbl[i];
        v.counts[i] = 0;
        v.ptr[i] = nullptr;
        if (args[i].cls != POINTER)
            continue;
        const bool null = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
        switch (args[i].use) {
        case TEXT: {
            const std::string t = fdp.ConsumeRandomLengthString(sizes.text);
            // An exact-size block: reading past the NUL is an ASan report.
            v.texts.emplace_back(t.begin(), t.end());
            v.texts.back().push_back('\0');
            v.ptr[i] = null ? nullptr : v.texts.back().data();
            break;
        }
        case RUNES: {
            std::vector<Rune> r;
            const size_t n = fdp.ConsumeIntegralInRange<size_t>(0, sizes.runes);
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

// Calls run(a...) with the planned arguments' values as a typed list, built
// one argument at a time through a switch over the argument classes.
template <typename F, typename... A>
void dispatch(std::span<const Arg> args, const Values &v, F &&run, A... passed)
{
    constexpr size_t i = sizeof...(A);
    if (i == args.size()) {
        run(passed...);
        return;
    }
    if constexpr (i < MAX_ARGS) {
        switch (args[i].cls) {
        case INT32: dispatch(args, v, run, passed..., v.i32[i]); break;
        case INT64: dispatch(args, v, run, passed..., static_cast<long long>(v.i64[i])); break;
        case POINTER: dispatch(args, v, run, passed..., v.ptr[i]); break;
        case DOUBLE: dispatch(args, v, run, passed..., v.dbl[i]); break;
        case LONG_DOUBLE: dispatch(args, v, run, passed..., v.ldbl[i]); break;
        }
    }
}

// Draws values for the arguments and calls run(a...) with them; the values
// live until run returns.
template <typename F>
void call_with_values(std::span<const Arg> args, const ValueSizes &sizes, FuzzedDataProvider &fdp,
                      F &&run)
{
    Values values;
    make_values(args, sizes, fdp, values);
    dispatch(args, values, run);
}

}  // namespace fuzz

#endif
