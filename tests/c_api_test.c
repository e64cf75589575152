/* The public headers used from plain C: every header is included through
 * the umbrella, a few functions of each are called, and the runtime links
 * into a C program.  Exits 0 when every check holds. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <portrt/portrt.h>

/* Failed checks only add to this count, so later checks still run and one run can report several
   failures. */
static int failures;

/* The do/while (0) makes the macro a single statement, so it can stand before an else. The
   condition is evaluated once, which lets checks wrap calls that change state. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

/* On a mismatch both arguments are evaluated a second time for the message, so pass plain buffers
   and literals, not calls with side effects. */
#define CHECK_TEXT(got, want)                                                                      \
    do {                                                                                           \
        if (strcmp((got), (want)) != 0) {                                                          \
            fprintf(stderr, "%s:%d: got \"%s\", want \"%s\"\n", __FILE__, __LINE__, (got),         \
                    (want));                                                                       \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

/* A verb written in C: %k prints the next int argument as "<n>". */
static int verb_angle(FormatState *state)
{
    /* The longest int gives "<-2147483648>", 13 characters and a NUL, so 16 bytes are enough. */
    char text[16];
    /* va_arg consumes the argument from the state's own list, so the next verb in the format gets
       the one after it. */
    int n = format_to_buffer(text, sizeof text, "<%d>", va_arg(state->args, int));
    return format_put_chars(state, text, n, n);
}

/* A C variadic wrapper: the argument list crosses into the runtime. */
static char *format_into_range(char *buf, char *end, const char *fmt, ...)
{
    va_list args;
    char *nul;
    va_start(args, fmt);
    /* The result is kept in a variable because va_end has to run before the return. */
    nul = vformat_to_range(buf, end, fmt, args);
    va_end(args);
    return nul;
}

static void check_format(void)
{
    char buf[64];
    CHECK(format_to_buffer(buf, sizeof buf, "%05d|%s|%x", 42, "ok", 255) == 11);
    CHECK_TEXT(buf, "00042|ok|ff");
    /* Four bytes hold three digits and the NUL; the result counts what was stored, 3, not the 5
       characters the full text needs. */
    CHECK(format_to_buffer(buf, 4, "%d", 12345) == 3);
    CHECK_TEXT(buf, "123");
    CHECK(format_to_buffer(buf, 0, "x") == -1);
    /* The LL suffix matters: %lld reads a long long, and a plain int there would be undefined
       behaviour. */
    CHECK(format_into_range(buf, buf + sizeof buf, "%s-%lld", "ab", -5LL) == buf + 5);
    CHECK_TEXT(buf, "ab--5");

    CHECK(verb_install('k', verb_angle) == 0);
    format_to_buffer(buf, sizeof buf, "a%kb%-5kc", 7, 8);
    /* The verb ignores width and flags itself, yet %-5k still pads "<8>" with two spaces on the
       right. */
    CHECK_TEXT(buf, "a<7>b<8>  c");
    CHECK(verb_install(0, verb_angle) == -1);
}

static void check_locks(void)
{
    /* Static storage starts the record all zero, which the built-in steps read as free. No hook is
       set here, so a try on the held lock returns 0 at once. */
    static Lock lock;
    lock_acquire(&lock);
    CHECK(lock_try(&lock) == 0);
    lock_release(&lock);
    CHECK(lock_try(&lock) == 1);
    lock_release(&lock);
    verb_table_enter();
    verb_table_leave();
}

static void check_memory(void)
{
    unsigned char *block = mem_alloc_zeroed(32, 1);
    CHECK(block != NULL);
    if (block) {
        CHECK(block[0] == 0 && block[31] == 0);
        mem_free(block);
    }
    /* The product exceeds 64 bits, so the null comes from the overflow test before the allocator
       is asked. */
    CHECK(mem_calloc(UINT64_MAX / 2, 3) == NULL);
    CHECK((block = mem_alloc(0)) != NULL);
    mem_free(block);
}

static void check_runes(void)
{
    char bytes[RUNE_MAX_BYTES];
    Rune r = 0xE9, back = 0;
    /* 0xE9 needs two bytes: its top bits 00011 go into 0xC3 and its low six, 101001, into 0xA9. */
    CHECK(rune_encode(bytes, &r) == 2);
    CHECK((unsigned char)bytes[0] == 0xC3 && (unsigned char)bytes[1] == 0xA9);
    CHECK(rune_decode(&back, "\xE2\x82\xAC") == 3 && back == 0x20AC);
    /* An invalid byte still counts as one byte consumed, so a decoding loop keeps advancing. */
    CHECK(rune_decode(&back, "\xFF") == 1 && back == REPLACEMENT_RUNE);
    CHECK(utf8_rune_count("h\xC3\xA9llo") == 5);
}

static void check_errors(void)
{
    char buf[64];
    /* The checks down to the swap depend on this error staying current; a call that changes errno
       in between would change the text they read. */
    error_string_set("bad %s", "x");
    CHECK(errno == ERROR_SAVED);
    CHECK(error_string_read(buf, sizeof buf) == buf + 5);
    CHECK_TEXT(buf, "bad x");
    /* %r takes no argument: it prints the current error text, here padded on the left from 5 to 8
       characters. */
    format_to_buffer(buf, sizeof buf, "[%8r]");
    CHECK_TEXT(buf, "[   bad x]");
    strcpy(buf, "mine");
    CHECK(error_string_swap(buf, sizeof buf) == 0);
    CHECK_TEXT(buf, "bad x");
    /* With a platform code in errno, the text comes from that code and not from the "mine" stored
       by the swap. */
    errno = EINTR;
    error_string_read(buf, sizeof buf);
    CHECK_TEXT(buf, "interrupted");
    CHECK(bounded_copy(buf, buf + 4, "abcdef") == buf + 3);
}

static void check_decimal(void)
{
    const char *end = NULL;
    CHECK(string_to_double("0.5e1x", &end) == 5.0);
    CHECK(end != NULL && *end == 'x');
    CHECK(test_nan(make_nan()));
    CHECK(test_infinity(make_infinity(-1), -1));
}

static void check_clock_and_files(void)
{
    int64_t now = 0;
    CHECK(clock_seconds(&now) > 0 && now > 0);
    CHECK(clock_nanoseconds() > 0);

    FileInfo *root = file_info_by_path("/");
    CHECK(root != NULL);
    if (root) {
        CHECK((root->mode & MODE_DIR) != 0);
        /* The caller owns the returned record and releases it with mem_free. */
        mem_free(root);
    }
    CHECK(file_info_by_path("/nonexistent/c_api_test") == NULL);
}

static int hook_runs;
static void count_hook(void)
{
    hook_runs++;
}

static void check_process(void)
{
    int fds[2];
    char got[8] = {0};
    CHECK(pipe(fds) == 0);
    /* Five bytes fit in the pipe's buffer, so this write finishes although the same thread reads
       them only afterwards. */
    CHECK(write_all(fds[1], "hello", 5) == 5);
    /* One byte less than the array is read, so the zero from the initialiser still ends the
       string. */
    CHECK(read(fds[0], got, sizeof got - 1) == 5);
    CHECK_TEXT(got, "hello");
    close(fds[0]);
    close(fds[1]);
    CHECK(exit_code_for_status("failed") == 1);
    CHECK(exit_hook_add(count_hook) == 1);
    exit_hook_remove(count_hook);
    CHECK(hook_runs == 0);
}

int main(void)
{
    check_format();
    check_locks();
    check_memory();
    check_runes();
    check_errors();
    check_decimal();
    check_clock_and_files();
    check_process();
    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    /* The count is reduced to 0 or 1 because an exit status keeps only eight bits: 256 failures
       would otherwise look like success. */
    return failures ? 1 : 0;
}
