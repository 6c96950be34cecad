// Project persistence of the media texture channel: its chunks in the host's
// project file, and the embedded media file written out to the cache.
//
// SaveChannel writes, after the base channel's chunks and in this order
// (docs/architecture.md has the details):
//
//   tag   contents                                               written
//   MTFN  file name or project-relative path, 259 bytes          always
//   MTUR  URL text, the whole URL buffer (1024 bytes)            always
//   MTNS  no sound, 1 byte                                       always
//   MTPL  play on load, 1 byte                                   always
//   MTLE  looping, 1 byte                                        always
//   MTEX  embed the media file, 1 byte (0 for a URL channel)     always
//   MTMC  media type, start ms, end ms, capture index: 4 x 4 B   always
//   MTPR  playback rate, 4-byte float                            always
//   MTMF  the media file's bytes (empty: unreadable, too large)  file channel, embedding on
//   MTCI  capture device identity, UTF-8 and its terminator      an identity is known
//
// LoadChannel finds each tag anywhere in the section; every one is optional.
#include "plugin/Qor_DX8_MediaTexture.h"
#include "host/Tvm_ChannelGroup.h"
#include "host/TvmFileSaver.h"
#include "host/TvmFileLoader.h"
#include "host/FilePathFind.h"
#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/MediaTextureNames.h"
#include "plugin/ChannelState.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <memory>
#include <new>

using mediatexture::kPathChars;
using mediatexture::kUrlChars;
using mtchannel::ChannelState;

namespace {

// A path without its terminator: the name block of MTFN.
const unsigned long kNameBlockSize = kPathChars - 1;
// The largest block read, the URL buffer's; the identity fits it too.
const unsigned long kLargestBlock = kUrlChars;
static_assert(mtcapture::kIdentityCapacity <= kLargestBlock, "the identity chunk is read whole");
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
    if (capacity > kLargestBlock)
        capacity = kLargestBlock;
    if (size > capacity || (exact && size != capacity)) {
        loader.GetSizeDataBlock(true);
        return BlockRefused;
    }
    unsigned char staging[kLargestBlock];
    int copied = loader.CopyTagDataToPointer(staging);
    if (copied < 0 || static_cast<unsigned long>(copied) != size)
        return BlockRefused;
    memcpy(dest, staging, size);
    return BlockCopied;
}

