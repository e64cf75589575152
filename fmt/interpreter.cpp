// The format interpreter out of line: format_run and format_dispatch, and
// the copy of the literal text that the inlined loop (fmt/output_engine.h)
// does not do itself.
#include "fmt/output_engine.h"

using portrt_fmt::dispatch;
using portrt_fmt::put_rune;
using portrt_fmt::room;
using portrt_fmt::synchronise;

namespace {

// The end of the literal text at f: the next '%' or the terminating NUL.
// Short runs, the usual kind between two conversions, are looked at
// here; a long one goes to the C library's search.
const char *literal_end(const char *f)
{
    for (int i = 0; i < 16; i++, f++)
        if (*f == '%' || *f == 0)
            return f;
    return f + strcspn(f, "%");
}

}  // namespace

// A byte buffer with room for the whole text takes it at once.  Otherwise
// each character is written with room asked for all of its bytes at once,
// so a flush never splits one: a byte buffer gets the character's own bytes
// (copied, not re-encoded), a Rune buffer the decoded Rune.
const char *portrt_fmt::put_literal(FormatState *state, const char *f)
{
    char *p = state->buf_pos;
    const char *const end = literal_end(f);
    if (!state->wide && p != nullptr && state->buf_end - p >= end - f) {
        portrt_fmt::copy_bytes(p, f, static_cast<size_t>(end - f));
        synchronise(state, p + (end - f));
        return end;
    }
    while (f < end) {
        if (state->wide) {
            p = put_rune<Rune>(state, p, static_cast<Rune>(portrt_fmt::next_format_char(&f)));
        } else {
            // Plain ASCII goes across in one copy, as far as the room goes.
            if (p != nullptr) {
                const long room_left = state->buf_end - p;
                long run = 0;
                while (run < room_left && f + run < end &&
                       static_cast<unsigned char>(f[run]) < 0x80)
                    run++;
                if (run > 0) {
                    memcpy(p, f, static_cast<size_t>(run));
                    p += run;
                    f += run;
                    continue;
                }
            }
            int len = 1;
            if (static_cast<unsigned char>(*f) >= 0x80) {
                Rune r;
                len = rune_decode(&r, f);
            }
            p = room(state, p, len);
            if (p != nullptr) {
                memcpy(p, f, static_cast<size_t>(len));
                p += len;
            }
            f += len;
        }
        if (p == nullptr)
            return nullptr;
    }
    synchronise(state, p);
    return end;
}

extern "C" {

const void *format_dispatch(FormatState *state, const void *position, int rune_format)
{
    if (rune_format)
        return dispatch(state, static_cast<const Rune *>(position));
    return dispatch(state, static_cast<const char *>(position));
}

int format_run(FormatState *state, const char *format)
{
    return portrt_fmt::run_format(state, format);
}

}  // extern "C"
