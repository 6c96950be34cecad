// A clock a test steps by hand, in place of the system's tick count for the
// timers of every player and channel of the program while it lives (see
// player/TickSource.h).
#pragma once
#include <windows.h>
#include <atomic>

#include "player/TickSource.h"

class SteppedClock {
public:
    explicit SteppedClock(DWORD start) {
        now_.store(start);
        previous_ = ticksource::Use(&Read);
    }
    ~SteppedClock() { ticksource::Use(previous_); }
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;

    void Advance(DWORD ms) { now_.fetch_add(ms); }
    DWORD Now() const { return now_.load(); }

private:
    static DWORD Read() { return now_.load(); }

    static inline std::atomic<DWORD> now_{0};
    ticksource::Clock previous_ = nullptr;
};
