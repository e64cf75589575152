/* 16-bit runes and their one- to three-byte UTF-8 forms.
 *
 * The codec covers the Basic Multilingual Plane only.  Malformed input
 * never fails: it decodes to REPLACEMENT_RUNE, one byte at a time.  No
 * operation allocates, keeps state or NUL-terminates its output. */
#ifndef PORTRT_UTF_H
#define PORTRT_UTF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t Rune;

#define REPLACEMENT_RUNE ((Rune)0xFFFD)
#define RUNE_MAX_BYTES 3

/* Decodes one rune from s into *out; returns the bytes consumed (1 to 3).
 * An invalid sequence stores REPLACEMENT_RUNE and consumes one byte.  Never
 * reads past a NUL. */
int rune_decode(Rune *out, const char *s);

/* Encodes *r into out (room for 3 bytes); returns the bytes written. */
int rune_encode(char *out, const Rune *r);

/* Encoded length of r: 1, 2 or 3. */
int rune_utf8_len(Rune r);

/* Total encoded length of rs[0..n); a zero rune counts 1 like any other. */
int runes_utf8_len(const Rune *rs, uint32_t n);

/* 1 when the first n bytes of s are enough to decode one rune. */
int utf8_full_rune(const char *s, int n);

/* Number of runes before the NUL; each byte of a malformed sequence counts
 * as a rune of its own. */
int utf8_rune_count(const char *s);

/* Number of whole runes within the first n bytes of s, stopping at a NUL.
 * A sequence cut off by the limit is not counted. */
int utf8_rune_count_n(const char *s, int64_t n);

#ifdef __cplusplus
}
#endif

#endif
