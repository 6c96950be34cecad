/*
 * Starts Wine's debugger as a child process that writes to this program's own output, and waits
 * for it to end.
 */
#include "tests/support/stack_dump.h"

#include <windows.h>

#include <cstdio>

namespace stackdump {

bool PrintAllStacks(unsigned long timeoutMs) {
    // Only Wine's ntdll exports its version; Windows has no winedbg.
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        return false;
    // Flushed so that text already buffered here comes out ahead of the debugger's.
    fflush(stdout);
    fflush(stderr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    char command[] = "winedbg --command \"bt all\"";
    // Handle inheritance must be TRUE for the child to use the standard handles set above.
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // On a timeout the debugger keeps running; closing the handles does not end it.
    const bool done = WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return done;
}

}  // namespace stackdump
