// Threads, events, semaphores, wait sets and the call lock.
#include "util/os_sync.h"
#include "util/os_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs until asked to stop; tells the test it started through an event.
struct Worker {
    // The test reads handle and id directly after the start.
    OsThread thread{};
    OsEvent started{};
    std::atomic<int> loops{0};
};

// Signals started before looping, then polls the stop flag each millisecond. The return value 7 is
// never checked.
int WorkerMain(void* arg)
{
    auto w = static_cast<Worker*>(arg);
    OsEventSet(&w->started);
    while (!OsThreadStopRequested(&w->thread)) {
        ++w->loops;
        std::this_thread::sleep_for(1ms);
    }
    return 7;
}

TEST(OsThread, ActiveWhileRunningAndStopsCooperatively)
{
    Worker w;
    ASSERT_EQ(OsEventCreate(&w.started, 0), 1);
    // The closure pairs the thread function with its argument.
    OsThreadClosure c{WorkerMain, &w};
    ASSERT_EQ(OsThreadStart(&w.thread, &c), 1);
    ASSERT_NE(w.thread.handle, nullptr);
    EXPECT_NE(w.thread.id, 0u);
    // The thread is active right after the start, before it has even signalled started.
    EXPECT_EQ(OsThreadIsActive(&w.thread), 1);
    ASSERT_EQ(OsEventWait(&w.started), 1);
    EXPECT_EQ(OsThreadIsActive(&w.thread), 1);
    EXPECT_EQ(OsThreadStopRequested(&w.thread), 0);

    OsThreadRequestStop(&w.thread);
    EXPECT_EQ(OsThreadStopRequested(&w.thread), 1);
    EXPECT_EQ(OsThreadJoin(&w.thread), 1);
    EXPECT_EQ(OsThreadIsActive(&w.thread), 0);
    // Joining an already joined thread answers 1 without blocking.
    EXPECT_EQ(OsThreadJoin(&w.thread), 1) << "a second join answers at once";
    OsThreadClose(&w.thread);
    // Close clears handle, after which IsActive answers 0.
    EXPECT_EQ(w.thread.handle, nullptr);
    EXPECT_EQ(OsThreadIsActive(&w.thread), 0);
    OsEventClose(&w.started);
}

int Quick(void* arg)
{
    static_cast<std::atomic<int>*>(arg)->store(1);
    return 0;
}

TEST(OsThread, InactiveAfterFunctionReturned)
{
    std::atomic<int> ran{0};
    OsThread t{};
    OsThreadClosure c{Quick, &ran};
    ASSERT_EQ(OsThreadStart(&t, &c), 1);
    ASSERT_EQ(OsThreadJoin(&t), 1);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(OsThreadIsActive(&t), 0);
    OsThreadClose(&t);
}

TEST(OsThread, BadArgumentsLeaveNoHandle)
{
    OsThread t{};
    // A closure without a function is refused and leaves handle null. So are a null closure and
    // joining a thread that never started.
    OsThreadClosure empty{nullptr, nullptr};
    EXPECT_EQ(OsThreadStart(&t, &empty), 0);
    EXPECT_EQ(t.handle, nullptr);
    EXPECT_EQ(OsThreadStart(&t, nullptr), 0);
    EXPECT_EQ(OsThreadJoin(&t), 0);
    EXPECT_EQ(OsThreadIsActive(&t), 0);
    EXPECT_EQ(OsThreadIsActive(nullptr), 0);
    // Close is called on a thread that never started, so it must accept one with a null handle.
    OsThreadClose(&t);
}

struct SelfJoiner {
    OsThread thread{};
    OsEvent go{};
    // result starts at -1, so a thread that never reached its join is told apart from a refused
    // one (0).
    std::atomic<int> result{-1};
};

int SelfJoin(void* arg)
{
    auto j = static_cast<SelfJoiner*>(arg);
    // Waiting on go guarantees OsThreadStart has stored the handle before the thread tries to join
    // itself.
    OsEventWait(&j->go);   // the handle is stored by then
    j->result.store(OsThreadJoin(&j->thread));
    return 0;
}

