// The wide form of the chunk loop of valid_run (wide_chunks), and the same
// loop over a NUL-ended text whose length is not known yet (text_chunks,
// for %s and the rune counts, which find the NUL with the check): 32-byte
// lanes (AVX2), chosen once, when the program is loaded, by an ifunc
// resolver that asks the processor itself, so that nothing runs before main
// and nothing is kept between calls.  Machines without AVX2 get the forms
// that take no chunk, and valid_run's SSE2 loop does the work.
//
// Each byte is checked against the one before it by three table lookups
// (pshufb) on the nibbles of the pair: the high and low nibble of the byte
// before, the high nibble of this one.  Each table holds, per nibble, the
// faults that nibble may take part in; a fault is there when all three
// agree:
//   a lead (C0 to FF) followed by no continuation,
//   a continuation after an ASCII byte,
//   E0 followed by 80 to 9F,
//   and, as a mark rather than a fault, a continuation after a
//   continuation, which must be exactly where a three-byte lead stands two
//   bytes before.
// Bytes that are no lead of this codec are faults too: F0 to FF by their
// high nibble, C0 and C1 as the byte before whatever follows them (and by
// themselves at a chunk's end).  A chunk is clean exactly when valid_run's
// SSE2 check finds it so.  The top bit of the lookup by a byte's own high
// nibble is set exactly for continuation bytes, so the runes are counted
// from it.
#include "utf/cpu_lanes.h"
#include "utf/utf8_run.h"

#if defined(PORTRT_UTF8_WIDE_LANES)

#include <immintrin.h>

#include <algorithm>

