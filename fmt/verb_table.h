// Handler lookup for the interpreter.  Internal to fmt/.
#ifndef PORTRT_FMT_VERB_TABLE_H
#define PORTRT_FMT_VERB_TABLE_H

#include "portrt/format.h"

namespace portrt_fmt {

// The handler for verb: an installed row (no lock), else a built-in row,
// cached into the installed table under verb_table_lock, else verb_bad.
VerbHandler find_handler(int32_t verb);

// Sets or appends the row for verb; -1 when the table is full.  The caller
// holds verb_table_lock.
int install_locked(int32_t verb, VerbHandler handler);

}  // namespace portrt_fmt

#endif
