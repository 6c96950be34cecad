// The main of every test program: GoogleTest's, plus a watchdog. CTest ends
// a program that overruns its limit by killing it, and the program's output,
// held by wine-run until the program ends, is lost with it. So shortly
// before that limit (MT_TEST_TIMEOUT_S, set by the build from the test's
// TIMEOUT) the program names the test it is stuck in, prints every thread's
// stack and ends itself.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/stack_dump.h"

#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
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
