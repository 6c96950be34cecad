// The media file a project embeds, the block of "MTMF": read from the file
// into the project at a save, and written out of it to the application's
// cache folder at a load.
#include "plugin/EmbeddedMedia.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <memory>
#include <new>

#include "host/HostContext.h"
#include "host/TvmFileLoader.h"
#include "host/TvmFileSaver.h"
#include "plugin/MediaTextureNames.h"

using mediatexture::kPathChars;

namespace {

const unsigned long kPieceSize = 65536;
// Numbered cache siblings name~2.ext to name~99.ext: more files of one name
// than a process can keep playing at once, so a project needing more is
// refused rather than searched further.
const int kLastSibling = 99;
// Positions above this do not fit the signed 32-bit size a block may carry.
const long long kLargestEmbeddable = 0x7FFFFFFFLL;

// The text must fit; callers check the length first.
void CopyText(char* dest, size_t capacity, const char* text) {
    snprintf(dest, capacity, "%s", text);
}

// Writes a plain file holding exactly the bytes; false when it cannot be
// opened or written whole.
bool WriteCacheFile(const char* path, const char* bytes, unsigned long size) {
    TvmFileSaver file;
    if (!file.OpenSaveFile(path, false))
        return false;
    bool written = file.SaveDataToFile(bytes, size) != 0;
    return file.CloseSaveFile() != 0 && written;
}

// True when the file at path holds exactly these bytes.
bool HoldsBytes(const char* path, const char* bytes, unsigned long size) {
    // A file of another size differs without being read.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &attributes) || attributes.nFileSizeHigh != 0 ||
        attributes.nFileSizeLow != size)
        return false;
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    char piece[4096];
    unsigned long at = 0;
    bool same = true;
    while (same) {
        size_t got = fread(piece, 1, sizeof(piece), file);
        if (got == 0)
            break;
        same = got <= size - at && memcmp(piece, bytes + at, got) == 0;
        at += static_cast<unsigned long>(got);
    }
    fclose(file);
    return same && at == size;
}

// Puts the bytes in the first numbered sibling of the bare cache name that
// already holds them or can be written: name~2.ext, name~3.ext and so on.
// False when none up to the last number can, or the names grow too long.
bool PlaceInSibling(const char* application, const char* bare, const char* bytes, unsigned long size, char* sibling,
                    size_t capacity) {
    const char* dot = strrchr(bare, '.');
    int stemLength = dot != nullptr ? static_cast<int>(dot - bare) : static_cast<int>(strlen(bare));
    for (int number = 2; number <= kLastSibling; ++number) {
        int length = snprintf(sibling, capacity, "%s\\cache\\movies\\%.*s~%d%s", application, stemLength, bare, number,
                              dot != nullptr ? dot : "");
        if (length < 0 || static_cast<size_t>(length) >= capacity)
            return false;
        if (HoldsBytes(sibling, bytes, size) || WriteCacheFile(sibling, bytes, size))
            return true;
    }
    return false;
}

// The project's name for its embedded file made a bare cache name in bare,
// and name the same; name is emptied when it is not a safe file name.
mtnames::CacheName TakeCacheName(char (&name)[kPathChars], char (&bare)[kPathChars], ShowDebugMessage& sink) {
    const mtnames::CacheName result = mtnames::MakeCacheName(name, bare, sizeof(bare));
    if (result == mtnames::CacheNameRefused) {
        if (name[0] != '\0')
            sink("Qor_DX8_MediaTexture: MTFN refused as cache name");
        name[0] = '\0';
        return result;
    }
    if (result == mtnames::CacheNameReduced)
        sink("Qor_DX8_MediaTexture: MTFN reduced to its file name");
    CopyText(name, sizeof(name), bare);
    return result;
}

// The bytes of the current block, null when it is empty or cannot be held
// or read whole.
std::unique_ptr<char[]> ReadEmbeddedBytes(TvmFileLoader& loader, unsigned long* size, ShowDebugMessage& sink) {
    *size = loader.GetSizeDataBlock(false);
    if (*size == 0) {
        loader.GetSizeDataBlock(true);
        return nullptr;
    }
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[*size]);
    if (!bytes) {
        loader.GetSizeDataBlock(true);
        sink("Qor_DX8_MediaTexture: MTMF refused, too large to hold");
        return nullptr;
    }
    const int copied = loader.CopyTagDataToPointer(bytes.get());
    if (copied < 0 || static_cast<unsigned long>(copied) != *size) {
        sink("Qor_DX8_MediaTexture: MTMF refused, block could not be read");
        return nullptr;
    }
    return bytes;
}

