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
// fuzzed bytes a few times, for long texts from short inputs.  Other modes
// shape the bytes into Runes of every length in runs, for %S and (encoded)
// for %s, whose lanes take long runs of one length; and hold the bulk
// conversions themselves, every form the machine runs, against the codec at
// a fuzzed room; and the long copies (copy_down, every form, and
// copy_long) against memcpy, the destination a fuzzed distance past the
// source; and the clean pass, every form, against the byte rule.  Texts and
// windows live in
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
#include "fmt/text_window.h"
#include "portrt/format.h"
#include "portrt/utf.h"
#include "utf/rune_lanes.h"
#include "utf/utf8_run.h"

namespace {

using text_window::Field;
using text_window::Outcome;
using text_window::run;
using text_window::Window;

void differ(const char *what)
{
    std::fprintf(stderr, "text_diff: %s differs from its reference\n", what);
    std::abort();
}

// Runes from pairs of bytes, of the length the top bits of the first ask
// for: 00 ASCII, 01 two bytes, 1x three; no zero Rune.
std::vector<Rune> shaped_runes(const std::string &text)
{
    std::vector<Rune> runes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const unsigned a = static_cast<unsigned char>(text[i]);
        const unsigned b = static_cast<unsigned char>(text[i + 1]);
        unsigned r;
        if (a < 0x40)
            r = 1 + b % 0x7F;
        else if (a < 0x80)
            r = 0x80 + (((a & 0x3F) << 8) | b) % 0x780;
        else
            r = 0x800 + (((a & 0x7F) << 8) | b) % 0xF800;
        runes.push_back(static_cast<Rune>(r));
    }
    return runes;
}

std::string encoded(const std::vector<Rune> &runes)
{
    std::string t;
    for (Rune r : runes) {
        char buf[RUNE_MAX_BYTES];
        t.append(buf, static_cast<size_t>(rune_encode(buf, &r)));
    }
    return t;
}

// The bulk conversions, every form the machine can run, against the codec:
// the Runes of the well-formed text, and the bytes of the Runes that fit in
// room; nothing stored past them, nothing read past the source (a block of
// its exact size).
void check_conversions(std::vector<Rune> runes, size_t room)
{
    runes.reserve(1);  // a block, for the comparisons, however few Runes

    using Decode = char *(*)(char *, const unsigned char *, size_t, size_t);
    using Encode = size_t (*)(char *, size_t, const Rune *, size_t, size_t *);
    std::vector<Decode> decodes = {portrt_utf::decode_valid_plain, portrt_utf::decode_valid};
    std::vector<Encode> encodes = {portrt_utf::encode_runes_plain, portrt_utf::encode_runes};
#if defined(PORTRT_UTF8_WIDE_LANES)
    if (portrt_utf::rune_lanes_available()) {
        decodes.push_back(portrt_utf::decode_valid_ssse3);
        encodes.push_back(portrt_utf::encode_runes_ssse3);
    }
    if (portrt_utf::wide_rune_lanes_available())
        decodes.push_back(portrt_utf::decode_valid_avx2);
#endif
    const std::string text = encoded(runes);
    unsigned char *src = static_cast<unsigned char *>(std::malloc(text.size() + 1));
    std::memcpy(src, text.data(), text.size());
    const size_t out_bytes = 2 * runes.size() + 32;
    char *out = static_cast<char *>(std::malloc(out_bytes));
    for (Decode decode : decodes) {
        std::memset(out, 0x5A, out_bytes);
        if (decode(out, src, text.size(), runes.size()) != out + 2 * runes.size() ||
            std::memcmp(out, runes.data(), 2 * runes.size()) != 0 ||
            std::any_of(out + 2 * runes.size(), out + out_bytes, [](char c) { return c != 0x5A; }))
            differ("decode_valid");
    }
    std::free(out);
    std::free(src);

    size_t want_taken = 0;
    std::string want;
    for (Rune r : runes) {
        char buf[RUNE_MAX_BYTES];
        const size_t len = static_cast<size_t>(rune_encode(buf, &r));
        if (want.size() + len > room)
            break;
        want.append(buf, len);
        want_taken++;
    }
    Rune *rsrc = static_cast<Rune *>(std::malloc(runes.size() * sizeof(Rune) + 1));
    if (!runes.empty())
        std::memcpy(rsrc, runes.data(), runes.size() * sizeof(Rune));
    char *bytes_out = static_cast<char *>(std::malloc(room + 32));
    for (Encode encode : encodes) {
        std::memset(bytes_out, 0x5A, room + 32);
        size_t bytes = 0;
        if (encode(bytes_out, room, rsrc, runes.size(), &bytes) != want_taken ||
            std::string(bytes_out, bytes) != want ||
            std::any_of(bytes_out + bytes, bytes_out + room + 32, [](char c) { return c != 0x5A; }))
            differ("encode_runes");
    }
    std::free(bytes_out);
    std::free(rsrc);
}

