/*
 * Writes a file in one of two layouts, chosen by OpenSaveFile. A project file begins with a
 * header, and SaveTag and SaveBlockSize put a marker and a size ahead of the data; in the other
 * layout both succeed without writing, so the same calls leave just the raw data. Callers give
 * tag, size and data in that order themselves, as nothing here checks it.
 */
#include "host/TvmFileSaver.h"
#include <stdint.h>
#include <string.h>

namespace {
bool WriteAll(FILE* file, const void* data, size_t size) {
    return size == 0 || fwrite(data, 1, size, file) == size;
}

bool WriteUint32(FILE* file, uint32_t value) {
    // Shifting puts the lowest byte first whatever the machine's own order: 0x01020304 is stored
    // as 04 03 02 01.
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return WriteAll(file, bytes, 4);
}
}  // namespace

TvmFileSaver::TvmFileSaver() : pFile_(nullptr), bProject_(false) {}

TvmFileSaver::~TvmFileSaver() {
    CloseSaveFile();
}

int TvmFileSaver::OpenSaveFile(const char* path, bool project) {
    CloseSaveFile();
    if (!path)
        return 0;
    pFile_ = fopen(path, "wb");
    if (!pFile_)
        return 0;
    bProject_ = project;
    if (project && !(WriteAll(pFile_, "TVMP", 4) && WriteUint32(pFile_, 1))) {
        CloseSaveFile();
        return 0;
    }
    return 1;
}

int TvmFileSaver::CloseSaveFile() {
    if (!pFile_)
        return 0;
    // fclose writes out what stdio still buffers, so a full disk may show up only in this result.
    int closed = fclose(pFile_) == 0;
    pFile_ = nullptr;
    bProject_ = false;
    return closed;
}

int TvmFileSaver::SaveTag(const char* tag) {
    if (!pFile_ || !tag)
        return 0;
    if (!bProject_)
        return 1;
    char bytes[5] = {'T', 0, 0, 0, 0};
    // A short tag keeps its zero padding and a long one is cut, so the marker is five bytes either
    // way.
    size_t length = strnlen(tag, 4);
    memcpy(bytes + 1, tag, length);
    return WriteAll(pFile_, bytes, sizeof(bytes));
}

int TvmFileSaver::SaveBlockSize(unsigned long size) {
    if (!pFile_)
        return 0;
    if (!bProject_)
        return 1;
    return WriteAll(pFile_, "B", 1) && WriteUint32(pFile_, static_cast<uint32_t>(size));
}

int TvmFileSaver::SaveDataToFile(const void* data, unsigned long size) {
    if (!pFile_ || (size && !data))
        return 0;
    return WriteAll(pFile_, data, size);
}
