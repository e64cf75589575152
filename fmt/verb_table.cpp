// The verb registry: the constant table of built-in verbs, the process-wide
// table of installed verbs that the interpreter reads without a lock, and
// the handlers for flags and for verbs that no table holds.
#include "fmt/verb_table.h"

#include <stddef.h>

#include "portrt/error.h"

#if defined(__SSE2__) && !defined(PORTRT_PORTABLE)
#include <emmintrin.h>
#endif

extern "C" {

// Flags and size modifiers are verbs too: verb_flag records them and asks
// the interpreter to keep parsing.  Ascending order of verb; zero row last.
constexpr VerbEntry builtin_verbs[] = {
    {' ', verb_flag},
    {'#', verb_flag},
    {'%', verb_percent},
    {'\'', verb_flag},
    {'+', verb_flag},
    {',', verb_flag},
    {'-', verb_flag},
    {'C', verb_rune},
    {'E', __efgfmt},
    {'F', __efgfmt},
    {'G', __efgfmt},
    {'L', verb_flag},
    {'S', verb_rune_string},
    {'X', verb_integer},
    {'b', verb_integer},
    {'c', verb_char},
    {'d', verb_integer},
    {'e', __efgfmt},
    {'f', __efgfmt},
    {'g', __efgfmt},
    {'h', verb_flag},
    {'i', verb_integer},
    {'l', verb_flag},
    {'n', verb_count},
    {'o', verb_integer},
    {'p', verb_integer},
    {'r', verb_error_string},
    {'s', verb_string},
    {'u', verb_flag},
    {'x', verb_integer},
    {0, nullptr},
};

VerbEntry installed_verbs[MAX_INSTALLED_VERBS];
int32_t installed_verb_count;
Lock verb_table_lock;

}  // extern "C"

namespace {

constexpr bool builtin_table_is_sorted()
{
    for (int i = 1; builtin_verbs[i].verb != 0; i++)
        if (builtin_verbs[i - 1].verb >= builtin_verbs[i].verb)
            return false;
    return true;
}

constexpr bool builtin_verbs_are_ascii()
{
    for (int i = 0; builtin_verbs[i].verb != 0; i++)
        if (builtin_verbs[i].verb < 1 || builtin_verbs[i].verb >= portrt_fmt::ASCII_VERBS)
            return false;
    return true;
}

static_assert(sizeof builtin_verbs / sizeof builtin_verbs[0] == 31,
              "30 built-in verbs and the zero row");
static_assert(builtin_verbs[30].verb == 0, "the table ends with a zero row");
static_assert(builtin_table_is_sorted(), "built-in verbs in ascending order");
// Only ASCII verbs have slots and a place in built_in_handlers.
static_assert(builtin_verbs_are_ascii(), "every built-in verb is ASCII");

constexpr portrt_fmt::BuiltInHandlers index_built_in_verbs()
{
    portrt_fmt::BuiltInHandlers index{};
    for (const VerbEntry *row = builtin_verbs; row->verb != 0; row++)
        index.of[row->verb] = row->handler_fn;
    return index;
}

// Points verb's slot at row.  The caller holds verb_table_lock.
void set_slot(int32_t verb, uint8_t slot)
{
    if (static_cast<uint32_t>(verb) < static_cast<uint32_t>(portrt_fmt::ASCII_VERBS))
        __atomic_store_n(&portrt_fmt::verb_slots[verb], slot, __ATOMIC_RELEASE);
}

}  // namespace