TEST(OsThread, JoiningItselfIsRefusedNotADeadlock)
{
    SelfJoiner j;
    ASSERT_EQ(OsEventCreate(&j.go, 0), 1);
    OsThreadClosure c{SelfJoin, &j};
    ASSERT_EQ(OsThreadStart(&j.thread, &c), 1);
    OsEventSet(&j.go);
    // The self-join answered 0 without blocking, so the thread finished and the outer join
    // succeeds.
    EXPECT_EQ(OsThreadJoin(&j.thread), 1);
    EXPECT_EQ(j.result.load(), 0);
    OsThreadClose(&j.thread);
    OsEventClose(&j.go);
}

struct Gate {
    OsEvent go{};
    std::atomic<int> done{0};
};

int WaitForGate(void* arg)
{
    auto g = static_cast<Gate*>(arg);
    OsEventWait(&g->go);
    g->done.store(1);
    return 0;
}

TEST(OsThread, ClosingARunningThreadDetachesIt)
{
    Gate gate;
    ASSERT_EQ(OsEventCreate(&gate.go, 0), 1);
    OsThread t{};
    OsThreadClosure c{WaitForGate, &gate};
    ASSERT_EQ(OsThreadStart(&t, &c), 1);
    // Closing a thread still blocked on the gate clears the handle at once, while the thread
    // itself keeps running.
    OsThreadClose(&t);   // the thread frees its own state when it ends
    EXPECT_EQ(t.handle, nullptr);
    OsEventSet(&gate.go);
    // Waits up to about two seconds for the detached thread to finish once the gate opens.
    for (int i = 0; i < 2000 && !gate.done.load(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(gate.done.load(), 1);
    OsEventClose(&gate.go);
}

// ---- events -----------------------------------------------------------------

TEST(OsEvent, AutoResetTakesOneSignal)
{
    OsEvent e{};
    // The event is created signalled (initial state 1) and wait set index 0 holds it. The first
    // wait consumes that signal.
    ASSERT_EQ(OsEventCreate(&e, 1), 1);
    OsWaitSet set{};
    ASSERT_EQ(OsWaitSetAddEvent(&set, &e), 1);
    EXPECT_EQ(OsEventWait(&e), 1);
    // Now unsignalled: a set with an ended thread must answer the thread.
    std::atomic<int> ran{0};
    OsThread t{};
    OsThreadClosure c{Quick, &ran};
    ASSERT_EQ(OsThreadStart(&t, &c), 1);
    ASSERT_EQ(OsWaitSetAddThread(&set, &t), 1);
    // In wait-any mode (second argument 0), the answer is the index of the ready object. The
    // drained event cannot fire, so the answer is index 1, the thread, once Quick returns.
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), 1);
    EXPECT_EQ(OsThreadJoin(&t), 1);
    OsThreadClose(&t);
    OsEventClose(&e);
}

TEST(OsEvent, SetFromAnotherThreadWakesWaiter)
{
    OsEvent e{};
    ASSERT_EQ(OsEventCreate(&e, 0), 1);
    std::thread setter([&e] {
        std::this_thread::sleep_for(20ms);
        OsEventSet(&e);
    });
    // Blocks until the setter signals about 20 ms later.
    EXPECT_EQ(OsEventWait(&e), 1);
    setter.join();
    OsEventClose(&e);
}

TEST(OsEvent, NoHandleAnswersZero)
{
    OsEvent e{};
    // A zero-initialised event has no handle. Set, Wait and adding it to a set all answer 0, and
    // the set stays empty.
    EXPECT_EQ(OsEventSet(&e), 0);
    EXPECT_EQ(OsEventWait(&e), 0);
    OsWaitSet set{};
    EXPECT_EQ(OsWaitSetAddEvent(&set, &e), 0);
    EXPECT_EQ(set.count, 0u);
}

// ---- semaphores ----------------------------------------------------------------

TEST(OsSemaphore, ReleasedByAnotherThread)
{
    OsSemaphore s{};
    // The semaphore starts empty with maximum 1, so the waiter blocks until the release below.
    ASSERT_EQ(OsSemaphoreCreate(&s, 0, 1), 1);
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        OsSemaphoreWait(&s);
        taken.store(1);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(taken.load(), 0) << "took a count that was never released";
    EXPECT_EQ(OsSemaphoreRelease(&s), 1);
    waiter.join();
    EXPECT_EQ(taken.load(), 1);
    OsSemaphoreClose(&s);
}

