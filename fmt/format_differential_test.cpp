// The integer and text verbs checked against the C library's snprintf over
// random conversions, wherever both define the same output;
// and the engine checked against itself: a Rune buffer against a byte
// buffer, and output in small flushed chunks against output in one piece.
//
// Left out on purpose, because the two differ by design:
//  - the grouping flags ' and ',', the verb %b, and %p (bare hex digits here,
//    "0x" only with '#'; the C library's form is its own);
//  - 'u', which is a flag here: our "%ud" is compared with the C library's
//    "%u" instead, without '+' and ' ', which still print a sign on "%ud";
//  - zero padding or a precision past the 136-character digit area (the field
//    is cut short there), so these stay at 130 or below; only widths padded
//    with spaces go further;
//  - %c of a byte >= 0x80 (prints nothing here: an incomplete UTF-8
//    sequence), and a precision on %c (forced to 1 here, undefined in C);
//  - %s of non-ASCII text: width and precision count characters and bytes
//    here, never cut a character, and <nil> stands for a null pointer;
//  - '#' on d and i, and '0' on s and c, which C leaves undefined;
//  - truncation: the result here is the bytes kept, not the full length.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fmt/format_test_support.h"
#include "portrt/format.h"

namespace {

constexpr int CASES = 200000;
constexpr int MAX_FIELD = 130;
constexpr int MAX_REPORTS = 20;

struct Outcome {
    int32_t ours_result;
    std::string ours;
    int c_result;
    std::string c;
};

// Both formatters over the same arguments, into buffers big enough for any
// field generated here.
template <class... Args>
Outcome run_both(const char *ours_fmt, const char *c_fmt, Args... args)
{
    char ours[1024];
    char c[1024];
    memset(ours, '#', sizeof ours);
    int32_t ours_result = format_to_buffer(ours, sizeof ours, ours_fmt, args...);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int c_result = snprintf(c, sizeof c, c_fmt, args...);
#pragma GCC diagnostic pop
    Outcome out{ours_result, {}, c_result, {}};
    if (ours_result >= 0 && ours_result < static_cast<int32_t>(sizeof ours))
        out.ours.assign(ours, static_cast<size_t>(ours_result));
    if (c_result >= 0 && c_result < static_cast<int>(sizeof c))
        out.c.assign(c, static_cast<size_t>(c_result));
    return out;
}

// The same call cut short: for ASCII output our buffer must hold exactly
// the C library's truncated text, and the result counts the bytes kept.
template <class... Args>
bool truncates_alike(int32_t size, const char *ours_fmt, const char *c_fmt, Args... args)
{
    char ours[1024];
    char c[1024];
    memset(ours, '#', sizeof ours);
    int32_t kept = format_to_buffer(ours, size, ours_fmt, args...);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int full = snprintf(c, static_cast<size_t>(size), c_fmt, args...);
#pragma GCC diagnostic pop
    int32_t want = full < size - 1 ? full : size - 1;
    return kept == want && memcmp(ours, c, static_cast<size_t>(want) + 1) == 0 &&
           ours[want + 1] == '#';
}

class Generator {
  public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }

    // Edge values first, then random bit patterns of random length so small
    // and large magnitudes both turn up.
    uint64_t value()
    {
        static constexpr uint64_t edges[] = {
            0,
            1,
            UINT64_MAX,
            7,
            8,
            9,
            10,
            15,
            16,
            127,
            128,
            255,
            256,
            32767,
            32768,
            65535,
            65536,
            0x7FFFFFFF,
            0x80000000,
            0xFFFFFFFF,
            0x100000000,
            0x7FFFFFFFFFFFFFFF,
            0x8000000000000000,
            999999999,
            1000000000,
            9999999999999999999u,
            static_cast<uint64_t>(-42),
            static_cast<uint64_t>(INT_MIN),
            static_cast<uint64_t>(INT_MAX),
        };
        if (chance(25))
            return edges[below(sizeof edges / sizeof edges[0])];
        uint64_t bits = rng_();
        unsigned length = below(65);
        return length == 64 ? bits : bits & ((uint64_t{1} << length) - 1);
    }

