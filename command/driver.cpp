// The command's entry and its argument cursor: the two invocation forms, the
// one process-wide cursor and the integer reading of arguments.
#include <stdlib.h>
#include <string.h>

#include "command.h"
#include "portrt/fileinfo.h"
#include "portrt/process.h"

ArgCursor arg_cursor;
int grammar_skipping;

int parse_whole_int(const char *text, int32_t *out)
{
    // The text is read as a 64-bit long, as strtol reads it where long has
    // 64 bits; strtoll does so on every machine, 32-bit ones too.  It clamps
    // beyond the 64-bit range; the narrowing then keeps the low 32 bits of
    // whatever it returned.  An empty text converts nothing and stops at its
    // end, so it is the whole integer 0.
    char *end = nullptr;
    const long long value = strtoll(text, &end, 0);
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
    return *end == '\0';
}

const char *cursor_take(int optional)
{
    ArgCursor &cursor = arg_cursor;
    if (cursor.arg_position < cursor.arg_count)
        return cursor.arg_vector[cursor.arg_position++];
    if (!optional)
        syntax_error("argument expected", "");
    // Past the end on purpose: the position may stand at arg_count + 1, and
    // every later availability test still sees no argument.
    cursor.arg_position++;
    return nullptr;
}

int cursor_take_int(int32_t *out)
{
    ArgCursor &cursor = arg_cursor;
    if (cursor.arg_position >= cursor.arg_count)
        return 0;
    if (!parse_whole_int(cursor.arg_vector[cursor.arg_position], out))
        return 0;
    cursor.arg_position++;
    return 1;
}

// Runs the expression in argv and ends the process: exit code 0 when it is
// true, 1 when it is false, when there is none, or after a diagnostic.  Under
// the name "[" (argv[0] compared whole) the last argument must be "]".
int command_main(int argc, char **argv)
{
    ArgCursor &cursor = arg_cursor;
    cursor.arg_count = argc;
    cursor.arg_vector = argv;
    cursor.arg_position = 1;
    // A caller that catches the exit may run the command again in the same
    // process; a diagnostic may have ended the last run while skipping.
    grammar_skipping = 0;
    // No primary reads a record's owner or group, so the names are never
    // looked up: a lookup would read the user and group databases (files,
    // nscd, service modules) on every run for nothing.
    name_lookup_enabled = 0;

    if (argc > 0 && argv[0] && strcmp(argv[0], "[") == 0) {
        cursor.arg_count = argc - 1;
        if (!argv[argc - 1] || strcmp(argv[argc - 1], "]") != 0)
            syntax_error("] missing", "");
    }
    // The grammar relies on an end marker; in the "[" form it drops the "]".
    if (cursor.arg_count >= 0)
        argv[cursor.arg_count] = nullptr;

    if (cursor.arg_count <= 1)
        exit_with_status("usage");
    exit_with_status(parse_or() ? nullptr : "false");
}