// A connection's call lock: held by one thread and released by another, it
// wakes the waiters asleep on it, and each then holds it alone: a count kept
// without atomics under the lock loses no increment. A release that wakes
// nobody fails the case at its deadline instead of hanging the run.
TEST(BinLock, SleepingWaitersAreWokenAndHoldItAlone)
{
    // Static: waiters left asleep by a broken release are detached and must
    // not outlive what they use.
    static BinLock lock;
    // Volatile and not atomic, so only the lock keeps two increments from interleaving.
    static volatile long count;
    static std::atomic<int> done;
    count = 0;
    done = 0;
    BinLockAcquire(&lock);
    // The main thread holds the lock before any waiter starts, so every waiter must sleep on it.
    EXPECT_FALSE(BinLockTryAcquire(&lock));
    constexpr int kThreads = 4, kRounds = 1000;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kThreads; ++i)
        waiters.emplace_back([] {
            for (int k = 0; k < kRounds; ++k) {
                BinLockAcquire(&lock);
                const long seen = count;
                std::this_thread::yield();
                // The read, yield and write would lose an increment if two threads held the lock
                // together. The final count checks that.
                count = seen + 1;
                done.fetch_add(1);
                BinLockRelease(&lock);
            }
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(done.load(), 0) << "a waiter took the lock while it was held";
    // The lock is released from a thread other than the one that took it, which this lock must
    // allow.
    std::thread([] { BinLockRelease(&lock); }).join();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (done.load() < kThreads * kRounds && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (done.load() < kThreads * kRounds) {
        ADD_FAILURE() << "waiters still asleep after the release: " << done.load() << " of " << kThreads * kRounds;
        // Detaching lets the case fail without hanging; the static objects outlive the threads
        // left asleep.
        for (std::thread& t : waiters) t.detach();
        return;
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(count, kThreads * kRounds) << "two waiters held the lock at once";
    // After every waiter has released, the lock is free again.
    EXPECT_TRUE(BinLockTryAcquire(&lock));
    BinLockRelease(&lock);
}

TEST(OsSemaphore, ReleaseBeyondMaximumRefused)
{
    OsSemaphore s{};
    // The semaphore starts at 1 of a maximum 2. The first release reaches 2, and the second would
    // make 3, so it is refused.
    ASSERT_EQ(OsSemaphoreCreate(&s, 1, 2), 1);
    EXPECT_EQ(OsSemaphoreRelease(&s), 1);
    EXPECT_EQ(OsSemaphoreRelease(&s), 0);
    EXPECT_EQ(OsSemaphoreWait(&s), 1);
    EXPECT_EQ(OsSemaphoreWait(&s), 1);
    EXPECT_EQ(OsSemaphoreRelease(&s), 1);
    OsSemaphoreClose(&s);
}

struct SemCreateCase {
    const char* name;
    int32_t initial;
    int32_t maximum;
    int ok;
};

// Creation succeeds for initial 0 with maximum 1 and for a semaphore full at start. It fails for
// initial above maximum, negative initial or zero maximum.
const SemCreateCase kSemCreateCases[] = {
    {"Binary", 0, 1, 1},
    {"FullAtStart", 3, 3, 1},
    {"InitialAboveMaximum", 2, 1, 0},
    {"NegativeInitial", -1, 1, 0},
    {"ZeroMaximum", 0, 0, 0},
};

class OsSemaphoreCreateP : public ::testing::TestWithParam<SemCreateCase> {};

TEST_P(OsSemaphoreCreateP, Result)
{
    const SemCreateCase& c = GetParam();
    OsSemaphore s{};
    EXPECT_EQ(OsSemaphoreCreate(&s, c.initial, c.maximum), c.ok);
    // handle is set exactly when creation succeeds, and Close runs in both cases, so it accepts a
    // null handle.
    EXPECT_EQ(s.handle != nullptr, c.ok == 1);
    OsSemaphoreClose(&s);
}

INSTANTIATE_TEST_SUITE_P(Cases, OsSemaphoreCreateP, ::testing::ValuesIn(kSemCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- wait sets --------------------------------------------------------------------

TEST(OsWaitSet, AnswersIndexOfReleasedSemaphore)
{
    OsEvent e{};
    OsSemaphore s{};
    ASSERT_EQ(OsEventCreate(&e, 0), 1);
    ASSERT_EQ(OsSemaphoreCreate(&s, 0, 1), 1);
    OsWaitSet set{};
    ASSERT_EQ(OsWaitSetAddEvent(&set, &e), 1);
    ASSERT_EQ(OsWaitSetAddSemaphore(&set, &s), 1);
    std::thread releaser([&s] {
        std::this_thread::sleep_for(20ms);
        OsSemaphoreRelease(&s);
    });
    // Blocks until the semaphore, added second, is released, then answers 1 and takes its count.
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), 1);
    releaser.join();
    // The count was taken: the next release succeeds up to the maximum again.
    EXPECT_EQ(OsSemaphoreRelease(&s), 1);
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), 1);
    OsEventSet(&e);
    // Only the event is signalled now, so the answer is its index 0.
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), 0);
    OsEventClose(&e);
    OsSemaphoreClose(&s);
}

