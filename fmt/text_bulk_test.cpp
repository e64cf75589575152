// The bulk text paths (the one-pass check, count and copy of %s, the Rune
// copies and conversions of format_put_chars and format_put_runes, and the
// bulk rune counts) against the one-at-a-time references they replace, over
// random texts that mix well-formed sequences of every length with every
// kind of malformed one, into byte and Rune windows of many sizes, cut off or
// flushed, with and without width, precision and FF_LEFT.  Everything must
// match: the result, every unit produced, the count, where the window ends
// up, and the bytes of the window nothing was written to.
//
// PORTRT_TEXT_ROUNDS raises the number of random texts (default 150).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/output_engine.h"
#include "fmt/text_window.h"
#include "portrt/format.h"
#include "portrt/utf.h"
#include "tests/guarded_area.h"
#include "utf/utf8_run.h"

namespace {

int rounds()
{
    const char *env = getenv("PORTRT_TEXT_ROUNDS");
    return env != nullptr && atoi(env) > 0 ? atoi(env) : 150;
}

// One piece of text of each kind the codec tells apart.
void add_piece(std::string &t, std::mt19937 &rng, bool clean)
{
    static constexpr int CLEAN_KINDS[] = {0, 1, 2, 3, 4, 5, 6, 14, 15};
    auto any = [&](unsigned lo, unsigned hi) {
        return static_cast<char>(std::uniform_int_distribution<unsigned>(lo, hi)(rng));
    };
    auto cont = [&] { return any(0x80, 0xBF); };
    const int kind = clean ? CLEAN_KINDS[rng() % std::size(CLEAN_KINDS)]
                           : std::uniform_int_distribution<int>(0, 15)(rng);
    switch (kind) {
    case 0:
    case 1:
    case 2: {  // a run of ASCII, long enough for whole blocks
        const int n = std::uniform_int_distribution<int>(1, 70)(rng);
        for (int i = 0; i < n; i++)
            t += any(1, 0x7F);
        break;
    }
    case 3: t += any(0xC2, 0xDF), t += cont(); break;               // two bytes
    case 4: t += any(0xE1, 0xEF), t += cont(), t += cont(); break;  // three bytes
    case 5: t += '\xE0', t += any(0xA0, 0xBF), t += cont(); break;  // smallest three
    case 6: t += '\xED', t += any(0xA0, 0xBF), t += cont(); break;  // surrogates
    case 7: t += cont(); break;                                     // stray continuation
    case 8: t += any(0xC0, 0xC1), t += cont(); break;               // overlong two
    case 9: t += '\xE0', t += any(0x80, 0x9F), t += cont(); break;  // overlong three
    case 10: t += any(0xF0, 0xF4), t += any(0x80, 0xBF), t += cont(), t += cont(); break;
    case 11: t += any(0xF5, 0xFF); break;               // no lead at all
    case 12: t += any(0xC2, 0xEF); break;               // a lead left alone
    case 13: t += any(0xE0, 0xEF), t += cont(); break;  // three bytes cut short
    case 14: {  // a run of well-formed two- and three-byte sequences
        const int n = std::uniform_int_distribution<int>(1, 40)(rng);
        for (int i = 0; i < n; i++) {
            if (rng() & 1)
                t += any(0xC2, 0xDF), t += cont();
            else
                t += any(0xE1, 0xEF), t += cont(), t += cont();
        }
        break;
    }
    default: t += '\xEF', t += '\xBF', t += any(0xBC, 0xBF); break;  // FFFC to FFFF
    }
}

// A text of a random mix, sometimes only of well-formed pieces.
std::string random_text(std::mt19937 &rng)
{
    std::string t;
    const int pieces = std::uniform_int_distribution<int>(0, 30)(rng);
    const bool clean = (rng() % 4) == 0;
    for (int i = 0; i < pieces; i++)
        add_piece(t, rng, clean);
    return t;
}

std::vector<Rune> random_runes(std::mt19937 &rng)
{
    std::vector<Rune> r;
    // Sometimes long enough for the widest steps of the conversions to go on
    // across windows.
    const int n = std::uniform_int_distribution<int>(0, rng() % 4 == 0 ? 900 : 200)(rng);
    while (static_cast<int>(r.size()) < n) {
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        const int run = std::uniform_int_distribution<int>(1, 20)(rng);
        for (int i = 0; i < run; i++) {
            unsigned v;
            if (kind <= 1)
                v = std::uniform_int_distribution<unsigned>(1, 0x7F)(rng);
            else if (kind == 2)
                v = std::uniform_int_distribution<unsigned>(0x80, 0x7FF)(rng);
            else
                v = std::uniform_int_distribution<unsigned>(0x800, 0xFFFF)(rng);
            r.push_back(static_cast<Rune>(v));
        }
    }
    r.push_back(0);
    return r;
}

using text_window::Field;
using text_window::Outcome;
using text_window::run;
using text_window::Window;

std::string hex(const std::string &s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// The windows a text meets: large, small ones cut off, and flushed ones of
// fixed or changing sizes.
std::vector<Window> windows(std::mt19937 &rng, bool wide)
{
    std::vector<Window> ws;
    auto add = [&](std::vector<size_t> sizes, bool flushing) {
        Window w;
        w.wide = wide;
        w.sizes = std::move(sizes);
        w.flushing = flushing;
        ws.push_back(w);
    };
    add({2000}, false);
    const size_t cut = std::uniform_int_distribution<size_t>(0, 120)(rng);
    add({cut}, false);
    const size_t small = std::uniform_int_distribution<size_t>(1, 5)(rng);
    add(std::vector<size_t>(2000, small), true);
    std::vector<size_t> changing;
    for (int i = 0; i < 400; i++)
        changing.push_back(std::uniform_int_distribution<size_t>(1, 40)(rng));
    add(changing, true);
    // Windows that hold several steps of the conversions, cut anywhere.
    std::vector<size_t> wider;
    for (int i = 0; i < 100; i++)
        wider.push_back(std::uniform_int_distribution<size_t>(40, 300)(rng));
    add(wider, true);
    // A flush that gives up after a few windows.
    add({17, 3, 1, 2, 33}, true);
    return ws;
}

std::vector<Field> fields(std::mt19937 &rng, int length)
{
    auto num = [&](int hi) { return std::uniform_int_distribution<int>(0, hi)(rng); };
    return {
        {0, 0, 0},
        {FF_WIDTH, num(length + 20), 0},
        {FF_WIDTH | FF_LEFT, num(length + 20), 0},
        {FF_WIDTH | FF_PREC, 0, num(length + 3)},
        {FF_WIDTH | FF_PREC, num(length + 20), num(length + 3)},
        {FF_WIDTH | FF_PREC | FF_LEFT, num(length + 20), num(length + 3)},
        {FF_WIDTH | FF_PREC, num(10), -3},
        {FF_WIDTH | FF_PREC | FF_LEFT, 0, 0},
    };
}

TEST(TextBulk, CountsMatchTheReference)
{
    std::mt19937 rng(1);
    const int n = rounds() * 4;
    for (int round = 0; round < n; round++) {
        std::string t = random_text(rng);
        ASSERT_EQ(utf8_rune_count(t.c_str()), portrt_utf::utf8_rune_count_reference(t.c_str()))
            << hex(t);
        // A NUL inside the limit, and bytes after it.
        std::string with_nul = t;
        if (!t.empty() && (rng() & 1))
            with_nul[std::uniform_int_distribution<size_t>(0, t.size() - 1)(rng)] = 0;
        with_nul += '\0';
        for (int64_t lim = -1; lim <= static_cast<int64_t>(t.size()) + 1; lim++)
            ASSERT_EQ(utf8_rune_count_n(with_nul.data(), lim),
                      portrt_utf::utf8_rune_count_n_reference(with_nul.data(), lim))
                << hex(with_nul) << " n " << lim;
    }
}

// Bulk runs stop exactly where the sequences stop being well formed, in any
// alignment and whatever the limit on runes.
TEST(TextBulk, ValidRunMatchesTheByteScan)
{
    std::mt19937 rng(2);
    const int n = rounds() * 4;
    for (int round = 0; round < n; round++) {
        const std::string t = random_text(rng);
        const unsigned char *s = reinterpret_cast<const unsigned char *>(t.data());
        for (size_t at = 0; at < std::min<size_t>(t.size(), 20); at++) {
            const size_t max = (rng() & 1) ? SIZE_MAX : rng() % 64;
            size_t want_chars = 0;
            const size_t want =
                portrt_utf::scan_bytes<false>(nullptr, s, at, t.size(), t.size(), max, &want_chars);
            // The widest lanes the machine has, and the SSE2 ones alone.
            for (const bool wide : {true, false}) {
                std::string copy(t.size(), '\x5A');
                size_t chars = 0;
                const size_t got =
                    wide ? portrt_utf::valid_run<true>(copy.data() + at, t.data() + at,
                                                       t.size() - at, max, &chars)
                         : portrt_utf::valid_run<true, false, false>(
                               copy.data() + at, t.data() + at, t.size() - at, max, &chars);
                ASSERT_EQ(got, want - at) << hex(t) << " at " << at << " wide " << wide;
                ASSERT_EQ(chars, want_chars);
                ASSERT_EQ(copy.substr(at, got), t.substr(at, got));
                ASSERT_EQ(copy.substr(at + got), std::string(t.size() - at - got, '\x5A'));
                // Counting alone, and counting past malformed sequences.
                size_t count_chars = 0, skip_chars = 0, skip_chars_sse2 = 0;
                const size_t counted =
                    wide ? portrt_utf::valid_run<false>(nullptr, t.data() + at, t.size() - at, max,
                                                        &count_chars)
                         : portrt_utf::valid_run<false, false, false>(
                               nullptr, t.data() + at, t.size() - at, max, &count_chars);
                ASSERT_EQ(counted, got);
                ASSERT_EQ(count_chars, chars);
                const size_t skipped = portrt_utf::valid_run<false, true>(
                    nullptr, t.data() + at, t.size() - at, SIZE_MAX, &skip_chars);
                const size_t skipped_sse2 = portrt_utf::valid_run<false, true, false>(
                    nullptr, t.data() + at, t.size() - at, SIZE_MAX, &skip_chars_sse2);
                ASSERT_EQ(skipped, skipped_sse2) << hex(t) << " at " << at;
                ASSERT_EQ(skip_chars, skip_chars_sse2);
            }
        }
    }
}

// The run past malformed sequences one sequence at a time, as the bulk
// copy states it: well-formed sequences whole while the text (n bytes) and
// the room hold them and fewer than max_chars are taken; a malformed one as
// U+FFFD where three bytes of text are left from its start and the room has
// three bytes.  Copies to out when it is not null (nothing else written);
// returns the bytes of text taken, *written the output and *chars the runes.
size_t replacing_run_by_bytes(char *out, const unsigned char *s, size_t n, size_t room,
                              size_t max_chars, bool copy, size_t *written, size_t *chars)
{
    size_t pos = 0, put = 0, taken = 0;
    while (pos < n && taken < max_chars) {
        const size_t len = portrt_utf::sequence_length(s + pos, n - pos);
        if (len != 0) {
            if (room - put < len)
                break;
            if (copy)
                memcpy(out + put, s + pos, len);
            pos += len;
            put += len;
        } else {
            if (n - pos < 3 || (copy && room - put < 3))
                break;
            if (copy)
                memcpy(out + put, "\xEF\xBF\xBD", 3);
            pos++;
            put += copy ? 3 : 1;
        }
        taken++;
    }
    *written = put;
    *chars = taken;
    return pos;
}

// A malformed sequence of each kind, as one piece: FF, a stray
// continuation, C0 80, a lead left alone, a three-byte lead with one
// continuation, E0 80 80, F4 80 80 80.
std::string fault_piece(int kind)
{
    static const char *const FAULTS[] = {"\xFF",     "\x80",         "\xC0\x80",        "\xC3",
                                         "\xE1\x80", "\xE0\x80\x80", "\xF4\x80\x80\x80"};
    return FAULTS[kind % 7];
}

// A well-formed text of about n bytes: ASCII, two- and three-byte
// sequences in random runs.
std::string clean_text(std::mt19937 &rng, size_t n)
{
    std::string t;
    while (t.size() < n)
        add_piece(t, rng, true);
    return t;
}

#if defined(PORTRT_UTF8_WIDE_LANES)
// The forms of the clean pass this machine can run: the one the program
// chose, and each of AVX2 and SSSE3 itself.
struct ChunkForms {
    const char *name;
    size_t (*wide)(char *, const unsigned char *, size_t, size_t, size_t, size_t *, size_t *,
                   bool *);
    size_t (*text)(char *, const char *, size_t, size_t *);
    size_t (*ascii)(const unsigned char *, size_t);
    bool takes_chunks;  // not the forms that take none, where no lanes are
};

std::vector<ChunkForms> chunk_forms()
{
    std::vector<ChunkForms> v{
        {"chosen", portrt_utf::wide_chunks, portrt_utf::text_chunks, portrt_utf::ascii_extent,
         portrt_utf::wide_lanes_available() || portrt_utf::ssse3_lanes_available()}};
    if (portrt_utf::wide_lanes_available())
        v.push_back({"avx2", portrt_utf::wide_chunks_avx2, portrt_utf::text_chunks_avx2,
                     portrt_utf::ascii_extent_avx2, true});
    if (portrt_utf::ssse3_lanes_available())
        v.push_back({"ssse3", portrt_utf::wide_chunks_ssse3, portrt_utf::text_chunks_ssse3,
                     portrt_utf::ascii_extent_ssse3, true});
    return v;
}

// Each form of wide_chunks, from the start of a text or from a place in
// its well-formed run (between sequences or within one, as valid_run
// leaves it), takes a well-formed run: its runes counted, copied with
// nothing written past it, within the rune limit; and every form takes the
// same run, with the same count, the same unfinished sequence and the same
// finding of a fault.
TEST(TextBulk, WideChunksOfEveryFormMatchTheByteScan)
{
    std::mt19937 rng(19);
    const std::vector<ChunkForms> forms = chunk_forms();
    const int n = rounds() * 8;
    for (int round = 0; round < n; round++) {
        std::string t;
        if (round % 2 == 0) {
            t = random_text(rng);
        } else {
            // Long and clean but perhaps for one fault, anywhere.
            t = clean_text(rng, std::uniform_int_distribution<size_t>(64, 700)(rng));
            if (rng() % 2 == 0)
                t.insert(std::uniform_int_distribution<size_t>(0, t.size())(rng),
                         fault_piece(static_cast<int>(rng() % 7)));
        }
        const unsigned char *const s = reinterpret_cast<const unsigned char *>(t.data());
        // The sequences' starts in the well-formed run from the first byte.
        std::vector<size_t> starts{0};
        while (starts.back() < t.size()) {
            const size_t len =
                portrt_utf::sequence_length(s + starts.back(), t.size() - starts.back());
            if (len == 0)
                break;
            starts.push_back(starts.back() + len);
        }
        const size_t run_end = starts.back();
        // From the start, or from within the run: then pos >= 2, and the
        // runes before it counted, an unfinished sequence as one.
        size_t pos = 0, before = 0, pending = 0;
        if (rng() % 2 == 0 && starts.size() > 2) {
            const size_t k = 1 + rng() % (starts.size() - 1);
            pos = starts[k];
            if (k + 1 < starts.size() && rng() % 2 == 0 && starts[k + 1] - pos > 1)
                pending = 1 + rng() % (starts[k + 1] - pos - 1);
            pos += pending;
            before = k + (pending != 0);
            if (pos < 2)
                pos = 0, before = 0, pending = 0;
        }
        const size_t max = (rng() & 1) ? SIZE_MAX : before + rng() % 300;
        struct Result {
            size_t pos, taken, pending;
            bool faulted;
        } first[2]{};
        // One buffer for all forms: where the stores fall in it changes
        // where a copying pass may stop.
        std::string out(t.size() + 64, '\x5A');
        for (size_t f = 0; f < forms.size(); f++) {
            for (const bool copy : {true, false}) {
                std::fill(out.begin(), out.end(), '\x5A');
                memcpy(out.data(), t.data(), pos - pending);
                Result r{0, before, pending, false};
                r.pos = forms[f].wide(copy ? out.data() : nullptr, s, pos, t.size(), max, &r.taken,
                                      &r.pending, &r.faulted);
                const std::string where = hex(t) + " form " + forms[f].name + " pos " +
                                          std::to_string(pos) + " max " + std::to_string(max);
                ASSERT_GE(r.pos, pos) << where;
                ASSERT_LE(r.pos, t.size()) << where;
                ASSERT_LE(r.pending, r.pos - pos + pending) << where;
                const size_t end = r.pos - r.pending;
                ASSERT_LE(end, run_end) << where;
                if (r.pending != 0) {
                    // The sequence it leaves unfinished starts there.
                    ASSERT_TRUE(std::find(starts.begin(), starts.end(), end) != starts.end())
                        << where;
                }
                const size_t runes = static_cast<size_t>(
                    std::find(starts.begin(), starts.end(), end) - starts.begin());
                ASSERT_LT(runes, starts.size()) << where;  // end starts a sequence
                ASSERT_EQ(r.taken, runes + (r.pending != 0)) << where;
                ASSERT_LE(r.taken, max) << where;
                if (r.faulted) {
                    ASSERT_LT(r.pos, t.size()) << where;
                }
                if (copy) {
                    ASSERT_EQ(out.substr(0, end), t.substr(0, end)) << where;
                    ASSERT_EQ(out.substr(end), std::string(out.size() - end, '\x5A')) << where;
                }
                Result &want = first[copy];
                if (f == 0) {
                    want = r;
                } else {
                    ASSERT_EQ(r.pos, want.pos) << where;
                    ASSERT_EQ(r.taken, want.taken) << where;
                    ASSERT_EQ(r.pending, want.pending) << where;
                    ASSERT_EQ(r.faulted, want.faulted) << where;
                }
            }
        }
    }
}
#endif

// Long texts whose faults fall at every offset of a chunk of 64 (and so of
// its blocks of 16 and lanes of 32), alone or in runs, near sequences of
// every length, near the text's end, and dense as well as sparse.
std::vector<std::string> faulty_texts(std::mt19937 &rng)
{
    std::vector<std::string> texts;
    for (int offset = 0; offset < 64; offset++) {
        std::string t = clean_text(rng, 64 * 6);
        for (size_t at = 64 + static_cast<size_t>(offset); at + 8 < t.size();
             at += 64 + rng() % 3) {
            std::string run;
            const int faults = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < faults; k++)
                run += fault_piece(static_cast<int>(rng() % 7));
            t.replace(at, std::min(run.size(), t.size() - at), run);
        }
        texts.push_back(t);
    }
    for (int round = 0; round < 40; round++) {
        // One byte in a hundred, or in ten, made FF, or a malformed piece
        // among every few clean ones; some end just after a fault.
        std::string t = clean_text(rng, 200 + rng() % 1200);
        const unsigned every = round % 3 == 0 ? 100 : round % 3 == 1 ? 10 : 3;
        for (size_t i = 0; i < t.size(); i++)
            if (rng() % every == 0)
                t[i] = '\xFF';
        if (round % 4 == 1)
            t += fault_piece(round);
        texts.push_back(t);
        std::string mixed;
        while (mixed.size() < 300 + static_cast<size_t>(round) * 20)
            add_piece(mixed, rng, false);
        texts.push_back(mixed);
    }
    // Chunks whose every byte is malformed: runs of stray bytes longer than
    // a chunk, after a clean stretch and a lone fault.
    for (const char stray : {'\x80', '\xBF', '\xFF', '\xC0'}) {
        std::string t = clean_text(rng, 200);
        t += '\xFF' + clean_text(rng, 70) + std::string(130 + rng() % 64, stray);
        texts.push_back(t + clean_text(rng, 150));
    }
    return texts;
}

// An output area of `size` bytes whose bytes differ from their neighbours,
// so that a byte put back in the wrong place, or put back from bytes kept
// elsewhere, shows.
std::string patterned(size_t size)
{
    std::string area(size, '\0');
    for (size_t i = 0; i < size; i++)
        area[i] = static_cast<char>(0x21 + i * 7 % 0x5B);
    return area;
}

// The runs past malformed sequences, copying (Replace) and counting (Skip),
// in the widest lanes and in SSE2 alone (or the portable words), told that
// the first chunk holds a fault or not, against the rule one sequence at a
// time, from several starts and with rooms, rune limits and text ends
// anywhere: the bytes, the runes, the output's length, and nothing written
// past it.
TEST(TextBulk, RunsPastFaultsMatchTheByteRule)
{
    std::mt19937 rng(11);
    for (const std::string &t : faulty_texts(rng)) {
        const unsigned char *s = reinterpret_cast<const unsigned char *>(t.data());
        for (int trial = 0; trial < 12; trial++) {
            const size_t at = trial < 3 ? static_cast<size_t>(trial) : rng() % 70;
            if (at > t.size())
                continue;
            const size_t n = trial % 4 == 3 ? rng() % (t.size() - at + 1) : t.size() - at;
            const size_t room = trial % 3 == 0 ? 3 * n + 100 : rng() % (3 * n + 2);
            const size_t max = trial % 2 == 0 ? SIZE_MAX : rng() % (n + 2);
            std::string want = patterned(room + 200);
            size_t want_written, want_chars;
            const size_t want_pos = replacing_run_by_bytes(want.data(), s + at, n, room, max, true,
                                                           &want_written, &want_chars);
            // Told that the first chunk holds a fault (where the engine's
            // clean lanes stopped) or not, which changes the path alone.
            for (const int form : {0, 1, 2, 3}) {
                const bool wide = form < 2, told = form % 2 == 1;
                std::string got = patterned(room + 200);
                size_t chars = 0, grown = 0;
                const size_t pos =
                    wide ? portrt_utf::valid_run<true, false, true, true>(
                               got.data(), t.data() + at, n, max, &chars, room, &grown, told)
                         : portrt_utf::valid_run<true, false, false, true>(
                               got.data(), t.data() + at, n, max, &chars, room, &grown, told);
                ASSERT_EQ(pos, want_pos) << hex(t) << " at " << at << " n " << n << " room " << room
                                         << " max " << max << " wide " << wide << " told " << told;
                ASSERT_EQ(chars, want_chars);
                ASSERT_EQ(pos + grown, want_written);
                ASSERT_EQ(got, want) << hex(t) << " at " << at << " room " << room;
            }
            // Counting past them: no room, no limit.
            size_t count_written, want_count;
            const size_t count_pos = replacing_run_by_bytes(nullptr, s + at, n, SIZE_MAX, SIZE_MAX,
                                                            false, &count_written, &want_count);
            for (const bool wide : {true, false}) {
                size_t chars = 0;
                const size_t pos = wide ? portrt_utf::valid_run<false, true>(nullptr, t.data() + at,
                                                                             n, SIZE_MAX, &chars)
                                        : portrt_utf::valid_run<false, true, false>(
                                              nullptr, t.data() + at, n, SIZE_MAX, &chars);
                ASSERT_EQ(pos, count_pos) << hex(t) << " at " << at << " n " << n;
                ASSERT_EQ(chars, want_count);
            }
        }
    }
}

#if defined(PORTRT_UTF8_LANES)
// The chunks past faults themselves, in every form, from a sequence's start
// anywhere, with rooms, rune limits, text ends and clean-chunk counts
// anywhere: the text they take, its runes and output as the rule has them,
// and every other byte of the output area as it was, those under a
// sequence that the last chunk cut among them (which the run after them
// would store again, so that only this shows whether they are put back).
TEST(TextBulk, FaultChunksLeaveTheRestAsItWas)
{
    using Form = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t, size_t *,
                            size_t *, unsigned, bool *);
    std::vector<std::pair<const char *, Form>> forms = {
        {"sse2", [](char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                    size_t max, size_t *taken, size_t *grown, unsigned clean, bool *calm) {
             return dst != nullptr ? portrt_utf::fault_chunks<true>(dst, s, pos, n, room, max,
                                                                    taken, grown, clean, calm)
                                   : portrt_utf::fault_chunks<false>(dst, s, pos, n, room, max,
                                                                     taken, grown, clean, calm);
         }}};
#if defined(PORTRT_UTF8_WIDE_LANES)
    if (portrt_utf::wide_lanes_available())
        forms.push_back({"avx2", portrt_utf::wide_fault_chunks_avx2});
#endif
    std::mt19937 rng(13);
    for (const std::string &t : faulty_texts(rng)) {
        const unsigned char *s = reinterpret_cast<const unsigned char *>(t.data());
        // Where the sequences start, a malformed one being one byte.
        std::vector<size_t> starts;
        for (size_t p = 0; p < t.size();) {
            starts.push_back(p);
            const size_t len = portrt_utf::sequence_length(s + p, t.size() - p);
            p += len != 0 ? len : 1;
        }
        starts.push_back(t.size());
        for (int trial = 0; trial < 16; trial++) {
            const size_t pos = starts[std::min(starts.size() - 1, 2 + rng() % 40)];
            const size_t n = trial % 4 == 3 ? pos + rng() % (t.size() - pos + 1) : t.size();
            const size_t room = trial % 3 == 0 ? 3 * n + 300 : pos + rng() % (3 * (n - pos) + 300);
            const size_t max = trial % 2 == 0 ? SIZE_MAX : rng() % (n + 2);
            const unsigned clean = trial % 5 == 4 ? 1 + rng() % 4 : 16;
            for (const bool copy : {true, false}) {
                for (const auto &[name, form] : forms) {
                    std::string out = patterned(room + 300);
                    size_t taken = 0, grown = 0;
                    bool calm = false;
                    const size_t end = form(copy ? out.data() : nullptr, s, pos, n, room, max,
                                            &taken, &grown, clean, &calm);
                    const std::string where =
                        hex(t) + " form " + name + " pos " + std::to_string(pos) + " n " +
                        std::to_string(n) + " room " + std::to_string(room) + " max " +
                        std::to_string(max) + " clean " + std::to_string(clean) + " copy " +
                        std::to_string(copy);
                    ASSERT_TRUE(std::find(starts.begin(), starts.end(), end) != starts.end())
                        << where << " end " << end;
                    ASSERT_LE(end, n) << where;
                    // The rule, sequence by sequence up to where they ended.
                    std::string want = patterned(room + 300);
                    size_t runes = 0, put = pos;
                    for (size_t p = pos; p < end; runes++) {
                        const size_t len = portrt_utf::sequence_length(s + p, n - p);
                        const size_t wrote = len != 0 ? len : 3;
                        if (copy && put + wrote <= want.size())
                            memcpy(&want[put], len != 0 ? t.data() + p : "\xEF\xBF\xBD", wrote);
                        put += wrote;
                        p += len != 0 ? len : 1;
                    }
                    ASSERT_EQ(taken, runes) << where;
                    ASSERT_LE(taken, max) << where;
                    if (copy) {
                        ASSERT_EQ(end + grown, put) << where;
                        ASSERT_LE(end + grown, room) << where;
                        ASSERT_EQ(out, want) << where;
                    }
                }
            }
        }
    }
}
#endif

