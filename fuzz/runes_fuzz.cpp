// The rune codec on arbitrary bytes: its operations must agree with each
// other and with the encoding rules.
//
// - A decode walk consumes 1 to 3 bytes a step, never a NUL inside a
//   sequence; a valid step re-encodes to the very bytes it read, an invalid
//   one yields REPLACEMENT_RUNE and moves one byte.
// - utf8_rune_count equals the number of steps of that walk.
// - utf8_full_rune depends on the lead byte and the count alone.
// - utf8_rune_count_n follows the limited walk: stop at a NUL or at a
//   sequence that utf8_full_rune says is cut off by the limit.
// - The same bytes read as 16-bit runes encode and decode back to
//   themselves, and runes_utf8_len is the sum of their lengths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "portrt/utf.h"

namespace {

[[noreturn]] void fail(const char *what, const uint8_t *data, size_t size, size_t at)
{
    std::fprintf(stderr, "runes fuzz: %s at byte %zu of %zu:", what, at, size);
    for (size_t i = at; i < size && i < at + 4; i++)
        std::fprintf(stderr, " %02X", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

// The completeness rule, written from the lead byte alone.
int full_rune_rule(uint8_t lead, int n)
{
    if (n <= 0)
        return 0;
    if (lead < 0x80)
        return 1;
    if (n == 1)
        return 0;
    return lead < 0xE0 || n >= 3;
}

bool is_continuation(uint8_t b)
{
    return b >= 0x80 && b <= 0xBF;
}

// The decoding rules of the codec, written independently of it: returns the
// length of a valid sequence at s, or 0 for an invalid lead.
int valid_length(const uint8_t *s)
{
    if (s[0] < 0x80)
        return 1;
    if (s[0] < 0xC2 || s[0] >= 0xF0 || !is_continuation(s[1]))
        return 0;
    if (s[0] < 0xE0)
        return 2;
    if (!is_continuation(s[2]) || (s[0] == 0xE0 && s[1] < 0xA0))
        return 0;
    return 3;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every rune encodes to its own length and decodes back to itself.
    for (uint32_t v = 0; v <= 0xFFFF; v++) {
        const Rune r = static_cast<Rune>(v);
        char out[RUNE_MAX_BYTES + 1] = {};
        const int n = rune_encode(out, &r);
        Rune back = 0;
        if (n != rune_utf8_len(r) || (v != 0 && rune_decode(&back, out) != n) || back != r) {
            std::fprintf(stderr, "runes fuzz: rune %04X does not round-trip\n", v);
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exact-size, terminated copy: any read past the NUL is an ASan report.
    std::vector<char> copy(data, data + size);
    copy.push_back('\0');
    const char *s = copy.data();
    const auto *u = reinterpret_cast<const uint8_t *>(s);
    const size_t length = std::strlen(s);

    // Decode walk.
    int steps = 0;
    for (size_t at = 0; at < length; steps++) {
        Rune r = 0;
        const int n = rune_decode(&r, s + at);
        const int want = valid_length(u + at);
        if (n < 1 || n > 3 || at + n > length)
            fail("decode step out of range", data, size, at);
        if (want == 0) {
            if (n != 1 || r != REPLACEMENT_RUNE)
                fail("invalid sequence not replaced one byte at a time", data, size, at);
        } else {
            char out[RUNE_MAX_BYTES + 1] = {};
            if (n != want)
                fail("decode length differs from the encoding rules", data, size, at);
            if (rune_encode(out, &r) != n || std::memcmp(out, s + at, n) != 0 ||
                rune_utf8_len(r) != n)
                fail("valid sequence does not re-encode to itself", data, size, at);
        }
        for (int m = -1; m <= 4; m++)
            if (utf8_full_rune(s + at, m) != full_rune_rule(u[at], m))
                fail("utf8_full_rune disagrees with its lead-byte rule", data, size, at);
        at += n;
    }
    if (utf8_rune_count(s) != steps)
        fail("utf8_rune_count differs from the decode walk", data, size, 0);
    // With two bytes to spare past the NUL even a three-byte lead just
    // before it counts as complete, as in the unlimited count.
    if (utf8_rune_count_n(s, static_cast<int64_t>(length) + 2) != steps)
        fail("utf8_rune_count_n without a limit differs from the count", data, size, 0);
    if (utf8_rune_count_n(s, 0) != 0 || utf8_rune_count_n(s, -5) != 0)
        fail("utf8_rune_count_n of no bytes is not 0", data, size, 0);

    // Limited walks, for every limit inside the text.
    for (size_t limit = 1; limit <= length && limit <= 64; limit++) {
        int count = 0;
        size_t at = 0;
        while (at < limit && u[at] != 0) {
            int step = 1;
            if (u[at] >= 0x80) {
                if (!full_rune_rule(u[at], static_cast<int>(limit - at)))
                    break;
                Rune r;
                step = rune_decode(&r, s + at);
            }
            at += step;
            count++;
        }
        if (utf8_rune_count_n(s, static_cast<int64_t>(limit)) != count)
            fail("utf8_rune_count_n differs from the limited walk", data, size, limit);
    }

    // The bytes as runes: encoded one after another they decode back.
    const size_t nrunes = size / 2;
    std::vector<Rune> runes(nrunes);
    if (nrunes)
        std::memcpy(runes.data(), data, nrunes * sizeof(Rune));
    std::vector<char> encoded(nrunes * RUNE_MAX_BYTES + 1);
    int total = 0;
    for (size_t i = 0; i < nrunes; i++)
        total += rune_encode(encoded.data() + total, &runes[i]);
    if (runes_utf8_len(runes.data(), static_cast<uint32_t>(nrunes)) != total)
        fail("runes_utf8_len differs from the encoded length", data, size, 0);
    int at = 0;
    for (size_t i = 0; i < nrunes; i++) {
        Rune r = 0;
        const int n = runes[i] == 0 ? 1 : rune_decode(&r, encoded.data() + at);
        if (runes[i] != 0 && r != runes[i])
            fail("encoded rune decodes to another rune", data, size, 2 * i);
        at += n;
    }
    if (at != total)
        fail("decoding the encoded runes consumed another length", data, size, 0);
    return 0;
}
