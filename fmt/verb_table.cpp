// The verb registry: the constant table of built-in verbs, the process-wide
// table of installed verbs that the interpreter reads without a lock, and
// the handlers for flags and for verbs that no table holds.
#include "fmt/verb_table.h"

#include "portrt/error.h"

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

static_assert(sizeof builtin_verbs / sizeof builtin_verbs[0] == 31,
              "30 built-in verbs and the zero row");
static_assert(builtin_verbs[30].verb == 0, "the table ends with a zero row");
static_assert(builtin_table_is_sorted(), "built-in verbs in ascending order");

// Rows are published handler first, then the count, then the verb, each a
// release store; a reader that sees the verb (acquire) sees the handler too.
VerbHandler load_handler(const VerbEntry *row)
{
    return __atomic_load_n(&row->handler_fn, __ATOMIC_ACQUIRE);
}

// A short wait while another thread finishes publishing a row.
inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The installed row for verb, read without the lock; null when none.
VerbHandler find_installed(int32_t verb)
{
    const int32_t n = __atomic_load_n(&installed_verb_count, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; i++) {
        if (__atomic_load_n(&installed_verbs[i].verb, __ATOMIC_ACQUIRE) != verb)
            continue;
        VerbHandler handler;
        while ((handler = load_handler(&installed_verbs[i])) == nullptr)
            spin_pause();
        return handler;
    }
    return nullptr;
}

}  // namespace

namespace portrt_fmt {

// Sets the handler of verb's row, or appends a row; -1 when the table is
// full.  The caller holds verb_table_lock.
int install_locked(int32_t verb, VerbHandler handler)
{
    const int32_t n = installed_verb_count;
    for (int32_t i = 0; i < n; i++) {
        if (installed_verbs[i].verb == verb) {
            __atomic_store_n(&installed_verbs[i].handler_fn, handler, __ATOMIC_RELEASE);
            return 0;
        }
    }
    if (n >= MAX_INSTALLED_VERBS)
        return -1;
    __atomic_store_n(&installed_verbs[n].handler_fn, handler, __ATOMIC_RELEASE);
    __atomic_store_n(&installed_verb_count, n + 1, __ATOMIC_RELEASE);
    __atomic_store_n(&installed_verbs[n].verb, verb, __ATOMIC_RELEASE);
    return 0;
}

VerbHandler find_handler(int32_t verb)
{
    if (VerbHandler handler = find_installed(verb))
        return handler;
    verb_table_enter();
    // Another thread may have installed the verb since the unlocked scan; its
    // handler wins over the built-in one.
    VerbHandler handler = find_installed(verb);
    if (handler == nullptr) {
        for (const VerbEntry *row = builtin_verbs; row->verb != 0; row++) {
            if (row->verb == verb) {
                handler = row->handler_fn;
                install_locked(verb, handler);  // a full table stays as it is
                break;
            }
        }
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
    struct FlagRow {
        int32_t verb;
        uint64_t bit;
        uint64_t again;  // set as well when bit was already set
    };
    static constexpr FlagRow rows[] = {
        {' ', FF_SPACE, 0},      {'#', FF_ALT, 0},         {'\'', FF_QUOTE, 0},
        {'+', FF_PLUS, 0},       {',', FF_COMMA, 0},       {'-', FF_LEFT, 0},
        {'L', FF_LONGDOUBLE, 0}, {'h', FF_SHORT, FF_CHAR}, {'l', FF_LONG, FF_LONGLONG},
        {'u', FF_UNSIGNED, 0},
    };
    for (const FlagRow &row : rows) {
        if (row.verb == state->verb) {
            if (state->flags & row.bit)
                state->flags |= row.again;
            state->flags |= row.bit;
            break;
        }
    }
    return 1;
}

int verb_bad(FormatState *state)
{
    char text[2 + RUNE_MAX_BYTES];
    const Rune verb = static_cast<Rune>(state->verb);
    text[0] = '%';
    const int len = rune_encode(text + 1, &verb);
    text[1 + len] = '%';
    state->precision = 3;  // a precision in the specification cannot cut it
    return format_put_chars(state, text, 3, 2 + len);
}

}  // extern "C"
