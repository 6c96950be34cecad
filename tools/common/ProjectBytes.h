// Project files as bytes: reading back what a channel wrote and making the
// files a hostile or careless writer could hand us.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/FileBytes.h"

namespace persist {

typedef std::vector<uint8_t> Bytes;

struct Chunk {
    std::string tag;
    std::vector<Bytes> blocks;
};

// One record of the file as it lies on disk.
struct Record {
    bool isTag;
    std::string tag;       // tags
    uint32_t size;         // blocks: the declared size
    size_t sizeOffset;     // blocks: where the size field lies
    size_t payloadOffset;  // blocks
};

using filebytes::ReadFileBytes;
using filebytes::WriteFileBytes;

// Parses a whole project file; false when it is not well formed (every
// declared size must be delivered, nothing may trail).
bool ParseRecords(const Bytes& file, std::vector<Record>* records);
bool ParseChunks(const Bytes& file, std::vector<Chunk>* chunks);
std::vector<std::string> TagsOf(const std::vector<Chunk>& chunks);
const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& tag);

Bytes BuildProject(const std::vector<Chunk>& chunks);
// The chunks' records, appended to a project's bytes.
void AppendChunks(Bytes* file, const std::vector<Chunk>& chunks);

// The block sizes a channel gives its file name and its URL.
constexpr size_t kNameBlock = 259;
constexpr size_t kUrlBlock = 1024;
// The channel's media type that says the source is a URL.
constexpr uint32_t kUrlChannelType = 2;

// The settings of a channel part, as the file carries them. A text longer
// than its block makes a longer block, as a channel's own save does.
struct ChannelPart {
    std::string channelName = "MediaTexture";
    std::string name = "clip.avi";
    size_t nameBlock = kNameBlock;
    std::string url = "http://";
    size_t urlBlock = kUrlBlock;
    uint8_t noSound = 0, playLoad = 1, looping = 1, include = 1;
    uint32_t mediaType = 0;
    float start = -1.0f, end = -1.0f;
    uint32_t captureIndex = 0xFFFFFFFFu;
    float rate = 1.0f;
    bool embed = false;
    Bytes media;
};

// "TVCH" and the nine chunks in the order a channel writes them.
std::vector<Chunk> MakeChannelChunks(const ChannelPart& part);

Bytes ValueBytes(uint32_t value);
Bytes ValueBytes(float value);
Bytes TextBlock(const std::string& text, size_t size);
std::string BlockText(const Bytes& block);
uint32_t BlockU32(const Bytes& block);
float BlockFloat(const Bytes& block);

}  // namespace persist
