// The millisecond tick count the player's and the channel's timers read:
// the cue time-outs, the stall watch, the event sweep and the reload
// back-off. It is the system's, unless a test puts a clock of its own in
// its place, so that tables of those timers step time instead of waiting
// for it. The renderer stamps its samples with the system's count: a test's
// clock stands in only where no sample is rendered.
#pragma once
#include <windows.h>

namespace ticksource {

using Clock = DWORD (*)();

DWORD Now();

// Puts clock in place of the system's tick count (null: the system's
// again), for every player and channel of this program; the clock in place
// before is returned.
Clock Use(Clock clock);

}  // namespace ticksource
