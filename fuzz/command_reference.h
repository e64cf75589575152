// A second evaluator of the command's language, written from its grammar
// independently of the command's code: recursive descent over a copy of the
// arguments, file answers from lstat, stat and access directly.  It follows
// the command's two choices where the language leaves them open: a right
// side whose value is already decided is still read (and its syntax
// checked) without running any test, and -c, -b, -u and -g take no operand.
#ifndef PORTRT_FUZZ_REFERENCE_H
#define PORTRT_FUZZ_REFERENCE_H

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace reference {

struct Outcome {
    int code;
    std::string diagnostic;
};

struct SyntaxError {
    std::string line;
};

struct Evaluator {
    std::vector<std::string> args;  // args[0] is the program name
    size_t count = 0;               // arguments in the expression's range
    size_t pos = 1;
    bool skipping = false;
    time_t now = 0;

    [[noreturn]] void error(const std::string &message, const std::string &operand)
    {
        throw SyntaxError{"test: " + message + operand + "\n"};
    }
    bool left() const { return pos < count; }
    const std::string &take()
    {
        if (!left())
            error("argument expected", "");
        return args[pos++];
    }
    static bool whole_int(const std::string &text, int32_t *out)
    {
        char *end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 0);
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
        return *end == '\0';
    }

    struct Info {
        bool exists = false;
        bool dir = false;
        int64_t length = 0;
        int64_t mtime = 0;  // signed: a file from before 1970 is older
    };
    static Info info(const std::string &path)
    {
        Info i;
        struct stat link, rec;
        if (lstat(path.c_str(), &link) != 0)
            return i;
        rec = link;
        if (S_ISLNK(link.st_mode))
            stat(path.c_str(), &rec);  // a dangling link keeps its own record
        i.exists = true;
        i.mtime = static_cast<int64_t>(rec.st_mtime);
        if (S_ISLNK(link.st_mode)) {
            i.length = link.st_size;  // a link is never a directory here
        } else if (S_ISDIR(rec.st_mode)) {
            i.dir = true;
            i.length = 0;
        } else if (S_ISCHR(link.st_mode) || S_ISBLK(link.st_mode)) {
            i.length = 0;  // no size answer for the devices the fuzzer may name
        } else {
            i.length = rec.st_size;
        }
        return i;
    }

    // Span arithmetic is exact: the command does not let a huge or
    // negative term wrap around modulo 2^64 (which would make a file
    // "older" than 10^90 seconds), so neither does the reference.  A term's
    // number is what strtoul reads, with an out-of-range text clamped to
    // the largest magnitude and a '-' kept as a sign.  __int128 is fine
    // here: the fuzz build is clang on x86-64 only, and as an independent
    // reference it should not share the command's two-word arithmetic.
    static __int128 term(const char *text, char **end)
    {
        errno = 0;
        const unsigned long raw = std::strtoul(text, end, 0);
        const bool clamped = errno == ERANGE;
        const char *p = text;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            p++;
        const bool negative = *end != text && *p == '-';
        const unsigned long magnitude = clamped ? ~0ul : negative ? 0ul - raw : raw;
        return negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    }

    bool older(const std::string &path, const std::string &span)
    {
        const Info i = info(path);
        if (!i.exists)
            return false;
        __int128 total = 0;
        const char *p = span.c_str();
        while (*p) {
            char *end = nullptr;
            const __int128 n = term(p, &end);
            p = end;
            if (*p == '\0') {
                total += n;
                break;
            }
            static const struct {
                char letter;
                int64_t seconds;
            } units[] = {{'s', 1},     {'m', 60},      {'h', 3600},
                         {'d', 86400}, {'M', 2592000}, {'y', 31104000}};
            bool known = false;
            for (const auto &u : units)
                if (*p == u.letter) {
                    total += n * u.seconds;
                    known = true;
                }
            if (!known)
                error("bad time syntax, ", span);
            p++;
        }
        return static_cast<__int128>(i.mtime) + total < static_cast<__int128>(now);
    }

    int primary()
    {
        const std::string s = take();
        if (s == "(") {
            const int v = parse_or();
            if (take() != ")")
                error(") expected", "");
            return v;
        }
        static const char *const path_ops[] = {"-A", "-L", "-T", "-f", "-d",
                                               "-r", "-w", "-x", "-e"};
        for (const char *op : path_ops) {
            if (s != op)
                continue;
            const std::string path = take();
            if (skipping)
                return 0;
            const Info i = info(path);
            switch (op[1]) {
            case 'f': return i.exists && !i.dir;
            case 'd': return i.dir;
            case 'r': return access(path.c_str(), R_OK) == 0;
            case 'w': return access(path.c_str(), W_OK) == 0;
            case 'x': return access(path.c_str(), X_OK) == 0;
            case 'e': return access(path.c_str(), F_OK) == 0;
            default: return 0;  // the stat conversion never sets A, L or T
            }
        }
        if (s == "-c" || s == "-b" || s == "-u" || s == "-g")
            return 0;
        if (s == "-s") {
            const std::string path = take();
            return skipping ? 0 : info(path).length > 0;
        }
        if (s == "-t") {
            int32_t fd = 1;
            if (left()) {
                if (!whole_int(args[pos], &fd))
                    error("not a valid file descriptor number ", "");
                pos++;
            }
            return 0;  // no console device on this system
        }
        if (s == "-n" || s == "-z") {
            const std::string t = take();
            return skipping ? 0 : (t.empty() == (s == "-z"));
        }
        if (!left()) {
            pos++;
            return skipping ? 0 : !s.empty();
        }
        const std::string op = args[pos++];
        if (op == "=" || op == "!=" || op == "-older" || op == "-ot" || op == "-nt") {
            const std::string t = take();
            if (skipping)
                return 0;
            if (op == "=")
                return s == t;
            if (op == "!=")
                return s != t;
            if (op == "-older")
                return older(s, t);
            const Info a = info(s), b = info(t);
            if (!a.exists || !b.exists)
                return 0;
            return op == "-ot" ? a.mtime < b.mtime : a.mtime > b.mtime;
        }
        int32_t l = 0, r = 0;
        if (!whole_int(s, &l))
            error("unexpected operator/operand: ", op);
        if (!left() || !whole_int(args[pos], &r))
            error("unknown operator ", op);
        pos++;
        int v;
        if (op == "-eq")
            v = l == r;
        else if (op == "-ne")
            v = l != r;
        else if (op == "-gt")
            v = l > r;
        else if (op == "-lt")
            v = l < r;
        else if (op == "-ge")
            v = l >= r;
        else if (op == "-le")
            v = l <= r;
        else
            error("unknown operator ", op);
        return skipping ? 0 : v;
    }

    int parse_not()
    {
        if (!left())
            error("argument expected", "");
        if (args[pos] == "!") {
            pos++;
            return !parse_not();
        }
        return primary();
    }

    // A decided right side: read, not evaluated.
    template <typename F>
    void read_only(F level)
    {
        const bool saved = skipping;
        skipping = true;
        (this->*level)();
        skipping = saved;
    }

    int parse_and()
    {
        const int l = parse_not();
        if (!left() || args[pos] != "-a")
            return l;
        pos++;
        if (!l) {
            read_only(&Evaluator::parse_and);
            return 0;
        }
        return parse_and() ? 1 : 0;
    }

    int parse_or()
    {
        const int l = parse_and();
        if (!left() || args[pos] != "-o")
            return l;
        pos++;
        if (l) {
            read_only(&Evaluator::parse_or);
            return 1;
        }
        return parse_or() ? 1 : 0;
    }
};

inline Outcome evaluate(const std::vector<std::string> &args)
{
    Evaluator e;
    e.args = args;
    e.count = args.size();
    e.now = std::time(nullptr);
    try {
        if (args[0] == "[") {
            e.count = args.size() - 1;
            if (args.back() != "]")
                e.error("] missing", "");
        }
        if (e.count <= 1)
            return {1, ""};
        return {e.parse_or() ? 0 : 1, ""};
    } catch (const SyntaxError &s) {
        return {1, s.line};
    }
}

}  // namespace reference

#endif
