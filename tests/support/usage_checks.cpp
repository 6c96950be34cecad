/*
 * Compares usage snapshots taken around a stretch of work through GoogleTest expectations, which
 * are non-fatal, so one run can report handles, threads and memory together. The two-snapshot
 * check compares memory directly, while the three-snapshot one needs only one half to be flat.
 */
#include "tests/support/usage_checks.h"

#include <gtest/gtest.h>

namespace processusage {

void ExpectFlatCounts(const Usage& before, const Usage& after, DWORD platformHandles, const Slack& slack) {
    // Zeros would make the checks pass without measuring anything.
    EXPECT_GT(before.handles, 0u);
    EXPECT_GT(before.threads, 0);
    EXPECT_GT(before.privateBytes, 0u);
    // With 200 handles before, 10 of the platform's and a slack of 16, up to 226 pass.
    EXPECT_LE(after.handles, before.handles + platformHandles + slack.handles)
        << "of which " << platformHandles << " are the graph manager's own";
    EXPECT_LE(after.threads, before.threads + slack.threads);
}

void ExpectFlat(const Usage& before, const Usage& after, const Slack& slack) {
    ExpectFlatCounts(before, after, 0, slack);
    EXPECT_LE(after.privateBytes, before.privateBytes + slack.memory)
        << "grew by " << (after.privateBytes - before.privateBytes) << " bytes";
}

void ExpectMemoryFlatOverAHalf(const Usage& start, const Usage& middle, const Usage& end, SIZE_T slack) {
    // Signed, because memory may shrink and an unsigned difference would wrap.
    const SSIZE_T first = static_cast<SSIZE_T>(middle.privateBytes) - static_cast<SSIZE_T>(start.privateBytes);
    const SSIZE_T second = static_cast<SSIZE_T>(end.privateBytes) - static_cast<SSIZE_T>(middle.privateBytes);
    // The smaller growth decides: with 2 MiB of slack, growth of 4 then 1 MiB passes, 3 then 3
    // fails.
    EXPECT_LE(first < second ? first : second, static_cast<SSIZE_T>(slack))
        << "grew by " << first << " and then by " << second << " bytes";
}

void ExpectFlat(const Usage& start, const Usage& middle, const Usage& end, DWORD platformHandles, const Slack& slack) {
    ExpectFlatCounts(start, end, platformHandles, slack);
    ExpectMemoryFlatOverAHalf(start, middle, end, slack.memory);
}

}  // namespace processusage
