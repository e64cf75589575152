// copy_down and copy_long, and the text verbs that use them, with the
// destination at the distances from the source (modulo a page) that take
// copy_down and at those that do not: every form must write exactly the
// bytes memcpy writes, and nothing around them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/copy_down.h"
#include "fmt/format_test_support.h"
#include "portrt/format.h"
#include "portrt/utf.h"

namespace {

constexpr unsigned char GUARD = 0xA5;

// Page-aligned memory for a source and a destination, apart by a chosen
// distance modulo a page.
struct Pages {
    std::vector<unsigned char> memory;
    unsigned char *base;

    explicit Pages(size_t n) : memory(n + 4096)
    {
        base = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096);
    }
};

using CopyForm = void (*)(char *, const char *, size_t);

struct NamedForm {
    const char *name;
    CopyForm copy;
};

std::vector<NamedForm> forms()
{
    std::vector<NamedForm> v{{"plain", portrt_fmt::copy_down_plain},
                             {"chosen", portrt_fmt::copy_down},
                             {"copy_long", portrt_fmt::copy_long}};
#if defined(PORTRT_UTF8_WIDE_LANES)
    if (portrt_fmt::copy_down_avx2_available())
        v.push_back({"avx2", portrt_fmt::copy_down_avx2});
#endif
    return v;
}

TEST(CopyDown, TakesExactlyTheBandOfLongCopies)
{
    struct Case {
        uintptr_t ahead;  // dst - src
        size_t n;
        bool down;
    };
    const uintptr_t band = portrt_fmt::COPY_DOWN_BAND;
    const size_t least = portrt_fmt::COPY_DOWN_MIN + 1;
    const Case cases[] = {
        {0, 65536, false},        {1, 65536, true},
        {16, 65536, true},        {31, least, true},
        {band - 1, 65536, true},  {band, 65536, false},
        {4096 + 16, 65536, true}, {3 * 4096 + 1, 65536, true},
        {4096, 65536, false},     {static_cast<uintptr_t>(-16), 65536, false},  // just before
        {4096 - 1, 65536, false}, {16, least - 1, false},  // too short to meet the slow move
        {16, 16, false},
    };
    char buf[1];
    for (const Case &c : cases) {
        // Only the addresses are looked at.
        const char *src = buf;
        const char *dst =
            reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(src) + c.ahead);
        EXPECT_EQ(portrt_fmt::copies_down(dst, src, c.n), c.down)
            << "ahead " << c.ahead << " n " << c.n;
    }
}

// Every form over lengths around its steps and its alignments, at distances
// in the band and out of it, the bytes before and after the destination
// left alone.
TEST(CopyDown, EveryFormCopiesExactly)
{
    const size_t lengths[] = {64, 65, 95, 96, 127, 128, 129, 191, 1000, 2049, 4097, 9000, 65539};
    const long aheads[] = {1, 2, 15, 16, 17, 31, 32, 63, 64, 127, 300, 2048, -5, -64};
    std::mt19937 rng(11);
    Pages pages(3 * 70000 + 3 * 4096);
    unsigned char *const src_page = pages.base;
    unsigned char *const dst_page = pages.base + 70000 / 4096 * 4096 + 2 * 4096;
    for (const NamedForm &form : forms()) {
        for (size_t n : lengths) {
            for (long ahead : aheads) {
                for (size_t skew : {0u, 7u, 32u, 33u}) {
                    unsigned char *const src = src_page + 64 + skew;
                    unsigned char *const dst = dst_page + 64 + skew + ahead;
                    for (size_t i = 0; i < n; i++)
                        src[i] = static_cast<unsigned char>(rng());
                    memset(dst - 64, GUARD, n + 128);
                    form.copy(reinterpret_cast<char *>(dst), reinterpret_cast<const char *>(src),
                              n);
                    ASSERT_EQ(memcmp(dst, src, n), 0)
                        << form.name << " n " << n << " ahead " << ahead << " skew " << skew;
                    for (size_t i = 0; i < 64; i++) {
                        ASSERT_EQ(dst[-1 - static_cast<long>(i)], GUARD)
                            << form.name << " wrote before, n " << n << " ahead " << ahead;
                        ASSERT_EQ(dst[n + i], GUARD)
                            << form.name << " wrote after, n " << n << " ahead " << ahead;
                    }
                }
            }
        }
    }
}

// "%S" of runes into a Rune buffer of `units` Runes (the last for the zero
// Rune written after the output).
int format_runes(Rune *buf, size_t units, const Rune *runes)
{
    FormatState st = format_test::state_over(buf, sizeof(Rune) * (units - 1), true);
    const int n = format_test::run(&st, "%S", runes);
    const Rune zero = 0;
    memcpy(st.buf_pos, &zero, sizeof zero);
    return n;
}

