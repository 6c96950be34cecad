// The channel's part of the project file as bytes: chunk order and block
// sizes, the pieces the embedded file is streamed in, refusals while
// embedding, and what a reader does with missing or misfitting blocks.
#include <windows.h>
#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>

#include "host/Tvm_ChannelGroup.h"
#include "tests/persistence/persistence_env.h"

using namespace persist;

namespace {

// Fixture for the write and read tests of one channel. A test either saves through SaveProject or
// drives SaveChannel with a RecordingSaver to see the single calls, then parses the file back with
// Chunks and compares tags, block sizes and bytes. For reading it goes the other way: chunks are
// edited in memory, written with BuildProject and loaded.
class ChunkLayout : public PersistenceTest {
protected:
    // A channel playing a real clip, then detached from its graph so the
    // clip file may be replaced by anything of any size.
    // A channel that names the clip but holds no graph on it, so the test
    // may rewrite the file: a device loss keeps the graph, so the device goes
    // too, and the reload in place at the next bind lets the graph go and
    // fails for want of a device, keeping the name.
    Qor_DX8_MediaTexture* ChannelOnReplaceableFile(std::string* path) {
        *path = MakeClip("media\\clip.avi");
        // The clip must be real here, because the channel takes its file name from a load that
        // succeeds. Only after that can the file under the name be swapped for arbitrary bytes.
        Qor_DX8_MediaTexture* channel = NewChannel();
        EXPECT_TRUE(channel->LoadTextureFromFile(&(*path)[0]));
        EXPECT_STREQ(path->c_str(), channel->GetFileName());
        // The order matters: the device has to be gone before SetTexture(0) causes the reload, and
        // comes back only afterwards. With the device still set the reload could succeed and take
        // hold of the clip again.
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
        channel->InvalidateDeviceObjects();
        channel->SetTexture(0);
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(Device());
        EXPECT_STREQ(path->c_str(), channel->GetFileName());
        // The setup provokes a failed reload. Clearing the sink keeps its messages out of the
        // exact counts the tests make later.
        HostContext::GetCurrent()->MessageSink.Clear();
        return channel;
    }
};

// The first term repeats every 256 bytes, so on its own it would make all 64 KiB pieces alike.
// Adding i >> 16 shifts each piece by one: byte 0 is 0, byte 65536 is 1. Pieces written twice or
// in the wrong order therefore show up in the comparison.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + (i >> 16)) & 0xFF);
    return bytes;
}

// The tags a channel writes after "TVCH", in file order. "TVCH" itself is not listed, so a test
// that looks at the saver's own tags puts it in front. "MTMF" has to stay last, since the URL test
// drops it by cutting off the end.
const std::vector<std::string> kChunkOrder = {"MTFN", "MTUR", "MTNS", "MTPL", "MTLE", "MTEX", "MTMC", "MTPR", "MTMF"};

}  // namespace

// Pins the defaults byte for byte. The save reports failure, yet every chunk is still there, so a
// project with a nameless channel keeps its structure and can be read.
TEST_F(ChunkLayout, FreshChannelWritesEveryChunkInOrderAndFailsOnTheNamelessFile) {
    Qor_DX8_MediaTexture* channel = NewChannel();
    // Starts as the opposite of what is expected, so a SaveProject that never sets it is noticed.
    bool saved = true;
    SaveProject(channel, "fresh.mtp", &saved);
    EXPECT_FALSE(saved) << "a file to embed without a name is not a complete save";

    std::vector<Chunk> chunks = Chunks("fresh.mtp");
    // An assertion, not an expectation: the checks below index chunks by position and would run
    // past the end if one were absent.
    ASSERT_EQ(kChunkOrder, TagsOf(chunks));
    // One row per tag in kChunkOrder. "MTMC" is the only chunk of several blocks, four of 4 bytes
    // each, and "MTMF" still declares one block, of length 0, when there is no file to embed.
    const std::vector<std::vector<size_t>> sizes = {{259}, {1024}, {1}, {1}, {1}, {1}, {4, 4, 4, 4}, {4}, {0}};
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::vector<size_t> got;
        for (const Bytes& block : chunks[i].blocks) got.push_back(block.size());
        EXPECT_EQ(sizes[i], got) << chunks[i].tag;
    }
    EXPECT_EQ("", BlockText(chunks[0].blocks[0]));
    EXPECT_EQ("http://", BlockText(chunks[1].blocks[0]));
    EXPECT_EQ(Bytes{0}, chunks[2].blocks[0]);
    EXPECT_EQ(Bytes{1}, chunks[3].blocks[0]);
    EXPECT_EQ(Bytes{1}, chunks[4].blocks[0]);
    EXPECT_EQ(Bytes{1}, chunks[5].blocks[0]);
    EXPECT_EQ(0u, BlockU32(chunks[6].blocks[0]));
    EXPECT_EQ(-1.0f, BlockFloat(chunks[6].blocks[1]));
    EXPECT_EQ(-1.0f, BlockFloat(chunks[6].blocks[2]));
    // All bits set, which is -1 when the four bytes are read as a signed number.
    EXPECT_EQ(0xFFFFFFFFu, BlockU32(chunks[6].blocks[3]));
    EXPECT_EQ(1.0f, BlockFloat(chunks[7].blocks[0]));
}