// %s and format_put_chars of the long faulty texts against the references,
// into windows that cut the output or flush it at every kind of place (so
// that a U+FFFD meets the end of a window), with precisions that cut the
// text and widths that pad it.
TEST(TextBulk, FaultyTextsMatchTheReference)
{
    std::mt19937 rng(12);
    std::vector<char> memory(8192, 'q');
    for (const std::string &t : faulty_texts(rng)) {
        if (t.size() + 1 > memory.size() - 64)
            continue;
        char *const text = memory.data() + rng() % 64;
        memcpy(text, t.c_str(), t.size() + 1);
        const int len = static_cast<int>(t.size());
        std::vector<Window> ws;
        auto add = [&](std::vector<size_t> sizes, bool flushing) {
            Window w;
            w.sizes = std::move(sizes);
            w.flushing = flushing;
            ws.push_back(w);
        };
        add({4000}, false);
        add({std::uniform_int_distribution<size_t>(0, 3 * t.size())(rng) % 4000}, false);
        std::vector<size_t> changing;
        for (int i = 0; i < 60; i++)
            changing.push_back(std::uniform_int_distribution<size_t>(250, 700)(rng));
        add(changing, true);
        add({300, 290, 301, 299, 302, 288}, true);
        for (const Window &w : ws) {
            for (const Field &f : fields(rng, len)) {
                const Outcome want = run(w, f, [&](FormatState *st) {
                    return portrt_fmt::put_string_reference(st, text);
                });
                const Outcome got =
                    run(w, f, [&](FormatState *st) { return format_put_string(st, text); });
                ASSERT_TRUE(got == want)
                    << hex(t) << "\nwindow " << w.sizes[0] << " flushing " << w.flushing
                    << " flags " << f.flags << " width " << f.width << " precision " << f.precision;
                const int all = portrt_utf::utf8_rune_count_reference(text);
                const int nchars = std::uniform_int_distribution<int>(0, all)(rng);
                const Outcome want_chars = run(w, f, [&](FormatState *st) {
                    return portrt_fmt::put_chars_reference(st, text, nchars, len);
                });
                const Outcome got_chars = run(
                    w, f, [&](FormatState *st) { return format_put_chars(st, text, nchars, len); });
                ASSERT_TRUE(got_chars == want_chars) << hex(t) << " nchars " << nchars;
            }
        }
        ASSERT_EQ(utf8_rune_count(text), portrt_utf::utf8_rune_count_reference(text));
        for (int64_t lim : {int64_t{0}, int64_t{len / 2}, int64_t{len - 2}, int64_t{len - 1},
                            int64_t{len}, int64_t{len + 5}})
            ASSERT_EQ(utf8_rune_count_n(text, lim),
                      portrt_utf::utf8_rune_count_n_reference(text, lim))
                << lim;
    }
}

