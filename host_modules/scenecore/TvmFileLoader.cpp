/*
 * Reads tagged blocks from a project file. Opening checks the header and builds an index of
 * records; payloads stay on disk until copied. BeginNextChannel selects a section, GetInfoIfTag
 * places the cursor after a tag, and the size and copy calls then work block by block from that
 * cursor. A change of section clears the cursor, so the tag must be looked up again.
 */
#include "host/TvmFileLoader.h"
#include <stdint.h>
#include <string.h>
#include <limits.h>
#include <new>
#include <vector>

struct TvmFileLoader::Index {
    struct Record {
        bool isTag;
        char tag[4];
        uint32_t size;   // block payload size
        int64_t offset;  // block payload position in the file
    };
    std::vector<Record> records;
};

namespace {
// Assembles the value from its lowest byte up: the bytes 10 01 00 00 in hex give 16 + 256 = 272.
bool ReadUint32(FILE* file, uint32_t* value) {
    unsigned char bytes[4];
    if (fread(bytes, 1, 4, file) != 4)
        return false;
    *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

// Record tags have no terminating zero, so the comparison must stop after four characters.
bool SameTag(const char* a, const char* b) {
    return strncmp(a, b, 4) == 0;
}
}  // namespace

TvmFileLoader::TvmFileLoader()
    : pFile_(nullptr), pIndex_(new Index), iSectionBegin_(-1), iSectionEnd_(0), iCursor_(-1) {}

TvmFileLoader::~TvmFileLoader() {
    CloseLoadFile();
    delete pIndex_;
}

bool TvmFileLoader::OpenLoadFile(const char* path) {
    CloseLoadFile();
    if (!path)
        return false;
    pFile_ = fopen(path, "rb");
    if (!pFile_)
        return false;
    _fseeki64(pFile_, 0, SEEK_END);
    int64_t fileSize = _ftelli64(pFile_);
    _fseeki64(pFile_, 0, SEEK_SET);

    char magic[4];
    uint32_t version = 0;
    if (fread(magic, 1, 4, pFile_) != 4 || memcmp(magic, "TVMP", 4) != 0 || !ReadUint32(pFile_, &version) ||
        version != 1) {
        CloseLoadFile();
        return false;
    }
    // Index up to the first record that is malformed or runs past the end.
    // An index too large to hold ends there as well: nothing may throw out
    // of the module.
    try {
        for (;;) {
            int kind = fgetc(pFile_);
            Index::Record record = {};
            if (kind == 'T') {
                if (fread(record.tag, 1, 4, pFile_) != 4)
                    break;
                record.isTag = true;
            } else if (kind == 'B') {
                if (!ReadUint32(pFile_, &record.size))
                    break;
                record.offset = _ftelli64(pFile_);
                // Seeking past the end of a file can succeed, so the size is checked first. With
                // 100 bytes in the file and a payload at 60, a size of 40 fits and 41 ends the
                // index.
                if (record.offset < 0 || static_cast<int64_t>(record.size) > fileSize - record.offset)
                    break;
                if (_fseeki64(pFile_, record.size, SEEK_CUR) != 0)
                    break;
            } else {
                break;
            }
            pIndex_->records.push_back(record);
        }
    } catch (const std::bad_alloc&) {
    }
    // Until BeginNextChannel is called, the section spans the whole index. An index cut short
    // still counts as a successful open.
    iSectionEnd_ = static_cast<int>(pIndex_->records.size());
    return true;
}

void TvmFileLoader::CloseLoadFile() {
    if (pFile_)
        fclose(pFile_);
    pFile_ = nullptr;
    pIndex_->records.clear();
    iSectionBegin_ = -1;
    iSectionEnd_ = 0;
    iCursor_ = -1;
}

bool TvmFileLoader::BeginNextChannel() {
    const std::vector<Index::Record>& records = pIndex_->records;
    int count = static_cast<int>(records.size());
    int begin = iSectionBegin_ < 0 ? 0 : iSectionBegin_ + 1;
    while (begin < count && !(records[begin].isTag && SameTag(records[begin].tag, "TVCH"))) ++begin;
    // When no channel is left, the current section and cursor stay as they were.
    if (begin >= count)
        return false;
    int end = begin + 1;
    while (end < count && !(records[end].isTag && SameTag(records[end].tag, "TVCH"))) ++end;
    iSectionBegin_ = begin;
    iSectionEnd_ = end;
    iCursor_ = -1;
    return true;
}

bool TvmFileLoader::GetInfoIfTag(const char* tag) {
    if (!tag)
        return false;
    const std::vector<Index::Record>& records = pIndex_->records;
    for (int i = iSectionBegin_ < 0 ? 0 : iSectionBegin_; i < iSectionEnd_; ++i) {
        if (records[i].isTag && SameTag(records[i].tag, tag)) {
            // The first match in the section wins. If another tag or the section end follows
            // directly, the tag has no blocks and the size and copy calls give 0.
            iCursor_ = i + 1;
            return true;
        }
    }
    iCursor_ = -1;
    return false;
}

int TvmFileLoader::CopyTagDataToPointer(void* dest) {
    if (iCursor_ < 0 || iCursor_ >= iSectionEnd_ || pIndex_->records[iCursor_].isTag || !dest)
        return 0;
    // The block is consumed even when it cannot be delivered, so the next
    // copy never repeats it.
    const Index::Record& record = pIndex_->records[iCursor_++];
    // The result is an int, so a block larger than INT_MAX could not be reported and is not read.
    if (record.size > static_cast<uint32_t>(INT_MAX) || _fseeki64(pFile_, record.offset, SEEK_SET) != 0 ||
        fread(dest, 1, record.size, pFile_) != record.size)
        return 0;
    return static_cast<int>(record.size);
}

unsigned long TvmFileLoader::GetSizeDataBlock(bool skip) {
    if (iCursor_ < 0 || iCursor_ >= iSectionEnd_ || pIndex_->records[iCursor_].isTag)
        return 0;
    unsigned long size = pIndex_->records[iCursor_].size;
    if (skip)
        ++iCursor_;
    return size;
}
