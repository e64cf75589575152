// The harness of the text differentials (fmt/text_bulk_test.cpp and the
// text_diff fuzz target): a field written into a window of units whose size
// changes at each flush, and everything that shows of the run (result,
// count, the units flushed, every byte of the window, where it ends up), so
// that a bulk path and its one-at-a-time reference can be compared whole.
// The window lives in a heap block of its exact size, so a write past it is
// an AddressSanitizer report.
#ifndef PORTRT_FMT_TEXT_WINDOW_H
#define PORTRT_FMT_TEXT_WINDOW_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "portrt/format.h"

namespace text_window {

// Window sizes are taken in turn from a list at each flush (a refusal when
// the list runs out, or a window of 0 there); everything flushed is
// collected.
struct Window {
    bool wide = false;
    bool flushing = false;
    std::vector<size_t> sizes;  // units of each window in turn; sizes[0] first
    size_t next = 1;
    size_t bytes = 4096;  // the heap block, large enough for every window
    char *memory = nullptr;
    std::string flushed;
};

inline int flush_window(FormatState *state)
{
    Window &w = *static_cast<Window *>(state->flush_arg);
    w.flushed.append(state->buf_start, static_cast<size_t>(state->buf_pos - state->buf_start));
    memset(w.memory, 0x5A, w.bytes);
    if (w.next >= w.sizes.size())
        return 0;
    state->buf_pos = state->buf_start;
    state->buf_end = state->buf_start + w.sizes[w.next++] * (w.wide ? 2 : 1);
    return 1;
}

struct Outcome {
    int result;
    int32_t count;
    std::string flushed;
    std::string memory;
    long pos;
    long end;

    bool operator==(const Outcome &) const = default;
};

struct Field {
    uint64_t flags;
    int32_t width;
    int32_t precision;
};

// call(state) on a state over a fresh window of the shape, with the field.
template <typename Call>
Outcome run(const Window &shape, const Field &field, Call call)
{
    Window w = shape;
    w.memory = static_cast<char *>(malloc(w.bytes ? w.bytes : 1));
    memset(w.memory, 0x5A, w.bytes);
    FormatState st{};
    st.wide = w.wide;
    st.buf_start = st.buf_pos = w.memory;
    st.buf_end = w.memory + w.sizes[0] * (w.wide ? 2 : 1);
    st.flush_fn = w.flushing ? flush_window : nullptr;
    st.flush_arg = &w;
    st.count = 7;
    st.flags = field.flags;
    st.width = field.width;
    st.precision = field.precision;
    locale_init(&st, nullptr, nullptr, nullptr);
    Outcome o;
    o.result = call(&st);
    o.count = st.count;
    o.flushed = w.flushed;
    o.memory.assign(w.memory, w.bytes);
    o.pos = st.buf_pos - w.memory;
    o.end = st.buf_end - w.memory;
    free(w.memory);
    return o;
}

}  // namespace text_window

#endif
