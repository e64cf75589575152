// Text at every width against its peers, in one program: %s, %.*s and %-100s
// into byte buffers against {fmt}'s format_to_n and snprintf; %S into Rune
// buffers against swprintf's %ls; %S into bytes and %s into Runes against
// ICU's u_strToUTF8 and u_strFromUTF8; utf8_rune_count and
// utf8_rune_count_n against the plain counting loop the compiler
// vectorises (which checks nothing).
//
// The texts are of four kinds, each character drawn at random from its mix:
//   ascii   printable ASCII
//   latin1  two thirds U+00A0 to U+00FF (two bytes), the rest ASCII
//   cjk     nine tenths U+4E00 to U+9FFF (three bytes), the rest ASCII
//   mixed   half ASCII, a quarter two-byte, a quarter three-byte
// at 1 KiB, 64 KiB and 512 KiB of UTF-8, and the same texts with 1% of their
// bytes replaced by bytes that are never well formed (FF), for the cost of
// malformed input ("... 1% bad").  Rune strings are the texts decoded.
//
// Every input starts a page and every output buffer starts half a page past
// the start of its own (PORTRT_BENCH_OUTPUT_OFFSET, in bytes, moves it): a
// copy loop can run several times slower when the addresses it loads from
// match the ones it has just stored to in their low twelve bits, so where
// the allocator happened to put the two buffers would otherwise decide
// every side's time, and differently from one build to the next.
// A few rows put the output 16 bytes past the text's place in its page
// instead ("... output 16 past"), where the C library's memcpy of long
// blocks is many times slower.
//
// Benchmarks are named CASE/IMPL (portrt, fmt, snprintf, swprintf, icu,
// plain loop); there are about 200, so a shorter time for each is enough:
//
//   BENCH_ARGS=--benchmark_min_time=0.1 bench/compare build/bench/text_peers_bench 5
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unicode/ustring.h>

#include "peer_versions.h"
#include "portrt/format.h"
#include "portrt/utf.h"
#include "sample_text.h"

namespace {

using sample_text::Kind;
using sample_text::make_text;

constexpr Kind KINDS[] = {{"ascii", 100, 0}, {"latin1", 33, 67}, {"cjk", 10, 0}, {"mixed", 50, 25}};
constexpr size_t SIZES[] = {1 << 10, 64 << 10, 512 << 10};

std::string size_name(size_t n)
{
    return std::to_string(n >> 10) + " KiB";
}

// The text with one byte in a hundred made FF.
std::string spoil(std::string t, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < t.size() / 100; i++)
        t[rng() % t.size()] = '\xFF';
    return t;
}

std::vector<Rune> decode(const std::string &t)
{
    std::vector<Rune> r;
    for (size_t i = 0; i < t.size();) {
        Rune rune;
        i += static_cast<size_t>(rune_decode(&rune, t.c_str() + i));
        r.push_back(rune);
    }
    r.push_back(0);
    return r;
}

std::vector<wchar_t> widen(const std::vector<Rune> &r)
{
    return std::vector<wchar_t>(r.begin(), r.end());
}

// Output room for anything a text of n bytes can become.
size_t room_for(size_t n)
{
    return 3 * n + 256;
}

