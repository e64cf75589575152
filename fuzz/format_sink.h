// Output windows for running the formatting engine from fuzz targets: a byte
// or Rune buffer of an exact heap size (so any write past it is an ASan
// report), with or without a flush callback that moves the buffered units
// into an accumulator and reopens the window; and the UTF-8 form of the
// units a Rune window produced.
#ifndef PORTRT_FUZZ_FORMAT_SINK_H
#define PORTRT_FUZZ_FORMAT_SINK_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "portrt/format.h"
#include "portrt/utf.h"

namespace fuzz {

// Output beyond this many units makes the flush callback refuse, so that a
// huge width cannot keep a run going for minutes.
constexpr size_t FLUSH_LIMIT = 1 << 16;

struct Sink {
    bool wide = false;
    bool flushing = false;
    size_t capacity = 0;           // units in the window
    std::vector<uint16_t> output;  // every unit produced, flushed or not
    int32_t count = 0;             // the state's count at the end
    int result = 0;                // format_run's result
    char *window = nullptr;
};

inline size_t unit_size(const Sink &sink)
{
    return sink.wide ? 2 : 1;
}

inline void take_units(Sink &sink, const char *from, const char *to)
{
    const size_t bytes = static_cast<size_t>(to - from);
    if (bytes % unit_size(sink) != 0) {
        std::fprintf(stderr, "format sink: a Rune buffer position is odd\n");
        std::abort();
    }
    for (size_t i = 0; i < bytes; i += unit_size(sink)) {
        uint16_t unit;
        if (sink.wide)
            std::memcpy(&unit, from + i, 2);
        else
            unit = static_cast<uint8_t>(from[i]);
        sink.output.push_back(unit);
    }
}

inline int flush_into_sink(FormatState *state)
{
    Sink &sink = *static_cast<Sink *>(state->flush_arg);
    if (state->buf_pos < state->buf_start ||
        state->buf_pos > state->buf_start + sink.capacity * unit_size(sink)) {
        std::fprintf(stderr, "format sink: buf_pos outside the window at a flush\n");
        std::abort();
    }
    // A refusal leaves the units in the window, where run_sink finds them.
    if (sink.output.size() > FLUSH_LIMIT)
        return 0;
    take_units(sink, state->buf_start, state->buf_pos);
    state->buf_pos = state->buf_start;
    state->buf_end = state->buf_start + sink.capacity * unit_size(sink);
    return 1;
}

// The UTF-8 form of Rune units.
inline std::string encode_units(const std::vector<uint16_t> &units)
{
    std::string out;
    for (uint16_t unit : units) {
        char buf[RUNE_MAX_BYTES];
        const Rune r = unit;
        out.append(buf, static_cast<size_t>(rune_encode(buf, &r)));
    }
    return out;
}

// Runs format over a fresh state whose window is sink.capacity units.
inline void run_sink(Sink &sink, const char *format, ...)
{
    const size_t bytes = sink.capacity * unit_size(sink);
    sink.window = static_cast<char *>(std::malloc(bytes ? bytes : 1));
    FormatState state;
    std::memset(&state, 0, sizeof state);
    state.wide = sink.wide;
    state.buf_start = state.buf_pos = sink.window;
    state.buf_end = sink.window + bytes;
    state.flush_fn = sink.flushing ? flush_into_sink : nullptr;
    state.flush_arg = &sink;
    locale_init(&state, nullptr, nullptr, nullptr);
    va_list args;
    va_start(args, format);
    va_copy(state.args, args);
    sink.result = format_run(&state, format);
    va_end(state.args);
    va_end(args);
    if (state.buf_pos < sink.window || state.buf_pos > sink.window + bytes) {
        std::fprintf(stderr, "format sink: buf_pos outside the window\n");
        std::abort();
    }
    take_units(sink, sink.window, state.buf_pos);
    sink.count = state.count;
    std::free(sink.window);
    sink.window = nullptr;
}

}  // namespace fuzz

#endif
