// The entry points: sizes, cutting at character boundaries, termination and
// the untouched caller's list.
#include <gtest/gtest.h>

#include "portrt/format.h"

namespace {

// One call and its outcome. Every row passes arg, even where the format has no verb to read it;
// result counts the bytes before the terminator.
struct BufferRow {
    int32_t size;
    const char *format;
    int arg;
    const char *expected;
    int32_t result;
};

TEST(FormatToBuffer, CutsAtCharacterBoundaries)
{
    // One byte of size goes to the terminator: at size 4, "ab" leaves one byte, too little for the
    // two-byte character, so the result is 2, not 3. "%6d" of 42 needs six characters and gets
    // five, losing the 2. "50%" gives "50" even at size 100, so there it is not room that ends the
    // text.
    const BufferRow rows[] = {
        {1, "abc", 0, "", 0},
        {4, "abcdef", 0, "abc", 3},
        {4, "%d", 12345, "123", 3},
        {4, "ab\xC3\xA9", 0, "ab", 2},
        {5, "ab\xC3\xA9", 0, "ab\xC3\xA9", 4},
        {5, "a\xE2\x82\xAC", 0, "a\xE2\x82\xAC", 4},
        {4, "a\xE2\x82\xAC", 0, "a", 1},
        {4, "50%", 0, "50", 2},
        {100, "50%", 0, "50", 2},
        {100, "/dev/fd/%d", 3, "/dev/fd/3", 9},
        {100, "%d", -2147483647 - 1, "-2147483648", 11},
        {6, "%5d", 42, "   42", 5},
        {6, "%6d", 42, "    4", 5},
    };
    for (const BufferRow &row : rows) {
        char buf[128];
        // A non-zero fill exposes both a missing terminator and a write past the size.
        memset(buf, 0x5A, sizeof buf);
        const int32_t result = format_to_buffer(buf, row.size, row.format, row.arg);
        EXPECT_EQ(result, row.result) << row.format << " size " << row.size;
        EXPECT_STREQ(buf, row.expected) << row.format << " size " << row.size;
        for (size_t i = static_cast<size_t>(row.size); i < sizeof buf; i++)
            ASSERT_EQ(buf[i], 0x5A) << row.format << ": written past the size";
    }
}

TEST(FormatToBuffer, NoRoomAtAll)
{
    // No terminator here, so the check below reads a single byte rather than a string.
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(format_to_buffer(buf, 0, "abc"), -1);
    EXPECT_EQ(format_to_buffer(buf, -5, "abc"), -1);
    EXPECT_EQ(buf[0], 'x');
}

int32_t twice(char *buf, int32_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char first[32];
    // If this call consumed args, the next would read past 7 and "x".
    vformat_to_buffer(first, sizeof first, format, args);
    // The caller's list is not advanced: the same arguments again.
    const int32_t n = vformat_to_buffer(buf, size, format, args);
    va_end(args);
    EXPECT_STREQ(first, buf);
    return n;
}

TEST(FormatToBuffer, LeavesTheCallersListAlone)
{
    char buf[32];
    EXPECT_EQ(twice(buf, sizeof buf, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(buf, "7-x");
}

char *range(char *buffer, char *end, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *result = vformat_to_range(buffer, end, format, args);
    va_end(args);
    return result;
}

TEST(FormatToRange, ReturnsTheTerminator)
{
    char buf[16];
    memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(range(buf, buf, "ab"), nullptr);
    EXPECT_EQ(buf[0], 0x5A);
    // A one-byte range has room for the terminator alone, so its address is buf itself.
    EXPECT_EQ(range(buf, buf + 1, "ab"), buf);
    EXPECT_EQ(buf[0], 0);
    char *end = range(buf, buf + sizeof buf, "ab");
    EXPECT_EQ(end, buf + 2);
    // Appending from the terminator.
    end = range(end, buf + sizeof buf, "%d", 42);
    // "42" starts on the old terminator at buf + 2, which joins the two texts.
    EXPECT_EQ(end, buf + 4);
    EXPECT_STREQ(buf, "ab42");
    end = range(buf, buf + 3, "%s", "abc");
    EXPECT_EQ(end, buf + 2);
    EXPECT_STREQ(buf, "ab");
}

}  // namespace