// A FormatState over a Rune buffer, as the byte entry point sets one up
// over bytes; the result is the Runes written, a zero Rune after them.
int portrt_runes(Rune *buf, size_t units, const char *format, ...)
{
    FormatState st{};
    st.wide = 1;
    st.buf_start = st.buf_pos = reinterpret_cast<char *>(buf);
    st.buf_end = st.buf_start + 2 * (units - 1);
    locale_init(&st, nullptr, nullptr, nullptr);
    va_list args;
    va_start(args, format);
    va_copy(st.args, args);
    const int n = format_run(&st, format);
    va_end(st.args);
    va_end(args);
    const Rune zero = 0;
    memcpy(st.buf_pos, &zero, sizeof zero);
    return n;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... Args>
int call_snprintf(char *buf, size_t n, const char *format, Args... args)
{
    benchmark::DoNotOptimize(format);
    return snprintf(buf, n, format, args...);
}

template <class... Args>
int call_swprintf(wchar_t *buf, size_t n, const wchar_t *format, Args... args)
{
    benchmark::DoNotOptimize(format);
    return swprintf(buf, n, format, args...);
}
#pragma GCC diagnostic pop

template <class... Args>
int call_portrt(char *buf, size_t n, const char *format, Args... args)
{
    benchmark::DoNotOptimize(format);
    return format_to_buffer(buf, static_cast<int32_t>(n), format, args...);
}

template <class... Args>
int call_fmt(char *buf, size_t n, const char *format, const Args &...args)
{
    benchmark::DoNotOptimize(format);
    const auto result = fmt::format_to_n(buf, n - 1, fmt::runtime(format), args...);
    *result.out = 0;
    return static_cast<int>(result.size);
}

// The counting loops that know nothing of malformed input: every byte that
// is not a continuation byte starts a character.
[[gnu::noinline]] int plain_count(const char *s)
{
    const size_t n = strlen(s);
    int count = 0;
    for (size_t i = 0; i < n; i++)
        count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

[[gnu::noinline]] int plain_count_n(const char *s, size_t limit)
{
    const size_t n = strnlen(s, limit);
    int count = 0;
    for (size_t i = 0; i < n; i++)
        count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

// Units at a chosen offset in bytes from the start of a page.
template <class Unit>
class Placed {
  public:
    Placed(size_t units, size_t offset)
    {
        const size_t bytes = (offset + units * sizeof(Unit) + 4095) / 4096 * 4096;
        memory_.reset(static_cast<char *>(aligned_alloc(4096, bytes)));
        memset(memory_.get(), 0, bytes);
        data_ = reinterpret_cast<Unit *>(memory_.get() + offset);
    }
    Unit *data() const { return data_; }

  private:
    struct Free {
        void operator()(char *p) const { free(p); }
    };
    std::unique_ptr<char, Free> memory_;
    Unit *data_ = nullptr;
};

size_t output_offset()
{
    static const size_t offset = [] {
        const char *text = getenv("PORTRT_BENCH_OUTPUT_OFFSET");
        return text != nullptr ? static_cast<size_t>(strtoul(text, nullptr, 10)) % 4096 : 2048;
    }();
    return offset;
}

// A copy of the units (their terminator included) at the start of a page.
template <class Unit>
std::shared_ptr<Placed<Unit>> at_page_start(const Unit *units, size_t count)
{
    auto placed = std::make_shared<Placed<Unit>>(count, 0);
    memcpy(placed->data(), units, count * sizeof(Unit));
    return placed;
}

struct Text {
    std::string name;  // "mixed 64 KiB", "mixed 64 KiB 1% bad"
    std::string utf8;
    std::vector<Rune> runes;
    std::vector<wchar_t> wide;
    bool clean;
    bool ascii;
    // The inputs as the benchmarks read them, each at the start of a page.
    std::shared_ptr<Placed<char>> placed_utf8;
    std::shared_ptr<Placed<Rune>> placed_runes;
    std::shared_ptr<Placed<wchar_t>> placed_wide;
};

std::vector<Text> &texts()
{
    static std::vector<Text> all = [] {
        std::vector<Text> v;
        uint64_t seed = 1;
        for (const Kind &kind : KINDS) {
            for (size_t n : SIZES) {
                const std::string base = make_text(kind, n, seed++);
                const std::string name = std::string(kind.name) + " " + size_name(n);
                const bool ascii = kind.ascii == 100;
                v.push_back({name, base, decode(base), {}, true, ascii, {}, {}, {}});
                v.back().wide = widen(v.back().runes);
                const std::string bad = spoil(base, seed++);
                v.push_back({name + " 1% bad", bad, decode(bad), {}, false, false, {}, {}, {}});
                v.back().wide = widen(v.back().runes);
            }
        }
        for (Text &t : v) {
            t.placed_utf8 = at_page_start(t.utf8.c_str(), t.utf8.size() + 1);
            t.placed_runes = at_page_start(t.runes.data(), t.runes.size());
            t.placed_wide = at_page_start(t.wide.data(), t.wide.size());
        }
        return v;
    }();
    return all;
}

// Runs `call` (returning the units written) over a buffer that it fills.
template <class Unit, class Call>
void bench(const std::string &name, size_t units, Call call)
{
    benchmark::RegisterBenchmark(name.c_str(), [units, call](benchmark::State &state) {
        const Placed<Unit> buf(units, output_offset());
        int64_t written = 0;
        for (auto _ : state) {
            written += call(buf.data(), units);
            benchmark::DoNotOptimize(buf.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(written);
    });
}

void register_all()
{
    for (const Text &t : texts()) {
        const char *s = t.placed_utf8->data();
        const Rune *runes = t.placed_runes->data();
        const wchar_t *wide = t.placed_wide->data();
        const size_t room = room_for(t.utf8.size());
        const std::string sname = "%s " + t.name + "/";
        bench<char>(sname + "portrt", room,
                    [s](char *b, size_t n) { return call_portrt(b, n, "%s", s); });
        bench<char>(sname + "fmt", room,
                    [s](char *b, size_t n) { return call_fmt(b, n, "{}", s); });
        if (t.clean)
            bench<char>(sname + "snprintf", room,
                        [s](char *b, size_t n) { return call_snprintf(b, n, "%s", s); });

        if (t.ascii) {
            const int prec = static_cast<int>(t.utf8.size() - 7);
            const std::string pname = "%.*s " + t.name + "/";
            bench<char>(pname + "portrt", room, [s, prec](char *b, size_t n) {
                return call_portrt(b, n, "%.*s", prec, s);
            });
            bench<char>(pname + "fmt", room,
                        [s, prec](char *b, size_t n) { return call_fmt(b, n, "{:.{}}", s, prec); });
            bench<char>(pname + "snprintf", room, [s, prec](char *b, size_t n) {
                return call_snprintf(b, n, "%.*s", prec, s);
            });
            const std::string lname = "%-100s " + t.name + "/";
            bench<char>(lname + "portrt", room,
                        [s](char *b, size_t n) { return call_portrt(b, n, "%-100s", s); });
            bench<char>(lname + "fmt", room,
                        [s](char *b, size_t n) { return call_fmt(b, n, "{:<100}", s); });
            bench<char>(lname + "snprintf", room,
                        [s](char *b, size_t n) { return call_snprintf(b, n, "%-100s", s); });
        }

        const std::string cname = "utf8_rune_count " + t.name + "/";
        bench<char>(cname + "portrt", 1, [s](char *, size_t) { return utf8_rune_count(s); });
        bench<char>(cname + "plain loop", 1, [s](char *, size_t) { return plain_count(s); });
        const int64_t limit = static_cast<int64_t>(t.utf8.size());
        const std::string nname = "utf8_rune_count_n " + t.name + "/";
        bench<char>(nname + "portrt", 1,
                    [s, limit](char *, size_t) { return utf8_rune_count_n(s, limit); });
        bench<char>(nname + "plain loop", 1, [s, limit](char *, size_t) {
            return plain_count_n(s, static_cast<size_t>(limit));
        });

        if (!t.clean)
            continue;
        const size_t nrunes = t.runes.size() + 16;
        const std::string wname = "%S into Runes " + t.name + "/";
        bench<Rune>(wname + "portrt", nrunes,
                    [runes](Rune *b, size_t n) { return portrt_runes(b, n, "%S", runes); });
        bench<wchar_t>(wname + "swprintf", nrunes,
                       [wide](wchar_t *b, size_t n) { return call_swprintf(b, n, L"%ls", wide); });
        const std::string ename = "%S into bytes " + t.name + "/";
        bench<char>(ename + "portrt", room,
                    [runes](char *b, size_t n) { return call_portrt(b, n, "%S", runes); });
        bench<char>(ename + "icu", room, [runes](char *b, size_t n) {
            UErrorCode err = U_ZERO_ERROR;
            int32_t len = 0;
            u_strToUTF8(b, static_cast<int32_t>(n), &len, reinterpret_cast<const UChar *>(runes),
                        -1, &err);
            return len;
        });
        const std::string dname = "%s into Runes " + t.name + "/";
        bench<Rune>(dname + "portrt", nrunes,
                    [s](Rune *b, size_t n) { return portrt_runes(b, n, "%s", s); });
        bench<Rune>(dname + "icu", nrunes, [s](Rune *b, size_t n) {
            UErrorCode err = U_ZERO_ERROR;
            int32_t len = 0;
            u_strFromUTF8(reinterpret_cast<UChar *>(b), static_cast<int32_t>(n), &len, s, -1, &err);
            return len;
        });
    }
}

// Runs `call` (returning the units written) from the text at the start of
// its page into a buffer 16 bytes past the start of another.
template <class Unit, class Call>
void bench_past(const std::string &name, const void *text, size_t units, Call call)
{
    const char *const in = static_cast<const char *>(text);
    benchmark::RegisterBenchmark(name.c_str(), [in, units, call](benchmark::State &state) {
        const Placed<Unit> out(units, 16);
        int64_t written = 0;
        for (auto _ : state) {
            written += call(in, out.data(), units);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(written);
    });
}

void register_past()
{
    for (const Text &t : texts()) {
        if (!t.ascii || t.utf8.size() != (64 << 10))
            continue;
        const size_t room = room_for(t.utf8.size());
        const std::string sname = "%s " + t.name + " output 16 past/";
        bench_past<char>(
            sname + "portrt", t.placed_utf8->data(), room,
            [](const char *s, char *b, size_t n) { return call_portrt(b, n, "%s", s); });
        bench_past<char>(sname + "fmt", t.placed_utf8->data(), room,
                         [](const char *s, char *b, size_t n) { return call_fmt(b, n, "{}", s); });
        bench_past<char>(
            sname + "snprintf", t.placed_utf8->data(), room,
            [](const char *s, char *b, size_t n) { return call_snprintf(b, n, "%s", s); });
        const size_t nrunes = t.runes.size() + 16;
        const std::string wname = "%S into Runes " + t.name + " output 16 past/";
        bench_past<Rune>(wname + "portrt", t.placed_runes->data(), nrunes,
                         [](const char *r, Rune *b, size_t n) {
                             return portrt_runes(b, n, "%S", reinterpret_cast<const Rune *>(r));
                         });
        bench_past<wchar_t>(wname + "swprintf", t.placed_wide->data(), nrunes,
                            [](const char *w, wchar_t *b, size_t n) {
                                return call_swprintf(b, n, L"%ls",
                                                     reinterpret_cast<const wchar_t *>(w));
                            });
    }
}

// Every side's output for one text, checked once: the peers and portrt must
// agree on what they measure.
bool agree()
{
    bool ok = true;
    for (const Text &t : texts()) {
        if (!t.clean)
            continue;
        const size_t room = room_for(t.utf8.size());
        std::vector<char> a(room), b(room);
        call_portrt(a.data(), room, "%s", t.utf8.c_str());
        call_fmt(b.data(), room, "{}", t.utf8.c_str());
        ok = ok && strcmp(a.data(), t.utf8.c_str()) == 0 && strcmp(b.data(), t.utf8.c_str()) == 0;
        call_portrt(a.data(), room, "%S", t.runes.data());
        ok = ok && strcmp(a.data(), t.utf8.c_str()) == 0;
        std::vector<Rune> r(t.runes.size() + 16);
        portrt_runes(r.data(), r.size(), "%s", t.utf8.c_str());
        ok = ok && memcmp(r.data(), t.runes.data(), t.runes.size() * sizeof(Rune)) == 0;
        ok = ok && utf8_rune_count(t.utf8.c_str()) == plain_count(t.utf8.c_str());
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = 0;
        u_strToUTF8(a.data(), static_cast<int32_t>(room), &len,
                    reinterpret_cast<const UChar *>(t.runes.data()), -1, &err);
        ok = ok && U_SUCCESS(err) && strcmp(a.data(), t.utf8.c_str()) == 0;
        err = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar *>(r.data()), static_cast<int32_t>(r.size()), &len,
                      t.utf8.c_str(), -1, &err);
        ok = ok && U_SUCCESS(err) && memcmp(r.data(), t.runes.data(), t.runes.size() * 2) == 0;
        std::vector<wchar_t> w(t.wide.size() + 16);
        ok = ok && call_swprintf(w.data(), w.size(), L"%ls", t.wide.data()) ==
                       static_cast<int>(t.wide.size() - 1);
        if (!ok)
            fprintf(stderr, "the sides disagree on %s\n", t.name.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!agree())
        return 1;
    register_all();
    register_past();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    peer_versions::note_fmt();
    peer_versions::note_icu();
    peer_versions::note_c_library();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
