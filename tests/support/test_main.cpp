// The main of every test program: GoogleTest's, plus a watchdog. CTest ends
// a program that overruns its limit by killing it, and the program's output,
// held by wine-run until the program ends, is lost with it. So shortly
// before that limit (MT_TEST_TIMEOUT_S, set by the build from the test's
// TIMEOUT) the program names the test it is stuck in, prints every thread's
// stack and ends itself.
// A crash no handler takes would end the program without a word (the rig's
// prefix has no debugger and Wine's own messages are off), so a filter
// names the exception, where it struck and the test, and prints the stacks.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/stack_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_whereLock;
std::string g_where = "before the first test";

void SetWhere(const std::string& where) {
    std::lock_guard<std::mutex> lock(g_whereLock);
    g_where = where;
}

class WhereListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        SetWhere(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        SetWhere(std::string("after ") + info.test_suite_name() + "." + info.name());
    }
    void OnTestProgramEnd(const testing::UnitTest&) override { SetWhere("at the program's exit"); }
};

// Seconds before CTest's kill at which the watchdog speaks up, with room
// for the stacks.
const DWORD kMarginSeconds = 40;

DWORD WINAPI Watch(void* parameter) {
    const DWORD limitSeconds = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter));
    Sleep(limitSeconds * 1000);
    std::string where;
    {
        std::lock_guard<std::mutex> lock(g_whereLock);
        where = g_where;
    }
    fflush(stdout);
    fprintf(stderr, "\nHANG: the program has run for %lu s, %s; the stacks follow\n",
            static_cast<unsigned long>(limitSeconds), where.c_str());
    fflush(stderr);
    stackdump::PrintAllStacks(30000);
    // Not ExitProcess: a hung thread may hold the loader lock that the
    // detaching modules need.
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}

// The module that holds address, and the offset into it, as "name+0x1234".
std::string PlaceOf(const void* address) {
    HMODULE module = nullptr;
    char path[MAX_PATH] = "?";
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module) ||
        !GetModuleFileNameA(module, path, MAX_PATH))
        return "an address in no module";
    const char* name = strrchr(path, '\\');
    char offset[32];
    snprintf(offset, sizeof(offset), "+0x%lx",
             static_cast<unsigned long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
    return std::string(name ? name + 1 : path) + offset;
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    // Not waited for: the crashing thread may be the one that holds it.
    std::string where = "in a test not known";
    if (g_whereLock.try_lock()) {
        where = g_where;
        g_whereLock.unlock();
    }
    fflush(stdout);
    fprintf(stderr, "\nCRASH: exception 0x%08lx at %p (%s) in thread %lu, %s; the stacks follow\n",
            static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress,
            PlaceOf(record->ExceptionAddress).c_str(), static_cast<unsigned long>(GetCurrentThreadId()), where.c_str());
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const ULONG_PTR access = record->ExceptionInformation[0];
        const char* what = access == 0 ? "reading" : "writing";
        if (access == 8)
            what = "executing";
        fprintf(stderr, "CRASH: %s address %p\n", what, reinterpret_cast<void*>(record->ExceptionInformation[1]));
    }
    fflush(stderr);
    stackdump::PrintAllStacks(30000);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    SetUnhandledExceptionFilter(OnCrash);
    testing::UnitTest::GetInstance()->listeners().Append(new WhereListener);
    const char* limit = getenv("MT_TEST_TIMEOUT_S");
    const long seconds = limit ? strtol(limit, nullptr, 10) : 0;
    if (seconds > static_cast<long>(2 * kMarginSeconds)) {
        HANDLE watcher = CreateThread(
            nullptr, 0, Watch, reinterpret_cast<void*>(static_cast<UINT_PTR>(seconds - kMarginSeconds)), 0, nullptr);
        if (watcher)
            CloseHandle(watcher);
    }
    return RUN_ALL_TESTS();
}
