// The expression grammar, its operator tables and the one diagnostic routine.
//
// Values are computed while parsing; no tree is built.  A right side whose
// value is already decided (the rest of a "-o" chain after a true term, of a
// "-a" chain after a false factor) is still read through the grammar, so its
// syntax is checked, but with grammar_skipping set: no file is examined and
// no test runs.
#include <string.h>
#include <unistd.h>

#include "command.h"
#include "portrt/fileinfo.h"
#include "portrt/process.h"

namespace {

// How a unary operator takes its operand.
enum OperandKind : uint8_t {
    OPERAND_TEXT,        // one required argument: a path or a string
    OPERAND_NONE,        // no operand; the operator is always false
    OPERAND_DESCRIPTOR,  // an optional whole integer, descriptor 1 without it
};

struct UnaryOperator {
    const char *name;
    OperandKind operand;
    int (*test)(const char *operand, uint32_t arg);  // OPERAND_TEXT only
    uint32_t arg;
};

int test_mode_bits(const char *path, uint32_t mask)
{
    return int(path_has_mode_bits(path, mask));
}

int test_access(const char *path, uint32_t mode)
{
    return path_access_ok(path, int(mode));
}

// Compared in this order.  Mode-bit tests return the masked bits: any
// non-zero value is true.
constexpr UnaryOperator unary_operators[] = {
    {"-A", OPERAND_TEXT, test_mode_bits, MODE_APPEND},
    {"-L", OPERAND_TEXT, test_mode_bits, MODE_EXCLUSIVE},
    {"-T", OPERAND_TEXT, test_mode_bits, MODE_TEMPORARY},
    {"-f", OPERAND_TEXT, [](const char *path, uint32_t) { return path_is_non_directory(path); }, 0},
    {"-d", OPERAND_TEXT, [](const char *path, uint32_t) { return int(path_is_directory(path)); },
     0},
    {"-r", OPERAND_TEXT, test_access, R_OK},
    {"-w", OPERAND_TEXT, test_access, W_OK},
    {"-x", OPERAND_TEXT, test_access, X_OK},
    {"-e", OPERAND_TEXT, test_access, F_OK},
    {"-c", OPERAND_NONE, nullptr, 0},
    {"-b", OPERAND_NONE, nullptr, 0},
    {"-u", OPERAND_NONE, nullptr, 0},
    {"-g", OPERAND_NONE, nullptr, 0},
    {"-s", OPERAND_TEXT, [](const char *path, uint32_t) { return path_is_nonempty(path); }, 0},
    {"-t", OPERAND_DESCRIPTOR, nullptr, 0},
    {"-n", OPERAND_TEXT, [](const char *text, uint32_t) { return int(text[0] != '\0'); }, 0},
    {"-z", OPERAND_TEXT, [](const char *text, uint32_t) { return int(text[0] == '\0'); }, 0},
};

// Binary operators on two texts; the age tests take the right operand first.
struct TextOperator {
    const char *name;
    int (*test)(const char *left, const char *right);
};

constexpr TextOperator text_operators[] = {
    {"=", [](const char *s, const char *t) { return int(strcmp(s, t) == 0); }},
    {"!=", [](const char *s, const char *t) { return int(strcmp(s, t) != 0); }},
    {"-older", [](const char *s, const char *t) { return age_exceeds_span(t, s); }},
    {"-ot", [](const char *s, const char *t) { return modified_before(t, s); }},
    {"-nt", [](const char *s, const char *t) { return modified_after(t, s); }},
};

struct IntegerOperator {
    const char *name;
    bool (*compare)(int32_t left, int32_t right);
};

constexpr IntegerOperator integer_operators[] = {
    {"-eq", [](int32_t l, int32_t r) { return l == r; }},
    {"-ne", [](int32_t l, int32_t r) { return l != r; }},
    {"-gt", [](int32_t l, int32_t r) { return l > r; }},
    {"-lt", [](int32_t l, int32_t r) { return l < r; }},
    {"-ge", [](int32_t l, int32_t r) { return l >= r; }},
    {"-le", [](int32_t l, int32_t r) { return l <= r; }},
};

template <typename Row, size_t N>
const Row *row_named(const Row (&table)[N], const char *name)
{
    for (const Row &row : table)
        if (strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

bool argument_left()
{
    return arg_cursor.arg_position < arg_cursor.arg_count;
}

// Takes the next argument when it is exactly word; otherwise leaves it.
bool take_word(const char *word)
{
    if (!argument_left() || strcmp(arg_cursor.arg_vector[arg_cursor.arg_position], word) != 0)
        return false;
    arg_cursor.arg_position++;
    return true;
}

void require_argument()
{
    if (!argument_left())
        syntax_error("argument expected", "");
}

int apply_unary(const UnaryOperator &op)
{
    switch (op.operand) {
    case OPERAND_NONE: return 0;
    case OPERAND_DESCRIPTOR: {
        int32_t fd = 1;
        if (argument_left() && !cursor_take_int(&fd))
            syntax_error("not a valid file descriptor number ", "");
        return grammar_skipping ? 0 : fd_is_console(fd);
    }
    case OPERAND_TEXT: break;
    }
    const char *operand = cursor_take(0);
    return grammar_skipping ? 0 : op.test(operand, op.arg);
}

int compare_integers(const char *s, const char *op)
{
    int32_t left = 0;
    int32_t right = 0;
    if (!parse_whole_int(s, &left))
        syntax_error("unexpected operator/operand: ", op);
    if (!cursor_take_int(&right))
        syntax_error("unknown operator ", op);
    const IntegerOperator *row = row_named(integer_operators, op);
    if (!row)
        syntax_error("unknown operator ", op);
    return grammar_skipping ? 0 : int(row->compare(left, right));
}

// The level at which the outermost expression stops: parse_or reads a whole
// "-o" chain, parse_and one "-o" term, parse_not one factor.  Inside
// parentheses the whole grammar applies.
enum Level { LEVEL_OR, LEVEL_AND, LEVEL_NOT };

// What an open parenthesis leaves pending in the group around it, two bits
// per nesting level.  One of four states says all that matters once the
// group is closed: the enclosing group's value is already decided (an
// earlier "-o" term was true, or the enclosing group is itself read
// without being evaluated), or its current "-a" term is decided false, or
// neither and an odd number of "!" stands before the parenthesis, or
// neither and none does.  A decided group reads the rest of its arguments
// without evaluating them, so what it computes is never used, and a false
// term ignores what negation its factor had.
enum : uint8_t {
    GROUP_PLAIN = 0,
    GROUP_NEGATE = 1,
    GROUP_AND_FALSE = 2,
    GROUP_DECIDED = 3,
};

constexpr int GROUPS_PER_BYTE = 4;

// The open groups, on the machine stack.  Each "(" is an argument of its
// own, so there are fewer of them than arguments: the caller sizes the
// frames from arg_count.  The kernel gives the arguments at most a quarter
// of the stack limit, and each takes at least 9 bytes (its terminating NUL
// and its pointer), so the frames, a quarter of a byte per argument, take
// less than a hundredth of the stack: nesting needs no heap memory and
// cannot run out of it.
struct GroupStack {
    uint8_t *frames;
    int32_t depth;
};

void group_push(GroupStack &stack, uint8_t frame)
{
    const int32_t i = stack.depth++;
    const int shift = 2 * (i % GROUPS_PER_BYTE);
    uint8_t &byte = stack.frames[i / GROUPS_PER_BYTE];
    byte = uint8_t((byte & ~(3u << shift)) | (unsigned(frame) << shift));
}

uint8_t group_pop(GroupStack &stack)
{
    const int32_t i = --stack.depth;
    return uint8_t((stack.frames[i / GROUPS_PER_BYTE] >> (2 * (i % GROUPS_PER_BYTE))) & 3u);
}

// The whole grammar as one loop over the arguments: "!" runs are counted,
// "-a" and "-o" chains are folded as they are read, and each "(" saves the
// enclosing group's pending state on an explicit stack of two bits a level.
// Long chains therefore use constant machine stack, and deep nesting a
// quarter of a byte per argument.
int parse_expression(Level top)
{
    const int outer_skipping = grammar_skipping;
    const int32_t arguments = arg_cursor.arg_count > 0 ? arg_cursor.arg_count : 0;
    GroupStack stack;
    stack.frames =
        static_cast<uint8_t *>(__builtin_alloca(size_t(arguments) / GROUPS_PER_BYTE + 1));
    stack.depth = 0;

    bool skipping = outer_skipping;
    bool or_true = false;
    bool and_false = false;
    for (;;) {
        // not := "!" not | primary
        bool negate = false;
        for (;;) {
            require_argument();
            if (!take_word("!"))
                break;
            negate = !negate;
        }
        // primary := "(" or ")" | ...
        if (take_word("(")) {
            group_push(stack, skipping || or_true ? GROUP_DECIDED
                              : and_false         ? GROUP_AND_FALSE
                              : negate            ? GROUP_NEGATE
                                                  : GROUP_PLAIN);
            skipping = skipping || or_true || and_false;
            or_true = false;
            and_false = false;
            continue;
        }
        grammar_skipping = skipping || or_true || and_false;
        bool value = parse_primary() != 0;

        // Fold the finished factor into its group; a closing parenthesis
        // finishes a factor of the enclosing group, and so on outwards.
        // Values read while skipping are meaningless but can only land on a
        // group or term whose value is already decided.
        for (;;) {
            value = value != negate;
            and_false = and_false || !value;
            const bool nested = stack.depth > 0;
            // and := not [ "-a" and ]
            if ((nested || top != LEVEL_NOT) && take_word("-a"))
                break;
            // or := and [ "-o" or ]
            if ((nested || top == LEVEL_OR) && take_word("-o")) {
                or_true = or_true || !and_false;
                and_false = false;
                break;
            }
            value = or_true || !and_false;
            if (!nested) {
                grammar_skipping = outer_skipping;
                return value;
            }
            require_argument();
            if (!take_word(")"))
                syntax_error(") expected", "");
            // A decided group goes on unevaluated as if an earlier term
            // had been true; only the outermost level has a skipping state
            // of its own, the caller's.
            const uint8_t frame = group_pop(stack);
            or_true = frame == GROUP_DECIDED;
            and_false = frame == GROUP_AND_FALSE;
            negate = frame == GROUP_NEGATE;
            skipping = stack.depth == 0 && outer_skipping;
        }
    }
}

}  // namespace

// The grammar, loosest level first.  Both connectives group to the right and
// every operator is recognised only as a whole argument:
//
//   or      := and [ "-o" or ]
//   and     := not [ "-a" and ]
//   not     := "!" not | primary
//   primary := "(" or ")" | unary-operator operand | string
//            | string binary-operator string
//
// Each level returns the truth value of what it read from the cursor, and
// raises "argument expected" when it needs an argument and none is left.

int parse_or()
{
    return parse_expression(LEVEL_OR);
}

int parse_and()
{
    return parse_expression(LEVEL_AND);
}

int parse_not()
{
    return parse_expression(LEVEL_NOT);
}

// "(" and the unary operators are recognised before anything else; any other
// argument is a string operand, complete only when nothing follows it, since
// the argument after it is always read as its binary operator.
int parse_primary()
{
    require_argument();
    const char *s = cursor_take(0);
    if (strcmp(s, "(") == 0) {
        const int value = parse_or();
        require_argument();
        if (strcmp(cursor_take(0), ")") != 0)
            syntax_error(") expected", "");
        return value;
    }
    if (const UnaryOperator *unary = row_named(unary_operators, s))
        return apply_unary(*unary);

    const char *op = cursor_take(1);
    if (!op)
        return grammar_skipping ? 0 : int(s[0] != '\0');
    if (const TextOperator *binary = row_named(text_operators, op)) {
        const char *t = cursor_take(0);
        return grammar_skipping ? 0 : binary->test(s, t);
    }
    return compare_integers(s, op);
}

void syntax_error(const char *message, const char *operand)
{
    // One line, written piece by piece; a failing write changes nothing.
    write_all(2, "test: ", 6);
    if (message && message[0])
        write_all(2, message, int64_t(strlen(message)));
    if (operand && operand[0])
        write_all(2, operand, int64_t(strlen(operand)));
    write_all(2, "\n", 1);
    exit_with_status("bad syntax");
}