namespace portrt_fmt {

uint8_t verb_slots[ASCII_VERBS];

// Laid out by the compiler: a constant initialiser, so no code runs to fill
// it.
constexpr BuiltInHandlers built_in_handlers = index_built_in_verbs();

// Sets the handler of verb's row, or appends a row; -1 when the table is
// full.  The caller holds verb_table_lock.  The slot is stored last, after
// the row it names is complete.
int install_locked(int32_t verb, VerbHandler handler)
{
    const int32_t n = installed_verb_count;
    for (int32_t i = 0; i < n; i++) {
        if (installed_verbs[i].verb == verb) {
            __atomic_store_n(&installed_verbs[i].handler_fn, handler, __ATOMIC_RELEASE);
            set_slot(verb, static_cast<uint8_t>(i + 1));
            return 0;
        }
    }
    if (n >= MAX_INSTALLED_VERBS)
        return -1;
    __atomic_store_n(&installed_verbs[n].handler_fn, handler, __ATOMIC_RELEASE);
    __atomic_store_n(&installed_verb_count, n + 1, __ATOMIC_RELEASE);
    __atomic_store_n(&installed_verbs[n].verb, verb, __ATOMIC_RELEASE);
    set_slot(verb, static_cast<uint8_t>(n + 1));
    return 0;
}

// Rows are published handler first, then the count, then the verb, each a
// release store; a reader that sees the verb (acquire) sees the handler too.
int32_t find_installed_row(int32_t verb)
{
    const int32_t n = __atomic_load_n(&installed_verb_count, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; i++)
        if (__atomic_load_n(&installed_verbs[i].verb, __ATOMIC_ACQUIRE) == verb)
            return i;
    return -1;
}

// Four rows at a time in SSE2 lanes where the machine has them: a row is
// 16 bytes, its verb the first 4, so one load compares one row and only
// the first lane of each comparison counts.  Elsewhere one row at a time,
// with the comparisons ored together rather than branched on.
#if defined(__SSE2__) && !defined(PORTRT_PORTABLE)
static_assert(sizeof(VerbEntry) == 16 && offsetof(VerbEntry, verb) == 0,
              "a row is one SSE2 register, its verb the first lane");

bool full_table_holds(int32_t verb)
{
    const __m128i wanted = _mm_set1_epi32(verb);
    __m128i any = _mm_setzero_si128();
    for (int32_t i = 0; i < MAX_INSTALLED_VERBS; i += 4) {
        const __m128i *rows = reinterpret_cast<const __m128i *>(&installed_verbs[i]);
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(rows), wanted);
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(rows + 1), wanted);
        const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(rows + 2), wanted);
        const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(rows + 3), wanted);
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    return (_mm_movemask_epi8(any) & 0xF) != 0;
}
#else
bool full_table_holds(int32_t verb)
{
    bool any = false;
    for (int32_t i = 0; i < MAX_INSTALLED_VERBS; i++)
        any |= installed_verbs[i].verb == verb;
    return any;
}
#endif

static_assert(MAX_INSTALLED_VERBS % 4 == 0, "the table is read four rows at a time");

VerbHandler find_handler_slow(int32_t verb)
{
    const bool ascii = static_cast<uint32_t>(verb) < static_cast<uint32_t>(ASCII_VERBS);
    // Beyond ASCII there are no slots: a scan without the lock finds an
    // installed verb.  An ASCII verb gets here when its slot cannot answer,
    // and the answer is worth keeping, which takes the lock.
    if (!ascii) {
        const int32_t row = find_installed_row(verb);
        if (row >= 0)
            return row_handler(&installed_verbs[row]);
    }
    verb_table_enter();
    // Another thread may have installed the verb since the look at its slot
    // or the unlocked scan; its handler wins over the built-in one.
    VerbHandler handler = nullptr;
    const int32_t row = find_installed_row(verb);
    if (row >= 0) {
        set_slot(verb, static_cast<uint8_t>(row + 1));
        handler = row_handler(&installed_verbs[row]);
    } else if (ascii && (handler = built_in_handlers.of[verb]) != nullptr) {
        // The first use copies the built-in row into the installed table; a
        // full table stays as it is, and the slot says so.
        if (install_locked(verb, handler) != 0)
            set_slot(verb, SLOT_BUILTIN_ONLY);
    }
    verb_table_leave();
    return handler != nullptr ? handler : verb_bad;
}

}  // namespace portrt_fmt

extern "C" {

void verb_table_enter(void)
{
    lock_acquire(&verb_table_lock);
}

void verb_table_leave(void)
{
    lock_release(&verb_table_lock);
}

int verb_install(int32_t verb, VerbHandler handler)
{
    verb_table_enter();
    int result = -1;
    if (verb >= 1 && verb <= 0xFFFF)
        result = portrt_fmt::install_locked(verb, handler != nullptr ? handler : verb_bad);
    verb_table_leave();
    return result;
}

int verb_flag(FormatState *state)
{
    state->flags = portrt_fmt::with_flag(state->flags, state->verb);
    return 1;
}

int verb_bad(FormatState *state)
{
    char text[2 + RUNE_MAX_BYTES];
    const Rune verb = static_cast<Rune>(state->verb);
    text[0] = '%';
    const int len = rune_encode(text + 1, &verb);
    text[1 + len] = '%';
    state->precision = 3;  // a precision in the conversion cannot cut it
    return format_put_chars(state, text, 3, 2 + len);
}

}  // extern "C"
