// The formatting engine with formats of 16-bit Runes and into Rune buffers.
//
// The fuzzed bytes decode to a format of Runes R; its UTF-8 form F (every
// Rune but zero survives the round trip) is the same format for format_run.
// The format is parsed here as the interpreter parses it, to learn which
// argument each '*' and each verb takes, and cut before the conversion
// that would need a fifth argument.  With the same arguments:
// - format_run(F) into a large byte buffer is the reference B;
// - format_run(F) into a large Rune buffer gives Runes that encode to B;
// - R run through format_dispatch with rune_format set (literal Runes
//   written with format_put_runes) gives B into a byte buffer and the same
//   Runes into a Rune buffer, with the same result and count;
// - small windows of an exact heap size, byte and Rune, without a flush
//   callback hold a prefix of the large output, the same for both kinds of
//   format; with a flush callback that reopens the window they collect all
//   of it.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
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
constexpr fuzz::ValueSizes VALUE_SIZES{48, 12};
constexpr size_t LARGE = 1 << 14;  // units in the large buffers
// A flush beyond this many units refuses, so that a huge width costs little.
constexpr size_t COLLECT_LIMIT = 1 << 12;

struct Plan {
    std::vector<Rune> runes;  // R, zero-terminated
    std::string utf8;         // F
    Arg args[MAX_ARGS];
    int nargs = 0;
};

// Room for the arguments of one conversion: one more than a format may
// take, which is enough to know that it takes too many.
constexpr int PENDING_ROOM = MAX_ARGS + 1;

void add_pending(Arg *pending, int *npending, Arg arg)
{
    if (*npending < PENDING_ROOM)
        pending[(*npending)++] = arg;
}

// The arguments of the conversion at r[at], just after its '%'; moves at
// past it.  False when the format ends inside it.
bool plan_conversion(const std::vector<Rune> &r, size_t *at, Arg *pending, int *npending)
{
    bool is_long = false;
    for (;;) {
        const Rune c = r[(*at)++];
        if (c == 0)
            return false;
        if ((c >= '0' && c <= '9') || c == '.')
            continue;
        if (c == '*') {
            add_pending(pending, npending, {fuzz::INT32, fuzz::VALUE});
            continue;
        }
        if (fuzz::is_flag(c)) {
            is_long = is_long || c == 'l';
            continue;
        }
        if (const auto arg = fuzz::verb_argument(c, is_long))
            add_pending(pending, npending, *arg);
        return true;
    }
}

// R from the fuzzed bytes (decoded up to a NUL), cut before the
// conversion that needs a fifth argument; F its UTF-8 form.
Plan plan_format(const std::string &bytes)
{
    Plan plan;
    for (const char *s = bytes.c_str(); *s != 0;) {
        Rune r;
        s += rune_decode(&r, s);
        plan.runes.push_back(r);
    }
    plan.runes.push_back(0);
    size_t at = 0;
    while (plan.runes[at] != 0) {
        if (plan.runes[at] != '%') {
            at++;
            continue;
        }
        const size_t start = at++;
        Arg pending[PENDING_ROOM];
        int npending = 0;
        const bool whole = plan_conversion(plan.runes, &at, pending, &npending);
        if (plan.nargs + npending > MAX_ARGS) {
            plan.runes.resize(start);
            plan.runes.push_back(0);
            break;
        }
        for (int i = 0; i < npending; i++)
            plan.args[plan.nargs++] = pending[i];
        if (!whole)
            break;
    }
    for (size_t i = 0; plan.runes[i] != 0; i++) {
        char buf[RUNE_MAX_BYTES];
        plan.utf8.append(buf, static_cast<size_t>(rune_encode(buf, &plan.runes[i])));
    }
    return plan;
}