// The saver is never opened, so the first write fails. Its list still shows the attempted "TVCH",
// and nothing after it proves that SaveChannel stops there and does not go on to its own chunks.
TEST_F(ChunkLayout, NothingOfTheChannelIsWrittenWhenTheCommonDataFails) {
    RecordingSaver unopened;  // every write fails
    EXPECT_FALSE(NewChannel()->SaveChannel(unopened));
    EXPECT_EQ(std::vector<std::string>{"TVCH"}, unopened.Tags());
}

// With a URL as the source there is no file to embed, so leaving out "MTMF" counts as a complete
// save, unlike the nameless file above. The include flag must read false both on the channel and
// in "MTEX", or a reader would expect a chunk that is not there.
TEST_F(ChunkLayout, UrlChannelEmbedsNothingAndKeepsEmbeddingOff) {
    Qor_DX8_MediaTexture* channel = NewChannel();
    channel->SetMediaType(Qor_DX8_MediaTexture::MediaURL);
    bool saved = false;
    SaveProject(channel, "url.mtp", &saved);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(channel->GetIsIncludeMediaFile());

    std::vector<Chunk> chunks = Chunks("url.mtp");
    std::vector<std::string> withoutMedia(kChunkOrder.begin(), kChunkOrder.end() - 1);
    EXPECT_EQ(withoutMedia, TagsOf(chunks));
    EXPECT_EQ(Bytes{0}, FindChunk(chunks, "MTEX")->blocks[0]);
}