// The text copied by every form of copy_down, and by copy_long, into the
// same block `gap` bytes past its end: the same bytes as the text, and
// nothing around them written.
void check_copies(const std::string &text, size_t gap)
{
    using Copy = void (*)(char *, const char *, size_t);
    std::vector<Copy> copies = {portrt_fmt::copy_down_plain, portrt_fmt::copy_down,
                                portrt_fmt::copy_long};
#if defined(PORTRT_UTF8_WIDE_LANES)
    if (portrt_fmt::copy_down_avx2_available())
        copies.push_back(portrt_fmt::copy_down_avx2);
#endif
    const size_t n = text.size();
    if (n < 64)
        return;
    const size_t total = 2 * n + gap + 32;
    char *block = static_cast<char *>(std::malloc(total));
    std::memcpy(block, text.data(), n);
    char *const dst = block + n + gap;
    for (Copy copy : copies) {
        std::memset(block + n, 0x5A, total - n);
        copy(dst, block, n);
        if (std::memcmp(dst, text.data(), n) != 0 ||
            std::any_of(block + n, dst, [](char c) { return c != 0x5A; }) ||
            std::any_of(dst + n, block + total, [](char c) { return c != 0x5A; }))
            differ("copy_down");
    }
    std::free(block);
}

// Every form of the clean pass the machine runs (the chosen one, SSSE3,
// AVX2): from the start of the text (n bytes, s[n] a NUL), wide_chunks and
// text_chunks each take a well-formed run with its runes counted, copied
// into a block of exactly n bytes with nothing written past the run, and
// all forms take the same.
void check_clean_pass(const char *heap, size_t n)
{
#if defined(PORTRT_UTF8_WIDE_LANES)
    using WideChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t *,
                                  size_t *, bool *);
    using TextChunks = size_t (*)(char *, const char *, size_t, size_t *);
    std::vector<WideChunks> wides = {portrt_utf::wide_chunks};
    std::vector<TextChunks> texts = {portrt_utf::text_chunks};
    if (portrt_utf::ssse3_lanes_available()) {
        wides.push_back(portrt_utf::wide_chunks_ssse3);
        texts.push_back(portrt_utf::text_chunks_ssse3);
    }
    if (portrt_utf::wide_lanes_available()) {
        wides.push_back(portrt_utf::wide_chunks_avx2);
        texts.push_back(portrt_utf::text_chunks_avx2);
    }
    const unsigned char *const s = reinterpret_cast<const unsigned char *>(heap);
    const size_t text_len = strlen(heap);
    char *out = static_cast<char *>(std::malloc(n + 1));
    // The run up to `end` is well formed and holds `runes`, and out holds
    // it and nothing after it.
    const auto good_run = [&](size_t end, size_t limit, size_t runes, bool copied) {
        size_t chars = 0;
        if (end > limit ||
            portrt_utf::scan_bytes<false>(nullptr, s, 0, end, limit, SIZE_MAX, &chars) != end ||
            chars != runes)
            return false;
        return !copied || (std::memcmp(out, heap, end) == 0 &&
                           std::all_of(out + end, out + n + 1, [](char c) { return c == 0x5A; }));
    };
    size_t first_wide[2] = {}, first_text[2] = {};
    for (size_t f = 0; f < wides.size(); f++) {
        for (int copy = 0; copy < 2; copy++) {
            std::memset(out, 0x5A, n + 1);
            size_t taken = 0, pending = 0;
            bool faulted = false;
            const size_t pos =
                wides[f](copy ? out : nullptr, s, 0, n, SIZE_MAX, &taken, &pending, &faulted);
            if (pos > n || pending > pos ||
                !good_run(pos - pending, n, taken - (pending != 0), copy))
                differ("wide_chunks");
            if (f == 0)
                first_wide[copy] = pos;
            else if (pos != first_wide[copy])
                differ("wide_chunks forms");
            std::memset(out, 0x5A, n + 1);
            size_t chars = 0;
            const size_t got = texts[f](copy ? out : nullptr, heap, n, &chars);
            if (!good_run(got, text_len, chars, copy))
                differ("text_chunks");
            if (f == 0)
                first_text[copy] = got;
            else if (got != first_text[copy])
                differ("text_chunks forms");
        }
    }
    std::free(out);
