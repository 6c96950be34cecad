#include "tests/support/temp_folder.h"

#include <windows.h>

#include "tools/common/FileBytes.h"

TempFolder::TempFolder(const std::string& parent, const char* prefix) {
    CreateDirectoryA(parent.c_str(), nullptr);
    // Programs of one build run side by side: the process id keeps their
    // folders apart, the number those of one program.
    static int serial = 0;
    const std::string stem = parent + "\\" + prefix + std::to_string(GetCurrentProcessId()) + "-";
    for (;;) {
        const std::string candidate = stem + std::to_string(++serial);
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty())
        filebytes::RemoveTree(path_);
}