// One run's window: `capacity` units of an exact heap size (a write past it
// is an ASan report), collected by a flush callback when `flushing`.  It is
// not a fuzz::Sink: it runs the Rune format as well as the byte format, its
// flush refuses past the lower COLLECT_LIMIT and records that in `refused`,
// and what it checks is what the window collected, not buf_pos at each
// flush.
struct Window {
    bool wide;
    bool flushing;
    size_t capacity;
    std::vector<uint16_t> units;  // everything produced, flushed or not
    int result = 0;
    int32_t count = 0;
    bool refused = false;  // the callback stopped an endless output
};

size_t unit_bytes(const Window &w)
{
    return w.wide ? 2 : 1;
}

void take(Window &w, const char *from, const char *to)
{
    for (const char *p = from; p < to; p += unit_bytes(w)) {
        uint16_t unit;
        if (w.wide)
            std::memcpy(&unit, p, 2);
        else
            unit = static_cast<uint8_t>(*p);
        w.units.push_back(unit);
    }
}

int flush_window(FormatState *state)
{
    Window &w = *static_cast<Window *>(state->flush_arg);
    if (w.units.size() > COLLECT_LIMIT) {
        w.refused = true;
        return 0;
    }
    take(w, state->buf_start, state->buf_pos);
    state->buf_pos = state->buf_start;
    state->buf_end = state->buf_start + w.capacity * unit_bytes(w);
    return 1;
}

// The Rune format through format_dispatch, as format_run walks a byte
// format: literal Runes one at a time (no width or precision applies to
// them), each conversion after its '%'.
int run_rune_format(FormatState *state, const Rune *format)
{
    const int32_t start = state->count;
    const Rune *f = format;
    for (;;) {
        for (; *f != 0 && *f != '%'; f++) {
            state->flags = 0;
            if (format_put_runes(state, f, 1) < 0)
                return -1;
        }
        if (*f == 0)
            return static_cast<int32_t>(static_cast<uint32_t>(state->count) -
                                        static_cast<uint32_t>(start));
        f = static_cast<const Rune *>(format_dispatch(state, f + 1, 1));
        if (f == nullptr)
            return -1;
    }
}

// Runs the plan's format (the Rune form when rune_format) into w.  The last
// named parameter is an int: va_start after one that is promoted (a bool) is
// undefined.
void run_window(Window &w, const Plan &plan, int rune_format, ...)
{
    const size_t bytes = w.capacity * unit_bytes(w);
    char *buffer = static_cast<char *>(std::malloc(bytes ? bytes : 1));
    FormatState state;
    std::memset(&state, 0, sizeof state);
    state.wide = w.wide;
    state.buf_start = state.buf_pos = buffer;
    state.buf_end = buffer + bytes;
    state.flush_fn = w.flushing ? flush_window : nullptr;
    state.flush_arg = &w;
    locale_init(&state, nullptr, nullptr, nullptr);
    va_list args;
    va_start(args, rune_format);
    va_copy(state.args, args);
    errno = EINVAL;  // what %r shows
    w.result = rune_format ? run_rune_format(&state, plan.runes.data())
                           : format_run(&state, plan.utf8.c_str());
    va_end(state.args);
    va_end(args);
    if (state.buf_pos < buffer || state.buf_pos > buffer + bytes) {
        std::fprintf(stderr, "format rune fuzz: buf_pos outside the window\n");
        std::abort();
    }
    take(w, buffer, state.buf_pos);
    w.count = state.count;
    std::free(buffer);
}

const char *what_ran = "";