#if defined(PORTRT_UTF8_LANES)
// ascii_extent one byte at a time.
size_t ascii_extent_by_bytes(const unsigned char *at, size_t room)
{
    size_t k = 0;
    while (k < room && at[k] != 0 && at[k] < 0x80)
        k++;
    return k;
}

// Every form of ascii_extent against the byte loop, from every multiple of
// sixteen (so from either half of a block of 32), over texts whose end (a
// NUL, a byte of 0x80 or more, or the room) falls anywhere, the last ones
// ending at a page the process may not read.
TEST(TextBulk, AsciiExtentMatchesTheByteLoop)
{
    GuardedArea guard(4 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const size_t size = guard.size;
    unsigned char *const area = guard.area;
    std::mt19937 rng(9);
    const int n = rounds() * 20;
    for (int round = 0; round < n; round++) {
        std::uniform_int_distribution<unsigned> printable(1, 0x7F);
        for (size_t i = 0; i < size; i++)
            area[i] = static_cast<unsigned char>(printable(rng));
        // A start that is a multiple of 16, mostly near the end of a page.
        const size_t start = rng() % 2 ? 16 * (rng() % (size / 16)) : size - 16 * (1 + rng() % 24);
        const size_t rest = size - start;
        const size_t end = rng() % 3 ? rng() % std::min<size_t>(rest, 300) : rng() % rest;
        switch (rng() % 3) {
        case 0: area[start + end] = 0; break;
        case 1: area[start + end] = static_cast<unsigned char>(0x80 + rng() % 0x80); break;
        default: break;
        }
        // The room may reach past the text's end, never past a NUL it has.
        const size_t room = 1 + rng() % (rng() & 1 ? rest : 2 * rest);
        const size_t want = ascii_extent_by_bytes(area + start, std::min(room, rest));
        if (room > rest && want == rest)
            continue;  // the scan would read past the mapping
        const unsigned char *at = area + start;
        ASSERT_EQ(portrt_utf::ascii_extent_sse2(at, room), want) << start << " " << room;
        ASSERT_EQ(portrt_utf::ascii_extent(at, room), want) << start << " " << room;
#if defined(PORTRT_UTF8_WIDE_LANES)
        for (const ChunkForms &form : chunk_forms())
            ASSERT_EQ(form.ascii(at, room), want) << start << " " << room << " " << form.name;
#endif
    }
}
#endif

#if defined(PORTRT_UTF8_WIDE_LANES)
// Every form of ascii_copy takes the whole chunks of 64 before the first
// NUL or byte of 0x80 or more within n, copies exactly those, and reads
// nothing past the text: the texts end anywhere, the last ones at a page
// the process may not read.
TEST(TextBulk, AsciiCopyTakesTheWholeChunksBeforeTheEnd)
{
    struct Form {
        const char *name;
        size_t (*copy)(char *, const unsigned char *, size_t);
    };
    std::vector<Form> forms{{"chosen", portrt_utf::ascii_copy}};
    if (portrt_utf::wide_lanes_available())
        forms.push_back({"avx2", portrt_utf::ascii_copy_avx2});
    if (portrt_utf::ssse3_lanes_available())
        forms.push_back({"ssse3", portrt_utf::ascii_copy_ssse3});
    const bool copies = portrt_utf::wide_lanes_available() || portrt_utf::ssse3_lanes_available();
    GuardedArea guard(2 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const size_t size = guard.size;
    std::mt19937 rng(23);
    const int n = rounds() * 20;
    for (int round = 0; round < n; round++) {
        std::uniform_int_distribution<unsigned> printable(1, 0x7F);
        for (size_t i = 0; i < size; i++)
            guard.area[i] = static_cast<unsigned char>(printable(rng));
        const size_t start = rng() % 2 ? rng() % size : size - 1 - rng() % 400;
        const size_t rest = size - start;
        const size_t end = rng() % rest;
        switch (rng() % 3) {
        case 0: guard.area[start + end] = 0; break;
        case 1: guard.area[start + end] = static_cast<unsigned char>(0x80 + rng() % 0x80); break;
        default: break;
        }
        // Within the mapping: n stops before the guard, or the text's NUL
        // does (a NUL-ended text is read to its page's end at most).
        const size_t limit = 1 + rng() % (2 * rest);
        if (limit > rest)
            guard.area[size - 1] = 0;
        size_t stop = 0;
        while (stop < rest && guard.area[start + stop] != 0 && guard.area[start + stop] < 0x80)
            stop++;
        const size_t want = copies ? std::min(stop, limit) / 64 * 64 : 0;
        for (const Form &form : forms) {
            std::string out = patterned(limit + 64);
            const size_t got = form.copy(out.data(), guard.area + start, limit);
            ASSERT_EQ(got, form.name == std::string("chosen") || copies ? want : 0)
                << form.name << " start " << start << " limit " << limit;
            std::string expect = patterned(limit + 64);
            memcpy(expect.data(), guard.area + start, want);
            ASSERT_EQ(out, expect) << form.name << " start " << start << " limit " << limit;
        }
    }
}
#endif

// Long texts (several chunks of the wide lanes) that are well formed but
// for at most one malformed piece, at any distance from the ends, ending
// where the process may read no further: the NUL is the last byte of a page
// that the next one, unreadable, follows.  The counts, %s and the wide
// start of a text must agree with the references, and none of them may
// read past the page.
TEST(TextBulk, LongTextsAtTheEndOfAPage)
{
    GuardedArea guard(2 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const size_t size = guard.size;
    char *const area = reinterpret_cast<char *>(guard.area);
    std::mt19937 rng(11);
    const int n = rounds() * 4;
    for (int round = 0; round < n; round++) {
        std::string t;
        // Half of them short, for the chunk that holds the NUL early.
        const size_t want_len =
            std::uniform_int_distribution<size_t>(60, (round & 1) ? 200 : 1500)(rng);
        // Every fourth text ASCII only, for %s's one pass over long ASCII.
        while (t.size() < want_len) {
            if (round % 4 == 0)
                t += static_cast<char>(std::uniform_int_distribution<int>(1, 0x7F)(rng));
            else
                add_piece(t, rng, true);
        }
        if (rng() % 3 != 0) {
            std::string bad;
            while (bad.empty() || bad.find('\0') != std::string::npos)
                add_piece(bad, rng, false);
            t.insert(std::uniform_int_distribution<size_t>(0, t.size())(rng), bad);
        }
        if (t.size() + 1 > size)
            t.resize(size - 1);
        char *const text = area + size - t.size() - 1;
        memcpy(text, t.c_str(), t.size() + 1);
        ASSERT_EQ(utf8_rune_count(text), portrt_utf::utf8_rune_count_reference(text)) << hex(t);
        const int64_t lim = static_cast<int64_t>(t.size()) - static_cast<int64_t>(rng() % 4);
        ASSERT_EQ(utf8_rune_count_n(text, lim), portrt_utf::utf8_rune_count_n_reference(text, lim))
            << hex(t) << " n " << lim;
#if defined(PORTRT_UTF8_WIDE_LANES)
        // The wide start is a well-formed run that valid_run takes too.
        // Into a buffer at any distance from a multiple of 32, with bytes
        // before it that nothing may write.
        const size_t skew = 64 + rng() % 32;
        const size_t room = (rng() & 1) ? t.size() + 64 : rng() % (t.size() + 64);
        for (const ChunkForms &form : chunk_forms()) {
            std::string area_copy(t.size() + 64 + skew, '\x5A');
            char *const buffer = area_copy.data() + skew;
            size_t chars = 0;
            const size_t got = form.text(buffer, text, room, &chars);
            size_t run_chars = 0;
            const size_t run_len = portrt_utf::scan_bytes<false>(
                nullptr, reinterpret_cast<const unsigned char *>(text), 0, got, t.size(), SIZE_MAX,
                &run_chars);
            ASSERT_EQ(run_len, got) << hex(t);
            ASSERT_EQ(chars, run_chars) << hex(t);
            ASSERT_LE(got, room);
            const std::string copy = area_copy.substr(skew);
            ASSERT_EQ(area_copy.substr(0, skew), std::string(skew, '\x5A'));
            ASSERT_EQ(copy.substr(0, got), t.substr(0, got));
            ASSERT_EQ(copy.substr(got), std::string(copy.size() - got, '\x5A')) << form.name;
        }
#endif
        std::vector<Window> ws{Window{}};
        ws[0].sizes = {4000};  // within the window's memory
        const Field plain{0, 0, 0};
        const Field left{FF_WIDTH | FF_LEFT, static_cast<int32_t>(t.size()), 0};
        for (const Field &f : {plain, left}) {
            const Outcome want = run(ws[0], f, [&](FormatState *st) {
                return portrt_fmt::put_string_reference(st, text);
            });
            const Outcome got_out =
                run(ws[0], f, [&](FormatState *st) { return format_put_string(st, text); });
            ASSERT_TRUE(got_out == want) << hex(t);
        }
    }
}

// The counts past faults, in chunks from wherever the first fault puts
// them: texts of every kind with faults sprinkled in (stray bytes in ASCII,
// which the chunks without continuations take alone, and malformed
// sequences of every kind among others), whose NUL falls at every place of
// a chunk and of the page's last bytes, the next page unreadable; limits at
// every byte of the last chunks, and at the text's end without a NUL
// there, before the guard.
TEST(TextBulk, CountsPastFaultsEndAtEveryPlace)
{
    GuardedArea guard(2 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const size_t size = guard.size;
    char *const area = reinterpret_cast<char *>(guard.area);
    std::mt19937 rng(12);
    const int n = rounds();
    for (int round = 0; round < n; round++) {
        std::string t;
        const size_t want_len = std::uniform_int_distribution<size_t>(1, 700)(rng);
        const int kind = round % 3;
        while (t.size() < want_len) {
            if (kind == 0) {
                t += static_cast<char>(std::uniform_int_distribution<int>(1, 0x7F)(rng));
                if (rng() % 40 == 0)
                    t += static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(rng));
            } else {
                add_piece(t, rng, kind == 1 && rng() % 8 != 0);
            }
        }
        for (char &c : t)
            if (c == 0)
                c = 'z';
        // The NUL at the page's end, or up to 130 bytes before it.
        const size_t gap = (round & 1) ? 0 : rng() % 131;
        char *const text = area + size - gap - t.size() - 1;
        memcpy(text, t.c_str(), t.size() + 1);
        memset(text + t.size() + 1, '\x80', gap);
        ASSERT_EQ(utf8_rune_count(text), portrt_utf::utf8_rune_count_reference(text)) << hex(t);
        const int64_t len = static_cast<int64_t>(t.size());
        for (int64_t lim = std::max<int64_t>(0, len - 70); lim <= len + 1; lim++)
            ASSERT_EQ(utf8_rune_count_n(text, lim),
                      portrt_utf::utf8_rune_count_n_reference(text, lim))
                << hex(t) << " n " << lim;
        // A limit somewhere in the text, the NUL replaced by something else.
        const int64_t lim = std::uniform_int_distribution<int64_t>(0, len)(rng);
        text[t.size()] = static_cast<char>(rng() & 1 ? 0xE1 : 0x80);
        ASSERT_EQ(utf8_rune_count_n(text, lim), portrt_utf::utf8_rune_count_n_reference(text, lim))
            << hex(t) << " n " << lim;
        // No NUL: the text's last byte is the page's.
        char *const last = area + size - t.size();
        memmove(last, t.data(), t.size());
        ASSERT_EQ(utf8_rune_count_n(last, len), portrt_utf::utf8_rune_count_n_reference(last, len))
            << hex(t);
    }
}

#if defined(PORTRT_UTF8_WIDE_LANES)
// The wide start of texts whose NUL falls at every place of a chunk of 64,
// into buffers at every distance from a multiple of 32 (which moves where
// the chunks start), after every kind of last sequence: whole, cut by the
// NUL, or C0 and C1, which no pair of a chunk sees when they end it.  The
// text ends at the last byte of a page that the next one, unreadable,
// follows, or within a page, followed by continuation bytes.  Copying,
// counting, or both, the wide start is a well-formed run that valid_run
// takes too, copied with nothing written past it, and, for a text with
// room for its chunks, all of it but the chunk the page's end cuts and a
// cut sequence.
TEST(TextBulk, TextChunksEndAtEveryPlaceOfAChunk)
{
    struct Last {
        const char *bytes;
        bool whole;
    };
    static constexpr Last LAST[] = {{"", true},      {"\xC3\xA9", true},  {"\xE4\xB8\x80", true},
                                    {"\xC3", false}, {"\xE4\xB8", false}, {"\xE0\xA0", false},
                                    {"\xC0", false}, {"\xC1", false}};
    GuardedArea guard(2 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const std::vector<ChunkForms> forms = chunk_forms();
    std::mt19937 rng(17);
    std::string out(1024, '\x5A');
    for (size_t len = 1; len <= 300; len++) {
        for (const Last &last : LAST) {
            for (const bool ascii_body : {false, true}) {
                std::string t;
                const size_t body = len - std::min(len, strlen(last.bytes));
                while (!ascii_body && t.size() + 3 <= body)
                    add_piece(t, rng, true);
                t.resize(body, 'a');
                t += std::string(last.bytes).substr(0, len - body);
                for (const bool at_page_end : {true, false}) {
                    char *const text =
                        reinterpret_cast<char *>(at_page_end ? guard.last(len + 1) : guard.area);
                    memcpy(text, t.c_str(), len + 1);
                    if (!at_page_end)
                        memset(text + len + 1, 0x80, 200);
                    for (const ChunkForms &form : forms)
                        for (size_t skew = 0; skew < 32; skew++) {
                            const size_t room = len + 256;  // more than the text needs
                            char *const buffer = out.data() + 64 + skew;
                            size_t got[3];
                            size_t chars[2] = {0, 0};
                            for (int how = 0; how < 3; how++) {
                                // Copying and counting, counting alone, copying alone.
                                std::fill(out.begin(), out.end(), '\x5A');
                                got[how] = form.text(how == 1 ? nullptr : buffer, text, room,
                                                     how == 2 ? nullptr : &chars[how]);
                                if (how == 1)
                                    continue;
                                ASSERT_EQ(out.substr(64 + skew, got[how]), t.substr(0, got[how]));
                                ASSERT_EQ(out.substr(0, 64 + skew) +
                                              out.substr(64 + skew + got[how]),
                                          std::string(out.size() - got[how], '\x5A'))
                                    << hex(t) << " skew " << skew << " how " << how << " "
                                    << form.name;
                            }
                            ASSERT_EQ(got[2], got[0]);
                            for (int how = 0; how < 2; how++) {
                                size_t run_chars = 0;
                                const size_t run_len = portrt_utf::scan_bytes<false>(
                                    nullptr, reinterpret_cast<const unsigned char *>(text), 0,
                                    got[how], len, SIZE_MAX, &run_chars);
                                ASSERT_EQ(run_len, got[how])
                                    << hex(t) << " skew " << skew << " " << form.name;
                                ASSERT_EQ(chars[how], run_chars)
                                    << hex(t) << " skew " << skew << " " << form.name;
                                if (form.takes_chunks && last.whole && len >= 140) {
                                    ASSERT_GE(got[how] + 64 + 4, len) << hex(t) << " skew " << skew;
                                }
                            }
                        }
                }
            }
        }
    }
}
#endif

TEST(TextBulk, StringsMatchTheReference)
{
    std::mt19937 rng(3);
    const int n = rounds();
    // The text at every distance from a multiple of 64, the memory after
    // it not NUL.
    std::vector<char> memory(8192, 'q');
    char *const aligned = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64);
    for (int round = 0; round < n; round++) {
        const std::string t = random_text(rng);
        char *const text = aligned + round % 64;
        memcpy(text, t.c_str(), t.size() + 1);
        for (bool wide : {false, true}) {
            for (const Window &w : windows(rng, wide)) {
                for (const Field &f : fields(rng, static_cast<int>(t.size()))) {
                    const Outcome want = run(w, f, [&](FormatState *st) {
                        return portrt_fmt::put_string_reference(st, text);
                    });
                    const Outcome got =
                        run(w, f, [&](FormatState *st) { return format_put_string(st, text); });
                    ASSERT_TRUE(got == want)
                        << hex(t) << "\nwide " << wide << " window " << w.sizes[0] << " flushing "
                        << w.flushing << " flags " << f.flags << " width " << f.width
                        << " precision " << f.precision << "\nresult " << got.result << " / "
                        << want.result << " count " << got.count << " / " << want.count << "\ngot  "
                        << hex(got.flushed + got.memory.substr(0, got.pos)) << "\nwant "
                        << hex(want.flushed + want.memory.substr(0, want.pos));
                }
            }
        }
    }
}

// Texts that are ASCII for a while and then not (or not at all), the place
// where the ASCII ends anywhere from the start's block to a few lines
// past it, or a few KiB on (where plain %s copies the first ones and takes
// the rest in one pass), the start at every distance from a multiple of
// 64, with and without a precision before, at or after that place: %s
// measures the ASCII in the widest lanes and must then find the NUL, or
// the limit, from there.  The last ones end unterminated at a page the
// process may not read, with the precision up to there.
TEST(TextBulk, AsciiThenOtherMatchesTheReference)
{
    std::mt19937 rng(21);
    GuardedArea guard(2 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    char *const area = reinterpret_cast<char *>(guard.area);
    const int n = rounds() * 4;
    for (int round = 0; round < n; round++) {
        const size_t ascii = rng() % 3 ? rng() % 300 : rng() % 2 ? rng() % 40 : 2000 + rng() % 2500;
        std::string t(ascii, 'a');
        for (char &c : t)
            c = static_cast<char>(' ' + rng() % 95);
        const char *const tails[] = {"", "\xC3\xA9z", "\xE4\xB8\xAD", "\xFF", "\x80zbc", "\xC3"};
        t += tails[rng() % 6];
        const bool at_guard = round % 4 == 0;
        char *const text = at_guard ? reinterpret_cast<char *>(guard.last(t.size()))
                                    : area + 64 * (rng() % 8) + rng() % 64;
        memcpy(text, t.data(), t.size());
        if (!at_guard)
            text[t.size()] = 0;
        // With windows that hold the longest texts whole, too.
        std::vector<Window> ws = windows(rng, false);
        for (const std::vector<size_t> &sizes : {std::vector<size_t>{9000}, {2100, 5000}}) {
            Window big;
            big.wide = false;
            big.sizes = sizes;
            big.flushing = sizes.size() > 1;
            big.bytes = 9000;
            ws.push_back(big);
        }
        for (const Window &w : ws) {
            Field f{};
            switch (rng() % 5) {
            case 0: break;
            case 1:
                // As "%.*s" sets them: FF_WIDTH too, with a width of 0.
                f.flags = FF_PREC | (rng() % 2 ? FF_WIDTH : 0);
                f.precision = static_cast<int>(rng() % (t.size() + 2));
                break;
            case 2:
                f.flags = FF_PREC | FF_WIDTH | FF_LEFT;
                f.precision = static_cast<int>(t.size() - rng() % 3);
                f.width = static_cast<int>(rng() % 320);
                break;
            case 3:
                f.flags = FF_WIDTH;
                f.width = static_cast<int>(rng() % 320);
                break;
            default:
                // Padding after the text, which may be past its first KiB.
                f.flags = FF_WIDTH | FF_LEFT;
                f.width = static_cast<int>(rng() % (t.size() + 300));
                break;
            }
            if (at_guard && !(f.flags & FF_PREC)) {
                f.flags |= FF_PREC;  // unterminated: read no further than the precision
                f.precision = static_cast<int>(t.size());
            }
            if ((f.flags & FF_PREC) && f.precision > static_cast<int>(t.size()) && at_guard)
                f.precision = static_cast<int>(t.size());
            const Outcome want = run(
                w, f, [&](FormatState *st) { return portrt_fmt::put_string_reference(st, text); });
            const Outcome got =
                run(w, f, [&](FormatState *st) { return format_put_string(st, text); });
            ASSERT_TRUE(got == want) << hex(t) << " at guard " << at_guard << " flags " << f.flags
                                     << " width " << f.width << " precision " << f.precision;
        }
    }
}

// format_put_chars with a count of characters below the text's own, as the
// verbs that print one character pass it.
TEST(TextBulk, CountedCharsMatchTheReference)
{
    std::mt19937 rng(4);
    const int n = rounds();
    for (int round = 0; round < n; round++) {
        const std::string t = random_text(rng);
        const int all = portrt_utf::utf8_rune_count_reference(t.c_str());
        const int nchars = std::uniform_int_distribution<int>(0, all)(rng);
        const int nbytes = static_cast<int>(t.size());
        for (bool wide : {false, true}) {
            for (const Window &w : windows(rng, wide)) {
                for (const Field &f : fields(rng, nbytes)) {
                    const Outcome want = run(w, f, [&](FormatState *st) {
                        return portrt_fmt::put_chars_reference(st, t.data(), nchars, nbytes);
                    });
                    const Outcome got = run(w, f, [&](FormatState *st) {
                        return format_put_chars(st, t.data(), nchars, nbytes);
                    });
                    ASSERT_TRUE(got == want) << hex(t) << " nchars " << nchars << " wide " << wide;
                }
            }
        }
    }
}

TEST(TextBulk, RuneStringsMatchTheReference)
{
    std::mt19937 rng(5);
    const int n = rounds();
    // The Runes at every distance from a multiple of 16 bytes, the memory
    // after them not zero.
    std::vector<Rune> memory(2048, 0x5151);
    Rune *const aligned =
        memory.data() + (16 - reinterpret_cast<uintptr_t>(memory.data()) % 16) / sizeof(Rune);
    for (int round = 0; round < n; round++) {
        const std::vector<Rune> made = random_runes(rng);
        const std::span<Rune> r(aligned + round % 8, made.size());
        std::copy(made.begin(), made.end(), r.begin());
        for (bool wide : {false, true}) {
            for (const Window &w : windows(rng, wide)) {
                for (const Field &f : fields(rng, static_cast<int>(r.size()))) {
                    const Outcome want = run(w, f, [&](FormatState *st) {
                        return portrt_fmt::put_rune_string_reference(st, r.data());
                    });
                    const Outcome got = run(w, f, [&](FormatState *st) {
                        return format_put_rune_string(st, r.data());
                    });
                    ASSERT_TRUE(got == want) << "runes " << r.size() << " wide " << wide
                                             << " window " << w.sizes[0] << " flags " << f.flags;
                }
            }
        }
    }
}

}  // namespace