TEST(OsWaitSet, WaitAllTakesEveryObject)
{
    OsEvent e{};
    OsSemaphore s{};
    ASSERT_EQ(OsEventCreate(&e, 1), 1);
    ASSERT_EQ(OsSemaphoreCreate(&s, 0, 1), 1);
    OsWaitSet set{};
    OsWaitSetAddEvent(&set, &e);
    OsWaitSetAddSemaphore(&set, &s);
    std::thread releaser([&s] {
        std::this_thread::sleep_for(20ms);
        OsSemaphoreRelease(&s);
    });
    // In wait-all mode (second argument 1), the wait blocks until the semaphore is released too,
    // then answers 0 and consumes both objects.
    EXPECT_EQ(OsWaitSetWaitAny(&set, 1), 0);
    releaser.join();
    // Both were consumed: only the semaphore is released now, so a wait-any
    // answers its index, not the event's.
    OsSemaphoreRelease(&s);
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), 1);
    OsEventClose(&e);
    OsSemaphoreClose(&s);
}

TEST(OsWaitSet, SixtyFifthAddRefusedAndSetUnchanged)
{
    OsEvent events[OS_WAITSET_MAX + 1];
    OsWaitSet set{};
    for (auto& e : events) ASSERT_EQ(OsEventCreate(&e, 0), 1);
    for (uint32_t i = 0; i < OS_WAITSET_MAX; ++i) ASSERT_EQ(OsWaitSetAddEvent(&set, &events[i]), 1);
    // An add past OS_WAITSET_MAX entries is refused. count and the stored handles stay as they
    // were.
    EXPECT_EQ(OsWaitSetAddEvent(&set, &events[OS_WAITSET_MAX]), 0);
    EXPECT_EQ(set.count, OS_WAITSET_MAX);
    EXPECT_EQ(set.handles[OS_WAITSET_MAX - 1], events[OS_WAITSET_MAX - 1].handle);
    OsEventSet(&events[OS_WAITSET_MAX - 1]);
    // The last stored entry still works and answers index OS_WAITSET_MAX - 1.
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), static_cast<int>(OS_WAITSET_MAX - 1));
    for (auto& e : events) OsEventClose(&e);
}

TEST(OsWaitSet, EmptySetAnswersMinusOneWithoutWaiting)
{
    OsWaitSet set{};
    // Empty or null sets answer -1 in both modes instead of blocking.
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), -1);
    EXPECT_EQ(OsWaitSetWaitAny(&set, 1), -1);
    EXPECT_EQ(OsWaitSetWaitAny(nullptr, 0), -1);
}

TEST(OsWaitSet, WaitAllOnDuplicateObjectRefused)
{
    OsEvent e{};
    ASSERT_EQ(OsEventCreate(&e, 1), 1);
    OsWaitSet set{};
    OsWaitSetAddEvent(&set, &e);
    OsWaitSetAddEvent(&set, &e);
    // Wait-all refuses a set holding the same object twice and answers -1 without consuming the
    // signal.
    EXPECT_EQ(OsWaitSetWaitAny(&set, 1), -1);
    EXPECT_EQ(OsWaitSetWaitAny(&set, 0), 0) << "the signal is still there";
    OsWaitSetClear(&set);
    // Clear empties the set; the event stays open until OsEventClose.
    EXPECT_EQ(set.count, 0u);
    OsEventClose(&e);
}

}  // namespace
