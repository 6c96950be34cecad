// Checks that what the process holds (tests/support/process_usage.h) stays
// flat over a stretch of work, within a slack for growth that is no leak.
#pragma once
#include <windows.h>

#include "tests/support/process_usage.h"

namespace processusage {

// Growth that is no leak: heaps that do not give pages back and Wine's own
// caches. A leak of one graph, one texture or one thread per reload shows
// far beyond the defaults over a few dozen repeats.
struct Slack {
    DWORD handles = 16;
    int threads = 2;
    SIZE_T memory = 2u * 1024u * 1024u;
};

// Handles and threads from before to after a stretch of work; the platform
// may add platformHandles of its own.
void ExpectFlatCounts(const Usage& before, const Usage& after, DWORD platformHandles, const Slack& slack = {});

// Usage before and after a stretch of work: nothing may grow beyond slack.
void ExpectFlat(const Usage& before, const Usage& after, const Slack& slack = {});

// Memory at the start, the middle and the end of two equal stretches of
// work must stay flat over at least one of the halves: the platform now and
// then maps a block of its own for good (a few MiB, once), while a leak of
// ours grows in both.
void ExpectMemoryFlatOverAHalf(const Usage& start, const Usage& middle, const Usage& end, SIZE_T slack);

// The same, with handles and threads flat over the whole.
void ExpectFlat(const Usage& start, const Usage& middle, const Usage& end, DWORD platformHandles,
                const Slack& slack = {});

}  // namespace processusage
