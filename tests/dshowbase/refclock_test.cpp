// The performance counter clock the player gives its graphs: advice comes
// at its time, never before, and can be taken back; letting the last
// reference go right after a cancelled advice, while its thread is on the
// move, never hangs (the platform's own clock loses that wake-up).
#include <gtest/gtest.h>

#include <windows.h>

#include "dshowbase/comptr.h"
#include "dshowbase/refclock.h"

namespace {

const REFERENCE_TIME kUnitsPerMs = 10000;

struct Clock {
    IReferenceClock* clock = nullptr;
    Clock() { EXPECT_EQ(S_OK, CPerformanceCounterClock::Create(&clock)); }
    ~Clock() {
        if (clock) {
            EXPECT_EQ(0u, clock->Release());
        }
    }
};

TEST(PerformanceCounterClock, TimeOnlyMovesForward) {
    Clock c;
    REFERENCE_TIME previous = 0;
    ASSERT_EQ(S_OK, c.clock->GetTime(&previous));
    const DWORD start = GetTickCount();
    REFERENCE_TIME now = previous;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(S_OK, c.clock->GetTime(&now));
        ASSERT_GE(now, previous);
        previous = now;
    }
    Sleep(50);
    ASSERT_EQ(S_OK, c.clock->GetTime(&now));
    const REFERENCE_TIME elapsed = now - previous;
    const DWORD ticks = GetTickCount() - start;
    EXPECT_GE(elapsed, 45 * kUnitsPerMs);
    EXPECT_LE(elapsed, static_cast<REFERENCE_TIME>(ticks + 20) * kUnitsPerMs);
}

TEST(PerformanceCounterClock, AdviceComesAtItsTimeAndCanBeTakenBack) {
    Clock c;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 100, nullptr);
    REFERENCE_TIME now = 0;
    c.clock->GetTime(&now);

    // One-shot: not before its time.
    DWORD_PTR cookie = 0;
    ASSERT_EQ(S_OK, c.clock->AdviseTime(now, 60 * kUnitsPerMs, reinterpret_cast<HEVENT>(event), &cookie));
    EXPECT_NE(0u, cookie);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(event, 5000));
    REFERENCE_TIME after = 0;
    c.clock->GetTime(&after);
    EXPECT_GE(after, now + 60 * kUnitsPerMs);
    EXPECT_EQ(S_FALSE, c.clock->Unadvise(cookie)) << "a one-shot advice ends when it fires";

    // Taken back before its time: never fires.
    c.clock->GetTime(&now);
    ASSERT_EQ(S_OK, c.clock->AdviseTime(now, 50 * kUnitsPerMs, reinterpret_cast<HEVENT>(event), &cookie));
    EXPECT_EQ(S_OK, c.clock->Unadvise(cookie));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 150));

    // Periodic: one release per period, and none once taken back.
    c.clock->GetTime(&now);
    ASSERT_EQ(S_OK, c.clock->AdvisePeriodic(now + 10 * kUnitsPerMs, 20 * kUnitsPerMs,
                                            reinterpret_cast<HSEMAPHORE>(semaphore), &cookie));
    int releases = 0;
    while (releases < 5 && WaitForSingleObject(semaphore, 2000) == WAIT_OBJECT_0) ++releases;
    EXPECT_EQ(5, releases);
    EXPECT_EQ(S_OK, c.clock->Unadvise(cookie));
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) {
    }
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(semaphore, 100));

    // Calls the interface refuses.
    EXPECT_EQ(E_POINTER, c.clock->AdviseTime(now, 0, reinterpret_cast<HEVENT>(event), nullptr));
    EXPECT_EQ(E_INVALIDARG, c.clock->AdviseTime(now, -1, reinterpret_cast<HEVENT>(event), &cookie));
    EXPECT_EQ(E_INVALIDARG, c.clock->AdvisePeriodic(now, 0, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie));
    EXPECT_EQ(S_FALSE, c.clock->Unadvise(12345));
    CloseHandle(event);
    CloseHandle(semaphore);
}

DWORD WINAPI ReleaseRacingTheThread(void* param) {
    HANDLE event = static_cast<HANDLE>(param);
    for (int i = 0; i < 2000; ++i) {
        ComPtr<IReferenceClock> clock;
        if (FAILED(CPerformanceCounterClock::Create(clock.Put())))
            return 1;
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        // The advice starts the clock's thread and wakes it; taking it back
        // and letting go at once meets the thread wherever it is.
        DWORD_PTR cookie = 0;
        clock->AdviseTime(now, (i % 3) * kUnitsPerMs, reinterpret_cast<HEVENT>(event), &cookie);
        if (i % 2)
            clock->Unadvise(cookie);
        clock.Reset();
    }
    return 0;
}

TEST(PerformanceCounterClock, LettingGoWhileItsThreadMovesNeverHangs) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, ReleaseRacingTheThread, event, 0, nullptr);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread, 60000))
        << "a release waited for the clock's thread";
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(thread);
    CloseHandle(event);
}

}  // namespace