namespace portrt_utf {
namespace {

constexpr char TOO_SHORT = 0x01;
constexpr char TOO_LONG = 0x02;
constexpr char OVERLONG3 = 0x04;
constexpr char NO_LEAD = 0x08;    // F0 to FF
constexpr char OVERLONG2 = 0x10;  // C0 and C1, whatever follows
constexpr char TWO_CONTS = static_cast<char>(0x80);
constexpr char AFTER_NUL = 0x20;  // with Nul: the byte before is 00

__attribute__((target("avx2,popcnt"))) inline __m256i
lookup16(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8, char a9,
         char a10, char a11, char a12, char a13, char a14, char a15)
{
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                            a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// The check of 32 bytes v, given the bytes one (p1) and two (p2) before each
// of them: non-zero lanes where they hold a fault, and the lookup by v's
// high nibble, whose top bit is set exactly where v is a continuation byte.
struct LaneCheck {
    __m256i fault;
    __m256i by_v;
};

//
// With Nul, a byte after a NUL is a fault too (AFTER_NUL): the NUL's high
// and low nibbles are the only ones of the byte before that both tables
// mark so, whatever v is.
template <bool Nul = false>
__attribute__((target("avx2,popcnt"))) inline LaneCheck lane_check(__m256i v, __m256i p1,
                                                                   __m256i p2)
{
    const __m256i low = _mm256_set1_epi8(0x0F);
    const char TL = TOO_LONG, TS = TOO_SHORT, O3 = OVERLONG3, TC = TWO_CONTS;
    const char NL = NO_LEAD, O2 = OVERLONG2;
    const char TLN = TL | NL, TCN = TC | NL, TSN = TS | NL;
    const char AN = Nul ? AFTER_NUL : 0;
    const __m256i by_p1_high = lookup16(TLN | AN, TLN, TLN, TLN, TLN, TLN, TLN, TLN, TCN, TCN, TCN,
                                        TCN, TSN | O2, TSN, TSN | O3, TSN);
    const char ALL = TS | TL | TC | NL;
    const __m256i by_p1_low = lookup16(ALL | O3 | O2 | AN, ALL | O2, ALL, ALL, ALL, ALL, ALL, ALL,
                                       ALL, ALL, ALL, ALL, ALL, ALL, ALL, ALL);
    const char S = TS | O2 | AN, C = TL | TC | O2 | AN;
    const __m256i by_v_high =
        lookup16(S, S, S, S, S, S, S, S, C | O3, C | O3, C, C, S, S, S, S | NL);
    const __m256i p1_high = _mm256_and_si256(_mm256_srli_epi16(p1, 4), low);
    const __m256i p1_low = _mm256_and_si256(p1, low);
    const __m256i v_high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
    const __m256i by_v = _mm256_shuffle_epi8(by_v_high, v_high);
    const __m256i pairs =
        _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(by_p1_high, p1_high),
                                          _mm256_shuffle_epi8(by_p1_low, p1_low)),
                         by_v);
    // 0x80 where two bytes before stands E0 or more.
    const __m256i third =
        _mm256_and_si256(_mm256_subs_epu8(p2, _mm256_set1_epi8(0x60)), _mm256_set1_epi8(TWO_CONTS));
    return {_mm256_xor_si256(pairs, third), by_v};
}

// The 32 bytes at `at`; the second form reads what the address checker
// would refuse, bytes past a NUL (see take_text).
__attribute__((target("avx2,popcnt"), always_inline)) inline __m256i load32(const unsigned char *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

__attribute__((target("avx2,popcnt"), always_inline, no_sanitize_address)) inline __m256i
load32_past_nul(const unsigned char *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

template <bool Text>
__attribute__((target("avx2,popcnt"), always_inline)) inline __m256i load(const unsigned char *at)
{
    return Text ? load32_past_nul(at) : load32(at);
}

// The continuation bytes of the 64 bytes checked as x and y, one bit each.
__attribute__((target("avx2,popcnt"))) inline uint64_t cont_mask(const LaneCheck &x,
                                                                 const LaneCheck &y)
{
    const uint32_t cx = static_cast<uint32_t>(_mm256_movemask_epi8(x.by_v));
    const uint32_t cy = static_cast<uint32_t>(_mm256_movemask_epi8(y.by_v));
    return cx | (uint64_t{cy} << 32);
}

// The zero bytes of the 64 bytes a, b, one bit each, a's first byte lowest.
__attribute__((target("avx2,popcnt"))) inline uint64_t zero_bytes(__m256i a, __m256i b)
{
    const __m256i zero = _mm256_setzero_si256();
    const uint32_t za = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
    const uint32_t zb = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
    return za | (uint64_t{zb} << 32);
}

// As unfinished(s, end), without a branch on the text, where the bytes
// before end hold no fault: a three-byte lead at end - 2 is then followed by
// a continuation, so at most one of the two tests holds.
inline size_t unfinished_at(const unsigned char *s, size_t end)
{
    const unsigned after_lead = s[end - 1] >= 0xC0;
    const unsigned after_lead3 = s[end - 2] >= 0xE0;
    return after_lead | (after_lead3 << 1);
}

// Whether the 64 bytes from `at` lie in the page of `at`, or the bytes of
// that page from `at` on hold no NUL (so the text goes on into the next
// page, which may then be read).  The loads of the second test are aligned
// and within the page.
__attribute__((target("avx2,popcnt"), no_sanitize_address)) inline bool
may_read_64(const unsigned char *at)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    if ((address & 4095) <= 4096 - 64)
        return true;
    const uintptr_t base = (address | 4095) - 63;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i *const b = reinterpret_cast<const __m256i *>(base);
    const uint32_t lo =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(b), zero)));
    const uint32_t hi = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(b + 1), zero)));
    return ((lo | (uint64_t{hi} << 32)) >> (address - base)) == 0;
}

// The store of a step of the chunk loop that checked the chunk at pos
// (whose bytes before it are taken): 64 bytes up to two before the chunk's
// end (aligned: that is a multiple of 32 in the buffer), or, where the
// buffer lets it, up to the last multiple of 32 in it before that, so that
// no store is split between cache lines.
template <bool Text>
__attribute__((target("avx2,popcnt"), always_inline)) inline void
store_checked(char *dst, const unsigned char *s, size_t pos, bool aligned)
{
    size_t end = pos + 62;
    if (!aligned && pos >= 34)
        end -= (reinterpret_cast<uintptr_t>(dst) + end) & 31;
    // Both loaded before either is stored: where the stores are aligned,
    // they are the check's loads.
    const __m256i lo = load<Text>(s + end - 64);
    const __m256i hi = load<Text>(s + end - 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + end - 64), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + end - 32), hi);
}

