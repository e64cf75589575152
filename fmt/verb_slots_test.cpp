// Finding verbs without the lock: once a verb has been found, the lookups
// that follow take no lock, whether the verb sits in the installed table or,
// the table being full, only in the built-in one; a table that its owner
// empties or rewrites is followed at the next lookup; and a flag that comes
// twice is looked up once only when nothing but the built-in flag handler
// ran in between.
#include <gtest/gtest.h>

#include "fmt/format_test_support.h"
#include "fmt/verb_table.h"

namespace {

using format_test::format_bytes;

int lock_count;

int counting_lock(Lock *lock, int, void *)
{
    lock->is_locked = 1;
    lock_count++;
    return 1;
}

void counting_unlock(Lock *lock, void *)
{
    lock->is_locked = 0;
}

// Every test starts from an empty table, with the locks counted, and
// leaves the table empty and the hooks as they were.
class VerbSlots : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved_ = lock_hooks;
        lock_hooks.on_lock = counting_lock;
        lock_hooks.on_unlock = counting_unlock;
        empty_table();
        lock_count = 0;
    }
    void TearDown() override
    {
        empty_table();
        lock_hooks = saved_;
    }
    // As a program that owns the table may do, with no other thread running.
    static void empty_table()
    {
        memset(installed_verbs, 0, sizeof installed_verbs);
        installed_verb_count = 0;
    }
    static int row_of(int32_t verb)
    {
        for (int i = 0; i < installed_verb_count; i++)
            if (installed_verbs[i].verb == verb)
                return i;
        return -1;
    }

  private:
    LockHooks saved_;
};

int verb_marker(FormatState *st)
{
    return format_put_chars(st, "<m>", 3, 3);
}

int verb_other(FormatState *st)
{
    return format_put_chars(st, "<o>", 3, 3);
}

// Verbs no built-in row has: ASCII letters, then Runes from U+4E00.
void fill_table_with_other_verbs()
{
    static const char letters[] = "ajkmqtvwyzABDHIJKMNOPQRTUVWYZ";
    for (const char *c = letters; *c != 0; c++)
        ASSERT_EQ(verb_install(*c, verb_other), 0);
    for (int32_t rune = 0x4E00; installed_verb_count < MAX_INSTALLED_VERBS; rune++)
        ASSERT_EQ(verb_install(rune, verb_other), 0);
}

TEST_F(VerbSlots, KnownVerbsAreFoundWithoutTheLock)
{
    // The first use of each built-in verb and flag copies its row, under the
    // lock; every later use finds it without.
    EXPECT_EQ(format_bytes("%-5d|%lld|%s", 42, -7LL, "ok"), "42   |-7|ok");
    const int first_uses = lock_count;
    EXPECT_EQ(first_uses, 4);  // '-', 'd', 'l', 's'
    EXPECT_EQ(format_bytes("%-5d|%lld|%s", 43, -8LL, "no"), "43   |-8|no");
    EXPECT_EQ(format_bytes("%d%d%d", 1, 2, 3), "123");
    EXPECT_EQ(lock_count, first_uses);

    // An installed verb is found without the lock from the start; installing
    // takes it.
    ASSERT_EQ(verb_install('y', verb_marker), 0);
    const int installed = lock_count;
    EXPECT_EQ(format_bytes("%y%y"), "<m><m>");
    EXPECT_EQ(lock_count, installed);
}

TEST_F(VerbSlots, AFullTableStillFindsBuiltInVerbsWithoutTheLock)
{
    fill_table_with_other_verbs();
    EXPECT_EQ(verb_install('X', verb_marker), -1);
    lock_count = 0;

    // The first use of 'x' finds the table full: the built-in row is not
    // copied, and from then on it comes from the built-in table each time.
    EXPECT_EQ(format_bytes("%x", 255), "ff");
    EXPECT_EQ(lock_count, 1);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(format_bytes("%x|%x", 16, 17), "10|11");
    EXPECT_EQ(lock_count, 1);
    EXPECT_EQ(row_of('x'), -1);
    EXPECT_EQ(installed_verb_count, MAX_INSTALLED_VERBS);

    // The installed verbs, the last row included, are found as well.
    EXPECT_EQ(format_bytes("%a%Z"), "<o><o>");
    const Rune last[] = {static_cast<Rune>(installed_verbs[MAX_INSTALLED_VERBS - 1].verb), 0};
    char out[8];
    FormatState st = format_test::state_over(out, sizeof out);
    EXPECT_EQ(format_dispatch(&st, last, 1), last + 1);
    EXPECT_EQ(format_test::written(st), "<o>");
    EXPECT_EQ(lock_count, 1);
}

