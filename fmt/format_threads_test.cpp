// Formatting from many threads while others install verbs and replace
// handlers, with the lock hooks backed by real mutexes.  Every output is
// checked exactly; the ThreadSanitizer build runs this file to show that the
// lock-free reads of the installed-verb table are properly published.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "portrt/format.h"

namespace {

// Lock hooks over pthread mutexes kept in a side table keyed by the Lock's
// address, so that a zeroed Lock needs no initialisation of its own.
struct MutexSlot {
    Lock *lock;
    pthread_mutex_t mutex;
};

constexpr int MUTEX_SLOTS = 8;
pthread_mutex_t slot_table_mutex = PTHREAD_MUTEX_INITIALIZER;
MutexSlot mutex_slots[MUTEX_SLOTS];
std::atomic<int> lock_calls;

pthread_mutex_t *mutex_for(Lock *lock)
{
    pthread_mutex_lock(&slot_table_mutex);
    pthread_mutex_t *found = nullptr;
    for (MutexSlot &slot : mutex_slots) {
        if (slot.lock == lock || slot.lock == nullptr) {
            if (slot.lock == nullptr) {
                slot.lock = lock;
                pthread_mutex_init(&slot.mutex, nullptr);
            }
            found = &slot.mutex;
            break;
        }
    }
    pthread_mutex_unlock(&slot_table_mutex);
    if (!found)
        abort();  // more distinct locks than the test expects
    return found;
}

int mutex_lock(Lock *lock, int block, void *)
{
    lock_calls.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_t *mutex = mutex_for(lock);
    if (block)
        return pthread_mutex_lock(mutex) == 0;
    return pthread_mutex_trylock(mutex) == 0;
}

void mutex_unlock(Lock *lock, void *)
{
    pthread_mutex_unlock(mutex_for(lock));
}

// A start line for all threads of a round, so that first uses collide.
class StartLine {
  public:
    explicit StartLine(int parties) : waiting_(parties) {}
    void arrive_and_wait()
    {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0)
            std::this_thread::yield();
    }

  private:
    std::atomic<int> waiting_;
};

// Handlers for verbs the built-in table lacks.  They take no argument, so
// the arguments line up whether a thread sees the verb installed or not.
int verb_k_first(FormatState *state)
{
    return format_put_chars(state, "K1", 2, 2);
}
int verb_k_second(FormatState *state)
{
    return format_put_chars(state, "K2", 2, 2);
}
int verb_star(FormatState *state)
{
    return format_put_chars(state, "<*>", 3, 3);
}

// Replacements for built-in verbs that print exactly what the built-in
// handler prints: readers must get the old or the new pointer, both right.
int integer_again(FormatState *state)
{
    return verb_integer(state);
}
int string_again(FormatState *state)
{
    return verb_string(state);
}
int flag_again(FormatState *state)
{
    return verb_flag(state);
}

// The verbs installed fresh in each round; none is in the built-in table.
constexpr char NEW_VERBS[] = "ajmqtvwyzHJKMNQ";

class FormatThreads : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved_hooks_ = lock_hooks;
        lock_hooks.on_lock = mutex_lock;
        lock_hooks.on_unlock = mutex_unlock;
        reset_tables();
    }
    void TearDown() override
    {
        reset_tables();
        lock_hooks = saved_hooks_;
    }
    // Only between rounds, with no other thread running: every round starts
    // from an empty table, so the built-in verbs are all used for the first
    // time again.
    static void reset_tables()
    {
        memset(installed_verbs, 0, sizeof installed_verbs);
        installed_verb_count = 0;
    }

  private:
    LockHooks saved_hooks_;
};

// What one formatting thread checks, over and over: built-in verbs of every
// kind with values of its own, compared with the C library's output for
// the same conversions.
std::string expected_builtin(int thread, int i)
{
    char want[256];
    // The C library ignores '0' with a precision, as the engine does.
    snprintf(want, sizeof want, "%d|%5s|%-6x|%c|%8.3d|%u|%hhd|%lld|%#o|%%|%+i", thread * 100000 + i,
             "ab", i, 'a' + i % 26, -i, static_cast<unsigned>(-thread - 1),
             static_cast<signed char>(i), -(static_cast<long long>(i) << 33), i, thread);
    // %C and %S have no locale-free twin in the C library.
    std::string text = std::string(want) + "|\xC3\xA9|xy";
    return text + "|" + std::to_string(text.size());  // %n before the last bar
}

std::string format_builtin(int thread, int i)
{
    static const Rune xy[] = {'x', 'y', 0};
    char got[256];
    int counted = -1;
    int32_t n =
        format_to_buffer(got, sizeof got, "%d|%5s|%-6x|%c|%08.3d|%ud|%hhd|%lld|%#o|%%|%+i|%C|%S%n|",
                         thread * 100000 + i, "ab", i, 'a' + i % 26, -i, -thread - 1, i,
                         -(static_cast<long long>(i) << 33), i, thread, 0xE9, xy, &counted);
    if (n < 0)
        return "<failed>";
    return std::string(got, static_cast<size_t>(n)) + std::to_string(counted);
}