    std::string flags(const char *allowed)
    {
        std::string out;
        size_t n = strlen(allowed);
        while (chance(40))
            out += allowed[below(static_cast<uint32_t>(n))];
        return out;
    }

    // A width or precision number, sometimes with leading zeros in the
    // precision (".05" is 5 in both).
    std::string number(bool leading_zeros)
    {
        std::string out;
        if (leading_zeros && chance(10))
            out += '0';
        out += std::to_string(field());
        return out;
    }

    int field()
    {
        return chance(70) ? static_cast<int>(below(12)) : static_cast<int>(below(MAX_FIELD + 1));
    }
    int star_value() { return chance(25) ? -field() : field(); }

    std::string literal()
    {
        static const char *pieces[] = {"", "", "", "[", "]", "ab", "x=", " ", "%%"};
        return pieces[below(sizeof pieces / sizeof pieces[0])];
    }

    std::string ascii_text()
    {
        std::string out;
        unsigned length = chance(10) ? 0 : below(40);
        for (unsigned i = 0; i < length; i++)
            out += static_cast<char>(' ' + below(95));
        return out;
    }

  private:
    std::mt19937_64 rng_;
};

// One conversion: the flag, width and precision parts shared
// by both formatters, with '*' values taken from the argument list.
struct Conversion {
    std::string text;  // flags, width and precision
    bool star_width = false;
    bool star_precision = false;
    int width_arg = 0;
    int precision_arg = 0;
};

Conversion make_conversion(Generator &gen, const char *allowed_flags, bool precision_ok)
{
    Conversion conv;
    conv.text = gen.flags(allowed_flags);
    if (gen.chance(50)) {
        if (gen.chance(25)) {
            conv.star_width = true;
            conv.width_arg = gen.star_value();
            conv.text += '*';
        } else {
            // Space padding has no limit: wide fields only without '0'.
            bool zero = conv.text.find('0') != std::string::npos;
            int width = !zero && gen.chance(5) ? 137 + static_cast<int>(gen.below(300))
                                               : 1 + gen.field() % MAX_FIELD;
            conv.text += std::to_string(width);
        }
    }
    if (precision_ok && gen.chance(45)) {
        conv.text += '.';
        if (gen.chance(25)) {
            conv.star_precision = true;
            conv.precision_arg = gen.star_value();
            conv.text += '*';
        } else if (gen.chance(90)) {
            conv.text += gen.number(true);
        }
    }
    return conv;
}

// Calls run_both with the '*' arguments the conversion asks for in front
// of the value.
template <class T>
Outcome run_conversion(const Conversion &conv, const std::string &ours, const std::string &c,
                       T value)
{
    if (conv.star_width && conv.star_precision)
        return run_both(ours.c_str(), c.c_str(), conv.width_arg, conv.precision_arg, value);
    if (conv.star_width)
        return run_both(ours.c_str(), c.c_str(), conv.width_arg, value);
    if (conv.star_precision)
        return run_both(ours.c_str(), c.c_str(), conv.precision_arg, value);
    return run_both(ours.c_str(), c.c_str(), value);
}

template <class T>
bool run_truncated(const Conversion &conv, int32_t size, const std::string &ours,
                   const std::string &c, T value)
{
    if (conv.star_width && conv.star_precision)
        return truncates_alike(size, ours.c_str(), c.c_str(), conv.width_arg, conv.precision_arg,
                               value);
    if (conv.star_width)
        return truncates_alike(size, ours.c_str(), c.c_str(), conv.width_arg, value);
    if (conv.star_precision)
        return truncates_alike(size, ours.c_str(), c.c_str(), conv.precision_arg, value);
    return truncates_alike(size, ours.c_str(), c.c_str(), value);
}

struct Mismatches {
    int count = 0;
    void report(const std::string &ours_fmt, const std::string &c_fmt, const Conversion &conv,
                const std::string &value, const Outcome &out)
    {
        if (++count > MAX_REPORTS)
            return;
        ADD_FAILURE() << "format \"" << ours_fmt << "\" (C: \"" << c_fmt << "\") width* "
                      << conv.width_arg << " precision* " << conv.precision_arg << " value "
                      << value << "\n  ours [" << out.ours << "] result " << out.ours_result
                      << "\n  C    [" << out.c << "] result " << out.c_result;
    }
};