// The chunk loop in lanes of 32, sixty-four bytes a step.  Each step checks
// its bytes against the two before them, read again from memory; at the
// start of the text, where there are none, the first chunk's are shifted in
// as spaces (ASCII), so the text is taken in chunks from its first byte.
// While the chunks are ASCII, a step tests for that alone first; from the
// first chunk that is not, every chunk is checked whole.
//
// A step stores the bytes from two before the chunk (or fewer) to two
// before its end (store_checked): each of them ends a sequence the step
// has checked whole, since a sequence has at most three bytes.  The last
// bytes of a chunk go in with the next step, or, those of them that end
// whole sequences, when the loop ends.
//
// With Text, n bounds the reads and stores but the text's end is its NUL,
// not yet found: a chunk that holds one ends the loop as a fault does (the
// check marks the byte after a NUL).  A NUL last in a chunk, which no pair
// of that chunk sees, is taken with it and given back where the loop ends:
// the next chunk's check marks its first byte, or the loop stops before
// it, at the end of the page.  Likewise a C0 or C1 last in a chunk is left
// unfinished, to the next check or to the loop's end.  A chunk that reaches
// into the next page is read only when the rest of its own page holds no
// NUL (may_read_64), so that no load touches a page the text does not
// reach.
//
// Without Text, the bytes that no whole chunk holds (fewer than sixty-four
// before n) are checked in one more chunk that ends at n, overlapping bytes
// taken already; a sequence that n cuts ends the run there.
template <bool Copy, bool Text, bool Count = true>
__attribute__((target("avx2,popcnt"), always_inline)) inline size_t
chunk_loop(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
           size_t *taken_io, size_t *pending_io, bool *faulted)
{
    size_t taken = *taken_io;
    size_t pending = *pending_io;
    bool ascii = true;  // the chunks so far were ASCII
    // The runes the steps may still take: a text's have no limit (its
    // caller passes none).
    const auto runes_left = [&] { return Text ? SIZE_MAX : max_chars - taken; };
    if (pos == 0) {
        if (n < 64 || runes_left() < 64 || (Text && !may_read_64(s)))
            return 0;
        const __m256i a = load<Text>(s);
        const __m256i b = load<Text>(s + 32);
        // The bytes one and two before a's: spaces, then a's own.
        const __m256i shifted = _mm256_permute2x128_si256(a, _mm256_set1_epi8(' '), 0x02);
        const LaneCheck x = lane_check<Text>(a, _mm256_alignr_epi8(a, shifted, 15),
                                             _mm256_alignr_epi8(a, shifted, 14));
        const LaneCheck y = lane_check<Text>(b, load<Text>(s + 31), load<Text>(s + 30));
        const __m256i fault = _mm256_or_si256(x.fault, y.fault);
        // C0 or C1 last, where no pair sees it (nor a NUL): with Text, the
        // loop's end sees to those (see below).
        if (!_mm256_testz_si256(fault, fault) || (!Text && (s[63] | 1) == 0xC1)) {
            *faulted = true;
            return 0;
        }
        // The first step takes fewer than 64 bytes where that puts the
        // stores of all later steps at multiples of 32 in the buffer (the
        // bytes it leaves are checked again by the next step).
        size_t first = 64;
        if constexpr (Copy) {
            const size_t skew = (reinterpret_cast<uintptr_t>(dst) + 62) & 31;
            if (skew <= 30)
                first = 64 - skew;  // from 34 to 64
        }
        pending = unfinished_at(s, first);
        if constexpr (Copy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + first - 34),
                                load<Text>(s + first - 34));
        }
        if constexpr (Count) {
            const uint64_t taken_bits = first == 64 ? ~uint64_t{0} : (uint64_t{1} << first) - 1;
            const size_t conts =
                static_cast<size_t>(__builtin_popcountll(cont_mask(x, y) & taken_bits));
            taken += first - conts;
            ascii = conts == 0;
        } else {
            ascii = _mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0;
        }
        pos = first;
    }
    // Whether the steps' stores, from two bytes before each chunk, are made
    // from the check's own loads of the bytes two before: where they fall at
    // multiples of 32 in the buffer, as a first step puts them (but where
    // that would take fewer than 34 bytes), and always for a text, whose one
    // buffer address in 32 then pays for stores split between cache lines.
    const bool aligned = Copy && (Text || ((reinterpret_cast<uintptr_t>(dst) + pos - 2) & 31) == 0);
    bool stopped = false;
    size_t nul_at = 0;  // with Text, where the NUL is, when the last chunk holds it
    uint64_t last_conts = 0;
    while (!stopped && n - pos >= 64 && runes_left() >= 64) {
        // The chunks up to the end of the page (all of them without Text),
        // each a step of at most 64 runes.
        size_t chunks = std::min(n - pos, runes_left()) / 64;
        if constexpr (Text) {
            // A NUL last in the chunk before ends the text at the page's
            // end, or in the next chunk as a fault.
            if (s[pos - 1] == 0)
                break;
            const size_t in_page = (4096 - (reinterpret_cast<uintptr_t>(s + pos) & 4095)) / 64;
            if (in_page == 0 && !may_read_64(s + pos))
                break;
            chunks = std::min<size_t>(chunks, in_page == 0 ? 1 : in_page);
        }
        const size_t stop = pos + 64 * chunks;
        // ASCII chunks tested for that alone, until the first that is not.
        while (ascii && pending == 0 && pos < stop) {
            const unsigned char *const at = s + pos;
            const __m256i a = load<Text>(at);
            const __m256i b = load<Text>(at + 32);
            if constexpr (Text) {
                // A byte not above 0 as a signed byte is a NUL or not ASCII.
                const __m256i least = _mm256_min_epi8(a, b);
                if (_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(1), least)) != 0)
                    break;
            } else {
                if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0)
                    break;
            }
            if constexpr (Copy)
                store_checked<Text>(dst, s, pos, aligned);
            taken += 64;
            pos += 64;
        }
        // After that, every chunk is checked whole: testing for ASCII
        // first costs more than it saves where text is not ASCII.
        if (pos < stop)
            ascii = false;
        for (; pos < stop; pos += 64) {
            const unsigned char *const at = s + pos;
            const __m256i a = load<Text>(at);
            const __m256i b = load<Text>(at + 32);
            const __m256i a2 = load<Text>(at - 2);
            const __m256i b2 = load<Text>(at + 30);
            const LaneCheck x = lane_check<Text>(a, load<Text>(at - 1), a2);
            const LaneCheck y = lane_check<Text>(b, load<Text>(at + 31), b2);
            const __m256i fault = _mm256_or_si256(x.fault, y.fault);
            // C0 or C1 last, where no pair sees it (nor a NUL): with Text,
            // the loop's end sees to those.
            if (!_mm256_testz_si256(fault, fault) || (!Text && (at[63] | 1) == 0xC1)) {
                *faulted = true;  // the SSE2 loop finds where
                stopped = true;
                if constexpr (Text) {
                    // Where the text ends here and is well formed up to
                    // its NUL (three bytes on at least), it is taken to
                    // there below.
                    const uint64_t nuls = zero_bytes(a, b);
                    const uint64_t clean = zero_bytes(x.fault, y.fault);
                    if (nuls != 0) {
                        const unsigned z = static_cast<unsigned>(__builtin_ctzll(nuls));
                        const uint64_t before = (uint64_t{1} << z) - 1;
                        if (z >= 3 && (clean & before) == before) {
                            nul_at = pos + z;
                            last_conts = cont_mask(x, y);
                        }
                    }
                }
                break;
            }
            if constexpr (Copy) {
                if (aligned) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + pos - 2), a2);
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + pos + 30), b2);
                } else {
                    store_checked<Text>(dst, s, pos, false);
                }
            }
            if constexpr (Count)
                taken += 64 - static_cast<size_t>(__builtin_popcountll(cont_mask(x, y)));
        }
    }
    if (Text && nul_at != 0) {
        // The bytes of the last chunk up to its NUL, but a sequence that
        // the NUL cuts.
        const size_t end = nul_at - unfinished_at(s, nul_at);
        const size_t fresh = end - pos;  // from 1 to 63
        taken += fresh - static_cast<size_t>(
                             __builtin_popcountll(last_conts & ((uint64_t{1} << fresh) - 1)));
        if constexpr (Copy) {
            // The two bytes the steps left (a sequence unfinished at pos,
            // whole now), and the rest (pos is 34 or more, so end - 32 is
            // within the text).
            memcpy(dst + pos - 2, s + pos - 2, 2);
            const size_t from = end >= 64 ? end - 64 : 0;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + from), load<Text>(s + from));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + end - 32),
                                load<Text>(s + end - 32));
        }
        pos = end;
        pending = 0;
    } else {
        // The sequence that the last chunk checked whole leaves unfinished
        // (none after ASCII chunks).
        if (!ascii)
            pending = unfinished_at(s, pos);
        if (Text && pos >= 64 && s[pos - 1] == 0) {
            // The last chunk taken ends with the NUL (which ended the check
            // of the chunk after it, or the loop), after whole sequences.
            pos--;
            taken -= Count;
            pending = 0;
        }
        if constexpr (Copy) {
            // The bytes the steps left (at most 33 before pos, pos >= 64
            // here, or 2 where the loop took no chunk or, with Text, whose
            // steps all store up to two bytes before their chunk's end),
            // those that end whole sequences.
            if (!Text && pos >= 64) {
                const size_t end = pos - pending;
                const size_t from = end >= 64 ? end - 64 : 0;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + from), load<Text>(s + from));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + end - 32),
                                    load<Text>(s + end - 32));
            } else {
                if (pending < 2)
                    dst[pos - 2] = static_cast<char>(s[pos - 2]);
                if (pending < 1)
                    dst[pos - 1] = static_cast<char>(s[pos - 1]);
            }
        }
    }
    if (!Text && !*faulted && n - pos < 64 && n - pos >= 3 && n >= 66 &&
        max_chars - taken >= n - pos) {
        // The last chunk, ending at n; the bytes before pos in it are
        // taken already.
        const unsigned char *const at = s + n - 64;
        const __m256i a = load<Text>(at);
        const __m256i b = load<Text>(at + 32);
        const LaneCheck x = lane_check(a, load<Text>(at - 1), load<Text>(at - 2));
        const LaneCheck y = lane_check(b, load<Text>(at + 31), load<Text>(at + 30));
        const __m256i fault = _mm256_or_si256(x.fault, y.fault);
        if (_mm256_testz_si256(fault, fault)) {
            // A lead at n - 1 (C0 and C1 too) or a three-byte lead at n - 2
            // begins a sequence that n cuts.
            const size_t end = n - unfinished_at(s, n);
            const size_t fresh = end - pos;  // from 1 to 63
            const uint64_t conts =
                (cont_mask(x, y) >> (64 - (n - pos))) & ((uint64_t{1} << fresh) - 1);
            taken += fresh - static_cast<size_t>(__builtin_popcountll(conts));
            if constexpr (Copy) {
                // The bytes of a sequence unfinished at pos too, which may
                // lie more than 64 bytes before end.
                memcpy(dst + pos - 2, s + pos - 2, 2);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + end - 64),
                                    load<Text>(s + end - 64));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + end - 32),
                                    load<Text>(s + end - 32));
            }
            pos = end;
            pending = 0;
        }
    }
    *taken_io = taken;
    *pending_io = pending;
    return pos;
}

