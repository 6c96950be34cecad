// Reading a local media file's structure: fields at absolute offsets, never
// beyond the file, and the boxes of ISO media (MP4, MOV, 3GP).
#pragma once
#include <windows.h>
#include <stdint.h>

namespace mediafile {

// Reads big-endian fields at absolute offsets, never beyond the file.
class FileReader {
public:
    FileReader(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    uint64_t Size() const { return size_; }

    bool Read(uint64_t offset, void* out, DWORD bytes) {
        if (offset > size_ || size_ - offset < bytes)
            return false;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        return SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) && ReadFile(file_, out, bytes, &got, nullptr) &&
               got == bytes;
    }
    bool U32(uint64_t offset, uint32_t* value) {
        unsigned char b[4];
        if (!Read(offset, b, 4))
            return false;
        *value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        return true;
    }
    bool U64(uint64_t offset, uint64_t* value) {
        uint32_t high = 0, low = 0;
        if (!U32(offset, &high) || !U32(offset + 4, &low))
            return false;
        *value = (uint64_t(high) << 32) | low;
        return true;
    }

private:
    HANDLE file_;
    uint64_t size_;
};

struct Box {
    uint32_t type;
    uint64_t body;  // where the contents begin
    uint64_t end;   // where the box ends as declared; may lie beyond the file
};

constexpr uint32_t Tag(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) | (uint32_t(uint8_t(name[2])) << 8) |
           uint8_t(name[3]);
}

// The box whose header starts at offset, before limit.
inline bool ReadBox(FileReader& file, uint64_t offset, uint64_t limit, Box* box) {
    uint32_t size32 = 0;
    if (offset >= limit || limit - offset < 8 || !file.U32(offset, &size32) || !file.U32(offset + 4, &box->type))
        return false;
    uint64_t size = size32;
    uint64_t header = 8;
    if (size32 == 1) {
        if (!file.U64(offset + 8, &size))
            return false;
        header = 16;
    } else if (size32 == 0) {
        size = limit - offset;  // to the end of what holds it
    }
    if (size < header || size > UINT64_MAX - offset)
        return false;
    box->body = offset + header;
    box->end = offset + size;
    return true;
}

// A hostile file may hold any number of boxes; a real index holds few at
// each level.
constexpr int kMaxBoxes = 4096;

inline bool FindChild(FileReader& file, const Box& parent, uint32_t type, Box* child) {
    const uint64_t limit = parent.end < file.Size() ? parent.end : file.Size();
    uint64_t at = parent.body;
    for (int i = 0; i < kMaxBoxes && ReadBox(file, at, limit, child); ++i, at = child->end)
        if (child->type == type)
            return true;
    return false;
}

// Opens path for reading and runs use(FileReader&) on it; false when the
// file cannot be opened or is empty.
template <class Use>
bool WithFile(const char* path, Use use) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool opened = false;
    if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
        FileReader file(handle, static_cast<uint64_t>(size.QuadPart));
        use(file);
        opened = true;
    }
    CloseHandle(handle);
    return opened;
}

}  // namespace mediafile
