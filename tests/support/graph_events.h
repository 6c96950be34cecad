// Reading a filter graph's event queue in tests and benchmarks.
#pragma once
#include <windows.h>
#include <dshow.h>

// The next event the graph queues within waitMs, its parameters freed: the
// event's code, or 0 when none came (no event code is 0). param1, when
// given, receives the first parameter.
inline long TakeGraphEvent(IMediaEvent* events, long waitMs, LONG_PTR* param1 = nullptr) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, waitMs) != S_OK)
        return 0;
    events->FreeEventParams(code, p1, p2);
    if (param1)
        *param1 = p1;
    return code;
}
