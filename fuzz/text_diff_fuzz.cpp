// The bulk text paths against the one-at-a-time references they replace.
//
// The fuzzed bytes choose a field (width, precision, FF_LEFT), a window
// (bytes or Runes, its size, cut off or flushed into windows of changing
// sizes, the flush giving up after some of them) and a text: UTF-8 for %s
// and format_put_chars, or Runes for %S.  format_put_string,
// format_put_chars and format_put_rune_string must produce exactly what the
// references produce: the result, every unit, the count, where the window
// ends up and the bytes of the window nothing was written to.  The rune
// counts are compared at every limit as well.  The text may repeat the
// fuzzed bytes a few times, for long texts from short inputs.  Texts and windows live in
// heap blocks of their exact size, so a read or write past them is an
// AddressSanitizer report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fmt/output_engine.h"
#include "portrt/format.h"
#include "portrt/utf.h"
#include "utf/utf8_run.h"

namespace {

struct Window {
    bool wide = false;
    bool flushing = false;
    std::vector<size_t> sizes;  // units of each window in turn; sizes[0] first
    size_t next = 1;
    char *memory = nullptr;
    size_t bytes = 0;  // the heap block, large enough for every window
    std::string flushed;
};

int flush_window(FormatState *state)
{
    Window &w = *static_cast<Window *>(state->flush_arg);
    w.flushed.append(state->buf_start, static_cast<size_t>(state->buf_pos - state->buf_start));
    std::memset(w.memory, 0x5A, w.bytes);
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

template <typename Call>
Outcome run(const Window &shape, uint64_t flags, int32_t width, int32_t precision, Call call)
{
    Window w = shape;
    w.memory = static_cast<char *>(std::malloc(w.bytes ? w.bytes : 1));
    std::memset(w.memory, 0x5A, w.bytes);
    FormatState st;
    std::memset(&st, 0, sizeof st);
    st.wide = w.wide;
    st.buf_start = st.buf_pos = w.memory;
    st.buf_end = w.memory + w.sizes[0] * (w.wide ? 2 : 1);
    st.flush_fn = w.flushing ? flush_window : nullptr;
    st.flush_arg = &w;
    st.count = 11;
    st.flags = flags;
    st.width = width;
    st.precision = precision;
    locale_init(&st, nullptr, nullptr, nullptr);
    Outcome o;
    o.result = call(&st);
    o.count = st.count;
    o.flushed = w.flushed;
    o.memory.assign(w.memory, w.bytes);
    o.pos = st.buf_pos - w.memory;
    o.end = st.buf_end - w.memory;
    std::free(w.memory);
    return o;
}

void differ(const char *what)
{
    std::fprintf(stderr, "text_diff: %s differs from its reference\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    uint64_t flags = 0;
    if (in.ConsumeBool())
        flags |= FF_WIDTH;
    if (in.ConsumeBool())
        flags |= FF_WIDTH | FF_PREC;
    if (in.ConsumeBool())
        flags |= FF_LEFT;
    const int32_t width = in.ConsumeIntegralInRange<int32_t>(-4, 300);
    const int32_t precision = in.ConsumeIntegralInRange<int32_t>(-4, 300);
    Window shape;
    shape.wide = in.ConsumeBool();
    shape.flushing = in.ConsumeBool();
    const int nsizes = shape.flushing ? in.ConsumeIntegralInRange<int>(1, 64) : 1;
    size_t largest = 0;
    for (int i = 0; i < nsizes; i++) {
        // Later windows are small, or large enough for whole chunks.
        const size_t most = i == 0 ? 1200 : in.ConsumeBool() ? 400 : 40;
        shape.sizes.push_back(in.ConsumeIntegralInRange<size_t>(0, most));
        largest = std::max(largest, shape.sizes.back());
    }
    shape.bytes = largest * (shape.wide ? 2 : 1);
    const int nchars_cut = in.ConsumeIntegralInRange<int>(0, 4096);
    // The text may be the fuzzed bytes over again, so that short inputs
    // make texts long enough for the chunks that go on past malformed
    // sequences, with faults at every distance from a chunk's start.
    const int copies = in.ConsumeIntegralInRange<int>(1, 24);
    const std::string piece = in.ConsumeRemainingBytesAsString();
    std::string text;
    for (int i = 0; i < copies; i++)
        text += piece;

    if (mode == 2) {  // %S: the text's bytes in pairs are the Runes
        std::vector<Rune> runes(text.size() / 2 + 1, 0);
        std::memcpy(runes.data(), text.data(), (text.size() / 2) * 2);
        Rune *heap = static_cast<Rune *>(std::malloc(runes.size() * sizeof(Rune)));
        std::memcpy(heap, runes.data(), runes.size() * sizeof(Rune));
        const Outcome want = run(shape, flags, width, precision, [&](FormatState *st) {
            return portrt_fmt::put_rune_string_reference(st, heap);
        });
        const Outcome got = run(shape, flags, width, precision,
                                [&](FormatState *st) { return format_put_rune_string(st, heap); });
        std::free(heap);
        if (!(got == want))
            differ("format_put_rune_string");
        return 0;
    }

    // The text in a block of its exact size with its NUL (a NUL inside it
    // ends it early, as for any C string).
    char *heap = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(heap, text.data(), text.size());
    heap[text.size()] = 0;
    if (utf8_rune_count(heap) != portrt_utf::utf8_rune_count_reference(heap))
        differ("utf8_rune_count");
    for (int64_t n = 0; n <= static_cast<int64_t>(text.size()) + 1; n++) {
        if (utf8_rune_count_n(heap, n) != portrt_utf::utf8_rune_count_n_reference(heap, n))
            differ("utf8_rune_count_n");
    }
    if (mode == 0) {
        const Outcome want = run(shape, flags, width, precision, [&](FormatState *st) {
            return portrt_fmt::put_string_reference(st, heap);
        });
        const Outcome got = run(shape, flags, width, precision,
                                [&](FormatState *st) { return format_put_string(st, heap); });
        if (!(got == want))
            differ("format_put_string");
    } else {
        // The text's own bytes, NULs and all, with a count of characters
        // no larger than its own.
        const int nbytes = static_cast<int>(text.size());
        const int all = utf8_rune_count_n(heap, nbytes);
        const int nchars = std::min(all, nchars_cut);
        const Outcome want = run(shape, flags, width, precision, [&](FormatState *st) {
            return portrt_fmt::put_chars_reference(st, heap, nchars, nbytes);
        });
        const Outcome got = run(shape, flags, width, precision, [&](FormatState *st) {
            return format_put_chars(st, heap, nchars, nbytes);
        });
        if (!(got == want))
            differ("format_put_chars");
    }
    std::free(heap);
    return 0;
}
