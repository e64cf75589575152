// Saved error texts, errno's part in them, and the %r verb.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "portrt/error.h"

namespace {

// Every test starts from the process-wide buffer with "bad x" saved.
class ErrorString : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The hook is cleared before the text is saved because error_string_set writes to
        // whichever buffer the hook answers with.
        error_buffer_hook = nullptr;
        error_string_set("bad %s", "x");
    }
    void TearDown() override { error_buffer_hook = nullptr; }
};

// Reads through error_string_read, so under a platform error it also overwrites the saved text. n
// may be at most 256, the size of buf, and must not be 0, which would leave buf unwritten.
std::string read_error(uint32_t n = 128)
{
    char buf[256];
    error_string_read(buf, n);
    return buf;
}

std::string format(const char *fmt)
{
    char buf[256];
    format_to_buffer(buf, sizeof buf, fmt);
    return buf;
}

TEST_F(ErrorString, SetSavesFormattedTextAndMarksErrno)
{
    EXPECT_EQ(errno, ERROR_SAVED);
    // Pins the number itself; the check above would still pass if the constant changed.
    EXPECT_EQ(errno, 0x19283745);
    char buf[64];
    char *end = error_string_read(buf, sizeof buf);
    EXPECT_STREQ(buf, "bad x");
    EXPECT_EQ(end, buf + 5);
    EXPECT_EQ(read_error(), "bad x") << "a read must not consume the text";
    EXPECT_EQ(errno, ERROR_SAVED) << "a read must not change errno";
}

TEST_F(ErrorString, ReadIntoSmallBufferCutsAndTerminates)
{
    char buf[8];
    memset(buf, '#', sizeof buf);
    // With n = 5 the copy fills five bytes, "bad x", without reaching the NUL; the last one is
    // then overwritten by the terminator, leaving "bad " and an end pointer at offset 4.
    char *end = error_string_read(buf, 5);
    EXPECT_STREQ(buf, "bad ");
    EXPECT_EQ(end, buf + 4);
    EXPECT_EQ(buf[5], '#') << "wrote past n";
}

TEST_F(ErrorString, ReadIntoZeroSizedBufferWritesNothing)
{
    char buf[4];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(error_string_read(buf, 0), buf);
    EXPECT_EQ(buf[0], '#');
}

TEST_F(ErrorString, PlatformErrorReplacesSavedText)
{
    ASSERT_EQ(open("/nonexistent/h5/file", O_RDONLY), -1);
    ASSERT_EQ(errno, ENOENT);
    // Copied into a string because later strerror calls may reuse the storage behind the returned
    // pointer.
    std::string platform = strerror(ENOENT);
    EXPECT_EQ(read_error(), platform);
    EXPECT_EQ(errno, ENOENT);
    // Setting errno by hand makes the next read take the buffer as it stands, which shows that the
    // previous read stored the platform text there.
    errno = ERROR_SAVED;
    EXPECT_EQ(read_error(), platform) << "the saved text should be gone";
}

TEST_F(ErrorString, InterruptedReadsAsItsOwnWordButPercentRUsesPlatform)
{
    errno = EINTR;
    // The verb treats only ERROR_SAVED specially and never writes the buffer, whereas
    // error_string_read stores its own word for EINTR.
    EXPECT_EQ(format("%r"), strerror(EINTR));
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(read_error(), "interrupted");
    EXPECT_EQ(errno, EINTR);
    errno = ERROR_SAVED;
    EXPECT_EQ(read_error(), "interrupted");
}

