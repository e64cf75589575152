// The clean pass of the wide lanes (see utf8_wide_lanes.cpp): the chunk loop
// of wide_chunks and text_chunks, and ascii_extent, written once for a
// 32-byte vector, Lanes32, and a few operations on it.  A file that includes
// this defines, before it and in the namespace it wants the code in:
//   LANES_TARGET, the target attribute of every function here (the
//     instructions the form may use, popcnt among them);
//   Lanes32, and its operations lanes_*: loads and stores (aligned and not),
//     and, or, xor, byte compares (equal, signed greater), the signed byte
//     minimum, movemask (one bit a byte, the first byte lowest), set1, zero,
//     lanes_lookup16 (a table of 16 bytes in each half), lanes_shuffle (a
//     table lookup in each 16-byte half), lanes_subs_u8, lanes_srli16<N>,
//     lanes_testz, lanes_alignr<N> and lanes_permute2x128<M>, each with the
//     meaning of the AVX2 instruction of that name, which treats the two
//     16-byte halves apart.
// It is the body of one translation unit's anonymous namespace, with no
// guard of its own.
constexpr char TOO_SHORT = 0x01;
constexpr char TOO_LONG = 0x02;
constexpr char OVERLONG3 = 0x04;
constexpr char NO_LEAD = 0x08;    // F0 to FF
constexpr char OVERLONG2 = 0x10;  // C0 and C1, whatever follows
constexpr char TWO_CONTS = static_cast<char>(0x80);
constexpr char AFTER_NUL = 0x20;  // with Nul: the byte before is 00

// The check of 32 bytes v, given the bytes one (p1) and two (p2) before each
// of them: non-zero lanes where they hold a fault, and the lookup by v's
// high nibble, whose top bit is set exactly where v is a continuation byte.
struct LaneCheck {
    Lanes32 fault;
    Lanes32 by_v;
};

//
// With Nul, a byte after a NUL is a fault too (AFTER_NUL): the NUL's high
// and low nibbles are the only ones of the byte before that both tables
// mark so, whatever v is.
template <bool Nul = false>
__attribute__((LANES_TARGET)) inline LaneCheck lane_check(Lanes32 v, Lanes32 p1, Lanes32 p2)
{
    const Lanes32 low = lanes_set1(0x0F);
    const char TL = TOO_LONG, TS = TOO_SHORT, O3 = OVERLONG3, TC = TWO_CONTS;
    const char NL = NO_LEAD, O2 = OVERLONG2;
    const char TLN = TL | NL, TCN = TC | NL, TSN = TS | NL;
    const char AN = Nul ? AFTER_NUL : 0;
    const Lanes32 by_p1_high = lanes_lookup16(TLN | AN, TLN, TLN, TLN, TLN, TLN, TLN, TLN, TCN, TCN,
                                              TCN, TCN, TSN | O2, TSN, TSN | O3, TSN);
    const char ALL = TS | TL | TC | NL;
    const Lanes32 by_p1_low = lanes_lookup16(ALL | O3 | O2 | AN, ALL | O2, ALL, ALL, ALL, ALL, ALL,
                                             ALL, ALL, ALL, ALL, ALL, ALL, ALL, ALL, ALL);
    const char S = TS | O2 | AN, C = TL | TC | O2 | AN;
    const Lanes32 by_v_high =
        lanes_lookup16(S, S, S, S, S, S, S, S, C | O3, C | O3, C, C, S, S, S, S | NL);
    const Lanes32 p1_high = lanes_and(lanes_srli16<4>(p1), low);
    const Lanes32 p1_low = lanes_and(p1, low);
    const Lanes32 v_high = lanes_and(lanes_srli16<4>(v), low);
    const Lanes32 by_v = lanes_shuffle(by_v_high, v_high);
    const Lanes32 pairs = lanes_and(
        lanes_and(lanes_shuffle(by_p1_high, p1_high), lanes_shuffle(by_p1_low, p1_low)), by_v);
    // 0x80 where two bytes before stands E0 or more.
    const Lanes32 third = lanes_and(lanes_subs_u8(p2, lanes_set1(0x60)), lanes_set1(TWO_CONTS));
    return {lanes_xor(pairs, third), by_v};
}

