// The argument cursor and the integer reading of arguments, and where each
// grammar level stops reading.
#include <inttypes.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command.h"

namespace {

// Points the process-wide cursor at words (the command name first).
class CursorTest : public ::testing::Test {
  protected:
    void set_arguments(std::vector<std::string> words)
    {
        words_ = std::move(words);
        vector_.clear();
        for (std::string &word : words_)
            vector_.push_back(word.data());
        vector_.push_back(nullptr);
        arg_cursor.arg_count = int32_t(words_.size());
        arg_cursor.arg_vector = vector_.data();
        arg_cursor.arg_position = 1;
        grammar_skipping = 0;
    }

  private:
    std::vector<std::string> words_;
    std::vector<char *> vector_;
};

struct IntegerRow {
    const char *text;
    int32_t value;
    int whole;
};

const IntegerRow integer_rows[] = {
    // The empty text converts nothing and stops at its end: the integer 0.
    {"", 0, 1},
    {"0", 0, 1},
    {"0x1F", 31, 1},
    {"0X1f", 31, 1},
    {"010", 8, 1},
    {"08", 0, 0},
    {"12abc", 12, 0},
    {"0x", 0, 0},
    {"-", 0, 0},
    {"+", 0, 0},
    {"--5", 0, 0},
    {" ", 0, 0},
    {"1.5", 1, 0},
    // strtol accepts leading white space and one sign, nothing after.
    {" 42", 42, 1},
    {"\t\n\v\f\r 42", 42, 1},
    {"42 ", 42, 0},
    {"+5", 5, 1},
    {"-5", -5, 1},
    {"-0x10", -16, 1},
    // Narrowed to the low 32 bits.
    {"4294967296", 0, 1},
    {"4294967297", 1, 1},
    {"2147483648", INT32_MIN, 1},
    {"-2147483649", INT32_MAX, 1},
    {"0xFFFFFFFF", -1, 1},
    {"0x100000001", 1, 1},
    // Beyond 64 bits strtol clamps to LONG_MAX or LONG_MIN before narrowing.
    {"9223372036854775807", -1, 1},
    {"9223372036854775808", -1, 1},
    {"99999999999999999999", -1, 1},
    {"-9223372036854775808", 0, 1},
    {"-99999999999999999999", 0, 1},
    {"0x7FFFFFFFFFFFFFFFFFFF", -1, 1},
};

TEST(ParseWholeInt, Table)
{
    for (const IntegerRow &row : integer_rows) {
        int32_t value = 12345;
        EXPECT_EQ(parse_whole_int(row.text, &value), row.whole) << '"' << row.text << '"';
        EXPECT_EQ(value, row.value) << '"' << row.text << '"';
    }
}

// Decimal, hexadecimal and octal renderings of random 64-bit values made by
// printf all read back as the value's low 32 bits.
TEST(ParseWholeInt, RandomRenderingsReadBackAsLow32Bits)
{
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 20000; i++) {
        const int64_t value = int64_t(random()) >> (random() % 64);
        const int32_t low = int32_t(uint32_t(uint64_t(value)));
        const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
        const char *sign = value < 0 ? "-" : "";
        char texts[3][40];
        snprintf(texts[0], sizeof texts[0], "%" PRId64, value);
        snprintf(texts[1], sizeof texts[1], "%s0x%" PRIx64, sign, magnitude);
        snprintf(texts[2], sizeof texts[2], "%s0%" PRIo64, sign, magnitude);
        for (const char *text : texts) {
            int32_t got = 0;
            ASSERT_EQ(parse_whole_int(text, &got), 1) << text;
            // INT64_MIN's magnitude is out of range for strtol in hex and octal
            // and clamps to LONG_MIN, whose low bits are 0 as well.
            ASSERT_EQ(got, low) << text;
        }
    }
}

TEST_F(CursorTest, TakeIntStoresEvenWhenNotWhole)
{
    set_arguments({"test", "12abc", "0x1F", "", "010"});
    int32_t value = 0;
    EXPECT_EQ(cursor_take_int(&value), 0);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(arg_cursor.arg_position, 1);
    arg_cursor.arg_position = 2;
    EXPECT_EQ(cursor_take_int(&value), 1);
    EXPECT_EQ(value, 31);
    EXPECT_EQ(cursor_take_int(&value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(cursor_take_int(&value), 1);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(arg_cursor.arg_position, 5);
    // Nothing left: nothing written.
    value = 777;
    EXPECT_EQ(cursor_take_int(&value), 0);
    EXPECT_EQ(value, 777);
    EXPECT_EQ(arg_cursor.arg_position, 5);
}

TEST_F(CursorTest, OptionalTakeAtTheEndMovesPastIt)
{
    set_arguments({"test", "a"});
    EXPECT_STREQ(cursor_take(1), "a");
    EXPECT_EQ(cursor_take(1), nullptr);
    EXPECT_EQ(arg_cursor.arg_position, 3);
    int32_t value = 5;
    EXPECT_EQ(cursor_take_int(&value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(cursor_take(1), nullptr);
    EXPECT_EXIT(cursor_take(0), ::testing::ExitedWithCode(1), "^test: argument expected\n$");
}

TEST_F(CursorTest, RequiredTakeAtTheEndIsASyntaxError)
{
    set_arguments({"test"});
    EXPECT_EXIT(cursor_take(0), ::testing::ExitedWithCode(1), "^test: argument expected\n$");
}

// Each level returns at the first argument that is not its own connective
// and leaves the cursor on it.
struct LevelRow {
    int (*level)();
    const char *name;
    std::vector<std::string> words;
    int value;
    int32_t stop;
};

TEST_F(CursorTest, LevelsStopWhereTheGrammarSays)
{
    const LevelRow rows[] = {
        {parse_or, "or", {"test", "-n", "", "-o", "-n", "b", "x"}, 1, 6},
        {parse_and, "and", {"test", "-n", "a", "-o", "-n", "b"}, 1, 3},
        {parse_and, "and", {"test", "-n", "a", "-a", "-z", "b", "-o", "x"}, 0, 6},
        {parse_not, "not", {"test", "!", "-n", "", "-a", "x"}, 1, 4},
        {parse_not, "not", {"test", "!", "!", "(", "-n", "a", "-o", "-n", "x", ")", "-o"}, 1, 10},
        {parse_primary, "primary", {"test", "(", "-n", "a", ")", "-a"}, 1, 5},
        {parse_primary, "primary", {"test", "abc"}, 1, 3},
        {parse_primary, "primary", {"test", "-c", "x"}, 0, 2},
        {parse_primary, "primary", {"test", "a", "=", "a", "-a"}, 1, 4},
    };
    for (const LevelRow &row : rows) {
        set_arguments(row.words);
        std::string shown;
        for (const std::string &word : row.words)
            shown += " " + word;
        EXPECT_EQ(row.level() != 0, row.value != 0) << row.name << shown;
        EXPECT_EQ(arg_cursor.arg_position, row.stop) << row.name << shown;
    }
}

// "-t" takes any following argument as its descriptor, "-o" included.
TEST_F(CursorTest, DescriptorOperandMustBeAWholeInteger)
{
    set_arguments({"test", "-t", "-o", "-n", "x"});
    EXPECT_EXIT(parse_or(), ::testing::ExitedWithCode(1),
                "^test: not a valid file descriptor number \n$");
    set_arguments({"test", "-t"});
    parse_primary();
    EXPECT_EQ(arg_cursor.arg_position, 2);
}

}  // namespace
