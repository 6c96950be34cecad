// The channel's chunks in a project file, as one table that both the save
// and the load walk (MediaTexturePersistence.cpp; docs/architecture.md has
// the format). A chunk's kind says how its blocks are written and read; the
// few that need more have hooks of their own.
#pragma once
#include <stddef.h>

class MediaGraphPlayer;
struct PlaybackSettings;

namespace mtchannel {

struct ChannelState;
struct SaveContext;  // MediaTexturePersistence.cpp
struct LoadContext;

enum class ChunkKind {
    Text,    // one block: a text, zero-padded to the block and cut to fit it
    Flag,    // one byte, 1 for on
    Values,  // 4-byte values, each block exactly that size
    Custom,  // the hooks write and read it
};

// What the blocks are saved from and loaded into: the channel's state, and
// the settings the chunks carry (a save writes sound and play-on-load as
// the player has them).
struct ChunkValues {
    ChannelState& state;
    PlaybackSettings& settings;
};

struct ChunkBlock {
    // Bytes written; 0 for a text as long as it is, with its terminator.
    unsigned long size = 0;
    // Where the block's value lives; null for the hooks' blocks.
    void* (*field)(ChunkValues& values) = nullptr;
    // A block that arrived whole goes on to the player, which may be null.
    void (*took)(ChunkValues& values, MediaGraphPlayer* player) = nullptr;
};

struct ProjectChunk {
    const char* tag = nullptr;
    ChunkKind kind = ChunkKind::Custom;
    size_t blockCount = 0;
    ChunkBlock blocks[4] = {};
    // A chunk whose reading changes what this one's means: this one is read
    // right after it. Null: read in table order.
    const char* readAfter = nullptr;
    const char* missing = nullptr;  // reported when the project has no such chunk, or null
    const char* refused = nullptr;  // reported when a block is refused
    // Special cases. written: whether a save writes the chunk (null: always);
    // save and load: in place of the kind's way (null: the kind's).
    bool (*written)(const ChannelState& state) = nullptr;
    bool (*save)(SaveContext& context, const ProjectChunk& chunk) = nullptr;
    void (*load)(LoadContext& context, const ProjectChunk& chunk) = nullptr;
};

// The chunks in the order SaveChannel writes them.
const ProjectChunk* ProjectChunks(size_t* count);

}  // namespace mtchannel
