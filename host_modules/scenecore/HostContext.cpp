/*
 * Provides the context that new channels pick up: an application directory and two message sinks.
 * GetCurrent prefers an installed context and otherwise falls back to the process-wide one.
 */
#include "host/HostContext.h"
#include <windows.h>
#include <stdio.h>
#include <string.h>

namespace {
HostContext* CurrentContext() {
    // Built on first use, so channels made during static construction of
    // another module still find a context.
    static HostContext processContext;
    return &processContext;
}
HostContext* g_installedContext = nullptr;
}  // namespace

HostContext::HostContext() : MessageSink("message"), SecondMessageSink("second") {
    char path[MAX_PATH] = "";
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length equal to MAX_PATH means the path was cut off, so it is treated like a failure and
    // the directory stays empty.
    if (length == 0 || length >= MAX_PATH)
        path[0] = '\0';
    char* lastSeparator = strrchr(path, '\\');
    if (lastSeparator)
        *lastSeparator = '\0';
    snprintf(szApplicationDirectory_, sizeof(szApplicationDirectory_), "%s", path);
}

HostContext::~HostContext() {}

const char* HostContext::GetApplicationDirectory() const {
    return szApplicationDirectory_;
}

void HostContext::SetApplicationDirectory(const char* directory) {
    snprintf(szApplicationDirectory_, sizeof(szApplicationDirectory_), "%s", directory ? directory : "");
}

HostContext* HostContext::GetCurrent() {
    return g_installedContext ? g_installedContext : CurrentContext();
}

// The pointer is borrowed, so the context must outlive its use; null brings back the process-wide
// one.
void HostContext::SetCurrent(HostContext* context) {
    g_installedContext = context;
}
