/*
 * Counts the handles, threads and private bytes of the current process. MeasureOnce takes one
 * reading, and Measure repeats it and keeps the lowest value of each figure.
 * PlatformHandlesPerGraph uses the same handle count around a run of bare filter graphs to find
 * what the platform adds by itself.
 */
#include "tests/support/process_usage.h"

#include <dshow.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <wchar.h>

#include "dshowbase/comptr.h"

namespace processusage {

namespace {

typedef LONG(NTAPI* QueryObjectFn)(HANDLE, int, void*, ULONG, ULONG*);

// Asks ntdll for the type name of the handle's object. If the query is unavailable or fails, the
// answer is false and the handle is counted.
bool IsRegistryKey(HANDLE handle) {
    static QueryObjectFn query = reinterpret_cast<QueryObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    if (!query)
        return false;
    // OBJECT_TYPE_INFORMATION starts with the type name as a UNICODE_STRING.
    alignas(8) unsigned char info[512];
    ULONG length = 0;
    if (query(handle, 2 /* ObjectTypeInformation */, info, sizeof(info), &length) != 0)
        return false;
    struct Name {
        USHORT length, maximum;
        const wchar_t* buffer;
    };
    const Name* name = reinterpret_cast<const Name*>(info);
    // The length is in bytes: three UTF-16 characters make 6. Checking it first keeps longer names
    // that begin with Key from matching.
    return name->buffer && name->length == 6 && wcsncmp(name->buffer, L"Key", 3) == 0;
}

DWORD CountHandles() {
    DWORD count = 0;
    // Handle values are multiples of 4, so this probes 16383 of them; a handle at 0x10000 or above
    // is not counted.
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (GetHandleInformation(handle, &flags) && !IsRegistryKey(handle))
            ++count;
    }
    return count;
}

int CountThreads() {
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    // The snapshot lists the threads of the whole system, hence the check of the owner.
    for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

SIZE_T CountPrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // Ends the walk if the address wraps round at the top, which would otherwise start it
        // over.
        if (next <= at)
            break;
        at = next;
    }
    return total;
}

}  // namespace

Usage MeasureOnce(Counts counts) {
    Usage usage;
    if (counts == kAll)
        usage.handles = CountHandles();
    usage.threads = CountThreads();
    PROCESS_MEMORY_COUNTERS_EX counters;
    ZeroMemory(&counters, sizeof(counters));
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters)))
        usage.privateBytes = counters.PrivateUsage;
    // Zero means the system gave no figure, so the address space is walked instead.
    if (usage.privateBytes == 0)
        usage.privateBytes = CountPrivateBytes();
    return usage;
}

Usage Measure(Counts counts) {
    Usage least = MeasureOnce(counts);
    for (int i = 0; i < 8; ++i) {
        // Four short waits and four long ones add up to 900 ms, besides the time of the readings.
        Sleep(i < 4 ? 25 : 200);
        const Usage usage = MeasureOnce(counts);
        // Each figure has its own minimum, so the result may combine different readings.
        if (usage.handles < least.handles)
            least.handles = usage.handles;
        if (usage.threads < least.threads)
            least.threads = usage.threads;
        if (usage.privateBytes < least.privateBytes)
            least.privateBytes = usage.privateBytes;
    }
    return least;
}

DWORD PlatformHandlesPerGraph() {
    CoInitialize(nullptr);
    const int graphs = 10;
    // Taken after CoInitialize, and the second count before CoUninitialize, so handles COM opens
    // at start-up stay out of the difference.
    const DWORD before = CountHandles();
    for (int i = 0; i < graphs; ++i) {
        ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
    }
    const DWORD after = CountHandles();
    CoUninitialize();
    // Rounds up: 11 handles over 10 graphs give (11 + 9) / 10 = 2. A count that fell gives 0
    // rather than an unsigned wrap.
    return after > before ? (after - before + graphs - 1) / graphs : 0;
}

}  // namespace processusage