template <bool Copy>
__attribute__((target("avx2,popcnt"))) size_t
take_wide(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
          size_t *taken_io, size_t *pending_io, bool *faulted)
{
    return chunk_loop<Copy, false>(dst, s, pos, n, max_chars, taken_io, pending_io, faulted);
}

// The chunks of a NUL-ended text from its start, within n bytes, up to the
// first that holds a NUL or a fault; back to the start of a sequence left
// unfinished.  Reads past the NUL, within its page (hence no address
// checks).
// Without Count, *chars is left alone (chars may be null), and only the
// ASCII chunks are counted (in taken, which is then not the runes).
template <bool Copy, bool Count>
__attribute__((target("avx2,popcnt"), no_sanitize_address)) size_t
take_text(char *dst, const unsigned char *s, size_t n, size_t *chars)
{
    size_t taken = 0;
    size_t pending = 0;
    bool faulted = false;
    size_t pos = chunk_loop<Copy, true, Count>(dst, s, 0, n, SIZE_MAX, &taken, &pending, &faulted);
    if (pending != 0) {
        pos -= pending;
        taken--;
    }
    if constexpr (Count)
        *chars += taken;
    return pos;
}

// Whether the 64 bytes at b (a multiple of 32) are ASCII and no NUL: their
// signed minimum is above 0 exactly then.
__attribute__((target("avx2,popcnt"), no_sanitize_address, always_inline)) inline bool
block_of_64_clean(const __m256i *b)
{
    const __m256i least = _mm256_min_epi8(_mm256_load_si256(b), _mm256_load_si256(b + 1));
    return _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(1), least)) == 0;
}