#else
    (void)heap;
    (void)n;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange<int>(0, 6);
    uint64_t flags = 0;
    if (in.ConsumeBool())
        flags |= FF_WIDTH;
    if (in.ConsumeBool())
        flags |= FF_WIDTH | FF_PREC;
    if (in.ConsumeBool())
        flags |= FF_LEFT;
    const int32_t width = in.ConsumeIntegralInRange<int32_t>(-4, 300);
    const int32_t precision = in.ConsumeIntegralInRange<int32_t>(-4, 300);
    const Field field{flags, width, precision};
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
    const size_t room = in.ConsumeIntegralInRange<size_t>(0, 4000);
    // The text may be the fuzzed bytes over again, so that short inputs
    // make texts long enough for the chunks that go on past malformed
    // sequences, with faults at every distance from a chunk's start.
    const int copies = in.ConsumeIntegralInRange<int>(1, 24);
    const std::string piece = in.ConsumeRemainingBytesAsString();
    std::string text;
    for (int i = 0; i < copies; i++)
        text += piece;

    if (mode == 6) {
        // The block's place modulo a page is malloc's; the gap moves the
        // copy's destination over every distance from it.
        check_copies(text, room + static_cast<size_t>(nchars_cut));
        return 0;
    }
    if (mode == 5) {
        check_conversions(shaped_runes(text), room);
        return 0;
    }
    if (mode == 4) {  // %s of well-formed text of shaped Runes
        text = encoded(shaped_runes(text));
    }
    if (mode == 2 || mode == 3) {  // %S: the text's bytes in pairs are the Runes, or shape them
        std::vector<Rune> runes(text.size() / 2 + 1, 0);
        std::memcpy(runes.data(), text.data(), (text.size() / 2) * 2);
        if (mode == 3) {
            runes = shaped_runes(text);
            runes.push_back(0);
        }
        Rune *heap = static_cast<Rune *>(std::malloc(runes.size() * sizeof(Rune)));
        std::memcpy(heap, runes.data(), runes.size() * sizeof(Rune));
        const Outcome want = run(shape, field, [&](FormatState *st) {
            return portrt_fmt::put_rune_string_reference(st, heap);
        });
        const Outcome got =
            run(shape, field, [&](FormatState *st) { return format_put_rune_string(st, heap); });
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
    check_clean_pass(heap, text.size());
    if (mode == 0 || mode == 4) {
        const Outcome want = run(shape, field, [&](FormatState *st) {
            return portrt_fmt::put_string_reference(st, heap);
        });
        const Outcome got =
            run(shape, field, [&](FormatState *st) { return format_put_string(st, heap); });
        if (!(got == want))
            differ("format_put_string");
    } else {
        // The text's own bytes, NULs and all, with a count of characters
        // no larger than its own.
        const int nbytes = static_cast<int>(text.size());
        const int all = utf8_rune_count_n(heap, nbytes);
        const int nchars = std::min(all, nchars_cut);
        const Outcome want = run(shape, field, [&](FormatState *st) {
            return portrt_fmt::put_chars_reference(st, heap, nchars, nbytes);
        });
        const Outcome got = run(shape, field, [&](FormatState *st) {
            return format_put_chars(st, heap, nchars, nbytes);
        });
        if (!(got == want))
            differ("format_put_chars");
    }
    std::free(heap);
    return 0;
}
