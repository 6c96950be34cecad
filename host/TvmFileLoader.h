// Reads the host's project files (Scenecore.dll); format in TvmFileSaver.h.
#pragma once
#include "host/HostApi.h"
#include <stdio.h>

// The loader indexes the records of the file when it is opened and reads
// payloads from disk on demand, so a large block is never held twice. A
// record that runs past the end of the file ends the index there.
//
// Tags are looked up in the current channel section: from the channel's
// "TVCH" chunk to the next one. Tvm_Channel::LoadChannel moves to the next
// section.
class SCENECORE_API TvmFileLoader {
public:
    TvmFileLoader();
    virtual ~TvmFileLoader();

    bool OpenLoadFile(const char* path);
    void CloseLoadFile();
    // Moves to the next "TVCH" chunk; false when there is none.
    bool BeginNextChannel();

    // True when the current section holds the tag; the tag's first block is
    // then the next block.
    virtual bool GetInfoIfTag(const char* tag);
    // Copies the next block of the current tag whole into dest and moves on.
    // The copy takes no size: ask GetSizeDataBlock(false) first and skip a
    // block that does not fit. Returns the number of bytes copied; 0 when the
    // tag has no further block, or when the read fails (the block is then
    // consumed all the same, and dest may hold part of it).
    virtual int CopyTagDataToPointer(void* dest);
    // Size of the block the next copy delivers, 0 when there is none. With
    // skip true the block is consumed as well, without being read.
    virtual unsigned long GetSizeDataBlock(bool skip);

private:
    TvmFileLoader(const TvmFileLoader&) = delete;
    TvmFileLoader& operator=(const TvmFileLoader&) = delete;

    struct Index;
    FILE* pFile_;
    Index* pIndex_;
    int iSectionBegin_;  // record index of the current "TVCH", -1 before
    int iSectionEnd_;    // record index one past the section
    int iCursor_;        // next block record of the current tag, -1 if none
};