// ascii_blocks in lanes of 32: a block of 64 to reach a multiple of 128,
// then 128 bytes a test, and where one holds the end, the blocks of 64 again
// to find which.
__attribute__((target("avx2,popcnt"), no_sanitize_address)) size_t
take_ascii_blocks(const unsigned char *at, size_t room)
{
    const __m256i *const blocks = reinterpret_cast<const __m256i *>(at);
    size_t k = 0;
    if ((reinterpret_cast<uintptr_t>(at) & 64) != 0 && room > 64) {
        if (!block_of_64_clean(blocks))
            return 0;
        k = 64;
    }
    while (room - k > 128) {
        const __m256i *const b = blocks + k / 32;
        const __m256i least =
            _mm256_min_epi8(_mm256_min_epi8(_mm256_load_si256(b), _mm256_load_si256(b + 1)),
                            _mm256_min_epi8(_mm256_load_si256(b + 2), _mm256_load_si256(b + 3)));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(1), least)) != 0)
            break;
        k += 128;
    }
    while (room - k > 64 && block_of_64_clean(blocks + k / 32))
        k += 64;
    return k;
}

// The bytes the classes are told by, in lanes, made once before a loop.
struct LaneBounds {
    __m256i below_c0, above_ef, c1, above_df, e0, below_a0;
};