// Checks the sizes around the piece limit. The same channel serves all rows, which works because
// it only keeps the name and opens the file anew for each save.
TEST_F(ChunkLayout, MediaFileIsStreamedInPiecesOfAtMost64KiB) {
    std::string path;
    Qor_DX8_MediaTexture* channel = ChannelOnReplaceableFile(&path);
    struct Row {
        size_t size;
        std::vector<unsigned long> pieces;
    };
    // A file of exactly 65536 bytes is one piece with no empty one after it. 200000 bytes are
    // three full pieces, 196608 bytes, and a rest of 3392. A readable file of 0 bytes still gives
    // one piece of length 0, which sets it apart from an unreadable file, where no piece comes at
    // all.
    const Row rows[] = {
        {.size = 65536, .pieces = {65536}},
        {.size = 65537, .pieces = {65536, 1}},
        {.size = 131072, .pieces = {65536, 65536}},
        {.size = 200000, .pieces = {65536, 65536, 65536, 3392}},
        {.size = 1, .pieces = {1}},
        {.size = 0, .pieces = {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Bytes media = Pattern(row.size);
        ASSERT_TRUE(WriteFileBytes(path, media));
        RecordingSaver saver;
        std::string project = Path("pieces.mtp");
        ASSERT_TRUE(saver.OpenSaveFile(project.c_str(), true));
        EXPECT_TRUE(channel->SaveChannel(saver));
        // The project has to be closed before Chunks opens it by name and reads it back.
        saver.CloseSaveFile();

        EXPECT_EQ(static_cast<long long>(row.size), saver.MediaSize());
        EXPECT_EQ(row.pieces, saver.MediaPieces());
        std::vector<Chunk> chunks = Chunks("pieces.mtp");
        ASSERT_EQ(kChunkOrder, TagsOf(chunks));
        ASSERT_EQ(1u, chunks.back().blocks.size());
        // Compared inside EXPECT_TRUE so that a failure does not print up to 200000 bytes.
        EXPECT_TRUE(chunks.back().blocks[0] == media) << "embedded bytes differ from the file";
    }
}

// Both channels must produce the full list of tags with an "MTMF" block of size 0 and no data
// call, and report the save as failed. The empty block keeps the chunk well formed for a reader.
TEST_F(ChunkLayout, FileWithoutNameOrUnreadableDeclaresAnEmptyBlock) {
    // The name-less case is a fresh channel; the unreadable one a file that
    // went away after loading.
    std::string path;
    Qor_DX8_MediaTexture* loaded = ChannelOnReplaceableFile(&path);
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    Qor_DX8_MediaTexture* fresh = NewChannel();
    for (Qor_DX8_MediaTexture* channel : {fresh, loaded}) {
        RecordingSaver saver;
        ASSERT_TRUE(saver.OpenSaveFile(Path("nameless.mtp").c_str(), true));
        EXPECT_FALSE(channel->SaveChannel(saver));
        std::vector<std::string> tags = {"TVCH"};
        tags.insert(tags.end(), kChunkOrder.begin(), kChunkOrder.end());
        EXPECT_EQ(tags, saver.Tags());
        EXPECT_EQ(0, saver.MediaSize());
        EXPECT_TRUE(saver.MediaPieces().empty());
    }
}

namespace {

// State handed to the saver's callback through its untyped context pointer. It must outlive the
// save, so the test keeps it on its own stack.
struct ShrinkContext {
    std::string path;
    size_t keep;
    bool done;
};

// Cuts the media file down to keep bytes while it is being embedded. The callback may run once per
// piece, so done limits the cut to the first call.
void ShrinkOnce(RecordingSaver&, void* context) {
    ShrinkContext* shrink = static_cast<ShrinkContext*>(context);
    if (shrink->done)
        return;
    shrink->done = true;
    // The share flags have to admit whatever access a handle already open on the file holds,
    // otherwise this open fails and the test stops shrinking anything.
    HANDLE file = CreateFileA(shrink->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(shrink->keep);
    // SetEndOfFile cuts at the current file position, so the seek has to come first.
    EXPECT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
}

}  // namespace

// The block's size is written before its data, so once 200000 is declared the saver has to deliver
// 200000 bytes whatever happens to the file. Too few would make a reader take the following chunks
// from the wrong place. The loss is reported by the return value and one message.
TEST_F(ChunkLayout, FileShrinkingWhileEmbeddedStillDeliversTheDeclaredSize) {
    std::string path;
    Qor_DX8_MediaTexture* channel = ChannelOnReplaceableFile(&path);
    Bytes media = Pattern(200000);
    ASSERT_TRUE(WriteFileBytes(path, media));
    ShrinkContext shrink = {.path = path, .keep = 70000, .done = false};
    RecordingSaver saver;
    saver.onMediaData = ShrinkOnce;
    saver.context = &shrink;
    std::string project = Path("shrunk.mtp");
    ASSERT_TRUE(saver.OpenSaveFile(project.c_str(), true));
    EXPECT_FALSE(channel->SaveChannel(saver));
    saver.CloseSaveFile();

    EXPECT_EQ(1, Messages("Qor_DX8_MediaTexture: MTMF incomplete, media file could not be read whole"));
    EXPECT_EQ(200000, saver.MediaSize());
    std::vector<Chunk> chunks = Chunks("shrunk.mtp");
    ASSERT_EQ(kChunkOrder, TagsOf(chunks));
    const Bytes& block = chunks.back().blocks[0];
    ASSERT_EQ(200000u, block.size());
    // The first piece was complete before the cut. Bytes 65536 to 69999 are left unchecked,
    // because whether they were still read depends on how the reading is done; from 70000 on the
    // file had nothing left.
    EXPECT_TRUE(std::equal(media.begin(), media.begin() + 65536, block.begin()));
    // Whatever was read after the shrink, the rest is zeros, never garbage.
    EXPECT_TRUE(std::all_of(block.begin() + 70000, block.end(), [](uint8_t b) { return b == 0; }));

    // The file stays a project: a channel after this one would be found.
    Tvm_ChannelGroup group;
    Qor_DX8_MediaTexture* reader = NewChannel();
    EXPECT_TRUE(LoadProject(reader, &group, "shrunk.mtp"));
}

// 0x80000000 is 2147483648, one more than a signed 32-bit number can hold. The file must be turned
// down before any data is sent, leaving a block of size 0 rather than a cut or negative length.
TEST_F(ChunkLayout, FileOf2GiBIsRefusedWithAnEmptyBlock) {
    std::string path;
    Qor_DX8_MediaTexture* channel = ChannelOnReplaceableFile(&path);
    // Opened without sharing, which succeeds only while nobody else holds the file. For the same
    // reason the handle is closed before the save, or the channel would fail on opening and not on
    // the size.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER size;
    size.QuadPart = 0x80000000LL;
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);

    RecordingSaver saver;
    ASSERT_TRUE(saver.OpenSaveFile(Path("big.mtp").c_str(), true));
    EXPECT_FALSE(channel->SaveChannel(saver));
    saver.CloseSaveFile();
    EXPECT_EQ(0, saver.MediaSize());
    EXPECT_TRUE(saver.MediaPieces().empty());
    EXPECT_EQ(1, Messages("Qor_DX8_MediaTexture: MTMF refused, media file too large"));
    DeleteFileA(path.c_str());
}

// The project holds nothing but "TVCH" with its text, 12 characters and the terminator. Missing
// chunks are messages, not errors: the load returns true and the members keep the values of a new
// channel.
TEST_F(ChunkLayout, MissingChunksAreReportedAndDefaultsKept) {
    WriteFileBytes(Path("bare.mtp"), BuildProject({{"TVCH", {TextBlock("MediaTexture", 13)}}}));
    Qor_DX8_MediaTexture* channel = NewChannel();
    EXPECT_TRUE(LoadProject(channel, nullptr, "bare.mtp"));
    EXPECT_EQ(1, Messages("Qor_DX8_MediaTexture: MTFN not found"));
    EXPECT_EQ(1, Messages("Qor_DX8_MediaTexture: MTMC not found"));
    EXPECT_EQ(1, Messages("Error loading texture")) << "the reload from an empty name fails";
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaFile, channel->GetMediaType());
    EXPECT_TRUE(channel->GetIsIncludeMediaFile());
    EXPECT_FALSE(channel->GetIsRenderReady());

    // Without a channel section there is nothing to read and nothing to say.
    WriteFileBytes(Path("empty.mtp"), BuildProject({}));
    HostContext::GetCurrent()->MessageSink.Clear();
    EXPECT_FALSE(LoadProject(NewChannel(), nullptr, "empty.mtp"));
    EXPECT_EQ(0, HostContext::GetCurrent()->MessageSink.GetCount());
}

TEST_F(ChunkLayout, MisfittingBlockIsSkippedAndTheMemberKept) {
    std::string clip = MakeClip("media\\clip.avi");
    // The settings given here differ from those of a fresh channel, for example 40.0 against -1.0
    // for the start and 2.0 against 1.0 for the rate. Only so can the comparison below tell a
    // loaded value from a kept default.
    ChannelPart part;
    part.name = clip;
    part.url = "http://example.invalid/other.avi";
    part.noSound = 1;
    part.playLoad = 0;
    part.looping = 0;
    part.include = 0;
    part.start = 40.0f;
    part.end = 160.0f;
    part.captureIndex = 5;
    part.rate = 2.0f;
    const std::vector<Chunk> good = MakeChannelChunks(part);

    // What a fresh channel saves: the value a refused block leaves behind.
    SaveProject(NewChannel(), "defaults.mtp");
    const std::vector<Chunk> defaults = Chunks("defaults.mtp");

    struct Row {
        const char* tag;
        size_t block;
        size_t size;
        const char* message;
    };
    // Most rows are too long, by as little as one byte: 1025 for a block of 1024. The last "MTMC"
    // row and the last "MTPR" row are too short. Both directions must be refused, since a short
    // block would fill a member only in part.
    const Row rows[] = {
        {.tag = "MTUR", .block = 0, .size = 1025, .message = "Qor_DX8_MediaTexture: MTUR refused"},
        {.tag = "MTNS", .block = 0, .size = 2, .message = "Qor_DX8_MediaTexture: MTNS refused"},
        {.tag = "MTPL", .block = 0, .size = 2, .message = "Qor_DX8_MediaTexture: MTPL refused"},
        {.tag = "MTLE", .block = 0, .size = 4, .message = "Qor_DX8_MediaTexture: MTLE refused"},
        {.tag = "MTEX", .block = 0, .size = 2, .message = "Qor_DX8_MediaTexture: MTEX refused"},
        {.tag = "MTMC", .block = 0, .size = 5, .message = "Qor_DX8_MediaTexture: MTMC refused"},
        {.tag = "MTMC", .block = 1, .size = 8, .message = "Qor_DX8_MediaTexture: MTMC refused"},
        {.tag = "MTMC", .block = 2, .size = 1024, .message = "Qor_DX8_MediaTexture: MTMC refused"},
        {.tag = "MTMC", .block = 3, .size = 2, .message = "Qor_DX8_MediaTexture: MTMC refused"},
        {.tag = "MTPR", .block = 0, .size = 8, .message = "Qor_DX8_MediaTexture: MTPR refused"},
        {.tag = "MTPR", .block = 0, .size = 3, .message = "Qor_DX8_MediaTexture: MTPR refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tag) + " block " + std::to_string(row.block) + " of " + std::to_string(row.size));
        std::vector<Chunk> chunks = good;
        for (Chunk& chunk : chunks) {
            if (chunk.tag == row.tag)
                chunk.blocks[row.block].resize(row.size, 0x5A);
        }
        ASSERT_TRUE(WriteFileBytes(Path("misfit.mtp"), BuildProject(chunks)));
        HostContext::GetCurrent()->MessageSink.Clear();
        Qor_DX8_MediaTexture* channel = NewChannel();
        EXPECT_TRUE(LoadProject(channel, nullptr, "misfit.mtp"));
        // Exactly one message: the reader steps over the odd block by its declared length and
        // finds the next ones intact.
        EXPECT_EQ(1, Messages(row.message));
        EXPECT_TRUE(channel->GetIsRenderReady()) << "the source still loads";
        EXPECT_STREQ(clip.c_str(), channel->GetFileName());

        // Saved again, every setting is the project's but the refused one.
        SaveProject(channel, "again.mtp");
        std::vector<Chunk> again = Chunks("again.mtp");
        // Starts at 1 because entry 0 is "TVCH", which is not among the chunks read back from a
        // save.
        for (size_t i = 1; i < good.size(); ++i) {
            const Chunk* saved = FindChunk(again, good[i].tag);
            ASSERT_NE(saved, nullptr) << good[i].tag;
            if (good[i].tag == "MTFN")
                continue;  // saved from the loaded file's name, checked elsewhere
            for (size_t b = 0; b < good[i].blocks.size(); ++b) {
                // Only the one block falls back, not its whole chunk. With block 2 of "MTMC" at
                // 1024 bytes, blocks 0, 1 and 3 must equal the project's and block 2 the fresh
                // channel's -1.0.
                bool refused = good[i].tag == row.tag && b == row.block;
                const Bytes& expected = refused ? FindChunk(defaults, row.tag)->blocks[b] : good[i].blocks[b];
                EXPECT_TRUE(expected == saved->blocks[b]) << good[i].tag << " block " << b;
            }
        }
        DeleteChannel(channel);
    }
}

// The limit is on the block's length, not on the text: the clip's path is the same in both halves,
// padded to 261 bytes and then to 260. The refused name stays empty, so the reload that follows
// fails as well.
TEST_F(ChunkLayout, OverlongNameBlockIsRefused) {
    std::string clip = MakeClip("media\\clip.avi");
    ChannelPart part;
    part.include = 0;
    std::vector<Chunk> chunks = MakeChannelChunks(part);
    // Entry 0 is "TVCH", so entry 1 is "MTFN".
    chunks[1].blocks[0] = TextBlock(clip, 261);
    WriteFileBytes(Path("long.mtp"), BuildProject(chunks));
    Qor_DX8_MediaTexture* channel = NewChannel();
    EXPECT_TRUE(LoadProject(channel, nullptr, "long.mtp"));
    EXPECT_EQ(1, Messages("Qor_DX8_MediaTexture: MTFN refused"));
    EXPECT_EQ(1, Messages("Error loading texture"));
    EXPECT_FALSE(channel->GetIsRenderReady());

    // 260 bytes still fit the name buffer; the name ends after 259.
    chunks[1].blocks[0] = TextBlock(clip, 260);
    WriteFileBytes(Path("fits.mtp"), BuildProject(chunks));
    Qor_DX8_MediaTexture* fits = NewChannel();
    EXPECT_TRUE(LoadProject(fits, nullptr, "fits.mtp"));
    EXPECT_TRUE(fits->GetIsRenderReady());
}
