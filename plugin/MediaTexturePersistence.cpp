// Project persistence of the media texture channel: its chunks in the host's
// project file, and the embedded media file written out to the cache.
#include "plugin/Qor_DX8_MediaTexture.h"
#include "host/Tvm_ChannelGroup.h"
#include "host/TvmFileSaver.h"
#include "host/TvmFileLoader.h"
#include "host/FilePathFind.h"
#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/MediaTextureNames.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <new>

namespace {

const unsigned long kNameBlockSize = 259;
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

void SaveBytesChunk(TvmFileSaver& saver, const char* tag, const void* data, unsigned long size) {
    saver.SaveTag(tag);
    saver.SaveBlockSize(size);
    saver.SaveDataToFile(data, size);
}

void SaveFlagChunk(TvmFileSaver& saver, const char* tag, bool value) {
    unsigned char byte = value ? 1 : 0;
    SaveBytesChunk(saver, tag, &byte, 1);
}

void SaveValueBlock(TvmFileSaver& saver, const void* value) {
    saver.SaveBlockSize(4);
    saver.SaveDataToFile(value, 4);
}

enum BlockResult { BlockCopied, BlockAbsent, BlockRefused };

// Copies the next block of the current tag into dest. A block larger than
// the destination is skipped unread; a scalar destination (exact true) also
// refuses a shorter block, which would leave it half written. dest changes
// only when the whole block arrived.
BlockResult ReadBlock(TvmFileLoader& loader, void* dest, unsigned long capacity, bool exact) {
    unsigned long size = loader.GetSizeDataBlock(false);
    if (size == 0) {
        loader.GetSizeDataBlock(true);
        return BlockAbsent;
    }
    if (capacity > 1024)  // the largest destination, the URL buffer
        capacity = 1024;
    if (size > capacity || (exact && size != capacity)) {
        loader.GetSizeDataBlock(true);
        return BlockRefused;
    }
    unsigned char staging[1024];
    int copied = loader.CopyTagDataToPointer(staging);
    if (copied < 0 || static_cast<unsigned long>(copied) != size)
        return BlockRefused;
    memcpy(dest, staging, size);
    return BlockCopied;
}

// Text blocks are zero terminated inside their buffer whatever the file holds.
BlockResult ReadText(TvmFileLoader& loader, char* dest, unsigned long capacity) {
    char text[1024];
    memset(text, 0, sizeof(text));
    BlockResult result = ReadBlock(loader, text, capacity, false);
    if (result == BlockCopied) {
        text[capacity - 1] = '\0';
        memcpy(dest, text, capacity);
    }
    return result;
}

BlockResult ReadFlag(TvmFileLoader& loader, bool* dest) {
    unsigned char byte = 0;
    BlockResult result = ReadBlock(loader, &byte, 1, true);
    if (result == BlockCopied)
        *dest = byte != 0;
    return result;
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

// Writes the embedded block of "MTMF" to the cache folder of the application
// directory. On success name becomes the cache path. Otherwise it is left a
// bare file name for the reload to find beside the project, or emptied when
// even that is not a safe file name or no cache file can take the bytes.
void WriteEmbeddedMedia(TvmFileLoader& loader, char* name, HostContext* host) {
    ShowDebugMessage& sink = host->MessageSink;
    char bare[260];
    mtnames::CacheName nameResult = mtnames::MakeCacheName(name, bare, sizeof(bare));
    if (nameResult == mtnames::CacheNameRefused) {
        if (name[0] != '\0')
            sink("Qor_DX8_MediaTexture: MTFN refused as cache name");
        name[0] = '\0';
    } else {
        if (nameResult == mtnames::CacheNameReduced)
            sink("Qor_DX8_MediaTexture: MTFN reduced to its file name");
        CopyText(name, 260, bare);
    }

    unsigned long size = loader.GetSizeDataBlock(false);
    if (size == 0) {
        loader.GetSizeDataBlock(true);
        return;
    }
    char* bytes = new (std::nothrow) char[size];
    if (bytes == nullptr) {
        loader.GetSizeDataBlock(true);
        sink("Qor_DX8_MediaTexture: MTMF refused, too large to hold");
        return;
    }
    int copied = loader.CopyTagDataToPointer(bytes);
    if (copied < 0 || static_cast<unsigned long>(copied) != size) {
        delete[] bytes;
        sink("Qor_DX8_MediaTexture: MTMF refused, block could not be read");
        return;
    }
    if (nameResult == mtnames::CacheNameRefused) {
        delete[] bytes;
        return;
    }

    // Without an application directory the cache would land in the root of
    // the current drive.
    const char* application = host->GetApplicationDirectory();
    if (application == nullptr || application[0] == '\0') {
        delete[] bytes;
        sink("Qor_DX8_MediaTexture: MTMF refused, no application directory");
        return;
    }
    char cacheDirectory[260];
    char moviesDirectory[260];
    char cachePath[260];
    int cacheLength = snprintf(cacheDirectory, sizeof(cacheDirectory), "%s\\cache", application);
    int moviesLength = snprintf(moviesDirectory, sizeof(moviesDirectory), "%s\\cache\\movies", application);
    int pathLength = snprintf(cachePath, sizeof(cachePath), "%s\\cache\\movies\\%s", application, name);
    if (cacheLength < 0 || moviesLength < 0 || pathLength < 0 || pathLength >= static_cast<int>(sizeof(cachePath))) {
        delete[] bytes;
        sink("Qor_DX8_MediaTexture: MTMF refused, cache path too long");
        return;
    }
    // Existing folders are fine; any other failure shows at the open.
    CreateDirectoryA(cacheDirectory, nullptr);
    CreateDirectoryA(moviesDirectory, nullptr);
    CopyText(name, 260, cachePath);

    // A cache file still open for playing (another channel embedding a
    // different file of the same name) cannot be replaced; overwriting it
    // anyway would fail and leave this channel playing the other's media.
    // Such a file keeps its name and this one gets a numbered sibling. When
    // none is left the name is emptied: the reload then loads nothing rather
    // than the other channel's bytes at the cache path.
    if (!WriteCacheFile(cachePath, bytes, size) && !HoldsBytes(cachePath, bytes, size)) {
        char sibling[260];
        if (PlaceInSibling(application, bare, bytes, size, sibling, sizeof(sibling))) {
            CopyText(name, 260, sibling);
        } else {
            sink("Qor_DX8_MediaTexture: MTMF cache file could not be written");
            name[0] = '\0';
        }
    }
    delete[] bytes;
}

}  // namespace

bool Qor_DX8_MediaTexture::SaveChannel(TvmFileSaver& saver) {
    Tvm_ChannelGroup* group = GetChannelGroup();
    if (!Qor_DX8_Texture::SaveChannel(saver))
        return false;

    char name[260];
    memset(name, 0, sizeof(name));
    memcpy(name, szTruncatedFileName_, strnlen(szTruncatedFileName_, kNameBlockSize));

    if (eMediaType_ == MediaURL)
        bIncludeMediaFile_ = false;

    const char* projectDirectory = group != nullptr ? group->GetProjectDirectory() : nullptr;
    if (!bIncludeMediaFile_ && projectDirectory != nullptr) {
        FilePathFind finder;
        finder.SetSourcePath(projectDirectory);
        const char* relative = finder.GetValidRelativeDir(szFileName_);
        // A relative form that does not fit the block would name another
        // file once cut; the bare name is the better guess then.
        if (relative != nullptr && strlen(relative) <= kNameBlockSize) {
            memset(name, 0, sizeof(name));
            CopyText(name, sizeof(name), relative);
        }
    }

    char url[1024];
    memset(url, 0, sizeof(url));
    memcpy(url, szMediaURL_, strnlen(szMediaURL_, sizeof(url) - 1));

    SaveBytesChunk(saver, "MTFN", name, kNameBlockSize);
    SaveBytesChunk(saver, "MTUR", url, sizeof(url));
    // A player that could not be made leaves only the members to go by.
    SaveFlagChunk(saver, "MTNS", pPlayer_ != nullptr ? pPlayer_->GetIsNoSound() : bNoSound_);
    SaveFlagChunk(saver, "MTPL", pPlayer_ != nullptr ? pPlayer_->GetPlayLoad() : bPlayLoad_);
    SaveFlagChunk(saver, "MTLE", bLoopingEnabled_);
    SaveFlagChunk(saver, "MTEX", bIncludeMediaFile_);
    saver.SaveTag("MTMC");
    SaveValueBlock(saver, &eMediaType_);
    SaveValueBlock(saver, &fStartPosition_);
    SaveValueBlock(saver, &fEndPosition_);
    SaveValueBlock(saver, &ulCaptureDeviceIndex_);
    saver.SaveTag("MTPR");
    SaveValueBlock(saver, &fPlaybackRate_);

    bool saved = true;
    if (eMediaType_ == MediaFile && bIncludeMediaFile_)
        saved = SaveEmbeddedMedia(saver);

    // The capture device's identity comes last, in a chunk of its own: a
    // reader that does not know the tag finds every other chunk where it was.
    const size_t identityLength = strnlen(szCaptureDeviceIdentity_, sizeof(szCaptureDeviceIdentity_) - 1);
    if (identityLength > 0) {
        char identity[sizeof(szCaptureDeviceIdentity_)];
        memset(identity, 0, sizeof(identity));
        memcpy(identity, szCaptureDeviceIdentity_, identityLength);
        SaveBytesChunk(saver, "MTCI", identity, static_cast<unsigned long>(identityLength + 1));
    }
    return saved;
}

bool Qor_DX8_MediaTexture::SaveEmbeddedMedia(TvmFileSaver& saver) {
    saver.SaveTag("MTMF");
    FILE* file = szFileName_[0] != '\0' ? fopen(szFileName_, "rb") : nullptr;
    if (file == nullptr) {
        saver.SaveBlockSize(0);
        return false;
    }

    long long size = -1;
    if (_fseeki64(file, 0, SEEK_END) == 0)
        size = _ftelli64(file);
    if (size < 0 || size > kLargestEmbeddable || _fseeki64(file, 0, SEEK_SET) != 0) {
        fclose(file);
        saver.SaveBlockSize(0);
        GetHostContext()->MessageSink("Qor_DX8_MediaTexture: MTMF refused, media file too large");
        return false;
    }
    char* buffer = new (std::nothrow) char[kPieceSize];
    if (buffer == nullptr) {
        fclose(file);
        saver.SaveBlockSize(0);
        GetHostContext()->MessageSink("Qor_DX8_MediaTexture: MTMF refused, out of memory");
        return false;
    }

    const unsigned long total = static_cast<unsigned long>(size);
    saver.SaveBlockSize(total);

    // The declared size is delivered whatever happens to the file meanwhile,
    // so the project stays readable; a short read is padded with zeros.
    bool complete = true;
    unsigned long left = total;
    do {
        unsigned long piece = left > kPieceSize ? kPieceSize : left;
        size_t got = complete ? fread(buffer, 1, piece, file) : 0;
        if (got < piece) {
            complete = false;
            memset(buffer + got, 0, piece - got);
        }
        saver.SaveDataToFile(buffer, piece);
        left -= piece;
    } while (left > 0);

    fclose(file);
    delete[] buffer;
    if (!complete) {
        GetHostContext()->MessageSink("Qor_DX8_MediaTexture: MTMF incomplete, media file could not be read whole");
        return false;
    }
    return true;
}

bool Qor_DX8_MediaTexture::LoadChannel(TvmFileLoader& loader, Tvm_ChannelGroup* group) {
    if (!Qor_DX8_Texture::LoadChannel(loader, group))
        return false;

    ShowDebugMessage& sink = GetHostContext()->MessageSink;
    char name[260];
    memset(name, 0, sizeof(name));

    if (loader.GetInfoIfTag("MTFN")) {
        if (ReadText(loader, name, sizeof(name)) == BlockRefused)
            sink("Qor_DX8_MediaTexture: MTFN refused");
        name[kNameBlockSize] = '\0';
    } else {
        sink("Qor_DX8_MediaTexture: MTFN not found");
    }

    // A refused source leaves nothing to reload: the reload is given an
    // empty name, which fails before any file is opened.
    bool urlRefused = false;
    if (loader.GetInfoIfTag("MTUR")) {
        BlockResult result = ReadText(loader, szMediaURL_, sizeof(szMediaURL_));
        if (result == BlockRefused) {
            sink("Qor_DX8_MediaTexture: MTUR refused");
        } else if (result == BlockCopied) {
            mtnames::Verdict verdict = mtnames::CheckProjectUrl(szMediaURL_);
            if (verdict != mtnames::NameAllowed) {
                sink(mtnames::RefusalMessage("MTUR", verdict));
                CopyText(szMediaURL_, sizeof(szMediaURL_), "http://");
                urlRefused = true;
            }
        }
    }

    struct FlagChunk {
        const char* tag;
        const char* refused;
        bool* member;
        void (MediaGraphPlayer::*setter)(bool);
    };
    const FlagChunk flags[] = {
        {"MTNS", "Qor_DX8_MediaTexture: MTNS refused", &bNoSound_, &MediaGraphPlayer::SetNoSound},
        {"MTPL", "Qor_DX8_MediaTexture: MTPL refused", &bPlayLoad_, &MediaGraphPlayer::SetPlayLoad},
        {"MTLE", "Qor_DX8_MediaTexture: MTLE refused", &bLoopingEnabled_, &MediaGraphPlayer::SetLoopingEnabled},
        {"MTEX", "Qor_DX8_MediaTexture: MTEX refused", &bIncludeMediaFile_, nullptr},
    };
    for (const FlagChunk& flag : flags) {
        if (!loader.GetInfoIfTag(flag.tag))
            continue;
        BlockResult result = ReadFlag(loader, flag.member);
        if (result == BlockRefused)
            sink(flag.refused);
        else if (result == BlockCopied && flag.setter != nullptr && pPlayer_ != nullptr)
            (pPlayer_->*flag.setter)(*flag.member);
    }

    if (loader.GetInfoIfTag("MTMC")) {
        bool refused = false;
        BlockResult result = ReadBlock(loader, &eMediaType_, 4, true);
        refused |= result == BlockRefused;
        result = ReadBlock(loader, &fStartPosition_, 4, true);
        refused |= result == BlockRefused;
        if (result == BlockCopied && pPlayer_ != nullptr)
            pPlayer_->SetStartPosition(fStartPosition_, false);
        result = ReadBlock(loader, &fEndPosition_, 4, true);
        refused |= result == BlockRefused;
        if (result == BlockCopied && pPlayer_ != nullptr)
            pPlayer_->SetEndPosition(fEndPosition_, false);
        result = ReadBlock(loader, &ulCaptureDeviceIndex_, 4, true);
        refused |= result == BlockRefused;
        if (result == BlockCopied && pPlayer_ != nullptr)
            pPlayer_->SelectCaptureDeviceByIndex(static_cast<int>(ulCaptureDeviceIndex_));
        // The identity belongs to the index; a project without one goes by
        // the index alone.
        if (result == BlockCopied)
            memset(szCaptureDeviceIdentity_, 0, sizeof(szCaptureDeviceIdentity_));
        if (refused)
            sink("Qor_DX8_MediaTexture: MTMC refused");
    } else {
        sink("Qor_DX8_MediaTexture: MTMC not found");
    }

    // Only ever compared with the identities of the devices present, never
    // opened, so any text is harmless here.
    if (loader.GetInfoIfTag("MTCI")) {
        char identity[sizeof(szCaptureDeviceIdentity_)];
        memset(identity, 0, sizeof(identity));
        if (ReadText(loader, identity, sizeof(identity)) == BlockRefused)
            sink("Qor_DX8_MediaTexture: MTCI refused");
        else
            memcpy(szCaptureDeviceIdentity_, identity, sizeof(identity));
    }

    if (loader.GetInfoIfTag("MTPR")) {
        BlockResult result = ReadBlock(loader, &fPlaybackRate_, 4, true);
        if (result == BlockRefused)
            sink("Qor_DX8_MediaTexture: MTPR refused");
        else if (result == BlockCopied && pPlayer_ != nullptr) {
            pPlayer_->SetPlaybackRate(fPlaybackRate_);
            fPlaybackRate_ = pPlayer_->GetRateSetting();
        }
    }

    if (loader.GetInfoIfTag("MTMF")) {
        // Whatever name is left is a bare file name or the cache path.
        WriteEmbeddedMedia(loader, name, GetHostContext());
        bIncludeMediaFile_ = true;
    } else if (eMediaType_ == MediaFile) {
        mtnames::Verdict verdict = mtnames::CheckProjectPath(name);
        if (verdict != mtnames::NameAllowed) {
            sink(mtnames::RefusalMessage("MTFN", verdict));
            name[0] = '\0';
        }
    }

    char nothing[] = "";
    if (eMediaType_ == MediaFile)
        LoadTextureFromFile(name);
    else
        LoadTextureFromFile(urlRefused ? nothing : szMediaURL_);
    return true;
}
