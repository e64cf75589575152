// Fields and literal text at every amount of room: the verbs write a field
// at once where the buffer has room for all of it and fall back to the
// character-by-character copy where it has not, so each size of buffer,
// each flush window and each Rune buffer is checked against the output in
// one piece.  A buffer cut short holds the longest run of whole characters
// that fits, and nothing is written past it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/format_test_support.h"

namespace {

using format_test::state_over;
using format_test::written;
using format_test::written_runes;

struct Sample {
    const char *format;
    int number;
    long long wide;
    const char *text;
};

// Literal runs long and short, ASCII and not; integer fields of every
// layout; text fields with width and precision.
const Sample SAMPLES[] = {
    {"the quick brown fox jumps over the lazy dog: %d.", -1234567, 0, ""},
    {"caf\xC3\xA9 \xE2\x82\xAC%d and a longer tail of text \xC3\xA9\xC3\xA9", 42, 0, ""},
    {"%-10s|%5d|%#x|", 77, 0, "word"},
    {"[%08.3d] [%+07d] [%-6d] [% d] [%.0d]", -42, 0, ""},
    {"%#o %#X %#.5x %o", 8, 0, ""},
    {"%lld %llx %lld", 0, -9223372036854775807LL - 1, ""},
    {"%s=%d%c%.3s|%7.2s|%-4s|", 5, 0, "h\xC3\xA9llo"},
    {"%5%|%c|%C|%%", 'A', 0xE9, ""},  // %C takes the second number
    {"%,d %'d %'x", 1234567, 0, ""},
};

// Runs one sample with its arguments through st.
int run_sample(FormatState *st, const Sample &s)
{
    const std::string f = s.format;
    if (f.find("%ll") != std::string::npos)
        return format_test::run(st, s.format, s.wide, s.wide, s.wide);
    if (f.find("%-10s") == 0)
        return format_test::run(st, s.format, s.text, s.number, s.number);
    if (f.find("%s=") == 0)
        return format_test::run(st, s.format, s.text, s.number, 'x', s.text, s.text, s.text);
    if (f.find("%5%") == 0)
        return format_test::run(st, s.format, s.number, static_cast<int>(s.wide));
    return format_test::run(st, s.format, s.number, s.number, s.number, s.number, s.number);
}

std::string whole_output(const Sample &s)
{
    std::vector<char> buf(1024);
    FormatState st = state_over(buf.data(), buf.size());
    EXPECT_GE(run_sample(&st, s), 0) << s.format;
    return written(st);
}

// The lengths at which the UTF-8 text can be cut between characters.
std::vector<size_t> boundaries(const std::string &text)
{
    std::vector<size_t> at;
    for (size_t i = 0; i <= text.size(); i++)
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            at.push_back(i);
    return at;
}

TEST(FormatRoom, EveryBufferSizeHoldsTheLongestWholePrefix)
{
    for (const Sample &s : SAMPLES) {
        const std::string whole = whole_output(s);
        const std::vector<size_t> cuts = boundaries(whole);
        for (size_t size = 0; size <= whole.size() + 2; size++) {
            std::vector<char> buf(size + 8, '\x5A');
            FormatState st = state_over(buf.data(), size);
            const int result = run_sample(&st, s);
            size_t want = 0;
            for (size_t cut : cuts)
                if (cut <= size)
                    want = cut;
            const std::string got = written(st);
            ASSERT_EQ(got, whole.substr(0, want)) << s.format << " in " << size;
            ASSERT_EQ(st.count, static_cast<int32_t>(want)) << s.format << " in " << size;
            ASSERT_EQ(result, want == whole.size() ? static_cast<int>(want) : -1)
                << s.format << " in " << size;
            for (size_t i = want; i < buf.size(); i++)
                ASSERT_EQ(buf[i], '\x5A') << s.format << " in " << size << " at " << i;
        }
    }
}

struct Collected {
    std::string bytes;
    size_t window;
};

int collect(FormatState *st)
{
    Collected *c = static_cast<Collected *>(st->flush_arg);
    c->bytes.append(st->buf_start, static_cast<size_t>(st->buf_pos - st->buf_start));
    st->buf_pos = st->buf_start;
    st->buf_end = st->buf_start + c->window;
    return 1;
}

TEST(FormatRoom, FlushWindowsCollectTheWhole)
{
    for (const Sample &s : SAMPLES) {
        const std::string whole = whole_output(s);
        // From the smallest window that holds any character up.
        for (size_t window = 3; window <= 24; window++) {
            std::vector<char> buf(window);
            Collected c{"", window};
            FormatState st = state_over(buf.data(), window);
            st.flush_fn = collect;
            st.flush_arg = &c;
            ASSERT_EQ(run_sample(&st, s), static_cast<int>(whole.size())) << s.format;
            collect(&st);
            ASSERT_EQ(c.bytes, whole) << s.format << " window " << window;
            ASSERT_EQ(st.count, static_cast<int32_t>(whole.size()));
        }
    }
}

std::u16string decoded(const std::string &bytes)
{
    std::u16string out;
    for (const char *p = bytes.c_str(); *p != 0;) {
        Rune r;
        p += rune_decode(&r, p);
        out.push_back(static_cast<char16_t>(r));
    }
    return out;
}

TEST(FormatRoom, RuneBuffersOfEverySizeHoldDecodedPrefixes)
{
    for (const Sample &s : SAMPLES) {
        const std::u16string whole = decoded(whole_output(s));
        for (size_t n = 0; n <= whole.size() + 1; n++) {
            std::vector<Rune> buf(n + 4, 0x5A5A);
            FormatState st = state_over(buf.data(), n * sizeof(Rune), true);
            const int result = run_sample(&st, s);
            const size_t want = std::min(n, whole.size());
            ASSERT_EQ(written_runes(st), whole.substr(0, want)) << s.format << " in " << n;
            ASSERT_EQ(result, want == whole.size() ? static_cast<int>(want) : -1) << s.format;
            for (size_t i = want; i < buf.size(); i++)
                ASSERT_EQ(buf[i], 0x5A5A) << s.format << " in " << n << " at " << i;
        }
    }
}

}  // namespace
