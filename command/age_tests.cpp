// The file-age operators: -older with its time span, -ot and -nt.
#include <errno.h>
#include <stdlib.h>

#include "command.h"
#include "portrt/clock.h"
#include "portrt/fileinfo.h"
#include "portrt/memory.h"

namespace {

struct SpanUnit {
    char letter;
    int64_t seconds;
};

// Months are 30 days and years 360: a span is a count of fixed units.
constexpr SpanUnit SPAN_UNITS[] = {
    {'s', 1},
    {'m', 60},
    {'h', 60 * 60},
    {'d', 24 * 60 * 60},
    {'M', 30 * 24 * 60 * 60},
    {'y', 360 * 24 * 60 * 60},
};

constexpr const SpanUnit *span_unit_for(char letter)
{
    for (const SpanUnit &unit : SPAN_UNITS)
        if (unit.letter == letter)
            return &unit;
    return nullptr;
}

static_assert(span_unit_for('y')->seconds == 31104000);
static_assert(span_unit_for('M')->seconds == 2592000);
static_assert(span_unit_for('x') == nullptr);

// A count of seconds in 128-bit two's complement, high x 2^64 + low: wide
// enough that no span an argument can spell overflows (a term is below
// 2^64 x 2^25 and an argument holds far fewer than 2^38 terms), so a span is
// counted exactly.  Two words rather than a 128-bit type, which 32-bit
// compilers lack; the command adds a span's terms once, so the words cost
// nothing that matters.
struct SpanSeconds {
    uint64_t high;
    uint64_t low;
};

constexpr SpanSeconds seconds_of(int64_t value)
{
    return {value < 0 ? ~uint64_t{0} : 0, static_cast<uint64_t>(value)};
}

constexpr SpanSeconds operator+(SpanSeconds a, SpanSeconds b)
{
    const uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low), low};
}

constexpr SpanSeconds operator-(SpanSeconds a)
{
    return {~a.high + (a.low == 0), 0 - a.low};
}

constexpr bool operator<(SpanSeconds a, SpanSeconds b)
{
    if (a.high != b.high)
        return static_cast<int64_t>(a.high) < static_cast<int64_t>(b.high);
    return a.low < b.low;
}

// magnitude x unit for unit < 2^32, from the products of magnitude's 32-bit
// halves.
constexpr SpanSeconds times(uint64_t magnitude, uint32_t unit)
{
    const uint64_t low_product = (magnitude & 0xFFFFFFFFu) * unit;
    const uint64_t high_product = (magnitude >> 32) * unit;
    const uint64_t low = low_product + (high_product << 32);
    return {(high_product >> 32) + (low < low_product), low};
}

static_assert(times(~uint64_t{0}, 31104000).high == 31103999 &&
              times(~uint64_t{0}, 31104000).low == 0 - uint64_t{31104000});
static_assert(-seconds_of(5) < seconds_of(-4) && seconds_of(-4) < seconds_of(0));
static_assert(!(seconds_of(INT64_MAX) + seconds_of(1) < seconds_of(INT64_MAX)));

// One term's number as strtoul read it: its magnitude and its sign.
// strtoul negates a "-" number modulo 2^64 (2^32 where long has 32 bits)
// and clamps out-of-range text, so the magnitude is recovered rather than
// wrapped into a huge span.
struct Term {
    uint64_t magnitude;
    bool negative;
};

Term term_value(const char *text, char **after)
{
    errno = 0;
    const unsigned long raw = strtoul(text, after, 0);
    const bool out_of_range = errno == ERANGE;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const bool negative = *after != text && *p == '-';
    const unsigned long magnitude = out_of_range ? ~0ul : negative ? 0ul - raw : raw;
    return {magnitude, negative};
}

SpanSeconds signed_times(Term term, uint32_t unit)
{
    const SpanSeconds product = times(term.magnitude, unit);
    return term.negative ? -product : product;
}

// The span in seconds; a term followed by anything but a unit letter or the
// end of the span is a syntax error.  A number without a unit at the end
// counts as seconds; a unit without a number counts as 0.
SpanSeconds span_seconds(const char *span)
{
    SpanSeconds total{0, 0};
    const char *p = span;
    while (*p) {
        char *after;
        const Term term = term_value(p, &after);
        p = after;
        if (!*p) {
            total = total + signed_times(term, 1);
            break;
        }
        const SpanUnit *unit = span_unit_for(*p);
        if (!unit)
            syntax_error("bad time syntax, ", span);
        total = total + signed_times(term, static_cast<uint32_t>(unit->seconds));
        p++;
    }
    return total;
}

// 1 with *seconds set when the path has a FileInfo.  The field is unsigned
// but holds a signed time: a file from before the epoch is older, not newer.
int modify_time_of(const char *path, int64_t *seconds)
{
    FileInfo *info = file_info_by_path(path);
    if (!info)
        return 0;
    *seconds = static_cast<int64_t>(info->modify_time);
    mem_free(info);
    return 1;
}

}  // namespace

int age_exceeds_span(const char *span, const char *path)
{
    int64_t modified;
    if (!modify_time_of(path, &modified))
        return 0;
    const SpanSeconds total = span_seconds(span);
    return seconds_of(modified) + total < seconds_of(clock_seconds(nullptr));
}

int modified_before(const char *reference, const char *path)
{
    int64_t reference_time, path_time;
    if (!modify_time_of(reference, &reference_time) || !modify_time_of(path, &path_time))
        return 0;
    return path_time < reference_time;
}

int modified_after(const char *reference, const char *path)
{
    int64_t reference_time, path_time;
    if (!modify_time_of(reference, &reference_time) || !modify_time_of(path, &path_time))
        return 0;
    return path_time > reference_time;
}