TEST(FormatDifferential, IntegerVerbsAgreeWithSnprintf)
{
    Generator gen(0x5eed1234);
    Mismatches mismatches;
    static const char *sizes[] = {"", "hh", "h", "l", "ll"};
    static const char verbs[] = {'d', 'i', 'o', 'x', 'X', 'u'};
    for (int i = 0; i < CASES; i++) {
        char verb = verbs[gen.below(sizeof verbs)];
        // "%ud" is the signed verb d made unsigned: '+' and ' ' still
        // print a sign there, where the C library's %u ignores them.
        const char *flags = verb == 'd' || verb == 'i' ? "-+ 0" : verb == 'u' ? "-0" : "-+ #0";
        Conversion conv = make_conversion(gen, flags, true);
        const char *size = sizes[gen.below(5)];
        std::string before = gen.literal(), after = gen.literal();
        std::string c_fmt = before + "%" + conv.text + size + verb + after;
        // 'u' is a flag here: the conversion is "u" then the verb 'd'.
        std::string ours_fmt = verb == 'u' ? before + "%" + conv.text + size + "ud" + after : c_fmt;
        uint64_t bits = gen.value();
        Outcome out;
        bool wide = size[0] == 'l';
        bool wider = wide && size[1] == 'l';
        if (wider)
            out = run_conversion(conv, ours_fmt, c_fmt, static_cast<long long>(bits));
        else if (wide)
            out = run_conversion(conv, ours_fmt, c_fmt, static_cast<long>(bits));
        else
            out = run_conversion(conv, ours_fmt, c_fmt, static_cast<int>(bits));
        if (out.ours != out.c || out.ours_result != out.c_result) {
            mismatches.report(ours_fmt, c_fmt, conv, std::to_string(bits), out);
            continue;
        }
        // Every tenth case again into a buffer that cuts it short.
        if (i % 10 == 0 && out.c_result > 0) {
            int32_t room =
                static_cast<int32_t>(1 + gen.below(static_cast<uint32_t>(out.c_result) + 1));
            bool same =
                wider  ? run_truncated(conv, room, ours_fmt, c_fmt, static_cast<long long>(bits))
                : wide ? run_truncated(conv, room, ours_fmt, c_fmt, static_cast<long>(bits))
                       : run_truncated(conv, room, ours_fmt, c_fmt, static_cast<int>(bits));
            if (!same)
                mismatches.report(ours_fmt + " cut to " + std::to_string(room), c_fmt, conv,
                                  std::to_string(bits), out);
        }
    }
    EXPECT_EQ(mismatches.count, 0);
}

TEST(FormatDifferential, TextVerbsAgreeWithSnprintf)
{
    Generator gen(0x7e57);
    Mismatches mismatches;
    for (int i = 0; i < CASES / 4; i++) {
        bool string = gen.chance(60);
        Conversion conv = make_conversion(gen, "-", string);
        std::string before = gen.literal(), after = gen.literal();
        std::string fmt = before + "%" + conv.text + (string ? "s" : "c") + after;
        Outcome out;
        std::string shown;
        if (string) {
            std::string text = gen.ascii_text();
            shown = "\"" + text + "\"";
            out = run_conversion(conv, fmt, fmt, text.c_str());
        } else {
            // Bytes below 0x80, the NUL byte included.
            int byte = static_cast<int>(gen.below(0x80));
            shown = std::to_string(byte);
            out = run_conversion(conv, fmt, fmt, byte);
        }
        if (out.ours != out.c || out.ours_result != out.c_result)
            mismatches.report(fmt, fmt, conv, shown, out);
    }
    EXPECT_EQ(mismatches.count, 0);
}