// Long texts formatted into a buffer at distances from the text that take
// copy_down and at one that does not (whose output is the reference): the
// same result and bytes, and nothing written past them.
TEST(CopyDown, TextVerbsWriteTheSameAtEveryDistance)
{
    std::mt19937 rng(12);
    auto ascii = [&](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; i++)
            t += static_cast<char>(' ' + rng() % 95);
        return t;
    };
    // ASCII of several lengths, and ASCII runs around a malformed byte and
    // a two-byte sequence, which the general copy takes in runs.
    const std::string texts[] = {ascii(2049), ascii(5000), ascii(65536 + 5),
                                 ascii(3000) + "\xFF" + ascii(4000),
                                 ascii(2500) + "\xC3\xA9" + ascii(2600)};
    struct Verb {
        const char *format;
        bool precision;
    };
    const Verb verbs[] = {
        {"%s", false}, {"%.*s", true}, {"%-100s", false}, {"%100s", false}, {"%5000s|", false}};
    const long aheads[] = {2048, 1, 16, 31, 64, 127, -16};
    const size_t room = 70000 + 256;
    Pages pages(2 * room + 4 * 4096);
    char *const text_page = reinterpret_cast<char *>(pages.base);
    char *const out_page = text_page + (room + 4096) / 4096 * 4096 + 4096;
    for (const std::string &t : texts) {
        for (size_t start : {0u, 100u}) {
            char *const text = text_page + start;
            memcpy(text, t.c_str(), t.size() + 1);
            const int prec = static_cast<int>(t.size()) - 7;
            for (const Verb &v : verbs) {
                std::string want;
                int want_n = 0;
                for (long ahead : aheads) {
                    char *const out = out_page + start + ahead;
                    memset(out, static_cast<char>(GUARD), room);
                    const int n = v.precision
                                      ? format_to_buffer(out, room - 64, v.format, prec, text)
                                      : format_to_buffer(out, room - 64, v.format, text);
                    ASSERT_GE(n, 0);
                    const std::string got(out, static_cast<size_t>(n) + 1);
                    if (ahead == aheads[0]) {
                        want = got;
                        want_n = n;
                        if (t.find_first_of("\xFF\xC3") == std::string::npos &&
                            v.format[1] == 's') {
                            ASSERT_EQ(want, t + '\0');
                        }
                    } else {
                        ASSERT_EQ(n, want_n) << v.format << " ahead " << ahead;
                        ASSERT_TRUE(got == want) << v.format << " ahead " << ahead;
                    }
                    for (size_t i = static_cast<size_t>(n) + 1; i < static_cast<size_t>(n) + 65;
                         i++)
                        ASSERT_EQ(static_cast<unsigned char>(out[i]), GUARD)
                            << v.format << " ahead " << ahead;
                }
            }
        }
    }
}

// "%S" of long Rune strings into a Rune buffer just past them, and "%S"
// into bytes.
TEST(CopyDown, RuneStringsWriteTheSameAtEveryDistance)
{
    std::mt19937 rng(13);
    const size_t lengths[] = {1025, 1100, 4000, 33000};
    const long aheads[] = {2048, 2, 16, 30, 64, 126, -16};
    const size_t units = 34000;
    Pages pages(4 * units * sizeof(Rune) + 4 * 4096);
    char *const rune_page = reinterpret_cast<char *>(pages.base);
    char *const out_page = rune_page + (units * sizeof(Rune) + 4096) / 4096 * 4096 + 4096;
    for (size_t len : lengths) {
        std::vector<Rune> made(len + 1, 0);
        for (size_t i = 0; i < len; i++)
            made[i] = static_cast<Rune>((rng() & 1) ? 'a' + rng() % 26 : 0x100 + rng() % 0xD000);
        for (size_t start : {0u, 6u}) {
            Rune *const runes = reinterpret_cast<Rune *>(rune_page + start);
            memcpy(runes, made.data(), made.size() * sizeof(Rune));
            for (long ahead : aheads) {
                Rune *const out = reinterpret_cast<Rune *>(out_page + start + ahead);
                memset(out, static_cast<char>(GUARD), (units + 64) * sizeof(Rune));
                ASSERT_EQ(format_runes(out, units, runes), static_cast<int>(len));
                ASSERT_EQ(memcmp(out, made.data(), made.size() * sizeof(Rune)), 0)
                    << "len " << len << " ahead " << ahead;
                const unsigned char *const after =
                    reinterpret_cast<const unsigned char *>(out + len + 1);
                for (size_t i = 0; i < 64; i++)
                    ASSERT_EQ(after[i], GUARD) << "len " << len << " ahead " << ahead;
            }
        }
    }
}

}  // namespace
