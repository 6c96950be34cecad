/*
 * Reads time through one atomic function pointer, swapped without a lock.
 */
#include "player/TickSource.h"

#include <atomic>

namespace {

std::atomic<ticksource::Clock> clockInUse{nullptr};

}  // namespace

DWORD ticksource::Now() {
    // Loaded once, so a concurrent Use(nullptr) cannot null it between test and call.
    const Clock clock = clockInUse.load(std::memory_order_acquire);
    return clock ? clock() : GetTickCount();
}

ticksource::Clock ticksource::Use(Clock clock) {
    return clockInUse.exchange(clock, std::memory_order_acq_rel);
}