// A few conversions in one format: the interpreter must consume the
// arguments in order and resume literal text after each verb.
TEST(FormatDifferential, MixedFormatsAgreeWithSnprintf)
{
    Generator gen(0xd1ff);
    Mismatches mismatches;
    for (int i = 0; i < CASES / 10; i++) {
        int a = static_cast<int>(gen.value());
        long long b = static_cast<long long>(gen.value());
        unsigned c = static_cast<unsigned>(gen.value());
        std::string text = gen.ascii_text();
        int w = gen.star_value();
        const char *c_fmt = "<%+05d|%-*s|%#llx|%.3hhd|%c|%12.8lld|%o>";
        const char *ours_fmt = "<%+05d|%-*s|%#llx|%.3hhd|%c|%12.8lld|%o>";
        Outcome out = run_both(ours_fmt, c_fmt, a, w, text.c_str(), b, a, 'A' + i % 26, b, c);
        if (out.ours != out.c || out.ours_result != out.c_result)
            mismatches.report(ours_fmt, c_fmt, Conversion{}, std::to_string(a), out);
    }
    EXPECT_EQ(mismatches.count, 0);
}

// Our side of the differences listed at the top, so that a change in either
// direction is noticed.
TEST(FormatDifferential, DesignedDifferences)
{
    struct Row {
        const char *fmt;
        int value;
        const char *expected;
    } rows[] = {
        {"%ud", -1, "4294967295"},
        {"%+ud", 5, "+5"},    // d keeps its sign flags under 'u'
        {"%u", 1, ""},        // a 'u' that ends the format fails
        {"%3c", 0xE9, "  "},  // incomplete sequence: padding only
        {"%.0c", 'A', "A"},   // the precision of %c is forced to 1
        {"%b", 5, "101"},
        {"%,d", 1234567, "1,234,567"},
        {"%'x", 0x12345678, "1234:5678"},
        {"%0200d", 5, nullptr},  // cut to the digit area, see below
    };
    for (const Row &row : rows) {
        char buf[512];
        format_to_buffer(buf, sizeof buf, row.fmt, row.value);
        if (row.expected)
            EXPECT_STREQ(buf, row.expected) << row.fmt;
        else
            EXPECT_EQ(std::string(buf), std::string(135, '0') + "5") << row.fmt;
    }
    struct TextRow {
        const char *fmt;
        const char *text;
        const char *expected;
    } texts[] = {
        {"%.2s", "h\xC3\xA9llo", "h"},          // never cuts a character
        {"%.3s", "h\xC3\xA9llo", "h\xC3\xA9"},  // precision counts bytes
        {"%4s", "\xC3\xA9", "   \xC3\xA9"},     // width counts characters
        {"%s", nullptr, "<nil>"},
    };
    for (const TextRow &row : texts) {
        char buf[64];
        format_to_buffer(buf, sizeof buf, row.fmt, row.text);
        EXPECT_STREQ(buf, row.expected) << row.fmt;
    }
}

// Random formats of literal text (multi-byte characters included) and
// conversions of d, s, c and C, with the arguments they take.
struct EngineCase {
    std::string format;
    int number;
    std::string text;
    int byte;
    int rune;
};

EngineCase make_engine_case(Generator &gen)
{
    static const char *literals[] = {
        "", "", "ab", "\xC3\xA9", "\xE2\x82\xAC!", " = ", "%%", "x\xC3\xA9\xE2\x82\xAC"};
    static const char *texts[] = {"",
                                  "plain",
                                  "h\xC3\xA9llo",
                                  "\xE2\x82\xAC\xE2\x82\xAC",
                                  "bad \xFF byte",
                                  "cut \xC3",
                                  "\xC3\xA9\xC3\xA9\xC3\xA9"};
    auto literal = [&] { return std::string(literals[gen.below(8)]); };
    auto conv = [&](const char *flags, bool precision) {
        std::string out = gen.flags(flags);
        if (gen.chance(50))
            out += std::to_string(1 + gen.below(20));
        if (precision && gen.chance(40))
            out += "." + std::to_string(gen.below(8));
        return out;
    };
    EngineCase c;
    c.format = literal() + "%" + conv("-+ 0", true) + "d" + literal() + "%" + conv("-", true) +
               "s" + literal() + "%" + conv("-", false) + "c" + literal() + "%" + conv("-", true) +
               "C" + literal();
    c.number = static_cast<int>(gen.value());
    c.text = texts[gen.below(7)];
    c.byte = static_cast<int>(gen.below(256));
    // Any 16-bit value but zero, whose Rune would end the comparison early.
    c.rune = static_cast<int>(1 + gen.below(0xFFFF));
    return c;
}