// The 32 bytes at `at`; the second form reads what the address checker
// would refuse, bytes past a NUL (see take_text).
__attribute__((LANES_TARGET, always_inline)) inline Lanes32 load32(const unsigned char *at)
{
    return lanes_loadu(reinterpret_cast<const Lanes32 *>(at));
}

__attribute__((LANES_TARGET, always_inline, no_sanitize_address)) inline Lanes32
load32_past_nul(const unsigned char *at)
{
    return lanes_loadu(reinterpret_cast<const Lanes32 *>(at));
}

template <bool Text>
__attribute__((LANES_TARGET, always_inline)) inline Lanes32 load(const unsigned char *at)
{
    return Text ? load32_past_nul(at) : load32(at);
}

// The continuation bytes of the 64 bytes checked as x and y, one bit each.
__attribute__((LANES_TARGET)) inline uint64_t cont_mask(const LaneCheck &x, const LaneCheck &y)
{
    const uint32_t cx = static_cast<uint32_t>(lanes_movemask(x.by_v));
    const uint32_t cy = static_cast<uint32_t>(lanes_movemask(y.by_v));
    return cx | (uint64_t{cy} << 32);
}

// The zero bytes of the 64 bytes a, b, one bit each, a's first byte lowest.
__attribute__((LANES_TARGET)) inline uint64_t zero_bytes(Lanes32 a, Lanes32 b)
{
    const Lanes32 zero = lanes_zero();
    const uint32_t za = static_cast<uint32_t>(lanes_movemask(lanes_cmpeq8(a, zero)));
    const uint32_t zb = static_cast<uint32_t>(lanes_movemask(lanes_cmpeq8(b, zero)));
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
__attribute__((LANES_TARGET, no_sanitize_address)) inline bool may_read_64(const unsigned char *at)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    if ((address & 4095) <= 4096 - 64)
        return true;
    const uintptr_t base = (address | 4095) - 63;
    const Lanes32 zero = lanes_zero();
    const Lanes32 *const b = reinterpret_cast<const Lanes32 *>(base);
    const uint32_t lo = static_cast<uint32_t>(lanes_movemask(lanes_cmpeq8(lanes_load(b), zero)));
    const uint32_t hi =
        static_cast<uint32_t>(lanes_movemask(lanes_cmpeq8(lanes_load(b + 1), zero)));
    return ((lo | (uint64_t{hi} << 32)) >> (address - base)) == 0;
}

