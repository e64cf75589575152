// Handler lookup for the interpreter.  Internal to fmt/.
//
// The installed table (installed_verbs, installed_verb_count) is public and
// is read without a lock.  For ASCII verbs a slot per verb remembers where
// the verb was last found, so that finding an installed verb costs the same
// whether the table holds one row or all of them:
//  - a row number r + 1: the verb's row is installed_verbs[r];
//  - SLOT_BUILTIN_ONLY: the verb is built in and its first use met a full
//    table, so it is found in the built-in table, after a look at the
//    installed rows;
//  - 0: not known yet (the first use, or a verb no table holds).
// A slot is only a hint.  It is checked against the table at every use: a
// row slot's row must be below the count and hold the verb; a built-in-only
// slot stands while the table is full and no row holds the verb, which
// takes a scan of the rows (no lock), the price of a verb that a full table
// has no room for.  So a table that its owner empties or rewrites, with no
// other thread formatting, is followed at the next lookup, which goes to
// the slow path when the slot cannot answer; the slow path finds the truth
// under verb_table_lock and writes the slot again.  A rewrite must leave
// each verb in one row at most, as every table verb_install builds is: of
// two rows for a verb the slot may name the later one.
//
// Publication: install_locked stores the handler, the count, the verb and
// last the slot, each with release; a reader loads the slot, the count, the
// verb and the handler with acquire, so a reader that finds a slot sees the
// row it names.
#ifndef PORTRT_FMT_VERB_TABLE_H
#define PORTRT_FMT_VERB_TABLE_H

#include "portrt/format.h"

namespace portrt_fmt {

constexpr int32_t ASCII_VERBS = 128;
constexpr uint8_t SLOT_BUILTIN_ONLY = 0xFF;

static_assert(MAX_INSTALLED_VERBS < SLOT_BUILTIN_ONLY, "a row number + 1 fits a slot");

// Zero at start: no static constructor.  Written under verb_table_lock only.
extern uint8_t verb_slots[ASCII_VERBS];

// The built-in handler of each ASCII verb, or null: of[v] is the handler of
// v's row in builtin_verbs, laid out at compile time.
struct BuiltInHandlers {
    VerbHandler of[ASCII_VERBS];
};
extern const BuiltInHandlers built_in_handlers;

// A short wait while another thread finishes publishing a row.
inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The handler of a row that holds its verb; a row published out of order
// (its verb visible before its handler) is waited for.
inline VerbHandler row_handler(const VerbEntry *row)
{
    VerbHandler handler;
    while ((handler = __atomic_load_n(&row->handler_fn, __ATOMIC_ACQUIRE)) == nullptr)
        spin_pause();
    return handler;
}

// Everything the slot cannot answer: first uses, verbs no table holds, verbs
// beyond ASCII, slots gone stale.
VerbHandler find_handler_slow(int32_t verb);

// The first of the installed rows that holds verb, read without the lock;
// -1 when none does.
int32_t find_installed_row(int32_t verb);

// Whether any row of a full table holds verb: what find_installed_row(verb)
// >= 0 says of it, without a branch per row.  Called once the verb's slot
// says SLOT_BUILTIN_ONLY and the count is MAX_INSTALLED_VERBS, both read
// with acquire: every row's verb was stored before that slot was (the slot
// is set under the lock, after the install that filled the table released
// it), and verb_install never changes the verb of a row of a full table,
// so the rows are read as plain memory.  A table its owner rewrites is
// read the same way, with no other thread formatting.
bool full_table_holds(int32_t verb);

// The handler for verb: an installed row (no lock), else a built-in row,
// copied into the installed table under verb_table_lock at its first use,
// else verb_bad.
inline VerbHandler find_handler(int32_t verb)
{
    if (static_cast<uint32_t>(verb) < static_cast<uint32_t>(ASCII_VERBS)) {
        // The slot first: its acquire makes the count and the row that were
        // stored before it visible.
        const uint32_t slot = __atomic_load_n(&verb_slots[verb], __ATOMIC_ACQUIRE);
        const int32_t count = __atomic_load_n(&installed_verb_count, __ATOMIC_ACQUIRE);
        // slot 0 wraps to a huge row number and fails the bound.
        if (slot - 1 < static_cast<uint32_t>(count)) {
            const VerbEntry *row = &installed_verbs[slot - 1];
            if (__atomic_load_n(&row->verb, __ATOMIC_ACQUIRE) == verb)
                return row_handler(row);
        } else if (slot == SLOT_BUILTIN_ONLY && count == MAX_INSTALLED_VERBS &&
                   !full_table_holds(verb)) {
            // A full table gains no row through verb_install; a row its
            // owner wrote goes to the slow path, which points the slot at it.
            return built_in_handlers.of[verb];
        }
    }
    return find_handler_slow(verb);
}

// The bits of verb_flag: for each ASCII flag verb the bit it sets, and the
// bit it sets as well when that bit is already set (h twice is a char, l
// twice a long long).  Zero for any other verb.
struct FlagBits {
    uint16_t bit;
    uint16_t again;
};

struct FlagTable {
    FlagBits of[ASCII_VERBS];
};

constexpr FlagTable make_flag_table()
{
    FlagTable table{};
    constexpr struct {
        int verb;
        FlagBits bits;
    } rows[] = {
        {' ', {FF_SPACE, 0}},      {'#', {FF_ALT, 0}},         {'\'', {FF_QUOTE, 0}},
        {'+', {FF_PLUS, 0}},       {',', {FF_COMMA, 0}},       {'-', {FF_LEFT, 0}},
        {'L', {FF_LONGDOUBLE, 0}}, {'h', {FF_SHORT, FF_CHAR}}, {'l', {FF_LONG, FF_LONGLONG}},
        {'u', {FF_UNSIGNED, 0}},
    };
    for (const auto &row : rows)
        table.of[row.verb] = row.bits;
    return table;
}

inline constexpr FlagTable FLAG_TABLE = make_flag_table();

static_assert(FF_LONGDOUBLE <= UINT16_MAX, "flag bits fit 16 bits");

// The flags after verb_flag has seen verb.
inline uint64_t with_flag(uint64_t flags, int32_t verb)
{
    if (static_cast<uint32_t>(verb) >= static_cast<uint32_t>(ASCII_VERBS))
        return flags;
    const FlagBits bits = FLAG_TABLE.of[verb];
    return flags | bits.bit | ((flags & bits.bit) != 0 ? bits.again : 0);
}

// What with_flag adds for verb when its bit is set already: the bit and its
// second one.
inline uint64_t repeated_flag_bits(int32_t verb)
{
    if (static_cast<uint32_t>(verb) >= static_cast<uint32_t>(ASCII_VERBS))
        return 0;
    const FlagBits bits = FLAG_TABLE.of[verb];
    return static_cast<uint64_t>(bits.bit | bits.again);
}

// Sets or appends the row for verb; -1 when the table is full.  The caller
// holds verb_table_lock.
int install_locked(int32_t verb, VerbHandler handler);

}  // namespace portrt_fmt

#endif