// The cache path of the bare name in the application directory, with the
// cache folders made. False, and why, when it does not fit.
bool MakeCachePath(const char* application, const char* bare, char (&cachePath)[kPathChars], ShowDebugMessage& sink) {
    char cacheDirectory[kPathChars];
    char moviesDirectory[kPathChars];
    const int cacheLength = snprintf(cacheDirectory, sizeof(cacheDirectory), "%s\\cache", application);
    const int moviesLength = snprintf(moviesDirectory, sizeof(moviesDirectory), "%s\\cache\\movies", application);
    const int pathLength = snprintf(cachePath, sizeof(cachePath), "%s\\cache\\movies\\%s", application, bare);
    if (cacheLength < 0 || moviesLength < 0 || pathLength < 0 || pathLength >= static_cast<int>(sizeof(cachePath))) {
        sink("Qor_DX8_MediaTexture: MTMF refused, cache path too long");
        return false;
    }
    // Existing folders are fine; any other failure shows at the open.
    CreateDirectoryA(cacheDirectory, nullptr);
    CreateDirectoryA(moviesDirectory, nullptr);
    return true;
}

// The size of the open file, which is left at its start; -1 when either
// fails.
long long SizeAndRewind(FILE* file) {
    long long size = -1;
    if (_fseeki64(file, 0, SEEK_END) == 0)
        size = _ftelli64(file);
    if (size < 0 || _fseeki64(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

// The block of MTMF from the open file, total bytes. The declared size is
// delivered whatever happens to the file meanwhile, so the project stays
// readable; a short read is padded with zeros. The failure's message, or
// null.
const char* SaveFileBlock(TvmFileSaver& saver, FILE* file, unsigned long total) {
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPieceSize]);
    if (!buffer) {
        saver.SaveBlockSize(0);
        return "Qor_DX8_MediaTexture: MTMF refused, out of memory";
    }
    saver.SaveBlockSize(total);
    bool complete = true;
    unsigned long left = total;
    do {
        const unsigned long piece = left > kPieceSize ? kPieceSize : left;
        const size_t got = complete ? fread(buffer.get(), 1, piece, file) : 0;
        if (got < piece) {
            complete = false;
            memset(buffer.get() + got, 0, piece - got);
        }
        saver.SaveDataToFile(buffer.get(), piece);
        left -= piece;
    } while (left > 0);
    return complete ? nullptr : "Qor_DX8_MediaTexture: MTMF incomplete, media file could not be read whole";
}

}  // namespace

void mtchannel::WriteEmbeddedMedia(TvmFileLoader& loader, char (&name)[kPathChars], HostContext* host) {
    ShowDebugMessage& sink = host->MessageSink;
    char bare[kPathChars];
    const mtnames::CacheName nameResult = TakeCacheName(name, bare, sink);
    unsigned long size = 0;
    const std::unique_ptr<char[]> bytes = ReadEmbeddedBytes(loader, &size, sink);
    if (!bytes || nameResult == mtnames::CacheNameRefused)
        return;

    // Without an application directory the cache would land in the root of
    // the current drive.
    const char* application = host->GetApplicationDirectory();
    if (application == nullptr || application[0] == '\0') {
        sink("Qor_DX8_MediaTexture: MTMF refused, no application directory");
        return;
    }
    char cachePath[kPathChars];
    if (!MakeCachePath(application, name, cachePath, sink))
        return;
    CopyText(name, sizeof(name), cachePath);

    // A cache file still open for playing (another channel embedding a
    // different file of the same name) cannot be replaced; overwriting it
    // anyway would fail and leave this channel playing the other's media.
    // Such a file keeps its name and this one gets a numbered sibling. When
    // none is left the name is emptied: the reload then loads nothing rather
    // than the other channel's bytes at the cache path.
    if (WriteCacheFile(cachePath, bytes.get(), size) || HoldsBytes(cachePath, bytes.get(), size))
        return;
    char sibling[kPathChars];
    if (PlaceInSibling(application, bare, bytes.get(), size, sibling, sizeof(sibling))) {
        CopyText(name, sizeof(name), sibling);
    } else {
        sink("Qor_DX8_MediaTexture: MTMF cache file could not be written");
        name[0] = '\0';
    }
}

bool mtchannel::SaveEmbeddedMedia(TvmFileSaver& saver, const char* fileName, HostContext* host) {
    FILE* file = fileName[0] != '\0' ? fopen(fileName, "rb") : nullptr;
    if (file == nullptr) {
        saver.SaveBlockSize(0);
        return false;
    }
    const char* failure = nullptr;
    const long long size = SizeAndRewind(file);
    if (size < 0 || size > kLargestEmbeddable) {
        saver.SaveBlockSize(0);
        failure = "Qor_DX8_MediaTexture: MTMF refused, media file too large";
    } else {
        failure = SaveFileBlock(saver, file, static_cast<unsigned long>(size));
    }
    fclose(file);
    if (failure != nullptr) {
        host->MessageSink(failure);
        return false;
    }
    return true;
}