__attribute__((target("avx2,popcnt"), always_inline)) inline LaneBounds lane_bounds()
{
    LaneBounds k{_mm256_set1_epi8(-64),
                 _mm256_set1_epi8(-17),
                 _mm256_set1_epi8(static_cast<char>(0xC1)),
                 _mm256_set1_epi8(-33),
                 _mm256_set1_epi8(static_cast<char>(0xE0)),
                 _mm256_set1_epi8(-96)};
    // Kept in registers: otherwise the compiler makes them again in each
    // chunk, on the path that the ASCII test leaves.
    __asm__(""
            : "+x"(k.below_c0), "+x"(k.above_ef), "+x"(k.c1), "+x"(k.above_df), "+x"(k.e0),
              "+x"(k.below_a0));
    return k;
}

// The well-formed leads of the 32 bytes at `at`, by the rule of
// chunk_faults_from, byte by byte in lanes: all of them, and those of three
// bytes.  Reads at[0] to at[33].
struct LaneLeads {
    __m256i good, good3;
};

__attribute__((target("avx2,popcnt"), always_inline)) inline LaneLeads
lane_leads(const LaneBounds &k, const unsigned char *at)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 2));
    const __m256i above_df = _mm256_cmpgt_epi8(x, k.above_df);
    const __m256i lead3 = _mm256_andnot_si256(_mm256_cmpgt_epi8(x, k.above_ef), above_df);
    const __m256i overlong3 =
        _mm256_and_si256(_mm256_cmpeq_epi8(x, k.e0), _mm256_cmpgt_epi8(k.below_a0, y));
    const __m256i cont_y = _mm256_cmpgt_epi8(k.below_c0, y);
    const __m256i good3 =
        _mm256_and_si256(cont_y, _mm256_and_si256(_mm256_andnot_si256(overlong3, lead3),
                                                  _mm256_cmpgt_epi8(k.below_c0, z)));
    const __m256i lead2 = _mm256_andnot_si256(above_df, _mm256_cmpgt_epi8(x, k.c1));
    return {_mm256_or_si256(_mm256_and_si256(cont_y, lead2), good3), good3};
}

// The malformed bytes of the 32 at `at` (bits), from their leads and those
// of the 32 before them, and in *taken the continuations that a lead takes.
// A byte of 0x80 or more is malformed unless it is a well-formed lead or a
// continuation that one (one or two before it) takes, and no byte is both.
__attribute__((target("avx2,popcnt"), always_inline)) inline uint32_t
lane_bad(const unsigned char *at, const LaneLeads &cur, const LaneLeads &before, uint32_t *taken)
{
    // The leads one byte and (of three bytes) two bytes before each byte.
    const __m256i one_back =
        _mm256_alignr_epi8(cur.good, _mm256_permute2x128_si256(before.good, cur.good, 0x21), 15);
    const __m256i two_back =
        _mm256_alignr_epi8(cur.good3, _mm256_permute2x128_si256(before.good3, cur.good3, 0x21), 14);
    const __m256i took = _mm256_or_si256(one_back, two_back);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    *taken = static_cast<uint32_t>(_mm256_movemask_epi8(took));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_xor_si256(v, _mm256_xor_si256(took, cur.good))));
}

// The ChunkFaults of the 64 bytes at `at` (reading to at[65]), from the
// leads of the 32 bytes before them, *leads, which become those of the
// chunk's last 32.
__attribute__((target("avx2,popcnt"), always_inline)) inline ChunkFaults
lane_chunk_faults(const LaneBounds &k, const unsigned char *at, LaneLeads *leads)
{
    const LaneLeads l0 = lane_leads(k, at), l1 = lane_leads(k, at + 32);
    uint32_t taken0, taken1;
    const uint64_t bad =
        lane_bad(at, l0, *leads, &taken0) | uint64_t{lane_bad(at + 32, l1, l0, &taken1)} << 32;
    *leads = l1;
    // A well-formed sequence that the chunk cuts: a lead in byte 63, or a
    // three-byte lead in byte 62.
    const uint32_t good = static_cast<uint32_t>(_mm256_movemask_epi8(l1.good));
    const uint32_t good3 = static_cast<uint32_t>(_mm256_movemask_epi8(l1.good3));
    const unsigned lead63 = good >> 31, lead62 = (good3 >> 30) & 1;
    return {bad, ~(taken0 | uint64_t{taken1} << 32), (lead63 | lead62) | ((good3 >> 31) << 1),
            lead63 | (lead62 << 1)};
}