[[noreturn]] void fail(const char *what, const Plan &plan)
{
    std::fprintf(stderr, "format rune fuzz: %s (%s)\n  format:", what, what_ran);
    for (size_t i = 0; plan.runes[i] != 0; i++)
        std::fprintf(stderr, plan.runes[i] >= 0x20 && plan.runes[i] < 0x7F ? " %c" : " U+%04X",
                     plan.runes[i]);
    std::fprintf(stderr, "\n  arguments:");
    for (int i = 0; i < plan.nargs; i++)
        std::fprintf(stderr, " %d", plan.args[i].cls);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool starts_with(const std::vector<uint16_t> &whole, const std::vector<uint16_t> &part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

template <typename... A>
void check_all(const Plan &plan, size_t capacity, A... args)
{
    // The large runs: both formats into both kinds of buffer.
    Window bytes{false, false, LARGE, {}}, runes{true, false, LARGE, {}};
    Window rune_bytes{false, false, LARGE, {}}, rune_runes{true, false, LARGE, {}};
    what_ran = "large buffers";
    run_window(bytes, plan, false, args...);
    run_window(runes, plan, false, args...);
    run_window(rune_bytes, plan, true, args...);
    run_window(rune_runes, plan, true, args...);
    // Output that reached the end of a large buffer was cut, in bytes and
    // Runes at different places.
    const bool complete = bytes.units.size() + 4 < LARGE && runes.units.size() + 4 < LARGE;
    if (rune_bytes.units != bytes.units || rune_bytes.result != bytes.result ||
        rune_bytes.count != bytes.count)
        fail("the Rune format into bytes differs from the byte format", plan);
    if (rune_runes.units != runes.units || rune_runes.result != runes.result ||
        rune_runes.count != runes.count)
        fail("the Rune format into Runes differs from the byte format", plan);
    for (const Window *w : {&bytes, &runes})
        if (static_cast<size_t>(w->count) != w->units.size() ||
            (w->result >= 0 && w->result != w->count))
            fail("a count differs from the units produced", plan);
    if (complete) {
        std::string b(bytes.units.begin(), bytes.units.end());
        if (fuzz::encode_units(runes.units) != b)
            fail("the Rune output does not encode to the byte output", plan);
        if ((bytes.result < 0) != (runes.result < 0))
            fail("one kind of buffer failed and the other did not", plan);
    }

    // Small windows, cut off and flushed, both formats, both kinds.
    for (int kind = 0; kind < 4; kind++) {
        const bool wide = kind & 1;
        const bool flushing = kind & 2;
        const Window &large = wide ? runes : bytes;
        // A flushed window needs room for a whole character to go on.
        const size_t cap = flushing ? capacity + (wide ? 1 : 3) : capacity;
        Window from_bytes{wide, flushing, cap, {}}, from_runes{wide, flushing, cap, {}};
        what_ran = wide ? (flushing ? "flushed Rune window" : "Rune window")
                        : (flushing ? "flushed byte window" : "byte window");
        run_window(from_bytes, plan, false, args...);
        run_window(from_runes, plan, true, args...);
        if (from_bytes.units != from_runes.units || from_bytes.result != from_runes.result ||
            from_bytes.count != from_runes.count)
            fail("the two kinds of format differ in a window", plan);
        if (static_cast<size_t>(from_bytes.count) != from_bytes.units.size())
            fail("a window's count differs from the units produced", plan);
        if (!flushing && from_bytes.units.size() > cap)
            fail("more units than the window holds", plan);
        if (complete && !starts_with(large.units, from_bytes.units))
            fail("a small window is not a prefix of the large buffer", plan);
        if (complete && flushing && !from_bytes.refused && from_bytes.units != large.units)
            fail("a flushed window does not collect the whole output", plan);
        if (complete && flushing && from_bytes.refused &&
            !starts_with(large.units, from_bytes.units))
            fail("a flushed window that stopped is not a prefix of the large buffer", plan);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const std::string format = fdp.ConsumeRandomLengthString(256);
    const size_t capacity = fdp.ConsumeIntegralInRange<size_t>(0, 48);
    const Plan plan = plan_format(format);
    const std::span<const Arg> args(plan.args, static_cast<size_t>(plan.nargs));
    fuzz::call_with_values(args, VALUE_SIZES, fdp,
                           [&](auto... a) { check_all(plan, capacity, a...); });
    return 0;
}
