#include "player/MediaFileCheck.h"

#include "player/MediaFileReader.h"

namespace mediafile {
namespace {

// Where a track's first sample ends, or 0 when the track does not say.
uint64_t FirstSampleEnd(FileReader& file, const Box& track) {
    Box media, info, table, sizes, chunks;
    if (!FindChild(file, track, Tag("mdia"), &media) || !FindChild(file, media, Tag("minf"), &info) ||
        !FindChild(file, info, Tag("stbl"), &table) || !FindChild(file, table, Tag("stsz"), &sizes))
        return 0;
    // stsz: version and flags, one size for all samples (0: a size each),
    // the count, then the sizes.
    uint32_t size = 0, count = 0;
    if (!file.U32(sizes.body + 4, &size) || !file.U32(sizes.body + 8, &count) || count == 0)
        return 0;
    if (size == 0 && !file.U32(sizes.body + 12, &size))
        return UINT64_MAX;  // the table itself is cut
    uint64_t first = 0;
    uint32_t entries = 0;
    if (FindChild(file, table, Tag("stco"), &chunks)) {
        uint32_t offset32 = 0;
        if (!file.U32(chunks.body + 4, &entries) || entries == 0 || !file.U32(chunks.body + 8, &offset32))
            return 0;
        first = offset32;
    } else if (FindChild(file, table, Tag("co64"), &chunks)) {
        if (!file.U32(chunks.body + 4, &entries) || entries == 0 || !file.U64(chunks.body + 8, &first))
            return 0;
    } else {
        return 0;
    }
    return first > UINT64_MAX - size ? UINT64_MAX : first + size;
}

bool IsCut(FileReader& file) {
    Box box;
    if (!ReadBox(file, 0, file.Size(), &box) || box.type != Tag("ftyp"))
        return false;
    uint64_t at = box.end;
    for (int i = 0; i < kMaxBoxes && ReadBox(file, at, file.Size(), &box); ++i, at = box.end) {
        if (box.type != Tag("moov"))
            continue;
        if (box.end > file.Size())
            return true;  // the index itself is cut
        Box track;
        uint64_t t = box.body;
        for (int j = 0; j < kMaxBoxes && ReadBox(file, t, box.end, &track); ++j, t = track.end) {
            if (track.type == Tag("trak") && FirstSampleEnd(file, track) > file.Size())
                return true;
        }
        return false;
    }
    // No index before the end: the splitter refuses such a file at once.
    return false;
}

}  // namespace

bool IsCutIsoMedia(const char* path) {
    bool cut = false;
    WithFile(path, [&](FileReader& file) { cut = IsCut(file); });
    return cut;
}

}  // namespace mediafile
