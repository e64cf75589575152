// The interpreter and the verb registry: literal text, the parsing of
// conversions, bad verbs, and installation into the verb table.
#include <limits.h>

#include <gtest/gtest.h>

#include "fmt/format_test_support.h"

namespace {

using format_test::format_bytes;
using format_test::run;
using format_test::state_over;
using format_test::written;
using format_test::written_runes;

// Every test starts from an empty installed table and leaves it so.
class VerbTableTest : public ::testing::Test {
  protected:
    void SetUp() override { clear_installed(); }
    void TearDown() override { clear_installed(); }
    static void clear_installed()
    {
        memset(installed_verbs, 0, sizeof installed_verbs);
        installed_verb_count = 0;
    }
};

// A verb that records the conversion it was handed.
struct Seen {
    uint64_t flags;
    int32_t width;
    int32_t precision;
    int32_t verb;
};
Seen seen;

int verb_probe(FormatState *st)
{
    seen = {st->flags, st->width, st->precision, st->verb};
    return 0;
}

using Interpreter = VerbTableTest;

TEST_F(Interpreter, ParsesConversions)
{
    ASSERT_EQ(verb_install('Q', verb_probe), 0);
    const struct {
        const char *format;
        uint64_t flags;
        int32_t width;
        int32_t precision;
    } rows[] = {
        {"%Q", 0, 0, 0},
        {"%5Q", FF_WIDTH, 5, 0},
        {"%05Q", FF_ZERO | FF_WIDTH, 5, 0},
        {"%.05Q", FF_WIDTH | FF_PREC, 0, 5},
        {"%.Q", FF_WIDTH | FF_PREC, 0, 0},
        {"%5.3Q", FF_WIDTH | FF_PREC, 5, 3},
        {"%5-3Q", FF_WIDTH | FF_PREC | FF_LEFT, 5, 3},  // a second number is the precision
        {"%-08Q", FF_LEFT | FF_ZERO | FF_WIDTH, 8, 0},
        {"%00Q", FF_ZERO, 0, 0},
        {"%10Q", FF_WIDTH, 10, 0},
        {"%+ #',Q", FF_PLUS | FF_SPACE | FF_ALT | FF_QUOTE | FF_COMMA, 0, 0},
        {"%hQ", FF_SHORT, 0, 0},
        {"%hhQ", FF_SHORT | FF_CHAR, 0, 0},
        {"%hhhQ", FF_SHORT | FF_CHAR, 0, 0},
        {"%lQ", FF_LONG, 0, 0},
        {"%llQ", FF_LONG | FF_LONGLONG, 0, 0},
        {"%lllQ", FF_LONG | FF_LONGLONG, 0, 0},
        // a repeat need not follow straight after: its bit is set already
        {"%lhlQ", FF_LONG | FF_SHORT | FF_LONGLONG, 0, 0},
        {"%h-hQ", FF_SHORT | FF_LEFT | FF_CHAR, 0, 0},
        {"%ll5Q", FF_LONG | FF_LONGLONG | FF_WIDTH, 5, 0},
        {"%LQ", FF_LONGDOUBLE, 0, 0},
        {"%uQ", FF_UNSIGNED, 0, 0},
        // numbers wrap as unsigned 32-bit values
        {"%4294967297Q", FF_WIDTH, 1, 0},
        {"%3000000000Q", FF_WIDTH, -1294967296, 0},
    };
    for (const auto &row : rows) {
        seen = {};
        EXPECT_EQ(format_bytes(row.format), "") << row.format;
        EXPECT_EQ(seen.verb, 'Q') << row.format;
        EXPECT_EQ(seen.flags, row.flags) << row.format;
        EXPECT_EQ(seen.width, row.width) << row.format;
        EXPECT_EQ(seen.precision, row.precision) << row.format;
    }
}

TEST_F(Interpreter, StarTakesArguments)
{
    ASSERT_EQ(verb_install('Q', verb_probe), 0);
    format_bytes("%*.*Q", 7, 2);
    EXPECT_EQ(seen.flags, FF_WIDTH | FF_PREC);
    EXPECT_EQ(seen.width, 7);
    EXPECT_EQ(seen.precision, 2);
    format_bytes("%*Q", -7);
    EXPECT_EQ(seen.flags, FF_WIDTH | FF_LEFT);
    EXPECT_EQ(seen.width, 7);
    format_bytes("%.*Q", -1);  // a negative precision counts as none
    EXPECT_EQ(seen.flags, FF_WIDTH);
    EXPECT_EQ(seen.precision, 0);
    format_bytes("%*Q", INT_MIN);  // no overflow negating the most negative
    EXPECT_EQ(seen.flags, FF_WIDTH | FF_LEFT);
    EXPECT_EQ(seen.width, INT_MAX);

    EXPECT_EQ(format_bytes("%*d|", -5, 42), "42   |");
    EXPECT_EQ(format_bytes("%.*d", -1, 0), "0");
    EXPECT_EQ(format_bytes("%*d|%d", 3, 1, 2), "  1|2");
}

TEST_F(Interpreter, Results)
{
    const struct {
        const char *format;
        const char *expected;
    } rows[] = {
        {"%5%", "    %"},
        {"%-5%|", "%    |"},
        {"%.0%", "%"},
        {"%y", "%y%"},
        {"%5y", "  %y%"},
        {"%-5y|", "%y%  |"},
        {"%.1y", "%y%"},  // a precision cannot shorten it
        {"%\xC3\xA9", "%\xC3\xA9%"},
        {"a%yb", "a%y%b"},
        {"\xFF\xC3\xA9", "\xFF\xC3\xA9"},  // literal bytes are copied, not re-encoded
        {"%hhhd|%llld", "44|-1"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(format_bytes(row.format, 300, -1LL), row.expected) << row.format;
}

TEST_F(Interpreter, FormatsEndingInsideAConversion)
{
    for (const char *format : {"abc%", "abc%5", "abc%-", "abc%l", "abc%u", "abc%.*"}) {
        char buf[32];
        FormatState st = state_over(buf, sizeof buf);
        EXPECT_EQ(run(&st, format, 3), -1) << format;
        EXPECT_EQ(written(st), "abc") << format;
    }
}

TEST_F(Interpreter, CountsUnitsOfThisCall)
{
    char buf[32];
    FormatState st = state_over(buf, sizeof buf);
    EXPECT_EQ(run(&st, "h\xC3\xA9%d", 42), 5);
    EXPECT_EQ(run(&st, "\xE2\x82\xAC"), 3);  // this call only
    EXPECT_EQ(st.count, 8);

    Rune wide[16];
    FormatState ws = state_over(wide, sizeof wide, true);
    EXPECT_EQ(run(&ws, "h\xC3\xA9\xFF%d", 42), 5);
    EXPECT_EQ(written_runes(ws), std::u16string(u"h\u00E9\uFFFD42"));
}

TEST_F(Interpreter, LiteralCharacterThatDoesNotFit)
{
    char buf[4];
    FormatState st = state_over(buf, 4);
    EXPECT_EQ(run(&st, "ab\xE2\x82\xAC"), -1);
    EXPECT_EQ(written(st), "ab");
    EXPECT_EQ(st.buf_end, st.buf_pos);
}

// Regression: a '*' width of INT_MIN once overflowed when negated.
TEST_F(Interpreter, HugeWidthClosesTheBuffer)
{
    char buf[16];
    FormatState st = state_over(buf, sizeof buf);
    EXPECT_EQ(run(&st, "%*d", INT_MIN, 5), -1);
    EXPECT_EQ(written(st), "5" + std::string(15, ' '));
}

int verb_fails(FormatState *st)
{
    format_put_chars(st, "partial", 7, 7);
    return -1;
}

// A handler that consumes a flag of its own: '!' doubles the width.
int verb_double_width(FormatState *st)
{
    st->width *= 2;
    return 1;
}

TEST_F(Interpreter, HandlerResults)
{
    ASSERT_EQ(verb_install('F', verb_fails), 0);
    char buf[32];
    FormatState st = state_over(buf, sizeof buf);
    EXPECT_EQ(run(&st, "a%Fb"), -1);
    EXPECT_EQ(written(st), "apartial");

    ASSERT_EQ(verb_install('!', verb_double_width), 0);
    EXPECT_EQ(format_bytes("%3!d|", 1), "     1|");
}

// With rune_format set the conversion is read from 16-bit units.
TEST_F(Interpreter, DispatchOverRuneFormats)
{
    char buf[32];
    FormatState st = state_over(buf, sizeof buf);
    ASSERT_EQ(verb_install('Q', verb_probe), 0);
    const char16_t probe[] = u"12.3Q!";
    const void *after = format_dispatch(&st, probe, 1);
    EXPECT_EQ(after, reinterpret_cast<const Rune *>(probe) + 5);
    EXPECT_EQ(seen.width, 12);
    EXPECT_EQ(seen.precision, 3);

    const char16_t bad[] = u"5\u4E00";
    after = format_dispatch(&st, bad, 1);
    EXPECT_EQ(after, reinterpret_cast<const Rune *>(bad) + 2);
    EXPECT_EQ(written(st), "  %\xE4\xB8\x80%");
    EXPECT_EQ(format_dispatch(&st, u"5", 1), nullptr);

    // Repeated flags in units: "ll", and 'l' followed by a unit whose low
    // byte is 'l' (U+016C), a flag verb of its own that sets no bits, not
    // a repeat.
    const char16_t flags[] = u"llQ";
    EXPECT_EQ(format_dispatch(&st, flags, 1), reinterpret_cast<const Rune *>(flags) + 3);
    EXPECT_EQ(seen.flags, FF_LONG | FF_LONGLONG);
    ASSERT_EQ(verb_install(0x016C, verb_flag), 0);
    const char16_t mixed[] = u"l\u016CQ";
    EXPECT_EQ(format_dispatch(&st, mixed, 1), reinterpret_cast<const Rune *>(mixed) + 3);
    EXPECT_EQ(seen.flags, FF_LONG);
}

using VerbRegistry = VerbTableTest;

int verb_marker(FormatState *st)
{
    return format_put_chars(st, "<m>", 3, 3);
}

TEST_F(VerbRegistry, InstalledVerbsOverrideBuiltins)
{
    EXPECT_EQ(format_bytes("%y", 0), "%y%");
    ASSERT_EQ(verb_install('y', verb_marker), 0);
    EXPECT_EQ(format_bytes("%y"), "<m>");

    EXPECT_EQ(format_bytes("%d", 7), "7");  // now cached in the installed table
    ASSERT_EQ(verb_install('d', verb_marker), 0);
    EXPECT_EQ(format_bytes("%d", 7), "<m>");
    ASSERT_EQ(verb_install('s', verb_marker), 0);  // before its first use
    EXPECT_EQ(format_bytes("%s", "x"), "<m>");

    ASSERT_EQ(verb_install('d', nullptr), 0);  // null prints as a bad verb
    EXPECT_EQ(format_bytes("%5d", 7), "  %d%");

    // Flags are verbs too: '-' now ends the conversion.
    ASSERT_EQ(verb_install('-', verb_marker), 0);
    EXPECT_EQ(format_bytes("%-x", 255), "<m>x");
}

// Another flow of control installs 'd' between the unlocked scan and the
// lock; a lock hook plays that flow.  The cached built-in row must not
// overwrite the handler it installed.
int install_d_on_lock(Lock *, int, void *)
{
    installed_verbs[0].handler_fn = verb_marker;
    installed_verb_count = 1;
    installed_verbs[0].verb = 'd';
    lock_hooks.on_lock = nullptr;
    return 1;
}

void unlock_noop(Lock *, void *) {}

TEST_F(VerbRegistry, InstallBetweenScanAndLockWins)
{
    lock_hooks.on_lock = install_d_on_lock;
    lock_hooks.on_unlock = unlock_noop;
    const std::string first = format_bytes("%d", 7);
    lock_hooks.on_lock = nullptr;
    lock_hooks.on_unlock = nullptr;
    EXPECT_EQ(first, "<m>");
    EXPECT_EQ(format_bytes("%d", 7), "<m>");
    EXPECT_EQ(installed_verb_count, 1);
}

TEST_F(VerbRegistry, BuiltinVerbsAreCachedOnce)
{
    format_bytes("%d %d %x", 1, 2, 3);
    EXPECT_EQ(installed_verb_count, 2);
    int d_rows = 0;
    for (int i = 0; i < installed_verb_count; i++)
        d_rows += installed_verbs[i].verb == 'd';
    EXPECT_EQ(d_rows, 1);
    format_bytes("%y");  // verbs no table holds are not cached
    EXPECT_EQ(installed_verb_count, 2);
}

TEST_F(VerbRegistry, RejectsVerbsOutOfRange)
{
    EXPECT_EQ(verb_install(0, verb_marker), -1);
    EXPECT_EQ(verb_install(0x10000, verb_marker), -1);
    EXPECT_EQ(verb_install(-1, verb_marker), -1);
    EXPECT_EQ(installed_verb_count, 0);
    EXPECT_EQ(verb_install(0xFFFF, verb_marker), 0);
    EXPECT_EQ(verb_install(1, verb_marker), 0);
}

TEST_F(VerbRegistry, FullTable)
{
    format_bytes("%d", 1);  // one cached built-in row
    int32_t verb = 0x4E00;
    while (installed_verb_count < MAX_INSTALLED_VERBS)
        ASSERT_EQ(verb_install(verb++, verb_marker), 0);
    EXPECT_EQ(verb_install(verb, verb_marker), -1);
    EXPECT_EQ(verb_install(0x4E00, verb_probe), 0);  // re-installing has a row
    EXPECT_EQ(verb_install('d', verb_marker), 0);
    EXPECT_EQ(installed_verb_count, MAX_INSTALLED_VERBS);

    // A built-in verb first used now is found in the built-in table each time.
    EXPECT_EQ(format_bytes("%x|%x", 255, 16), "ff|10");
    EXPECT_EQ(format_bytes("%s", "ok"), "ok");
    EXPECT_EQ(format_bytes("%d", 1), "<m>");
    EXPECT_EQ(installed_verb_count, MAX_INSTALLED_VERBS);
}

TEST(BuiltinVerbs, TableIsOrderedAndComplete)
{
    int n = 0;
    for (; builtin_verbs[n].verb != 0; n++) {
        EXPECT_NE(builtin_verbs[n].handler_fn, nullptr) << n;
        if (n > 0) {
            EXPECT_LT(builtin_verbs[n - 1].verb, builtin_verbs[n].verb) << n;
        }
    }
    EXPECT_EQ(n, 30);
}

}  // namespace