TEST_F(ErrorString, SwapExchangesCallerTextAndSavedText)
{
    char buf[64] = "abc";
    ASSERT_EQ(errno, ERROR_SAVED);
    EXPECT_EQ(error_string_swap(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "bad x");
    EXPECT_EQ(errno, ERROR_SAVED);
    EXPECT_EQ(read_error(), "abc");

    EXPECT_EQ(error_string_swap(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abc") << "swapping twice restores both texts";
    EXPECT_EQ(read_error(), "bad x");
}

TEST_F(ErrorString, SwapUnderPlatformErrorHandsOutItsDescription)
{
    char buf[64] = "mine";
    errno = ENOENT;
    // Inside the swap, the read first puts the ENOENT description over "bad x" and copies it out;
    // then "mine" replaces it. The earlier saved text is therefore lost, not handed back.
    EXPECT_EQ(error_string_swap(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, strerror(ENOENT));
    EXPECT_EQ(errno, ERROR_SAVED);
    EXPECT_EQ(read_error(), "mine");
}

TEST_F(ErrorString, SwapIntoSmallBufferKeepsWholeCallerText)
{
    char buf[] = "a longer text of mine";
    // n bounds only what is written back. The incoming text is read up to its NUL or the scratch
    // size, even past n, so it must be terminated.
    EXPECT_EQ(error_string_swap(buf, 4), 0);
    EXPECT_STREQ(buf, "bad");
    EXPECT_EQ(read_error(), "a longer text of mine");
}

TEST_F(ErrorString, LongMessagesKeepTheirFirst127Characters)
{
    std::string text(200, 'm');
    // A cycling alphabet exposes a cut at the wrong place or a shifted copy, and holds no percent
    // sign, so the text can also serve as a format below.
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>('a' + i % 26);
    error_string_set("%s", text.c_str());
    EXPECT_EQ(read_error(), text.substr(0, 127));
    error_string_set(text.c_str());
    EXPECT_EQ(read_error(), text.substr(0, 127));
    EXPECT_EQ(error_buffer[127], '\0');

    char buf[256];
    memcpy(buf, text.c_str(), text.size() + 1);
    error_string_swap(buf, sizeof buf);
    EXPECT_EQ(read_error(), text.substr(0, 127));
}

TEST_F(ErrorString, PercentRAppliesWidthPrecisionAndJustification)
{
    // Precision cuts before width pads: "%6.2r" reduces "bad x" to "ba" and then adds four spaces.
    // A width shorter than the text, as in "%1r", cuts nothing.
    struct Row {
        const char *fmt;
        const char *expected;
    } rows[] = {
        {"%r", "bad x"}, {"%12r", "       bad x"}, {"%-12r|", "bad x       |"},
        {"%.3r", "bad"}, {"[%6.2r]", "[    ba]"},  {"%1r", "bad x"},
    };
    for (const Row &row : rows) {
        // Set again for each row because %r chooses its text by errno, which library calls in
        // between may change.
        errno = ERROR_SAVED;
        EXPECT_EQ(format(row.fmt), row.expected) << row.fmt;
        EXPECT_EQ(errno, ERROR_SAVED) << row.fmt;
    }
    EXPECT_EQ(read_error(), "bad x") << "%r must not change the saved text";
}

TEST_F(ErrorString, PercentRTakesNoArgument)
{
    char buf[64];
    // If %r consumed an argument, 7 would go to it and the later verbs would be out of step.
    format_to_buffer(buf, sizeof buf, "%r/%d/%s", 7, "z");
    EXPECT_STREQ(buf, "bad x/7/z");
}

TEST_F(ErrorString, SetMayQuoteTheCurrentError)
{
    // The message is built in scratch, so %r still sees "bad x" while the new text is being
    // formatted.
    error_string_set("while reading %s: %r", "conf");
    EXPECT_EQ(read_error(), "while reading conf: bad x");
    errno = ENOENT;
    error_string_set("open: %r");
    EXPECT_EQ(read_error(), std::string("open: ") + strerror(ENOENT));
}

TEST(BoundedCopy, CopiesCutsAndTerminates)
{
    // nul_at is the expected offset of the returned pointer, which points at the terminator. room
    // must stay below 16 so that buf[room] is a guard byte inside the array.
    struct Row {
        const char *src;
        int room;
        const char *expected;
        int nul_at;
    } rows[] = {
        {"abcdef", 4, "abc", 3}, {"ab", 4, "ab", 2},
        {"abc", 4, "abc", 3},   // exact fit: the NUL is the last byte
        {"abcd", 4, "abc", 3},  // one too many
        {"", 4, "", 0},          {"abc", 1, "", 0},
    };
    for (const Row &row : rows) {
        char buf[16];
        memset(buf, '#', sizeof buf);
        char *end = bounded_copy(buf, buf + row.room, row.src);
        EXPECT_STREQ(buf, row.expected) << row.src << " into " << row.room;
        EXPECT_EQ(end - buf, row.nul_at) << row.src << " into " << row.room;
        EXPECT_EQ(buf[row.room], '#') << "wrote past end for " << row.src;
    }
}

TEST(BoundedCopy, EmptyOrInvertedRangeWritesNothing)
{
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(bounded_copy(buf, buf, "abc"), buf);
    // The range is compared before its length is computed; otherwise the negative difference would
    // become a huge size_t.
    EXPECT_EQ(bounded_copy(buf + 2, buf + 1, "abc"), buf + 2);
    for (char c : buf)
        EXPECT_EQ(c, '#');
}

// A threading layer's hook: each thread saves into its own buffer.
thread_local char thread_error_buffer[ERROR_BUFFER_SIZE];
char *per_thread_buffer()
{
    return thread_error_buffer;
}
char *no_buffer()
{
    return nullptr;
}
// A hook that allocates its buffer lazily may leave errno changed.
char *errno_changing_buffer()
{
    errno = ENOMEM;
    return thread_error_buffer;
}

TEST_F(ErrorString, HookGivesEachThreadItsOwnText)
{
    // Installed before the threads start and cleared only after they are joined, so they merely
    // read the pointer.
    error_buffer_hook = per_thread_buffer;
    error_string_set("main %d", 0);
    std::string seen[4];
    std::thread threads[4];
    for (int t = 0; t < 4; t++)
        threads[t] = std::thread([t, &seen] {
            // Each thread writes only its own slot of seen, which is read after the joins, so no
            // lock is needed. A mismatch stores the wrong text and stops, and the comparison with
            // round 199 then reports it.
            for (int i = 0; i < 200; i++) {
                error_string_set("thread %d round %d", t, i);
                char buf[64];
                error_string_read(buf, sizeof buf);
                std::string want = "thread " + std::to_string(t) + " round " + std::to_string(i);
                if (buf != want) {
                    seen[t] = buf;
                    return;
                }
            }
            char buf[64];
            error_string_read(buf, sizeof buf);
            seen[t] = buf;
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(seen[t], "thread " + std::to_string(t) + " round 199");
    EXPECT_EQ(read_error(), "main 0");
    // This text was saved by SetUp while no hook was installed.
    EXPECT_STREQ(error_buffer, "bad x") << "the process buffer was touched";
}

TEST_F(ErrorString, HookAnsweringNullMeansTheProcessBuffer)
{
    error_buffer_hook = no_buffer;
    error_string_set("shared %s", "text");
    EXPECT_STREQ(error_buffer, "shared text");
    EXPECT_EQ(read_error(), "shared text");
    EXPECT_EQ(format("%r"), "shared text");
}

// Regression: the hook ran before errno was read, so a hook that changed
// errno made a read replace the saved text with that error's description.
TEST_F(ErrorString, HookThatChangesErrnoDoesNotDisturbTheCurrentError)
{
    error_buffer_hook = errno_changing_buffer;
    error_string_set("saved %s", "text");
    // error_string_set assigns errno after asking for the buffer, so this holds whatever the hook
    // does; the read below relies on current_error_buffer restoring errno.
    EXPECT_EQ(errno, ERROR_SAVED);
    EXPECT_EQ(read_error(), "saved text");
    EXPECT_EQ(errno, ERROR_SAVED);
    EXPECT_EQ(format("%r"), "saved text");
    char buf[ERROR_BUFFER_SIZE] = "mine";
    EXPECT_EQ(error_string_swap(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "saved text");
    EXPECT_EQ(read_error(), "mine");
}

}  // namespace
