// Starts a program, presses a key in its window once the window is there and
// waits for the program to end:
//   press_key KEY PROGRAM [ARGS...]
// KEY is a letter. The key goes to a window of the started process alone,
// so no other program's window is touched. The exit code is the program's,
// or 1 when it never showed a window.
#include <windows.h>
#include <stdio.h>
#include <ctype.h>

#include <string>

namespace {

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK TakeWindowOfProcess(HWND window, LPARAM param) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(param);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId || !IsWindowVisible(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// The arguments given here, quoted for the child's command line (none of
// ours holds a quote).
std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            line += ' ';
        line += '"';
        line += argv[i];
        line += '"';
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !isalpha(static_cast<unsigned char>(argv[1][0])) || argv[1][1] != '\0') {
        fprintf(stderr, "usage: press_key KEY PROGRAM [ARGS...]\n");
        return 2;
    }
    const WPARAM key = static_cast<WPARAM>(toupper(static_cast<unsigned char>(argv[1][0])));
    std::string line = CommandLine(argc - 2, argv + 2);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    // The child writes where this program writes.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        fprintf(stderr, "press_key: cannot start %s (error %lu)\n", argv[2], GetLastError());
        return 1;
    }
    WindowSearch search = {child.dwProcessId, nullptr};
    while (!search.found && WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT)
        EnumWindows(TakeWindowOfProcess, reinterpret_cast<LPARAM>(&search));
    if (search.found)
        PostMessageA(search.found, WM_KEYDOWN, key, 0);
    else
        fprintf(stderr, "press_key: %s showed no window\n", argv[2]);

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return search.found ? static_cast<int>(code) : 1;
}
