/*
 * Converts project bytes to tagged chunks and back. The bytes open with TVMP and the number 1,
 * then come tag records (T and four characters) and block records (B, a four-byte size and the
 * payload). ParseRecords checks this layout and notes offsets, from which ParseChunks copies each
 * payload under the tag it follows. BuildProject and AppendChunks write the same layout, with
 * payloads made by the small block helpers.
 */
#include "tools/common/ProjectBytes.h"

#include <stdio.h>
#include <string.h>

namespace persist {

// Little-endian read; the caller makes sure four bytes exist from at. The top byte is cast first
// because shifting a promoted int by 24 could reach its sign bit. Bytes 03 01 00 00 give 259.
static uint32_t U32At(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool ParseRecords(const Bytes& file, std::vector<Record>* records) {
    records->clear();
    if (file.size() < 8 || memcmp(file.data(), "TVMP", 4) != 0 || U32At(file, 4) != 1)
        return false;
    size_t at = 8;
    while (at < file.size()) {
        Record record = {};
        if (file[at] == 'T' && file.size() - at >= 5) {
            record.isTag = true;
            record.tag.assign(reinterpret_cast<const char*>(&file[at + 1]), 4);
            at += 5;
        } else if (file[at] == 'B' && file.size() - at >= 5) {
            record.size = U32At(file, at + 1);
            record.sizeOffset = at + 1;
            record.payloadOffset = at + 5;
            // Compared with the bytes left, because adding size to the offset could wrap where
            // size_t has 32 bits. In a 20-byte file with a B at 8, the payload starts at 13, so a
            // size of 7 passes and 8 fails.
            if (record.size > file.size() - record.payloadOffset)
                return false;
            at = record.payloadOffset + record.size;
        } else {
            return false;
        }
        records->push_back(record);
    }
    return true;
}

bool ParseChunks(const Bytes& file, std::vector<Chunk>* chunks) {
    chunks->clear();
    std::vector<Record> records;
    if (!ParseRecords(file, &records))
        return false;
    for (const Record& record : records) {
        if (record.isTag) {
            chunks->push_back(Chunk{record.tag, {}});
        } else {
            // A block belongs to the tag before it, so one ahead of the first tag makes the file
            // malformed.
            if (chunks->empty())
                return false;
            chunks->back().blocks.push_back(
                Bytes(file.begin() + record.payloadOffset, file.begin() + record.payloadOffset + record.size));
        }
    }
    return true;
}

std::vector<std::string> TagsOf(const std::vector<Chunk>& chunks) {
    std::vector<std::string> tags;
    for (const Chunk& chunk : chunks) tags.push_back(chunk.tag);
    return tags;
}

const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& tag) {
    for (const Chunk& chunk : chunks) {
        if (chunk.tag == tag)
            return &chunk;
    }
    return nullptr;
}

static void PutU32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes BuildProject(const std::vector<Chunk>& chunks) {
    Bytes file = {'T', 'V', 'M', 'P'};
    PutU32(&file, 1);
    AppendChunks(&file, chunks);
    return file;
}

void AppendChunks(Bytes* file, const std::vector<Chunk>& chunks) {
    for (const Chunk& chunk : chunks) {
        file->push_back('T');
        std::string tag = chunk.tag;
        // The tag field is four bytes wide: longer tags are cut, shorter ones zero-filled, and
        // those zeros stay in the tag when it is read back.
        tag.resize(4, '\0');
        file->insert(file->end(), tag.begin(), tag.end());
        for (const Bytes& block : chunk.blocks) {
            file->push_back('B');
            PutU32(file, static_cast<uint32_t>(block.size()));
            file->insert(file->end(), block.begin(), block.end());
        }
    }
}

Bytes ValueBytes(uint32_t value) {
    Bytes b;
    PutU32(&b, value);
    return b;
}

Bytes ValueBytes(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return ValueBytes(bits);
}

Bytes TextBlock(const std::string& text, size_t size) {
    Bytes b(text.begin(), text.end());
    b.resize(size, 0);
    return b;
}

std::string BlockText(const Bytes& block) {
    std::string text(block.begin(), block.end());
    return text.substr(0, text.find('\0'));
}

// A block of another size yields 0xDEADBEEF rather than an error, and BlockFloat passes that
// pattern on as a float.
uint32_t BlockU32(const Bytes& block) {
    return block.size() == 4 ? U32At(block, 0) : 0xDEADBEEFu;
}

float BlockFloat(const Bytes& block) {
    uint32_t bits = BlockU32(block);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

std::vector<Chunk> MakeChannelChunks(const ChannelPart& part) {
    // At least the block's size, and always room for the terminator.
    auto fitted = [](const std::string& text, size_t size) {
        // For a size of 259, a text of 258 characters gives 259 bytes and one of 259 gives 260.
        return TextBlock(text, text.size() < size ? size : text.size() + 1);
    };
    std::vector<Chunk> chunks = {
        {"TVCH", {TextBlock(part.channelName, part.channelName.size() + 1)}},
        {"MTFN", {fitted(part.name, part.nameBlock)}},
        {"MTUR", {fitted(part.url, part.urlBlock)}},
        {"MTNS", {Bytes{part.noSound}}},
        {"MTPL", {Bytes{part.playLoad}}},
        {"MTLE", {Bytes{part.looping}}},
        {"MTEX", {Bytes{part.include}}},
        {"MTMC",
         {ValueBytes(part.mediaType), ValueBytes(part.start), ValueBytes(part.end), ValueBytes(part.captureIndex)}},
        {"MTPR", {ValueBytes(part.rate)}},
    };
    if (part.embed)
        chunks.push_back({"MTMF", {part.media}});
    return chunks;
}

}  // namespace persist
