// Project persistence of the media texture channel: its chunks in the host's
// project file (the embedded media file is EmbeddedMedia.cpp's).
//
// One table, kChunks below, drives both SaveChannel and LoadChannel: each
// chunk's tag, blocks and sizes, where each block's value lives, how it is
// read, and the hooks of the few special cases (docs/architecture.md has the
// format).
#include "plugin/Qor_DX8_MediaTexture.h"
#include "host/Tvm_ChannelGroup.h"
#include "host/TvmFileSaver.h"
#include "host/TvmFileLoader.h"
#include "host/FilePathFind.h"
#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/MediaTextureNames.h"
#include "plugin/ChannelState.h"
#include "plugin/EmbeddedMedia.h"
#include "plugin/MediaTypeKinds.h"
#include "plugin/ProjectChunks.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

using mediatexture::kPathChars;
using mediatexture::kUrlChars;
using mtchannel::ChannelState;
using mtkinds::KeepsSourceIn;
using mtkinds::SourceText;

namespace {

// A path without its terminator: the name block of MTFN.
const unsigned long kNameBlockSize = kPathChars - 1;
// The largest block read, the URL buffer's; the identity fits it too.
const unsigned long kLargestBlock = kUrlChars;
static_assert(mtcapture::kIdentityCapacity <= kLargestBlock, "the identity chunk is read whole");
// The text must fit; callers check the length first.
void CopyText(char* dest, size_t capacity, const char* text) {
    snprintf(dest, capacity, "%s", text);
}

void SaveBlock(TvmFileSaver& saver, const void* data, unsigned long size) {
    saver.SaveBlockSize(size);
    saver.SaveDataToFile(data, size);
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

}  // namespace

namespace mtchannel {

// What the hooks of a save work with besides the values.
struct SaveContext {
    ChunkValues values;
    TvmFileSaver& saver;
    const char* projectDirectory;  // null without one
    HostContext* host;
};

// What the hooks of a load work with besides the values, and what they
// leave for the load of the source that follows.
struct LoadContext {
    ChunkValues values;
    TvmFileLoader& loader;
    ShowDebugMessage& sink;
    HostContext* host;
    MediaGraphPlayer* player;  // null when none could be made
    char name[kPathChars];     // MTFN's name, or the embedded file's cache path
    bool urlRefused;           // MTUR's address was refused: nothing to reload
    bool embedded;             // an MTMF chunk was found
};

}  // namespace mtchannel

namespace {

using mtchannel::ChunkKind;
using mtchannel::ChunkValues;
using mtchannel::LoadContext;
using mtchannel::ProjectChunk;
using mtchannel::SaveContext;

// MTFN: the bare file name, or with embedding off the project-relative path.
bool SaveName(SaveContext& context, const ProjectChunk& chunk) {
    const ChannelState& s = context.values.state;
    char name[kPathChars];
    MakeNameBlock(name, s.szTruncatedFileName_, s.szFileName_, context.projectDirectory, s.bIncludeMediaFile_);
    SaveBlock(context.saver, name, chunk.blocks[0].size);
    return true;
}

// MTFN: the name, cut to the block whatever the file holds.
void LoadName(LoadContext& context, const ProjectChunk& chunk) {
    if (ReadText(context.loader, context.name, sizeof(context.name)) == BlockRefused)
        context.sink(chunk.refused);
    context.name[chunk.blocks[0].size] = '\0';
}

// MTUR: a refused address leaves the URL at its default, and nothing to
// reload.
void LoadUrl(LoadContext& context, const ProjectChunk& chunk) {
    char(&url)[kUrlChars] = context.values.state.szMediaURL_;
    const BlockResult result = ReadText(context.loader, url, sizeof(url));
    if (result == BlockRefused) {
        context.sink(chunk.refused);
        return;
    }
    if (result != BlockCopied)
        return;
    const mtnames::Verdict verdict = mtnames::CheckProjectUrl(url);
    if (verdict == mtnames::NameAllowed)
        return;
    context.sink(mtnames::RefusalMessage(chunk.tag, verdict));
    CopyText(url, sizeof(url), mediatexture::kDefaultUrl);
    context.urlRefused = true;
}

// Only a source kept as a file name is a file to embed.
bool EmbedsMedia(const ChannelState& s) {
    return KeepsSourceIn(s.eMediaType_, SourceText::FileName) && s.bIncludeMediaFile_;
}

// MTMF: the media file's bytes.
bool SaveMedia(SaveContext& context, const ProjectChunk&) {
    return mtchannel::SaveEmbeddedMedia(context.saver, context.values.state.szFileName_, context.host);
}

// MTMF: whatever name is left is a bare file name or the cache path.
void LoadMedia(LoadContext& context, const ProjectChunk&) {
    mtchannel::WriteEmbeddedMedia(context.loader, context.name, context.host);
    context.values.state.bIncludeMediaFile_ = true;
    context.embedded = true;
}

size_t IdentityLength(const ChannelState& s) {
    return strnlen(s.szCaptureDeviceIdentity_, sizeof(s.szCaptureDeviceIdentity_) - 1);
}

// MTCI comes last, in a chunk of its own: a reader that does not know the
// tag finds every other chunk where it was.
bool KnowsIdentity(const ChannelState& s) {
    return IdentityLength(s) > 0;
}

bool SaveIdentity(SaveContext& context, const ProjectChunk&) {
    const ChannelState& s = context.values.state;
    const size_t length = IdentityLength(s);
    char identity[sizeof(s.szCaptureDeviceIdentity_)];
    memset(identity, 0, sizeof(identity));
    memcpy(identity, s.szCaptureDeviceIdentity_, length);
    SaveBlock(context.saver, identity, static_cast<unsigned long>(length + 1));
    return true;
}

// MTCI: only ever compared with the identities of the devices present,
// never opened, so any text is harmless here. An empty block empties it.
void LoadIdentity(LoadContext& context, const ProjectChunk& chunk) {
    char(&identity)[mtcapture::kIdentityCapacity] = context.values.state.szCaptureDeviceIdentity_;
    char read[mtcapture::kIdentityCapacity];
    memset(read, 0, sizeof(read));
    if (ReadText(context.loader, read, sizeof(read)) == BlockRefused)
        context.sink(chunk.refused);
    else
        memcpy(identity, read, sizeof(read));
}

// Each setting goes on to the player as it arrives.
void TakeNoSound(ChunkValues& values, MediaGraphPlayer* player) {
    if (player != nullptr)
        player->SetNoSound(values.settings.bNoSound_);
}

void TakePlayLoad(ChunkValues& values, MediaGraphPlayer* player) {
    if (player != nullptr)
        player->SetPlayLoad(values.settings.bPlayLoad_);
}

void TakeLooping(ChunkValues& values, MediaGraphPlayer* player) {
    if (player != nullptr)
        player->SetLoopingEnabled(values.settings.bLoopingEnabled_);
}

void TakeStart(ChunkValues& values, MediaGraphPlayer* player) {
    if (player != nullptr)
        player->SetStartPosition(values.settings.fStartPosition_, MediaGraphPlayer::kAsGiven);
}

void TakeEnd(ChunkValues& values, MediaGraphPlayer* player) {
    if (player != nullptr)
        player->SetEndPosition(values.settings.fEndPosition_, MediaGraphPlayer::kAsGiven);
}

// The identity belongs to the index; a project without one goes by the
// index alone. So MTCI is read after MTMC.
void TakeCaptureIndex(ChunkValues& values, MediaGraphPlayer* player) {
    if (player != nullptr)
        player->SelectCaptureDeviceByIndex(static_cast<int>(values.settings.ulCaptureDeviceIndex_));
    memset(values.state.szCaptureDeviceIdentity_, 0, sizeof(values.state.szCaptureDeviceIdentity_));
}

// The rate as far as the player takes it.
void TakeRate(ChunkValues& values, MediaGraphPlayer* player) {
    if (player == nullptr)
        return;
    player->SetPlaybackRate(values.settings.fPlaybackRate_);
    values.settings.fPlaybackRate_ = player->GetRateSetting();
}

// A block of the state or of the settings the chunks carry.
#define MT_FIELD(expression) [](ChunkValues& v) -> void* { return &v.expression; }

// The chunks SaveChannel writes after the base channel's, in this order. A
// load finds each tag anywhere in the section; every one is optional.
constexpr ProjectChunk kChunks[] = {
    {.tag = "MTFN",  // the file name or the project-relative path
     .kind = ChunkKind::Custom,
     .blockCount = 1,
     .blocks = {{.size = kNameBlockSize}},
     .missing = "Qor_DX8_MediaTexture: MTFN not found",
     .refused = "Qor_DX8_MediaTexture: MTFN refused",
     .save = SaveName,
     .load = LoadName},
    {.tag = "MTUR",  // the URL text, the whole buffer
     .kind = ChunkKind::Text,
     .blockCount = 1,
     .blocks = {{.size = kUrlChars, .field = MT_FIELD(state.szMediaURL_)}},
     .refused = "Qor_DX8_MediaTexture: MTUR refused",
     .load = LoadUrl},
    {.tag = "MTNS",
     .kind = ChunkKind::Flag,
     .blockCount = 1,
     .blocks = {{.size = 1, .field = MT_FIELD(settings.bNoSound_), .took = TakeNoSound}},
     .refused = "Qor_DX8_MediaTexture: MTNS refused"},
    {.tag = "MTPL",
     .kind = ChunkKind::Flag,
     .blockCount = 1,
     .blocks = {{.size = 1, .field = MT_FIELD(settings.bPlayLoad_), .took = TakePlayLoad}},
     .refused = "Qor_DX8_MediaTexture: MTPL refused"},
    {.tag = "MTLE",
     .kind = ChunkKind::Flag,
     .blockCount = 1,
     .blocks = {{.size = 1, .field = MT_FIELD(settings.bLoopingEnabled_), .took = TakeLooping}},
     .refused = "Qor_DX8_MediaTexture: MTLE refused"},
    {.tag = "MTEX",  // embed the media file (0 for a URL channel)
     .kind = ChunkKind::Flag,
     .blockCount = 1,
     .blocks = {{.size = 1, .field = MT_FIELD(state.bIncludeMediaFile_)}},
     .refused = "Qor_DX8_MediaTexture: MTEX refused"},
    {.tag = "MTMC",
     .kind = ChunkKind::Values,
     .blockCount = 4,
     .blocks = {{.size = 4, .field = MT_FIELD(state.eMediaType_)},
                {.size = 4, .field = MT_FIELD(settings.fStartPosition_), .took = TakeStart},
                {.size = 4, .field = MT_FIELD(settings.fEndPosition_), .took = TakeEnd},
                {.size = 4, .field = MT_FIELD(settings.ulCaptureDeviceIndex_), .took = TakeCaptureIndex}},
     .missing = "Qor_DX8_MediaTexture: MTMC not found",
     .refused = "Qor_DX8_MediaTexture: MTMC refused"},
    {.tag = "MTPR",
     .kind = ChunkKind::Values,
     .blockCount = 1,
     .blocks = {{.size = 4, .field = MT_FIELD(settings.fPlaybackRate_), .took = TakeRate}},
     .refused = "Qor_DX8_MediaTexture: MTPR refused"},
    {.tag = "MTMF",  // the media file's bytes, any size (empty: unreadable, too large)
     .kind = ChunkKind::Custom,
     .blockCount = 1,
     .blocks = {{.size = 0}},
     .written = EmbedsMedia,
     .save = SaveMedia,
     .load = LoadMedia},
    {.tag = "MTCI",  // the capture device identity, UTF-8 and its terminator
     .kind = ChunkKind::Custom,
     .blockCount = 1,
     .blocks = {{.size = 0}},
     .readAfter = "MTMC",
     .refused = "Qor_DX8_MediaTexture: MTCI refused",
     .written = KnowsIdentity,
     .save = SaveIdentity,
     .load = LoadIdentity},
};

#undef MT_FIELD

constexpr bool SameTag(const char* a, const char* b) {
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// A chunk read after another names one that is read in table order itself.
constexpr bool ReadAfterHolds() {
    for (const ProjectChunk& chunk : kChunks) {
        if (chunk.readAfter == nullptr)
            continue;
        bool found = false;
        for (const ProjectChunk& first : kChunks)
            found = found || (SameTag(first.tag, chunk.readAfter) && first.readAfter == nullptr);
        if (!found)
            return false;
    }
    return true;
}
static_assert(ReadAfterHolds(), "a chunk is read after one that is read in table order");

// The kinds' blocks have the sizes the kinds read.
constexpr bool KindSizesHold() {
    for (const ProjectChunk& chunk : kChunks) {
        for (size_t i = 0; i < chunk.blockCount; ++i) {
            const unsigned long size = chunk.blocks[i].size;
            if ((chunk.kind == ChunkKind::Flag && size != 1) || (chunk.kind == ChunkKind::Values && size != 4) ||
                (chunk.kind == ChunkKind::Text && (size == 0 || size > kLargestBlock)) ||
                (chunk.kind != ChunkKind::Custom && chunk.blocks[i].field == nullptr))
                return false;
        }
    }
    return true;
}
static_assert(KindSizesHold(), "flags are 1 byte, values 4, texts fit the largest block");

void SaveKindBlock(TvmFileSaver& saver, ChunkKind kind, const mtchannel::ChunkBlock& block, ChunkValues& values) {
    void* field = block.field(values);
    switch (kind) {
    case ChunkKind::Flag: {
        const unsigned char byte = *static_cast<bool*>(field) ? 1 : 0;
        SaveBlock(saver, &byte, block.size);
        break;
    }
    case ChunkKind::Text: {
        // The text and zeros after it, whatever the buffer holds past its end.
        const char* text = static_cast<const char*>(field);
        char padded[kLargestBlock];
        memset(padded, 0, sizeof(padded));
        memcpy(padded, text, strnlen(text, block.size - 1));
        SaveBlock(saver, padded, block.size);
        break;
    }
    default:
        SaveBlock(saver, field, block.size);
        break;
    }
}

BlockResult LoadKindBlock(TvmFileLoader& loader, ChunkKind kind, const mtchannel::ChunkBlock& block,
                          ChunkValues& values) {
    void* field = block.field(values);
    switch (kind) {
    case ChunkKind::Flag:
        return ReadFlag(loader, static_cast<bool*>(field));
    case ChunkKind::Text:
        return ReadText(loader, static_cast<char*>(field), block.size);
    default:
        return ReadBlock(loader, field, block.size, true);
    }
}

// The chunks in table order; false when the media file could not be
// embedded whole.
bool SaveChunks(SaveContext& context) {
    bool saved = true;
    for (const ProjectChunk& chunk : kChunks) {
        if (chunk.written != nullptr && !chunk.written(context.values.state))
            continue;
        context.saver.SaveTag(chunk.tag);
        if (chunk.save != nullptr) {
            saved = chunk.save(context, chunk) && saved;
            continue;
        }
        for (size_t i = 0; i < chunk.blockCount; ++i)
            SaveKindBlock(context.saver, chunk.kind, chunk.blocks[i], context.values);
    }
    return saved;
}

// One chunk, each block into its place and on to the player; a refused
// block is reported once per chunk, after the others were read.
void LoadChunk(LoadContext& context, const ProjectChunk& chunk) {
    if (!context.loader.GetInfoIfTag(chunk.tag)) {
        if (chunk.missing != nullptr)
            context.sink(chunk.missing);
        return;
    }
    if (chunk.load != nullptr) {
        chunk.load(context, chunk);
        return;
    }
    bool refused = false;
    for (size_t i = 0; i < chunk.blockCount; ++i) {
        const BlockResult result = LoadKindBlock(context.loader, chunk.kind, chunk.blocks[i], context.values);
        refused = refused || result == BlockRefused;
        if (result == BlockCopied && chunk.blocks[i].took != nullptr)
            chunk.blocks[i].took(context.values, context.player);
    }
    if (refused)
        context.sink(chunk.refused);
}

// The chunks in table order, each followed by those read after it.
void LoadChunks(LoadContext& context) {
    for (const ProjectChunk& chunk : kChunks) {
        if (chunk.readAfter != nullptr)
            continue;
        LoadChunk(context, chunk);
        for (const ProjectChunk& after : kChunks) {
            if (after.readAfter != nullptr && SameTag(after.readAfter, chunk.tag))
                LoadChunk(context, after);
        }
    }
}

}  // namespace

const ProjectChunk* mtchannel::ProjectChunks(size_t* count) {
    *count = sizeof(kChunks) / sizeof(kChunks[0]);
    return kChunks;
}

bool Qor_DX8_MediaTexture::SaveChannel(TvmFileSaver& saver) {
    Tvm_ChannelGroup* group = GetChannelGroup();
    if (!Qor_DX8_Texture::SaveChannel(saver))
        return false;

    ChannelState& s = *state_;
    if (KeepsSourceIn(s.eMediaType_, SourceText::MediaUrl))
        s.bIncludeMediaFile_ = false;
    PlaybackSettings settings = SavedSettings(s.settings_, s.pPlayer_);
    SaveContext context = {
        {s, settings}, saver, group != nullptr ? group->GetProjectDirectory() : nullptr, GetHostContext()};
    return SaveChunks(context);
}

bool Qor_DX8_MediaTexture::LoadChannel(TvmFileLoader& loader, Tvm_ChannelGroup* group) {
    if (!Qor_DX8_Texture::LoadChannel(loader, group))
        return false;

    ChannelState& s = *state_;
    HostContext* host = GetHostContext();
    LoadContext context = {{s, s.settings_}, loader, host->MessageSink, host, s.pPlayer_, {}, false, false};
    LoadChunks(context);

    // A refused source leaves nothing to reload: the reload is given an
    // empty name, which fails before any file is opened.
    const bool fileName = KeepsSourceIn(s.eMediaType_, SourceText::FileName);
    if (!context.embedded && fileName) {
        mtnames::Verdict verdict = mtnames::CheckProjectPath(context.name);
        if (verdict != mtnames::NameAllowed) {
            context.sink(mtnames::RefusalMessage("MTFN", verdict));
            context.name[0] = '\0';
        }
    }
    char nothing[] = "";
    if (fileName)
        LoadTextureFromFile(context.name);
    else
        LoadTextureFromFile(context.urlRefused ? nothing : s.szMediaURL_);
    return true;
}
