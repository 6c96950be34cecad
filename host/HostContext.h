// The host object every channel reaches through its Tvm_Channel base
// (Scenecore.dll).
#pragma once
#include "host/HostApi.h"
#include "host/ShowDebugMessage.h"

class SCENECORE_API HostContext {
public:
    // The application directory starts as the folder of the host program.
    HostContext();
    virtual ~HostContext();

    virtual const char* GetApplicationDirectory() const;
    void SetApplicationDirectory(const char* directory);

    // The message sink: every message of a plug-in but one.
    ShowDebugMessage MessageSink;
    // The second message sink: only "Invalid media texture set".
    ShowDebugMessage SecondMessageSink;

    // The context new channels are given. A process-wide context exists from
    // the start; a host program may install its own.
    static HostContext* GetCurrent();
    static void SetCurrent(HostContext* context);

private:
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;
    char szApplicationDirectory_[260];
};
