// A group of channels, as a project holds them (Scenecore.dll).
#pragma once
#include "host/HostApi.h"

class SCENECORE_API Tvm_ChannelGroup {
public:
    Tvm_ChannelGroup();
    virtual ~Tvm_ChannelGroup();

    // The project directory, or null while none is set.
    virtual const char* GetProjectDirectory();
    // Null or an empty text clears it.
    void SetProjectDirectory(const char* directory);

private:
    Tvm_ChannelGroup(const Tvm_ChannelGroup&) = delete;
    Tvm_ChannelGroup& operator=(const Tvm_ChannelGroup&) = delete;
    char szProjectDirectory_[260];
    bool bHasProjectDirectory_;
};