// The full table's check against the row-by-row scan: every verb of every
// row found, the first and last rows included, and no match taken from a
// handler's bits or a row's padding, which may hold anything.
TEST_F(VerbSlots, TheFullTableCheckAgreesWithTheScan)
{
    fill_table_with_other_verbs();
    ASSERT_EQ(installed_verb_count, MAX_INSTALLED_VERBS);
    for (int i = 0; i < MAX_INSTALLED_VERBS; i++) {
        const int32_t verb = installed_verbs[i].verb;
        EXPECT_TRUE(portrt_fmt::full_table_holds(verb)) << verb;
        EXPECT_EQ(portrt_fmt::find_installed_row(verb), i);
    }
    for (int32_t verb : {0, int32_t{'d'}, int32_t{'x'}, 0x4DFF, 0xFFFF, -1}) {
        EXPECT_FALSE(portrt_fmt::full_table_holds(verb)) << verb;
        EXPECT_EQ(portrt_fmt::find_installed_row(verb), -1);
    }
    // A row whose handler's low half and padding read as 'd'.
    VerbEntry &row = installed_verbs[MAX_INSTALLED_VERBS / 2];
    const int32_t saved = row.verb;
    unsigned char bytes[sizeof row];
    memcpy(bytes, &row, sizeof row);
    for (size_t at = sizeof(int32_t); at + sizeof(int32_t) <= sizeof row; at += sizeof(int32_t)) {
        const int32_t d = 'd';
        memcpy(reinterpret_cast<unsigned char *>(&row) + at, &d, sizeof d);
    }
    EXPECT_FALSE(portrt_fmt::full_table_holds('d'));
    EXPECT_EQ(format_bytes("%d", 7), "7");
    memcpy(&row, bytes, sizeof row);
    // The owner writes a verb into each row in turn: the check sees it.
    for (int i = 0; i < MAX_INSTALLED_VERBS; i++) {
        const int32_t before = installed_verbs[i].verb;
        installed_verbs[i].verb = 'd';
        EXPECT_TRUE(portrt_fmt::full_table_holds('d')) << i;
        installed_verbs[i].verb = before;
    }
    EXPECT_EQ(row.verb, saved);
}

TEST_F(VerbSlots, AnEmptiedTableIsFollowed)
{
    EXPECT_EQ(format_bytes("%d|%x", 1, 2), "1|2");
    EXPECT_EQ(row_of('d'), 0);

    // Emptied, then another verb in 'd''s old row: %d is the built-in verb
    // again, copied into a row of its own at its next use.
    empty_table();
    ASSERT_EQ(verb_install('x', verb_marker), 0);
    EXPECT_EQ(format_bytes("%x|%d", 7), "<m>|7");  // the marker takes no argument
    EXPECT_EQ(row_of('x'), 0);
    EXPECT_EQ(row_of('d'), 1);
    EXPECT_EQ(installed_verb_count, 2);

    // Emptied and written directly by its owner: the row found is the one
    // written, not the one the table held before.
    empty_table();
    installed_verbs[0].handler_fn = verb_other;
    installed_verbs[0].verb = 'd';
    installed_verb_count = 1;
    EXPECT_EQ(format_bytes("%d", 7), "<o>");
    EXPECT_EQ(format_bytes("%x", 255), "ff");
    EXPECT_EQ(installed_verb_count, 2);

    // A verb found in the built-in table of a full table is copied again
    // once the table has room.
    empty_table();
    fill_table_with_other_verbs();
    EXPECT_EQ(format_bytes("%s", "full"), "full");
    empty_table();
    EXPECT_EQ(format_bytes("%s", "room"), "room");
    EXPECT_EQ(row_of('s'), 0);
    EXPECT_EQ(installed_verb_count, 1);
}

// A full table whose owner writes a row over with a verb that its first use
// found only in the built-in table: the row written wins from then on, and
// the built-in verb comes back once no row holds the verb again.
TEST_F(VerbSlots, ARewrittenFullTableIsFollowed)
{
    fill_table_with_other_verbs();
    EXPECT_EQ(format_bytes("%o", 8), "10");  // built in only: the table is full
    EXPECT_EQ(row_of('o'), -1);

    const VerbEntry first = installed_verbs[0];
    installed_verbs[0].handler_fn = verb_marker;
    installed_verbs[0].verb = 'o';
    EXPECT_EQ(format_bytes("%o|%o", 8), "<m>|<m>");
    EXPECT_EQ(installed_verb_count, MAX_INSTALLED_VERBS);

    // Written back: 'o' is in no row, and the table is still full.
    installed_verbs[0] = first;
    EXPECT_EQ(format_bytes("%o|%o", 8, 9), "10|11");
    EXPECT_EQ(format_bytes("%a", 8), "<o>");

    // The row another verb had moves to 'o''s place the same way.
    installed_verbs[MAX_INSTALLED_VERBS - 1].handler_fn = verb_marker;
    installed_verbs[MAX_INSTALLED_VERBS - 1].verb = 'o';
    EXPECT_EQ(format_bytes("%o", 8), "<m>");
}

// A handler of the program's own for 'h', counting its calls.
int h_calls;

int verb_counting_h(FormatState *st)
{
    h_calls++;
    return verb_flag(st);
}

// '!' replaces its own handler by one that doubles the width: the second
// '!' of "%!!" must be the new one.
int verb_double_width(FormatState *st)
{
    st->width *= 2;
    return 1;
}

int verb_bang_once(FormatState *st)
{
    verb_install('!', verb_double_width);
    st->flags |= FF_WIDTH;
    st->width = 3;
    return 1;
}

TEST_F(VerbSlots, RepeatedFlagsAreLookedUpOnceOnlyForTheBuiltInHandler)
{
    EXPECT_EQ(format_bytes("%hhd|%lld", 300, 1LL << 40), "44|1099511627776");

    ASSERT_EQ(verb_install('h', verb_counting_h), 0);
    h_calls = 0;
    EXPECT_EQ(format_bytes("%hhd|%hd", 300, 65537), "44|1");
    EXPECT_EQ(h_calls, 3);

    ASSERT_EQ(verb_install('!', verb_bang_once), 0);
    EXPECT_EQ(format_bytes("%!!d|", 5), "     5|");  // 3, then doubled by the new handler
    EXPECT_EQ(format_bytes("%!!d|", 5), "5|");       // no width to double
}

}  // namespace