TEST_F(FormatThreads, ConcurrentFormattingAndInstallationStayExact)
{
    constexpr int ROUNDS = 12;
    constexpr int FORMATTERS = 6;
    constexpr int INSTALLERS = 2;
    constexpr int ITERATIONS = 600;

    for (int round = 0; round < ROUNDS; round++) {
        reset_tables();
        StartLine start(FORMATTERS + INSTALLERS);
        std::atomic<int> failures{0};
        std::vector<std::string> first_failure(FORMATTERS);
        std::vector<std::thread> threads;

        for (int t = 0; t < FORMATTERS; t++) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Once a thread has seen an installed verb it must never
                // see the verb unknown again: rows are never removed.
                bool seen_installed[sizeof NEW_VERBS] = {};
                for (int i = 0; i < ITERATIONS; i++) {
                    std::string got = format_builtin(t, i);
                    std::string want = expected_builtin(t, i);
                    if (got != want) {
                        failures.fetch_add(1);
                        if (first_failure[t].empty())
                            first_failure[t] = "got [" + got + "] want [" + want + "]";
                        continue;
                    }
                    // The fresh verbs: unknown ("%q%") or installed.
                    size_t v = static_cast<size_t>(i + t) % (sizeof NEW_VERBS - 1);
                    char fmt[] = {'%', NEW_VERBS[v], '%', 'k', '\0'};
                    char out[64];
                    format_to_buffer(out, sizeof out, fmt);
                    std::string unknown = std::string("%") + NEW_VERBS[v] + "%";
                    std::string s = out;
                    bool installed = s == "<*>K1" || s == "<*>K2" || s == "<*>%k%";
                    bool not_yet =
                        s == unknown + "K1" || s == unknown + "K2" || s == unknown + "%k%";
                    if (installed)
                        seen_installed[v] = true;
                    if (!(installed || (not_yet && !seen_installed[v]))) {
                        failures.fetch_add(1);
                        first_failure[t] = "fresh verb gave [" + s + "]";
                    }
                }
            });
        }
        for (int t = 0; t < INSTALLERS; t++) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < ITERATIONS; i++) {
                    // New verbs appear while formatters look them up...
                    size_t v = static_cast<size_t>(i * INSTALLERS + t) % (sizeof NEW_VERBS - 1);
                    if (verb_install(NEW_VERBS[v], verb_star) != 0)
                        failures.fetch_add(1);
                    // ...existing rows get their handlers replaced...
                    verb_install('k', i % 2 ? verb_k_first : verb_k_second);
                    // ...and built-in verbs are overridden by equivalents,
                    // whether or not a formatter has cached them yet.
                    static const char builtin[] = "dsx-+#h";
                    char b = builtin[static_cast<size_t>(i + t) % (sizeof builtin - 1)];
                    VerbHandler same = b == 'd' || b == 'x' ? integer_again
                                       : b == 's'           ? string_again
                                                            : flag_again;
                    if (verb_install(b, same) != 0)
                        failures.fetch_add(1);
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();

        for (const std::string &failure : first_failure)
            EXPECT_TRUE(failure.empty()) << "round " << round << ": " << failure;
        ASSERT_EQ(failures.load(), 0) << "round " << round;

        // Afterwards every fresh verb is installed, for every thread.
        for (const char *v = NEW_VERBS; *v; v++) {
            char fmt[] = {'%', *v, '\0'};
            char out[16];
            format_to_buffer(out, sizeof out, fmt);
            EXPECT_STREQ(out, "<*>") << "verb " << *v << " round " << round;
        }
        EXPECT_LE(installed_verb_count, MAX_INSTALLED_VERBS);
    }
    EXPECT_GT(lock_calls.load(), 0) << "the mutex hooks were never used";
}

// A verb's first use may meet an installation of the same verb: the
// caching of the built-in handler must not undo an override that another
// thread has installed (and seen succeed) in the meantime.  The hook runs
// the installation at the worst moment: after the lock-free scan has missed,
// just before the first use takes the table lock.
std::atomic<bool> inject_install;
thread_local bool in_injection;

int override_i(FormatState *state)
{
    (void)va_arg(state->args, int);
    return format_put_chars(state, "I!", 2, 2);
}

int injecting_lock(Lock *lock, int block, void *pc)
{
    if (lock == &verb_table_lock && !in_injection && inject_install.exchange(false)) {
        in_injection = true;
        verb_install('i', override_i);
        in_injection = false;
    }
    return mutex_lock(lock, block, pc);
}

TEST_F(FormatThreads, FirstUseDoesNotUndoAConcurrentInstall)
{
    lock_hooks.on_lock = injecting_lock;
    inject_install = true;
    char out[16];
    format_to_buffer(out, sizeof out, "%i", 5);
    EXPECT_FALSE(inject_install.load()) << "the first use took no lock";
    std::string first = out;
    EXPECT_TRUE(first == "5" || first == "I!") << first;
    format_to_buffer(out, sizeof out, "%i", 5);
    EXPECT_STREQ(out, "I!") << "the installed handler was lost";
}

}  // namespace