__attribute__((target("avx2,popcnt"), always_inline)) inline void
copy64_wide(char *q, const unsigned char *s)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
}

// fault_chunks in lanes of 32: the same chunks, found and copied alike.
template <bool Copy>
__attribute__((target("avx2,popcnt"))) size_t
take_faulty(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room, size_t max_chars,
            size_t *taken_io, size_t *grown_io, unsigned clean, bool *calm)
{
    FaultChunkWalk w{pos, *taken_io, *grown_io};
    const LaneBounds bounds = lane_bounds();
    // The well-formed leads of the last 32 bytes before the chunk: none
    // before the walk's first, at the start of a sequence, nor in a chunk
    // without continuations that none is carried out of.
    const LaneLeads no_leads{_mm256_setzero_si256(), _mm256_setzero_si256()};
    LaneLeads leads = no_leads;
    *calm = false;
    while (n - w.pos >= FAULT_CHUNK_TEXT<Copy> && max_chars - w.taken >= 64 &&
           (!Copy || room - w.pos - w.grown >= FAULT_CHUNK_ROOM)) {
        const unsigned char *const at = s + w.pos;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            leads = no_leads;
            // ASCII, so no sequence is carried into it or out of it.
            if constexpr (Copy) {
                char *const q = dst + w.grown + w.pos;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
            }
            if (w.ascii_chunk(clean)) {
                *calm = true;
                break;
            }
            continue;
        }
        // A chunk without continuations, none carried into it or out of
        // it, has its bytes of 0x80 or more malformed: each chunk of ASCII
        // text with stray bytes in it.
        const uint64_t cont =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bounds.below_c0, a))) |
            uint64_t{
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bounds.below_c0, b)))}
                << 32;
        ChunkFaults f;
        const bool lone = (cont | w.carry) == 0 && !is_continuation(at[64]);
        if (lone) {
            f = {static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                     uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32,
                 ~uint64_t{0}, 0, 0};
            leads = no_leads;
        } else
            f = lane_chunk_faults(bounds, at, &leads);
        if (Copy && lone) {
            // Malformed bytes without continuations about them, as in ASCII
            // text with stray bytes, come one at a time (and the chunk cuts
            // no sequence): a step for each, its stores one short chain of
            // instructions from the mask, in place of the runs below.
            const unsigned faults = static_cast<unsigned>(__builtin_popcountll(f.bad));
            char *const q = dst + w.grown + w.pos;
            char *const end = q + 64 + 2 * faults;
            const __m256i spill0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end));
            const __m256i spill1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
            const __m128i fffd = _mm_load_si128(reinterpret_cast<const __m128i *>(REPLACEMENTS));
            char *r = q;
            uint64_t bad = f.bad;
            do {
                const unsigned i = static_cast<unsigned>(__builtin_ctzll(bad));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(r + i), fffd);
                copy64_wide(r + i + 3, at + i + 1);
                bad &= bad - 1;
                r += 2;
            } while (bad != 0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end), spill0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end + 32), spill1);
            w.grown += 2 * faults;
        } else if (Copy && f.bad == 0) {
            // Whole sequences, the last one perhaps cut (and then put back
            // where the chunks end).
            char *const q = dst + w.grown + w.pos;
            memcpy(w.before, q + 62, 2);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
        } else if constexpr (Copy) {
            // As put_faulty_chunk: the chunk, then at each run of
            // malformed bytes U+FFFD for each and the rest after them; the
            // bytes past the output that the stores reach are put back.
            const unsigned faults = static_cast<unsigned>(__builtin_popcountll(f.bad));
            char *const q = dst + w.grown + w.pos;
            char *const end = q + 64 + 2 * faults;
            memcpy(w.before, end - 2, 2);
            const __m256i spill0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end));
            const __m256i spill1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
            // A run of up to five a step: its length is the ones from its
            // start, and the bits up to its end are cleared.
            const __m128i fffd = _mm_load_si128(reinterpret_cast<const __m128i *>(REPLACEMENTS));
            char *r = q;
            uint64_t bad = f.bad;
            do {
                const unsigned i = static_cast<unsigned>(__builtin_ctzll(bad));
                const unsigned ones = static_cast<unsigned>(__builtin_ctzll(~(bad >> i)));
                const unsigned len = ones < 5 ? ones : 5;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(r + i), fffd);
                copy64_wide(r + i + 3 * len, at + i + len);
                bad &= -(uint64_t{2} << (i + len - 1));
                r += 2 * len;
            } while (bad != 0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end), spill0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end + 32), spill1);
            w.grown += 2 * faults;
        }
        if (w.chunk(f, static_cast<size_t>(__builtin_popcountll(f.runes)), clean)) {
            *calm = true;
            break;
        }
    }
    return w.finish<Copy>(dst, taken_io, grown_io);
}

