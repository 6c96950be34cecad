// The plug-in's chunk table beside the tests' own project writer, which
// knows the format from the outside: a block size or an order changed on
// one side only shows here, before any project is misread.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "plugin/ProjectChunks.h"
#include "tools/common/ProjectBytes.h"

namespace {

using mtchannel::ProjectChunk;

std::vector<const ProjectChunk*> TableChunks() {
    size_t count = 0;
    const ProjectChunk* chunks = mtchannel::ProjectChunks(&count);
    std::vector<const ProjectChunk*> rows;
    for (size_t i = 0; i < count; ++i) rows.push_back(&chunks[i]);
    return rows;
}

const ProjectChunk* TableChunk(const std::string& tag) {
    for (const ProjectChunk* chunk : TableChunks()) {
        if (tag == chunk->tag)
            return chunk;
    }
    return nullptr;
}

TEST(ChunkTable, HasTheWritersChunksInItsOrderWithItsBlockSizes) {
    persist::ChannelPart part;
    part.embed = true;
    part.media = persist::Bytes{'R', 'I', 'F', 'F'};
    std::vector<persist::Chunk> written = persist::MakeChannelChunks(part);
    ASSERT_FALSE(written.empty());
    ASSERT_EQ("TVCH", written.front().tag) << "the base channel's, not the table's";
    written.erase(written.begin());

    // The writer writes no capture identity: the table's one chunk it lacks,
    // and one a save writes only when there is something to write.
    std::vector<std::string> expected = persist::TagsOf(written);
    expected.push_back("MTCI");
    std::vector<std::string> tags;
    for (const ProjectChunk* chunk : TableChunks()) tags.push_back(chunk->tag);
    EXPECT_EQ(expected, tags);
    ASSERT_NE(nullptr, TableChunk("MTCI"));
    EXPECT_NE(nullptr, TableChunk("MTCI")->written);

    for (const persist::Chunk& chunk : written) {
        SCOPED_TRACE(chunk.tag);
        const ProjectChunk* row = TableChunk(chunk.tag);
        ASSERT_NE(nullptr, row);
        ASSERT_EQ(chunk.blocks.size(), row->blockCount);
        for (size_t i = 0; i < row->blockCount; ++i) {
            SCOPED_TRACE("block " + std::to_string(i));
            // A size of 0 is the contents' own: the embedded file's here.
            const size_t size = row->blocks[i].size != 0 ? row->blocks[i].size : part.media.size();
            EXPECT_EQ(chunk.blocks[i].size(), size);
        }
    }
}

TEST(ChunkTable, TheIdentityIsReadRightAfterTheMediaChunkThatClearsIt) {
    // MTMC's capture index empties the identity; an MTCI read before it
    // would be lost. No other chunk waits for another.
    for (const ProjectChunk* chunk : TableChunks()) {
        SCOPED_TRACE(chunk->tag);
        if (strcmp(chunk->tag, "MTCI") == 0)
            EXPECT_STREQ("MTMC", chunk->readAfter);
        else
            EXPECT_EQ(nullptr, chunk->readAfter);
    }
}

TEST(ChunkTable, EveryChunkHasItsRefusalTextOrReadsNoBlockItCouldRefuse) {
    for (const ProjectChunk* chunk : TableChunks()) {
        SCOPED_TRACE(chunk->tag);
        ASSERT_EQ(4u, strlen(chunk->tag));
        if (strcmp(chunk->tag, "MTMF") == 0) {
            // Its reading reports each of its own failures.
            EXPECT_EQ(nullptr, chunk->refused);
            continue;
        }
        ASSERT_NE(nullptr, chunk->refused);
        EXPECT_EQ(std::string("Qor_DX8_MediaTexture: ") + chunk->tag + " refused", chunk->refused);
    }
}

}  // namespace
