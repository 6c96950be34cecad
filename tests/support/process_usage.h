// What this process holds: handles, threads and committed private memory,
// for the tests, tools and benchmarks that check nothing grows.
#pragma once
#include <windows.h>

namespace processusage {

struct Usage {
    DWORD handles = 0;
    int threads = 0;
    SIZE_T privateBytes = 0;
};

// Wine answers GetProcessHandleCount and the private bytes of
// GetProcessMemoryInfo with zeros, so both are counted directly: handles by
// probing the (small, dense) handle values, private bytes by walking the
// address space for committed private pages.
//
// Registry key handles are left out: this Wine's graph manager leaves about
// 70 of them open per graph it renders, with or without this module (seen
// with a bare IGraphBuilder::RenderFile), so counting them would measure
// the platform.
// Probing the handles takes a server call for each value under Wine, a
// good part of a second in all; a caller that needs only threads and memory
// may leave them out (handles then reads 0).
enum Counts { kAll, kWithoutHandles };
Usage MeasureOnce(Counts counts = kAll);

// The least of readings over about a second. The platform's worker threads
// come and go with their stacks (megabytes at a time while the machine is
// busy), and the threads of a released graph end on their own time, later
// the busier the machine; what stays is what the process holds.
Usage Measure(Counts counts = kAll);

// Handles this Wine's filter graph manager itself leaves behind per graph
// it makes (an event, seen with nothing of ours in it), measured so that
// only growth beyond them counts against us. Initialises COM for itself.
DWORD PlatformHandlesPerGraph();

}  // namespace processusage
