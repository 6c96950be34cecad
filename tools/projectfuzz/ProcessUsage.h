// What this process holds: handles, threads and committed private memory.
#pragma once
#include <windows.h>

namespace projectfuzz {

struct Usage {
    DWORD handles = 0;
    int threads = 0;
    SIZE_T privateBytes = 0;
};

// Wine answers GetProcessHandleCount and the private bytes of
// GetProcessMemoryInfo with zeros, so both are counted directly. Registry
// key handles are left out: this Wine's graph manager leaves dozens open per
// graph it renders, with or without the plug-in.
Usage MeasureOnce();

// The least of a few readings a moment apart: the platform's worker threads
// come and go with their stacks, and what stays is what the process holds.
Usage Measure();

}  // namespace projectfuzz