size_t narrow_fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                           size_t max_chars, size_t *taken, size_t *grown, unsigned clean,
                           bool *calm)
{
    return dst != nullptr
               ? fault_chunks<true>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm)
               : fault_chunks<false>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm);
}

size_t narrow_ascii_blocks(const unsigned char *at, size_t room)
{
    return ascii_blocks_sse2(at, room);
}

size_t no_text_chunks(char *, const char *, size_t, size_t *)
{
    return 0;
}

size_t no_wide_chunks(char *, const unsigned char *, size_t pos, size_t, size_t, size_t *, size_t *,
                      bool *)
{
    return pos;
}

// Whether the processor has AVX2 (and popcnt) and the system saves the
// AVX registers.
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool has_wide_lanes()
{
    return has_avx2() && has_features(CPUID1_POPCNT);
}

}  // namespace

bool wide_lanes_available()
{
    return has_wide_lanes();
}

size_t wide_chunks_avx2(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                        size_t *taken, size_t *pending, bool *faulted)
{
    return dst != nullptr ? take_wide<true>(dst, s, pos, n, max_chars, taken, pending, faulted)
                          : take_wide<false>(dst, s, pos, n, max_chars, taken, pending, faulted);
}

size_t wide_fault_chunks_avx2(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                              size_t max_chars, size_t *taken, size_t *grown, unsigned clean,
                              bool *calm)
{
    return dst != nullptr
               ? take_faulty<true>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm)
               : take_faulty<false>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm);
}

size_t ascii_blocks_avx2(const unsigned char *at, size_t room)
{
    return take_ascii_blocks(at, room);
}

size_t text_chunks_avx2(char *dst, const char *text, size_t n, size_t *chars)
{
    const unsigned char *const s = reinterpret_cast<const unsigned char *>(text);
    if (dst == nullptr)
        return take_text<false, true>(dst, s, n, chars);
    return chars != nullptr ? take_text<true, true>(dst, s, n, chars)
                            : take_text<true, false>(dst, s, n, chars);
}

}  // namespace portrt_utf

using WideChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t *,
                              size_t *, bool *);
using AsciiBlocks = size_t (*)(const unsigned char *, size_t);
using FaultChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t,
                               size_t *, size_t *, unsigned, bool *);
using TextChunks = size_t (*)(char *, const char *, size_t, size_t *);

// Run while the program's relocations are applied: before the C library
// has set up the thread or the sanitizers their shadow, so they ask only the
// processor and touch no memory of their own.
extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) WideChunks
portrt_utf_resolve_wide_chunks()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::wide_chunks_avx2 : portrt_utf::no_wide_chunks;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) FaultChunks
portrt_utf_resolve_fault_chunks()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::wide_fault_chunks_avx2
                                        : portrt_utf::narrow_fault_chunks;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) AsciiBlocks
portrt_utf_resolve_ascii_blocks()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::ascii_blocks_avx2
                                        : portrt_utf::narrow_ascii_blocks;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) TextChunks
portrt_utf_resolve_text_chunks()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::text_chunks_avx2 : portrt_utf::no_text_chunks;
}

namespace portrt_utf {

size_t text_chunks(char *dst, const char *text, size_t n, size_t *chars)
    __attribute__((ifunc("portrt_utf_resolve_text_chunks")));

size_t wide_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                   size_t *taken, size_t *pending, bool *faulted)
    __attribute__((ifunc("portrt_utf_resolve_wide_chunks")));

size_t ascii_blocks(const unsigned char *at, size_t room)
    __attribute__((ifunc("portrt_utf_resolve_ascii_blocks")));

size_t wide_fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                         size_t max_chars, size_t *taken, size_t *grown, unsigned clean, bool *calm)
    __attribute__((ifunc("portrt_utf_resolve_fault_chunks")));

}  // namespace portrt_utf

#endif