// The store of a step of the chunk loop that checked the chunk at pos
// (whose bytes before it are taken): 64 bytes up to two before the chunk's
// end (aligned: that is a multiple of 32 in the buffer), or, where the
// buffer lets it, up to the last multiple of 32 in it before that, so that
// no store is split between cache lines.
template <bool Text>
__attribute__((LANES_TARGET, always_inline)) inline void
store_checked(char *dst, const unsigned char *s, size_t pos, bool aligned)
{
    size_t end = pos + 62;
    if (!aligned && pos >= 34)
        end -= (reinterpret_cast<uintptr_t>(dst) + end) & 31;
    // Both loaded before either is stored: where the stores are aligned,
    // they are the check's loads.
    const Lanes32 lo = load<Text>(s + end - 64);
    const Lanes32 hi = load<Text>(s + end - 32);
    lanes_storeu(reinterpret_cast<Lanes32 *>(dst + end - 64), lo);
    lanes_storeu(reinterpret_cast<Lanes32 *>(dst + end - 32), hi);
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
__attribute__((LANES_TARGET, always_inline)) inline size_t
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
        const Lanes32 a = load<Text>(s);
        const Lanes32 b = load<Text>(s + 32);
        // The bytes one and two before a's: spaces, then a's own.
        const Lanes32 shifted = lanes_permute2x128<0x02>(a, lanes_set1(' '));
        const LaneCheck x =
            lane_check<Text>(a, lanes_alignr<15>(a, shifted), lanes_alignr<14>(a, shifted));
        const LaneCheck y = lane_check<Text>(b, load<Text>(s + 31), load<Text>(s + 30));
        const Lanes32 fault = lanes_or(x.fault, y.fault);
        // C0 or C1 last, where no pair sees it (nor a NUL): with Text, the
        // loop's end sees to those (see below).
        if (!lanes_testz(fault, fault) || (!Text && (s[63] | 1) == 0xC1)) {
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
            lanes_storeu(reinterpret_cast<Lanes32 *>(dst), a);
            lanes_storeu(reinterpret_cast<Lanes32 *>(dst + first - 34), load<Text>(s + first - 34));
        }
        if constexpr (Count) {
            const uint64_t taken_bits = first == 64 ? ~uint64_t{0} : (uint64_t{1} << first) - 1;
            const size_t conts =
                static_cast<size_t>(__builtin_popcountll(cont_mask(x, y) & taken_bits));
            taken += first - conts;
            ascii = conts == 0;
        } else {
            ascii = lanes_movemask(lanes_or(a, b)) == 0;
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
            const Lanes32 a = load<Text>(at);
            const Lanes32 b = load<Text>(at + 32);
            if constexpr (Text) {
                // A byte not above 0 as a signed byte is a NUL or not ASCII.
                const Lanes32 least = lanes_min8(a, b);
                if (lanes_movemask(lanes_cmpgt8(lanes_set1(1), least)) != 0)
                    break;
            } else {
                if (lanes_movemask(lanes_or(a, b)) != 0)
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
            const Lanes32 a = load<Text>(at);
            const Lanes32 b = load<Text>(at + 32);
            const Lanes32 a2 = load<Text>(at - 2);
            const Lanes32 b2 = load<Text>(at + 30);
            const LaneCheck x = lane_check<Text>(a, load<Text>(at - 1), a2);
            const LaneCheck y = lane_check<Text>(b, load<Text>(at + 31), b2);
            const Lanes32 fault = lanes_or(x.fault, y.fault);
            // C0 or C1 last, where no pair sees it (nor a NUL): with Text,
            // the loop's end sees to those.
            if (!lanes_testz(fault, fault) || (!Text && (at[63] | 1) == 0xC1)) {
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
                    lanes_storeu(reinterpret_cast<Lanes32 *>(dst + pos - 2), a2);
                    lanes_storeu(reinterpret_cast<Lanes32 *>(dst + pos + 30), b2);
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
            lanes_storeu(reinterpret_cast<Lanes32 *>(dst + from), load<Text>(s + from));
            lanes_storeu(reinterpret_cast<Lanes32 *>(dst + end - 32), load<Text>(s + end - 32));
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
                lanes_storeu(reinterpret_cast<Lanes32 *>(dst + from), load<Text>(s + from));
                lanes_storeu(reinterpret_cast<Lanes32 *>(dst + end - 32), load<Text>(s + end - 32));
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
        const Lanes32 a = load<Text>(at);
        const Lanes32 b = load<Text>(at + 32);
        const LaneCheck x = lane_check(a, load<Text>(at - 1), load<Text>(at - 2));
        const LaneCheck y = lane_check(b, load<Text>(at + 31), load<Text>(at + 30));
        const Lanes32 fault = lanes_or(x.fault, y.fault);
        if (lanes_testz(fault, fault)) {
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
                lanes_storeu(reinterpret_cast<Lanes32 *>(dst + end - 64), load<Text>(s + end - 64));
                lanes_storeu(reinterpret_cast<Lanes32 *>(dst + end - 32), load<Text>(s + end - 32));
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
__attribute__((LANES_TARGET)) size_t take_wide(char *dst, const unsigned char *s, size_t pos,
                                               size_t n, size_t max_chars, size_t *taken_io,
                                               size_t *pending_io, bool *faulted)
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
__attribute__((LANES_TARGET, no_sanitize_address)) size_t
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

// A form's entry points (its wide_chunks_* and text_chunks_*): the copying
// or the counting loop, as dst and chars ask.
__attribute__((always_inline)) inline size_t wide_chunks_here(char *dst, const unsigned char *s,
                                                              size_t pos, size_t n,
                                                              size_t max_chars, size_t *taken,
                                                              size_t *pending, bool *faulted)
{
    return dst != nullptr ? take_wide<true>(dst, s, pos, n, max_chars, taken, pending, faulted)
                          : take_wide<false>(dst, s, pos, n, max_chars, taken, pending, faulted);
}

__attribute__((always_inline)) inline size_t text_chunks_here(char *dst, const char *text, size_t n,
                                                              size_t *chars)
{
    const unsigned char *const s = reinterpret_cast<const unsigned char *>(text);
    if (dst == nullptr)
        return take_text<false, true>(dst, s, n, chars);
    return chars != nullptr ? take_text<true, true>(dst, s, n, chars)
                            : take_text<true, false>(dst, s, n, chars);
}

// ascii_extent in lanes of 32: the bytes from at (a multiple of 16)
// before the first that is a NUL or 0x80 or more, at most room (> 0).  A
// byte that is not above 0 as a signed byte is one of those.  The loads
// are aligned and each block starts before at + room, so none reaches into
// a page the text does not (the bytes they read past its end are ignored,
// which is also why the address checker is not told of them): from at,
// or from the block of 32 whose second half it starts.
__attribute__((LANES_TARGET, no_sanitize_address)) size_t take_ascii_extent(const unsigned char *at,
                                                                            size_t room)
{
    const Lanes32 one = lanes_set1(1);
    size_t k = 0;
    if ((reinterpret_cast<uintptr_t>(at) & 16) != 0) {
        const Lanes32 v = lanes_load(reinterpret_cast<const Lanes32 *>(at - 16));
        const uint32_t odd = static_cast<uint32_t>(lanes_movemask(lanes_cmpgt8(one, v))) >> 16;
        if (odd != 0)
            return std::min<size_t>(static_cast<size_t>(__builtin_ctz(odd)), room);
        k = 16;
    }
    // One block at a time to a multiple of 128, then four a test (so in
    // one page) while they all start before room, then one at a time in
    // the four that hold the end or the last ones.
    for (; k < room && (reinterpret_cast<uintptr_t>(at + k) & 127) != 0; k += 32) {
        const Lanes32 v = lanes_load(reinterpret_cast<const Lanes32 *>(at + k));
        const uint32_t odd = static_cast<uint32_t>(lanes_movemask(lanes_cmpgt8(one, v)));
        if (odd != 0)
            return std::min(k + static_cast<size_t>(__builtin_ctz(odd)), room);
    }
    for (; k + 96 < room; k += 128) {
        const Lanes32 *const b = reinterpret_cast<const Lanes32 *>(at + k);
        const Lanes32 least = lanes_min8(lanes_min8(lanes_load(b), lanes_load(b + 1)),
                                         lanes_min8(lanes_load(b + 2), lanes_load(b + 3)));
        if (lanes_movemask(lanes_cmpgt8(one, least)) != 0)
            break;
    }
    for (; k < room; k += 32) {
        const Lanes32 v = lanes_load(reinterpret_cast<const Lanes32 *>(at + k));
        const uint32_t odd = static_cast<uint32_t>(lanes_movemask(lanes_cmpgt8(one, v)));
        if (odd != 0)
            return std::min(k + static_cast<size_t>(__builtin_ctz(odd)), room);
    }
    return room;
}

// ascii_copy in lanes of 32: the bytes of s before its first NUL or byte
// of 0x80 or more, at most n, copied to dst sixty-four a step while whole
// chunks of them are; the bytes of the chunk that holds the end are left
// to the caller.  A chunk that reaches into the next page is read only when
// the rest of its own page holds no NUL (may_read_64), and a text's bytes
// past its NUL, which the loads read, are not told to the address checker.
__attribute__((LANES_TARGET, no_sanitize_address)) size_t
take_ascii_copy(char *dst, const unsigned char *s, size_t n)
{
    const Lanes32 one = lanes_set1(1);
    size_t k = 0;
    while (n - k >= 64 && may_read_64(s + k)) {
        const Lanes32 a = load32_past_nul(s + k);
        const Lanes32 b = load32_past_nul(s + k + 32);
        if (lanes_movemask(lanes_cmpgt8(one, lanes_min8(a, b))) != 0)
            break;
        lanes_storeu(reinterpret_cast<Lanes32 *>(dst + k), a);
        lanes_storeu(reinterpret_cast<Lanes32 *>(dst + k + 32), b);
        k += 64;
    }
    return k;
}
