// Writes the host's project files and plain files (Scenecore.dll).
#pragma once
#include "host/HostApi.h"
#include <stdio.h>

// Project file format (all integers little-endian):
//   header   "TVMP" then the 32-bit version 1
//   tag      the byte 'T' then four tag characters
//   block    the byte 'B', the 32-bit payload size, then exactly that many
//            payload bytes (written by one or more SaveDataToFile calls)
// A chunk is a tag followed by its blocks. Each channel's part begins with
// the chunk "TVCH" (see Tvm_Channel::SaveChannel).
//
// Opened as a plain file (OpenSaveFile with project false), the file holds
// exactly the bytes given to SaveDataToFile; SaveTag and SaveBlockSize then
// write nothing.
//
// Every operation returns 1 on success and 0 on failure.
class SCENECORE_API TvmFileSaver {
public:
    TvmFileSaver();
    virtual ~TvmFileSaver();  // closes an open file

    virtual int OpenSaveFile(const char* path, bool project);
    virtual int CloseSaveFile();
    virtual int SaveTag(const char* tag);
    virtual int SaveBlockSize(unsigned long size);
    virtual int SaveDataToFile(const void* data, unsigned long size);

private:
    TvmFileSaver(const TvmFileSaver&) = delete;
    TvmFileSaver& operator=(const TvmFileSaver&) = delete;
    FILE* pFile_;
    bool bProject_;
};