// Text blocks are zero terminated inside their buffer whatever the file holds.
BlockResult ReadText(TvmFileLoader& loader, char* dest, unsigned long capacity) {
    char text[kLargestBlock];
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

// The settings a save writes: the channel's, but sound and play-on-load as
// the player has them, so that the fresh player of a failed load saves its
// own defaults. A player that could not be made leaves only the channel's.
PlaybackSettings SavedSettings(const PlaybackSettings& channel, MediaGraphPlayer* player) {
    PlaybackSettings saved = channel;
    if (player != nullptr) {
        saved.bNoSound_ = player->GetIsNoSound();
        saved.bPlayLoad_ = player->GetPlayLoad();
    }
    return saved;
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

// Writes the embedded block of "MTMF" to the cache folder of the application
// directory. On success name becomes the cache path. Otherwise it is left a
// bare file name for the reload to find beside the project, or emptied when
// even that is not a safe file name or no cache file can take the bytes.
void WriteEmbeddedMedia(TvmFileLoader& loader, char (&name)[kPathChars], HostContext* host) {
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

// The name block of MTFN: the bare file name, or, with embedding off and a
// project directory, the path relative to the project when that fits.
void MakeNameBlock(char (&name)[kPathChars], const char* truncated, const char* fileName, const char* projectDirectory,
                   bool embedded) {
    memset(name, 0, sizeof(name));
    memcpy(name, truncated, strnlen(truncated, kNameBlockSize));
    if (embedded || projectDirectory == nullptr)
        return;
    FilePathFind finder;
    finder.SetSourcePath(projectDirectory);
    const char* relative = finder.GetValidRelativeDir(fileName);
    // A relative form that does not fit the block would name another file
    // once cut; the bare name is the better guess then.
    if (relative != nullptr && strlen(relative) <= kNameBlockSize) {
        memset(name, 0, sizeof(name));
        CopyText(name, sizeof(name), relative);
    }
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

// MTFN: the name, cut to the block whatever the file holds.
void ReadNameChunk(TvmFileLoader& loader, char (&name)[kPathChars], ShowDebugMessage& sink) {
    if (!loader.GetInfoIfTag("MTFN")) {
        sink("Qor_DX8_MediaTexture: MTFN not found");
        return;
    }
    if (ReadText(loader, name, sizeof(name)) == BlockRefused)
        sink("Qor_DX8_MediaTexture: MTFN refused");
    name[kNameBlockSize] = '\0';
}

// MTUR into the URL buffer. True when the address was refused: the URL is
// back at its default then, and there is nothing to reload.
bool ReadUrlChunk(TvmFileLoader& loader, char (&url)[kUrlChars], ShowDebugMessage& sink) {
    if (!loader.GetInfoIfTag("MTUR"))
        return false;
    const BlockResult result = ReadText(loader, url, sizeof(url));
    if (result == BlockRefused) {
        sink("Qor_DX8_MediaTexture: MTUR refused");
        return false;
    }
    if (result != BlockCopied)
        return false;
    const mtnames::Verdict verdict = mtnames::CheckProjectUrl(url);
    if (verdict == mtnames::NameAllowed)
        return false;
    sink(mtnames::RefusalMessage("MTUR", verdict));
    CopyText(url, sizeof(url), mediatexture::kDefaultUrl);
    return true;
}

// MTCI: only ever compared with the identities of the devices present,
// never opened, so any text is harmless here.
void ReadIdentityChunk(TvmFileLoader& loader, char (&identity)[mtcapture::kIdentityCapacity], ShowDebugMessage& sink) {
    if (!loader.GetInfoIfTag("MTCI"))
        return;
    char read[mtcapture::kIdentityCapacity];
    memset(read, 0, sizeof(read));
    if (ReadText(loader, read, sizeof(read)) == BlockRefused)
        sink("Qor_DX8_MediaTexture: MTCI refused");
    else
        memcpy(identity, read, sizeof(read));
}

// MTMF: the media file's bytes, or an empty block when it cannot be read
// whole.
bool SaveEmbeddedMedia(TvmFileSaver& saver, const char* fileName, HostContext* context) {
    saver.SaveTag("MTMF");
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
        context->MessageSink(failure);
        return false;
    }
    return true;
}

}  // namespace

bool Qor_DX8_MediaTexture::SaveChannel(TvmFileSaver& saver) {
    Tvm_ChannelGroup* group = GetChannelGroup();
    if (!Qor_DX8_Texture::SaveChannel(saver))
        return false;

    if (state_->eMediaType_ == MediaURL)
        state_->bIncludeMediaFile_ = false;
    char name[kPathChars];
    MakeNameBlock(name, state_->szTruncatedFileName_, state_->szFileName_,
                  group != nullptr ? group->GetProjectDirectory() : nullptr, state_->bIncludeMediaFile_);
    char url[sizeof(state_->szMediaURL_)];
    memset(url, 0, sizeof(url));
    memcpy(url, state_->szMediaURL_, strnlen(state_->szMediaURL_, sizeof(url) - 1));

    const PlaybackSettings settings = SavedSettings(state_->settings_, state_->pPlayer_);
    SaveBytesChunk(saver, "MTFN", name, kNameBlockSize);
    SaveBytesChunk(saver, "MTUR", url, sizeof(url));
    SaveFlagChunk(saver, "MTNS", settings.bNoSound_);
    SaveFlagChunk(saver, "MTPL", settings.bPlayLoad_);
    SaveFlagChunk(saver, "MTLE", settings.bLoopingEnabled_);
    SaveFlagChunk(saver, "MTEX", state_->bIncludeMediaFile_);
    saver.SaveTag("MTMC");
    SaveValueBlock(saver, &state_->eMediaType_);
    SaveValueBlock(saver, &settings.fStartPosition_);
    SaveValueBlock(saver, &settings.fEndPosition_);
    SaveValueBlock(saver, &settings.ulCaptureDeviceIndex_);
    saver.SaveTag("MTPR");
    SaveValueBlock(saver, &settings.fPlaybackRate_);

    bool saved = true;
    if (state_->eMediaType_ == MediaFile && state_->bIncludeMediaFile_)
        saved = SaveEmbeddedMedia(saver, state_->szFileName_, GetHostContext());

    // The capture device's identity comes last, in a chunk of its own: a
    // reader that does not know the tag finds every other chunk where it was.
    const size_t identityLength =
        strnlen(state_->szCaptureDeviceIdentity_, sizeof(state_->szCaptureDeviceIdentity_) - 1);
    if (identityLength > 0) {
        char identity[sizeof(state_->szCaptureDeviceIdentity_)];
        memset(identity, 0, sizeof(identity));
        memcpy(identity, state_->szCaptureDeviceIdentity_, identityLength);
        SaveBytesChunk(saver, "MTCI", identity, static_cast<unsigned long>(identityLength + 1));
    }
    return saved;
}

namespace {

// The flag chunks, each into its member and on to the player.
void ReadFlagChunks(ChannelState& s, TvmFileLoader& loader, ShowDebugMessage& sink) {
    struct FlagChunk {
        const char* tag;
        const char* refused;
        bool* member;
        void (MediaGraphPlayer::*setter)(bool);
    };
    const FlagChunk flags[] = {
        {"MTNS", "Qor_DX8_MediaTexture: MTNS refused", &s.settings_.bNoSound_, &MediaGraphPlayer::SetNoSound},
        {"MTPL", "Qor_DX8_MediaTexture: MTPL refused", &s.settings_.bPlayLoad_, &MediaGraphPlayer::SetPlayLoad},
        {"MTLE", "Qor_DX8_MediaTexture: MTLE refused", &s.settings_.bLoopingEnabled_,
         &MediaGraphPlayer::SetLoopingEnabled},
        {"MTEX", "Qor_DX8_MediaTexture: MTEX refused", &s.bIncludeMediaFile_, nullptr},
    };
    for (const FlagChunk& flag : flags) {
        if (!loader.GetInfoIfTag(flag.tag))
            continue;
        BlockResult result = ReadFlag(loader, flag.member);
        if (result == BlockRefused)
            sink(flag.refused);
        else if (result == BlockCopied && flag.setter != nullptr && s.pPlayer_ != nullptr)
            (s.pPlayer_->*flag.setter)(*flag.member);
    }
}

// MTMC: the media type, the range and the capture device index, each on to
// the player as it arrives.
void ReadMediaChunk(ChannelState& s, TvmFileLoader& loader, ShowDebugMessage& sink) {
    if (!loader.GetInfoIfTag("MTMC")) {
        sink("Qor_DX8_MediaTexture: MTMC not found");
        return;
    }
    MediaGraphPlayer* player = s.pPlayer_;
    bool refused = false;
    BlockResult result = ReadBlock(loader, &s.eMediaType_, 4, true);
    refused |= result == BlockRefused;
    result = ReadBlock(loader, &s.settings_.fStartPosition_, 4, true);
    refused |= result == BlockRefused;
    if (result == BlockCopied && player != nullptr)
        player->SetStartPosition(s.settings_.fStartPosition_, false);
    result = ReadBlock(loader, &s.settings_.fEndPosition_, 4, true);
    refused |= result == BlockRefused;
    if (result == BlockCopied && player != nullptr)
        player->SetEndPosition(s.settings_.fEndPosition_, false);
    result = ReadBlock(loader, &s.settings_.ulCaptureDeviceIndex_, 4, true);
    refused |= result == BlockRefused;
    if (result == BlockCopied && player != nullptr)
        player->SelectCaptureDeviceByIndex(static_cast<int>(s.settings_.ulCaptureDeviceIndex_));
    // The identity belongs to the index; a project without one goes by the
    // index alone.
    if (result == BlockCopied)
        memset(s.szCaptureDeviceIdentity_, 0, sizeof(s.szCaptureDeviceIdentity_));
    if (refused)
        sink("Qor_DX8_MediaTexture: MTMC refused");
}

// MTPR: the rate, as far as the player takes it.
void ReadRateChunk(ChannelState& s, TvmFileLoader& loader, ShowDebugMessage& sink) {
    if (!loader.GetInfoIfTag("MTPR"))
        return;
    const BlockResult result = ReadBlock(loader, &s.settings_.fPlaybackRate_, 4, true);
    if (result == BlockRefused) {
        sink("Qor_DX8_MediaTexture: MTPR refused");
    } else if (result == BlockCopied && s.pPlayer_ != nullptr) {
        s.pPlayer_->SetPlaybackRate(s.settings_.fPlaybackRate_);
        s.settings_.fPlaybackRate_ = s.pPlayer_->GetRateSetting();
    }
}

}  // namespace

bool Qor_DX8_MediaTexture::LoadChannel(TvmFileLoader& loader, Tvm_ChannelGroup* group) {
    if (!Qor_DX8_Texture::LoadChannel(loader, group))
        return false;

    ShowDebugMessage& sink = GetHostContext()->MessageSink;
    char name[kPathChars];
    memset(name, 0, sizeof(name));
    ReadNameChunk(loader, name, sink);
    // A refused source leaves nothing to reload: the reload is given an
    // empty name, which fails before any file is opened.
    const bool urlRefused = ReadUrlChunk(loader, state_->szMediaURL_, sink);
    ReadFlagChunks(*state_, loader, sink);
    ReadMediaChunk(*state_, loader, sink);
    ReadIdentityChunk(loader, state_->szCaptureDeviceIdentity_, sink);
    ReadRateChunk(*state_, loader, sink);

    if (loader.GetInfoIfTag("MTMF")) {
        // Whatever name is left is a bare file name or the cache path.
        WriteEmbeddedMedia(loader, name, GetHostContext());
        state_->bIncludeMediaFile_ = true;
    } else if (state_->eMediaType_ == MediaFile) {
        mtnames::Verdict verdict = mtnames::CheckProjectPath(name);
        if (verdict != mtnames::NameAllowed) {
            sink(mtnames::RefusalMessage("MTFN", verdict));
            name[0] = '\0';
        }
    }

    char nothing[] = "";
    if (state_->eMediaType_ == MediaFile)
        LoadTextureFromFile(name);
    else
        LoadTextureFromFile(urlRefused ? nothing : state_->szMediaURL_);
    return true;
}
