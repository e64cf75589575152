// The output primitives: fields with width and precision, the closed-buffer
// rule, flush callbacks, and characters that are never split.
#include <random>

#include <gtest/gtest.h>

#include "fmt/format_test_support.h"
#include "fmt/output_engine.h"

namespace {

using format_test::state_over;
using format_test::written;
using format_test::written_runes;

// The Runes a byte text decodes to: what a Rune buffer should hold when the
// byte buffer holds `bytes`.
std::u16string decoded(const std::string &bytes)
{
    std::u16string out;
    for (const char *s = bytes.c_str(); *s != 0;) {
        Rune r;
        s += rune_decode(&r, s);
        out.push_back(static_cast<char16_t>(r));
    }
    return out;
}

struct FieldRow {
    const char *name;
    std::string text;
    int nchars;
    uint64_t flags;
    int width;
    int precision;
    std::string expected;  // as bytes; a Rune buffer holds the decoded Runes
};

const FieldRow FIELD_ROWS[] = {
    {"plain", "ab", 2, 0, 0, 0, "ab"},
    {"width pads left", "ab", 2, FF_WIDTH, 5, 0, "   ab"},
    {"minus pads right", "ab", 2, FF_WIDTH | FF_LEFT, 5, 0, "ab   "},
    {"width never truncates", "ab", 2, FF_WIDTH, 1, 0, "ab"},
    {"precision cuts", "ab", 2, FF_PREC, 0, 1, "a"},
    {"precision and width", "ab", 2, FF_PREC | FF_WIDTH, 4, 1, "   a"},
    {"two-byte character", "h\xC3\xA9", 2, 0, 0, 0, "h\xC3\xA9"},
    {"width counts characters", "h\xC3\xA9", 2, FF_WIDTH, 4, 0, "  h\xC3\xA9"},
    {"lone lead at the end", "\xC3", 1, 0, 0, 0, ""},
    {"lone lead still pads", "\xC3", 1, FF_WIDTH, 3, 0, "  "},
    {"invalid byte replaced",
     "\xFF"
     "ab",
     3, 0, 0, 0,
     "\xEF\xBF\xBD"
     "ab"},
    {"invalid byte alone", "\xFF", 1, 0, 0, 0, ""},
    {"four-byte form", "\xF0\x9F\x98\x80x", 5, 0, 0, 0,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
    {"cut sequence at the end", "a\xE2\x82", 2, FF_WIDTH, 4, 0, "  a"},
    {"three-byte characters", "\xE2\x82\xAC\xE2\x82\xAC", 2, FF_WIDTH | FF_LEFT, 3, 0,
     "\xE2\x82\xAC\xE2\x82\xAC "},
    // Callers that overstate nchars get the text and no byte beyond it.
    {"nchars beyond the text", "ab", 5, 0, 0, 0, "ab"},
    // Regression: a precision that wrapped negative in the parser once made
    // the padding arithmetic overflow.
    {"negative precision", "ab", 2, FF_PREC | FF_WIDTH, 3, -5, "   "},
    {"negative width", "ab", 2, FF_WIDTH, -4, 0, "ab"},
};

TEST(FormatPutChars, FieldsInByteBuffers)
{
    for (const FieldRow &row : FIELD_ROWS) {
        char buf[64];
        FormatState st = state_over(buf, sizeof buf);
        st.flags = row.flags;
        st.width = row.width;
        st.precision = row.precision;
        // A copy on the heap, so that a read past nbytes shows up under ASan.
        std::vector<char> text(row.text.begin(), row.text.end());
        EXPECT_EQ(format_put_chars(&st, text.data(), row.nchars, static_cast<int>(text.size())), 0)
            << row.name;
        EXPECT_EQ(written(st), row.expected) << row.name;
        EXPECT_EQ(st.count, static_cast<int32_t>(row.expected.size())) << row.name;
    }
}

TEST(FormatPutChars, FieldsInRuneBuffers)
{
    for (const FieldRow &row : FIELD_ROWS) {
        Rune buf[64];
        FormatState st = state_over(buf, sizeof buf, true);
        st.flags = row.flags;
        st.width = row.width;
        st.precision = row.precision;
        std::vector<char> text(row.text.begin(), row.text.end());
        EXPECT_EQ(format_put_chars(&st, text.data(), row.nchars, static_cast<int>(text.size())), 0)
            << row.name;
        const std::u16string expected = decoded(row.expected);
        EXPECT_EQ(written_runes(st), expected) << row.name;
        EXPECT_EQ(st.count, static_cast<int32_t>(expected.size())) << row.name;
    }
}

TEST(FormatPutRunes, BothBufferKinds)
{
    const Rune runes[] = {'a', 0xE9, 0x20AC, 0xD800};
    char bytes[32];
    FormatState st = state_over(bytes, sizeof bytes);
    st.flags = FF_WIDTH;
    st.width = 6;
    ASSERT_EQ(format_put_runes(&st, runes, 4), 0);
    EXPECT_EQ(written(st), "  a\xC3\xA9\xE2\x82\xAC\xED\xA0\x80");
    EXPECT_EQ(st.count, 11);

    Rune wide[8];
    FormatState ws = state_over(wide, sizeof wide, true);
    ws.flags = FF_PREC | FF_WIDTH | FF_LEFT;
    ws.precision = 2;
    ws.width = 3;
    ASSERT_EQ(format_put_runes(&ws, runes, 4), 0);
    EXPECT_EQ(written_runes(ws), std::u16string(u"a\u00E9 "));
    EXPECT_EQ(ws.count, 3);
}

// A write that does not fit is dropped whole and closes the buffer; what came
// before stays.
TEST(FormatClosedBuffer, NoFlushCallback)
{
    char buf[8];
    memset(buf, '#', sizeof buf);
    FormatState st = state_over(buf, 3);
    ASSERT_EQ(format_put_chars(&st, "a", 1, 1), 0);
    EXPECT_EQ(format_put_chars(&st, "\xE2\x82\xAC", 1, 3), -1);
    EXPECT_EQ(st.buf_end, st.buf_pos);
    EXPECT_EQ(written(st), "a");
    EXPECT_EQ(st.count, 1);
    EXPECT_EQ(buf[1], '#');  // no partial character
    // Closed: even a byte that would have fit fails now.
    EXPECT_EQ(format_put_chars(&st, "b", 1, 1), -1);
    EXPECT_EQ(format_pad(&st, 1), -1);
    EXPECT_EQ(format_flush(&st, st.buf_pos, 1), nullptr);
    EXPECT_EQ(written(st), "a");

    // A Rune buffer with an odd byte left takes no Rune.
    Rune wide[4];
    FormatState ws = state_over(wide, 3, true);
    ASSERT_EQ(format_pad_runes(&ws, 1), 0);
    EXPECT_EQ(format_pad_runes(&ws, 1), -1);
    EXPECT_EQ(ws.count, 1);
    EXPECT_EQ(ws.buf_end, ws.buf_pos);
}

TEST(FormatClosedBuffer, ExactFitOfMultiByteCharacters)
{
    char buf[5];
    FormatState st = state_over(buf, 5);
    ASSERT_EQ(format_put_chars(&st, "\xC3\xA9\xE2\x82\xAC", 2, 5), 0);
    EXPECT_EQ(written(st), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(st.count, 5);
}

TEST(FormatPad, Counts)
{
    char buf[8];
    FormatState st = state_over(buf, sizeof buf);
    EXPECT_EQ(format_pad(&st, 0), 0);
    EXPECT_EQ(format_pad(&st, -3), 0);
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(format_pad(&st, 3), 0);
    EXPECT_EQ(written(st), "   ");
    EXPECT_EQ(format_pad(&st, 6), -1);  // 5 fit, then the buffer closes
    EXPECT_EQ(written(st), "        ");
    EXPECT_EQ(st.count, 8);

    Rune wide[3];
    FormatState ws = state_over(wide, sizeof wide, true);
    EXPECT_EQ(format_pad_runes(&ws, 2), 0);
    EXPECT_EQ(written_runes(ws), std::u16string(u"  "));
    EXPECT_EQ(ws.count, 2);
}

// A flush callback that hands the buffered output to a sink and starts over.
struct Sink {
    std::vector<std::string> chunks;
    int refuse_after = -1;    // refuse the flush after this many
    bool leave_full = false;  // claim success but free nothing
    bool null_position = false;
};

int flush_to_sink(FormatState *st)
{
    Sink *sink = static_cast<Sink *>(st->flush_arg);
    if (sink->refuse_after == static_cast<int>(sink->chunks.size()))
        return 0;
    sink->chunks.emplace_back(st->buf_start, st->buf_pos - st->buf_start);
    if (sink->null_position) {
        st->buf_pos = nullptr;
        return 1;
    }
    if (!sink->leave_full)
        st->buf_pos = st->buf_start;
    return 1;
}

FormatState sink_state(char *buf, size_t bytes, Sink *sink, bool wide = false)
{
    FormatState st = state_over(buf, bytes, wide);
    st.flush_fn = flush_to_sink;
    st.flush_arg = sink;
    return st;
}

std::string joined(const Sink &sink, const FormatState &st)
{
    std::string all;
    for (const std::string &c : sink.chunks)
        all += c;
    return all + written(st);
}

// Random text of one- to three-byte characters goes through small buffers
// of every size; each flushed chunk is whole characters, the join is the
// text, and count is its byte length.
TEST(FormatFlush, CharactersAreNeverSplit)
{
    std::mt19937 rng(20261220);
    std::uniform_int_distribution<int> pick(0, 0xFFFF);
    for (int round = 0; round < 200; round++) {
        std::u16string runes;
        std::string text;
        for (int i = 0; i < 40; i++) {
            Rune r = static_cast<Rune>(pick(rng));
            if (r == 0 || r == '%')
                r = 'a';
            if (i % 3 == 0)
                r &= 0x7F;
            if (r == 0 || r == '%')
                r = 'z';
            char enc[3];
            text.append(enc, rune_encode(enc, &r));
            runes.push_back(static_cast<char16_t>(r));
        }
        const size_t size = 3 + round % 6;
        for (int path = 0; path < 3; path++) {
            Sink sink;
            std::vector<char> buf(size);
            FormatState st = sink_state(buf.data(), size, &sink);
            int result;
            if (path == 0)
                result = format_test::run(&st, text.c_str());  // literal text
            else if (path == 1)
                result = format_test::run(&st, "%s", text.c_str());
            else
                result = format_put_runes(&st, reinterpret_cast<const Rune *>(runes.data()),
                                          static_cast<int>(runes.size()));
            ASSERT_GE(result, 0) << "round " << round << " path " << path;
            ASSERT_EQ(joined(sink, st), text) << "round " << round << " path " << path;
            ASSERT_EQ(st.count, static_cast<int32_t>(text.size()));
            for (const std::string &chunk : sink.chunks)
                ASSERT_EQ(utf8_rune_count(chunk.c_str()),
                          utf8_rune_count_n(chunk.c_str(), static_cast<int64_t>(chunk.size())))
                    << "a chunk ends inside a character";
        }
    }
}

TEST(FormatFlush, RuneBufferWithCallback)
{
    Sink sink;
    char buf[6];  // three Runes
    FormatState st = sink_state(buf, sizeof buf, &sink, true);
    ASSERT_EQ(format_test::run(&st, "h\xC3\xA9llo %s!", "w\xE2\x82\xAC"), 9);
    std::u16string all;
    for (const std::string &c : sink.chunks) {
        std::u16string part(c.size() / 2, u'\0');
        memcpy(part.data(), c.data(), c.size());
        all += part;
    }
    all += written_runes(st);
    EXPECT_EQ(all, std::u16string(u"h\u00E9llo w\u20AC!"));
    EXPECT_EQ(st.count, 9);
}

TEST(FormatFlush, CallbackThatRefuses)
{
    Sink sink;
    sink.refuse_after = 1;
    char buf[4];
    FormatState st = sink_state(buf, sizeof buf, &sink);
    EXPECT_EQ(format_test::run(&st, "abcdefghij"), -1);
    EXPECT_EQ(joined(sink, st), "abcdefgh");
    EXPECT_EQ(st.count, 8);
    EXPECT_EQ(st.buf_end, st.buf_pos);
}

TEST(FormatFlush, CallbackThatLeavesTooLittleRoom)
{
    Sink sink;
    sink.leave_full = true;
    char buf[4];
    FormatState st = sink_state(buf, sizeof buf, &sink);
    EXPECT_EQ(format_test::run(&st, "ab\xE2\x82\xAC"), -1);
    EXPECT_EQ(written(st), "ab");
    EXPECT_EQ(st.buf_end, st.buf_pos);
    EXPECT_EQ(st.count, 2);
}

// A callback that leaves no buffer fails the write, keeps its buf_end, and
// no later write goes through the null position.
TEST(FormatFlush, CallbackThatLeavesNullPosition)
{
    Sink sink;
    sink.null_position = true;
    char buf[4];
    FormatState st = sink_state(buf, sizeof buf, &sink);
    EXPECT_EQ(format_test::run(&st, "abcdef"), -1);
    EXPECT_EQ(st.buf_pos, nullptr);
    EXPECT_EQ(st.buf_end, buf + 4);
    EXPECT_EQ(st.count, 4);
    EXPECT_EQ(format_put_chars(&st, "x", 1, 1), -1);
    EXPECT_EQ(format_pad(&st, 2), -1);
    EXPECT_EQ(format_test::run(&st, "x"), -1);
    EXPECT_EQ(format_flush(&st, nullptr, 1), nullptr);
}

TEST(FormatFlush, SynchronisesBeforeCalling)
{
    Sink sink;
    char buf[8];
    FormatState st = sink_state(buf, sizeof buf, &sink);
    memcpy(buf, "xyz", 3);  // a handler's own writes, not yet counted
    char *p = format_flush(&st, buf + 3, 2);
    ASSERT_EQ(p, buf);
    EXPECT_EQ(st.count, 3);
    ASSERT_EQ(sink.chunks.size(), 1u);
    EXPECT_EQ(sink.chunks[0], "xyz");

    Rune wide[4];
    Sink wsink;
    FormatState ws = sink_state(reinterpret_cast<char *>(wide), sizeof wide, &wsink, true);
    ASSERT_NE(format_flush(&ws, ws.buf_start + 6, 2), nullptr);
    EXPECT_EQ(ws.count, 3);  // six bytes are three Runes
}

// fill_field may store anywhere in its field, but never outside it: for
// every field of up to 24 bytes, every count and every least the field is
// not shorter than, the n bytes at the start or the end hold c and the
// guard bytes around the field are untouched.  A field shorter than least,
// or than n, is a caller's mistake that the assertion catches where
// assertions are on (the sanitizer build).
TEST(FillField, StoresStayInsideTheField)
{
    constexpr int GUARD = 16;
    for (int64_t len = 0; len <= 24; len++)
        for (int64_t n = 0; n <= len; n++)
            for (int64_t least = -1; least <= len; least++)
                for (const bool at_end : {false, true}) {
                    char area[GUARD + 24 + GUARD];
                    memset(area, '.', sizeof area);
                    char *const field = area + GUARD;
                    portrt_fmt::fill_field(field, len, n, at_end, '0', least);
                    const std::string got(area, sizeof area);
                    const std::string where = "len " + std::to_string(len) + " n " +
                                              std::to_string(n) + " least " +
                                              std::to_string(least) + (at_end ? " at end" : "");
                    EXPECT_EQ(got.substr(0, GUARD), std::string(GUARD, '.')) << where;
                    EXPECT_EQ(got.substr(size_t(GUARD + len)),
                              std::string(sizeof area - size_t(GUARD + len), '.'))
                        << where;
                    EXPECT_EQ(got.substr(size_t(GUARD + (at_end ? len - n : 0)), size_t(n)),
                              std::string(size_t(n), '0'))
                        << where;
                }
}

TEST(FillField, AFieldShorterThanLeastIsCaught)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    char field[32];
    EXPECT_DEATH(portrt_fmt::fill_field(field + 8, 4, 2, false, '0', 8), "least <= len");
    EXPECT_DEATH(portrt_fmt::fill_field(field + 8, 4, 5, false, '0', 4), "n <= len");
#endif
}

}  // namespace