std::string utf8_of(const std::u16string &runes)
{
    std::string out;
    for (char16_t unit : runes) {
        char bytes[RUNE_MAX_BYTES];
        Rune r = unit;
        out.append(bytes, static_cast<size_t>(rune_encode(bytes, &r)));
    }
    return out;
}

// The same formats into Runes: encoded back to UTF-8 they must be the bytes
// of the byte buffer, and each count must be in its own units.
TEST(FormatEngineAgreement, RuneBufferMatchesByteBuffer)
{
    Generator gen(0x52554e45);
    int mismatches = 0;
    for (int i = 0; i < CASES / 10 && mismatches < MAX_REPORTS; i++) {
        EngineCase c = make_engine_case(gen);
        char bytes[1024];
        Rune runes[1024];
        FormatState byte_state = format_test::state_over(bytes, sizeof bytes);
        FormatState rune_state = format_test::state_over(runes, sizeof runes, true);
        int byte_result = format_test::run(&byte_state, c.format.c_str(), c.number, c.text.c_str(),
                                           c.byte, c.rune);
        int rune_result = format_test::run(&rune_state, c.format.c_str(), c.number, c.text.c_str(),
                                           c.byte, c.rune);
        std::string from_bytes = format_test::written(byte_state);
        std::u16string from_runes = format_test::written_runes(rune_state);
        bool same = utf8_of(from_runes) == from_bytes &&
                    byte_result == static_cast<int>(from_bytes.size()) &&
                    rune_result == static_cast<int>(from_runes.size()) &&
                    byte_state.count == byte_result && rune_state.count == rune_result;
        if (!same) {
            mismatches++;
            ADD_FAILURE() << "format \"" << c.format << "\" number " << c.number << " text \""
                          << c.text << "\" byte " << c.byte << " rune " << c.rune << "\n  bytes ["
                          << from_bytes << "] result " << byte_result << "\n  runes ["
                          << utf8_of(from_runes) << "] result " << rune_result;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A flush callback that hands out a window of a few bytes at a time and
// collects what was written: the collected output must equal the output
// in one piece, with no character split across two windows.
struct Chunks {
    std::string collected;
    int window;
    bool split_character = false;
};

int collect_chunk(FormatState *state)
{
    Chunks *chunks = static_cast<Chunks *>(state->flush_arg);
    std::string piece(state->buf_start, static_cast<size_t>(state->buf_pos - state->buf_start));
    // A window that ends inside a character would show as an incomplete
    // sequence at its end.
    if (!piece.empty()) {
        size_t last = piece.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(piece[last]) & 0xC0) == 0x80)
            last--;
        unsigned char lead = static_cast<unsigned char>(piece[last]);
        size_t need = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (piece.size() - last < need)
            chunks->split_character = true;
    }
    chunks->collected += piece;
    state->buf_pos = state->buf_start;
    state->buf_end = state->buf_start + chunks->window;
    return 1;
}

TEST(FormatEngineAgreement, FlushedChunksMatchOnePiece)
{
    Generator gen(0xf1a5);
    int mismatches = 0;
    for (int i = 0; i < CASES / 10 && mismatches < MAX_REPORTS; i++) {
        EngineCase c = make_engine_case(gen);
        std::string whole =
            format_test::format_bytes(c.format.c_str(), c.number, c.text.c_str(), c.byte, c.rune);

        // Windows of 3 to 8 bytes: room for any character of up to 3 bytes.
        char window[8];
        Chunks chunks;
        chunks.window = static_cast<int>(3 + gen.below(6));
        FormatState st = format_test::state_over(window, static_cast<size_t>(chunks.window));
        st.flush_fn = collect_chunk;
        st.flush_arg = &chunks;
        int result =
            format_test::run(&st, c.format.c_str(), c.number, c.text.c_str(), c.byte, c.rune);
        collect_chunk(&st);
        if (chunks.collected != whole || result != static_cast<int>(whole.size()) ||
            st.count != result || chunks.split_character) {
            mismatches++;
            ADD_FAILURE() << "format \"" << c.format << "\" window " << chunks.window
                          << "\n  chunks [" << chunks.collected << "] result " << result
                          << " count " << st.count << (chunks.split_character ? " split" : "")
                          << "\n  whole  [" << whole << "]";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
