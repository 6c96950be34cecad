/*
 * Puts into words why a file or graph shows no video, drawing on two sources: the file's own bytes
 * and the pins of the graph as it was built. ReadFileFacts opens a local path and ReadContainer
 * picks the container from its first bytes, handing AVI and ISO media on to readers that walk
 * their stream headers. The readers fill one FileFacts in place and return early when a read
 * fails, so whatever was learned by then stands. WhyNoVideo joins those facts with what
 * WhatTheGraphOffers finds on the output pins, letting the file's word on the codec win over the
 * graph's. Codec names from both sides pass through FourccText and KnownCodec, so they are spelled
 * alike.
 */
#include "player/StreamDescription.h"

#include <string.h>

#include <vector>

#include "dshowbase/comptr.h"
#include "player/GraphWalk.h"
#include "player/MediaFileReader.h"
#include "player/SourceKind.h"

namespace streamdesc {
namespace {

using mediafile::Box;
using mediafile::FileReader;
using mediafile::Tag;

// Four characters as text, spaces at the end dropped; empty when any of
// them is not printable.
std::string FourccText(uint32_t littleEndian) {
    // The fifth byte stays zero and ends the text for the string built from it.
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character: 0x34363248 gives 48 32 36 34, "H264". A zero
        // byte counts as unprintable, so a numeric code such as an AVI compression of 0 comes back
        // empty, and callers take that as no name.
        const char c = static_cast<char>((littleEndian >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return std::string();
        text[i] = c;
    }
    std::string out(text);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The names users know for the FOURCCs of common codecs, upper case.
std::string KnownCodec(std::string fourcc) {
    // Upper case first, because the table is matched exactly: "avc1" from an MP4 and "AVC1" from
    // an AVI both become H264. A code not in the table is returned in upper case, and an empty one
    // stays empty.
    for (char& c : fourcc)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    struct Name {
        const char* fourcc;
        const char* name;
    };
    static const Name kNames[] = {
        {"AVC1", "H264"},   {"AVC3", "H264"},   {"X264", "H264"},   {"HVC1", "HEVC"},   {"HEV1", "HEVC"},
        {"H265", "HEVC"},   {"VP09", "VP9"},    {"VP90", "VP9"},    {"VP80", "VP8"},    {"AV01", "AV1"},
        {"MP4V", "MPEG-4"}, {"FMP4", "MPEG-4"}, {"MPG1", "MPEG-1"}, {"MPG2", "MPEG-2"}, {"S263", "H263"},
        {"WMV3", "WMV3"},   {"WVC1", "VC-1"},   {"MJPG", "MJPEG"},
    };
    for (const Name& n : kNames)
        if (fourcc == n.fourcc)
            return n.name;
    return fourcc;
}

// Widening each byte before the shift keeps a top byte of 0x80 or more out of the sign bit of an
// int. Tags are compared by reading the literal the same way, so both sides have the same byte
// order.
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// AVI: the header list's stream lists, each a stream header ('strh': type,
// handler) and a format ('strf': for video a BITMAPINFOHEADER, whose
// compression says the codec better than the handler).
void ReadAvi(FileReader& file, FileFacts* facts) {
    facts->container = "AVI";
    // The header list sits at the start; a generous bound keeps a hostile
    // size from making this read much.
    unsigned char head[65536];
    const DWORD length = file.Size() < sizeof(head) ? static_cast<DWORD>(file.Size()) : sizeof(head);
    if (!file.Read(0, head, length))
        return;
    bool sawStream = false;
    bool video = false;
    bool sound = false;
    bool inVideo = false;
    // Starts past "RIFF", its size and "AVI ", 12 bytes in all. The condition guarantees a whole
    // chunk header, id and size, before either is read.
    for (DWORD at = 12; at + 8 <= length;) {
        const uint32_t id = Le32(head + at);
        const uint32_t size = Le32(head + at + 4);
        if (id == Le32(reinterpret_cast<const unsigned char*>("LIST"))) {
            if (at + 12 <= length && Le32(head + at + 8) == Le32(reinterpret_cast<const unsigned char*>("movi")))
                break;  // the data: every stream header came before
            // Steps over "LIST", its size and its list type only, so the children are visited by
            // this same loop and nested lists need no recursion. A list at 12 continues with its
            // first child at 24.
            at += 12;   // into the list
            continue;
        }
        if (id == Le32(reinterpret_cast<const unsigned char*>("strh")) && at + 16 <= length) {
            sawStream = true;
            // Set anew by each stream header, since a format chunk doesn't say what kind of stream
            // it belongs to; it goes by the header before it.
            inVideo = Le32(head + at + 8) == Le32(reinterpret_cast<const unsigned char*>("vids"));
            sound = sound || Le32(head + at + 8) == Le32(reinterpret_cast<const unsigned char*>("auds"));
            if (inVideo && !video) {
                video = true;
                facts->videoCodec = KnownCodec(FourccText(Le32(head + at + 12)));
            }
        } else if (id == Le32(reinterpret_cast<const unsigned char*>("strf")) && inVideo && at + 8 + 20 <= length) {
            // The compression is 16 bytes into the BITMAPINFOHEADER, hence the 20 bytes required
            // above. When it is no printable code, the name taken from the handler stays.
            const std::string compression = FourccText(Le32(head + at + 8 + 16));
            if (!compression.empty())
                facts->videoCodec = KnownCodec(compression);
            inVideo = false;
        }
        // Chunks are padded to an even length: one at 100 with size 5 is followed by one at 100 +
        // 8 + 5 + 1 = 114. The sum is made in 64 bits because a size near 0xFFFFFFFF would wrap a
        // DWORD and send the walk backwards.
        const uint64_t next = uint64_t(at) + 8 + size + (size & 1);
        if (next > length)
            break;
        at = static_cast<DWORD>(next);
    }
    // Absence is only claimed once a stream header has been seen. Without one both fields are left
    // alone, so WhyNoVideo doesn't report a file as having only sound on the strength of headers
    // that were never found.
    if (sawStream) {
        facts->video = video ? FileFacts::kPresent : FileFacts::kNone;
        facts->sound = sound ? FileFacts::kPresent : FileFacts::kNone;
    }
}

// The turn a track's matrix (tkhd) gives its picture, clockwise, in
// degrees; 0 for any matrix that is not a quarter turn.
int MatrixTurn(FileReader& file, const Box& header) {
    uint32_t versionFlags = 0;
    if (!file.U32(header.body, &versionFlags))
        return 0;
    // Version 1 headers store two times and the duration in 64 bits instead of 32, which moves the
    // matrix 12 bytes on, from 40 to 52.
    const uint64_t matrix = header.body + ((versionFlags >> 24) == 1 ? 52 : 40);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    // The matrix is stored in rows of three, so the third value, at 8, is passed over and c
    // follows at 12.
    if (!file.U32(matrix, &a) || !file.U32(matrix + 4, &b) || !file.U32(matrix + 12, &c) || !file.U32(matrix + 16, &d))
        return 0;
    // 1.0 in 16.16 fixed point. The comparisons are exact, so a scaled or slightly skewed matrix
    // counts as no turn. For 90 degrees, b = 1 and c = -1 send the point (1, 0) to (0, 1): what
    // pointed right now points down.
    const int32_t one = 0x10000;
    const int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    const int32_t sc = static_cast<int32_t>(c), sd = static_cast<int32_t>(d);
    // A point (x, y) goes to (a x + c y, b x + d y), y pointing down.
    if (sa == 0 && sd == 0 && sb == one && sc == -one)
        return 90;
    if (sa == -one && sd == -one && sb == 0 && sc == 0)
        return 180;
    if (sa == 0 && sd == 0 && sb == -one && sc == one)
        return 270;
    return 0;
}

// ISO media: each track's handler ('vide', 'soun') and first sample entry,
// whose type names the codec; the first video track's matrix.
void ReadIsoMedia(FileReader& file, FileFacts* facts) {
    facts->container = "MP4";
    Box box;
    if (mediafile::ReadBox(file, 0, file.Size(), &box) && box.type == Tag("ftyp")) {
        uint32_t brand = 0;
        if (file.U32(box.body, &brand) && brand == Tag("qt  "))
            facts->container = "QuickTime";
    }
    uint64_t at = 0;
    // Top-level boxes are stepped over by their ends until the first "moov", the only one looked
    // into. The box count is bounded so that a file of countless tiny boxes can't hold the loop
    // for long.
    for (int i = 0; i < mediafile::kMaxBoxes && mediafile::ReadBox(file, at, file.Size(), &box); ++i, at = box.end) {
        if (box.type != Tag("moov"))
            continue;
        bool sawTrack = false;
        bool video = false;
        bool sound = false;
        Box track;
        uint64_t t = box.body;
        // A box may claim to reach beyond the file, so the track walk stops at whichever end comes
        // first.
        const uint64_t end = box.end < file.Size() ? box.end : file.Size();
        for (int j = 0; j < mediafile::kMaxBoxes && mediafile::ReadBox(file, t, end, &track); ++j, t = track.end) {
            Box media, handler, info, table, entries, header;
            uint32_t kind = 0;
            // The handler type follows 4 bytes of version and flags and 4 reserved ones. A track
            // without a readable one is passed over and doesn't count as seen.
            if (track.type != Tag("trak") || !mediafile::FindChild(file, track, Tag("mdia"), &media) ||
                !mediafile::FindChild(file, media, Tag("hdlr"), &handler) || !file.U32(handler.body + 8, &kind))
                continue;
            sawTrack = true;
            sound = sound || kind == Tag("soun");
            if (kind != Tag("vide") || video)
                continue;
            // Set before the sample entry is looked up: a video track whose tables can't be read
            // is still reported as present, just without a codec name.
            video = true;
            uint32_t entry = 0;
            // Within "stsd", version and flags, the entry count and the first entry's size take 4
            // bytes each, so its type is at 12. For "avc1", 0x61766331 is swapped below to
            // 0x31637661.
            if (mediafile::FindChild(file, media, Tag("minf"), &info) &&
                mediafile::FindChild(file, info, Tag("stbl"), &table) &&
                mediafile::FindChild(file, table, Tag("stsd"), &entries) && file.U32(entries.body + 12, &entry)) {
                // Stored big-endian; FourccText reads the first character low.
                const uint32_t swapped =
                    (entry >> 24) | ((entry >> 8) & 0xFF00) | ((entry << 8) & 0xFF0000) | (entry << 24);
                facts->videoCodec = KnownCodec(FourccText(swapped));
            }
            if (mediafile::FindChild(file, track, Tag("tkhd"), &header))
                facts->rotation = MatrixTurn(file, header);
        }
        if (sawTrack) {
            facts->video = video ? FileFacts::kPresent : FileFacts::kNone;
            facts->sound = sound ? FileFacts::kPresent : FileFacts::kNone;
        }
        return;
    }
}

// The length test comes first and keeps memcmp within the bytes really read, so a short file
// simply fails to match.
bool Starts(const unsigned char* head, DWORD length, DWORD offset, const void* bytes, DWORD count) {
    return offset + count <= length && memcmp(head + offset, bytes, count) == 0;
}

// Searches by length rather than as a C string, because the binary header holds zero bytes that
// would end a strstr early.
bool Contains(const unsigned char* head, DWORD length, const char* text) {
    const DWORD count = static_cast<DWORD>(strlen(text));
    for (DWORD at = 0; at + count <= length; ++at)
        if (memcmp(head + at, text, count) == 0)
            return true;
    return false;
}

// Containers known by their first bytes that this code does not look into.
void ReadContainer(FileReader& file, FileFacts* facts) {
    unsigned char head[400] = {};
    const DWORD length = file.Size() < sizeof(head) ? static_cast<DWORD>(file.Size()) : sizeof(head);
    if (!file.Read(0, head, length))
        return;
    static const unsigned char kAsf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    static const unsigned char kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
    static const unsigned char kPack[] = {0x00, 0x00, 0x01, 0xBA};
    static const unsigned char kSequence[] = {0x00, 0x00, 0x01, 0xB3};
    // RIFF is shared by AVI and WAV, so the form type at 8 decides. ISO media is tested at 4
    // because a box begins with its size.
    if (Starts(head, length, 0, "RIFF", 4) && Starts(head, length, 8, "AVI ", 4)) {
        ReadAvi(file, facts);
    } else if (Starts(head, length, 4, "ftyp", 4) || Starts(head, length, 4, "moov", 4) ||
               Starts(head, length, 4, "mdat", 4)) {
        ReadIsoMedia(file, facts);
    } else if (Starts(head, length, 0, "RIFF", 4) && Starts(head, length, 8, "WAVE", 4)) {
        facts->container = "WAV";
        // Only set for containers taken to hold sound alone; WhyNoVideo then needs no stream list
        // to say that there is no video.
        facts->soundOnly = true;
    } else if (Starts(head, length, 0, "ID3", 3) || (length >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)) {
        facts->container = "MP3";
        facts->soundOnly = true;
    } else if (Starts(head, length, 0, "fLaC", 4)) {
        facts->container = "FLAC";
        facts->soundOnly = true;
    } else if (Starts(head, length, 0, kAsf, sizeof(kAsf))) {
        facts->container = "ASF";
    } else if (Starts(head, length, 0, kEbml, sizeof(kEbml))) {
        facts->container = Contains(head, length, "webm") ? "WebM" : "Matroska";
    } else if (Starts(head, length, 0, kPack, sizeof(kPack))) {
        facts->container = "MPEG program stream";
    } else if (Starts(head, length, 0, kSequence, sizeof(kSequence))) {
        // The next test wants the sync byte 0x47 at the start of two packets 188 bytes apart,
        // since a single matching byte would prove little; that takes at least 189 bytes.
        facts->container = "MPEG video";
    } else if (length >= 189 && head[0] == 0x47 && head[188] == 0x47) {
        facts->container = "MPEG transport stream";
    } else if (Starts(head, length, 0, ".RMF", 4)) {
        facts->container = "RealMedia";
    } else if (Starts(head, length, 0, "FLV", 3)) {
        facts->container = "FLV";
    } else if (Starts(head, length, 0, "OggS", 4)) {
        facts->container = "Ogg";
    } else if (Starts(head, length, 0, "GIF8", 4)) {
        facts->container = "GIF";
    }
}

// What the graph's filters offer on output pins that did not reach a
// renderer: video (with the codec of its first type) and sound.
struct Offered {
    bool video = false;
    bool sound = false;
    std::string videoCodec;
    bool sourceConnected = false;  // the source's output reached a filter
};

// Leaves out the filter passed as ours, so that its own pins don't count as something the media
// offers. The callbacks return true throughout, which keeps both walks going to the end.
Offered WhatTheGraphOffers(IGraphBuilder* graph, IBaseFilter* ours) {
    Offered offered;
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        if (filter == ours)
            return true;
        graphwalk::ForEachPin(filter, [&](IPin* pin) {
            if (!graphwalk::IsOutputPin(pin))
                return true;
            ComPtr<IPin> peer;
            const bool connected = SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
            AM_MEDIA_TYPE type = {};
            bool typed = false;
            if (connected) {
                typed = SUCCEEDED(pin->ConnectionMediaType(&type));
                if (typed && type.majortype == MEDIATYPE_Stream)
                    offered.sourceConnected = true;
            } else {
                ComPtr<IEnumMediaTypes> types;
                AM_MEDIA_TYPE* first = nullptr;
                if (SUCCEEDED(pin->EnumMediaTypes(types.Put())) && types && types->Next(1, &first, nullptr) == S_OK &&
                    first) {
                    // A shallow copy: the format block and pUnk now belong to type, so only the
                    // outer structure is freed here. Both are released at the end of the callback,
                    // as they are for a connected pin's type.
                    type = *first;
                    CoTaskMemFree(first);
                    typed = true;
                }
            }
            if (!typed)
                return true;
            // Video counts only on an unconnected pin, and the first such pin names the codec.
            // Sound counts either way, as its stream may well have been connected.
            if (!connected && type.majortype == MEDIATYPE_Video && !offered.video) {
                offered.video = true;
                offered.videoCodec = CodecName(type);
            }
            if (type.majortype == MEDIATYPE_Audio)
                offered.sound = true;
            if (type.cbFormat && type.pbFormat)
                CoTaskMemFree(type.pbFormat);
            if (type.pUnk)
                type.pUnk->Release();
            return true;
        });
        return true;
    });
    return offered;
}

}  // namespace

FileFacts ReadFileFacts(const char* path) {
    FileFacts facts;
    // A null path or an address is not opened. The facts then stay as constructed, and WhyNoVideo
    // rests on the graph alone.
    if (path && !sourcekind::IsAddress(path))
        mediafile::WithFile(path, [&](FileReader& file) { ReadContainer(file, &facts); });
    return facts;
}

std::string CodecName(const AM_MEDIA_TYPE& type) {
    // FOURCC subtypes end in the common base {xxxxxxxx-0000-0010-8000-00AA00389B71}.
    static const unsigned char kBase[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const GUID& s = type.subtype;
    // Data1 of such a subtype is the FOURCC itself. One that isn't printable gives an empty name,
    // which callers must expect.
    if (s.Data2 == 0x0000 && s.Data3 == 0x0010 && memcmp(s.Data4, kBase, 8) == 0)
        return KnownCodec(FourccText(s.Data1));
    if (s == MEDIASUBTYPE_MPEG1Payload || s == MEDIASUBTYPE_MPEG1Packet || s == MEDIASUBTYPE_MPEG1Video)
        return "MPEG-1";
    if (s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_RGB565 || s == MEDIASUBTYPE_RGB555)
        return "RGB";
    return std::string();
}

std::string WhyNoVideo(const char* path, IGraphBuilder* graph, IBaseFilter* ours) {
    const FileFacts facts = ReadFileFacts(path);
    const Offered offered = WhatTheGraphOffers(graph, ours);
    const std::string in = facts.container.empty() ? std::string() : " in " + facts.container;
    // Preferred from the file, since it names the stored stream even when no filter in the graph
    // could split it.
    std::string codec = facts.videoCodec.empty() ? offered.videoCodec : facts.videoCodec;
    // Ordered from the strongest evidence to the weakest: a video stream known to exist, then its
    // known absence, then a recognised container without known streams. H264 in an AVI gives "no
    // decoder for the video stream (H264 in AVI)", while a WebM file for which the graph offers
    // neither video nor sound falls through to the splitter message.
    if (facts.video == FileFacts::kPresent || offered.video) {
        if (codec.empty())
            return "no decoder for the video stream" + (in.empty() ? std::string() : " (video" + in + ")");
        return "no decoder for the video stream (" + codec + in + ")";
    }
    if (facts.video == FileFacts::kNone || facts.soundOnly || offered.sound)
        return "the file has no video stream, only sound" + (in.empty() ? std::string() : " (" + facts.container + ")");
    if (!facts.container.empty())
        return "no splitter on this system reads the " + facts.container + " container";
    return offered.sourceConnected ? "no video stream was found" : "the file is not in a container this system reads";
}

}  // namespace streamdesc
