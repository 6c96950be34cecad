/*
 * Makes project files from a seed, whole, damaged or with extreme values, loads each through the
 * host's loader and reports slow operations, messages and memory drift. Run first lets the plug-in
 * save real projects of the given media; these and others built here are the bases that
 * Generator::Make damages, while some kinds are built afresh. Each project is written to one path
 * and opened, and its channels are loaded, bound and deleted. The open, load, bind and delete
 * steps run under a shared activity record, which a watchdog thread reads to warn of slow steps
 * and to end a hung process.
 */
#include "tools/projectfuzz/ProjectFuzz.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "host/HostContext.h"
#include "host/TvmFileLoader.h"
#include "tools/common/ProjectBytes.h"
#include "tests/support/stack_dump.h"
#include "host/TvmFileSaver.h"
#include "host/Tvm_ChannelGroup.h"
#include "plugin/Qor_DX8_MediaTexture.h"

namespace projectfuzz {

using persist::kNameBlock;
using persist::kUrlChannelType;
// One channel part, as a channel writes it.
using Part = persist::ChannelPart;

// xorshift32, seeded from the run's seed and the project's number, so any
// one project can be made again alone.
struct Random {
    uint32_t state;
    // Multiplying spreads the seed and the index over the whole word, so neighbouring projects
    // start from distant states. With index + 1, project 0 also adds a term of its own. Both
    // products wrap modulo 2^32.
    Random(uint32_t seed, uint32_t index) : state(seed * 0x9E3779B9u ^ (index + 1u) * 0x85EBCA6Bu) {
        // Zero is the one state xorshift cannot leave: shifting and xoring it gives zero again, so
        // every draw would be 0.
        if (state == 0)
            state = 1;
        // These draws are thrown away so that similar starting states drift apart before the first
        // value is used.
        for (int i = 0; i < 4; ++i) Next();
    }
    // A project depends on the exact sequence of draws. An extra, missing or reordered call in a
    // generator changes what a given seed and index produce from that point on.
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0 to n - 1 by remainder. With n = 0 it returns 0 without drawing, so the sequence does
    // not advance.
    uint32_t Below(size_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    // Chance(30) holds for 0 to 29 out of 0 to 99, so 0 percent never holds and 100 percent always
    // does.
    bool Chance(int percent) { return Below(100) < static_cast<uint32_t>(percent); }
    template <class T, size_t N>
    const T& Pick(const T (&table)[N]) {
        return table[Below(N)];
    }
};

namespace {

// Writes the low byte first: 1500, which is 0x5DC, becomes DC 05 00 00.
void PutU32(Bytes* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The caller must make sure that four bytes follow at; Records does so by asking for five bytes
// before it reads a size. The top byte is widened to unsigned before the shift, because a value of
// 0x80 or more would otherwise be shifted into the sign bit of an int.
uint32_t U32At(const Bytes& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// The host's project format: "TVMP", version 1, then 'T' tags and 'B' blocks.
Bytes Header() {
    return persist::BuildProject({});
}

// A block record alone, with no tag before it.
void Block(Bytes* file, const void* data, size_t size) {
    // A block takes 5 + size bytes: the letter, the little-endian length and the payload. The five
    // characters of "extra" make a record of 10 bytes.
    file->push_back('B');
    PutU32(file, static_cast<uint32_t>(size));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    file->insert(file->end(), bytes, bytes + size);
}

void AppendPart(Bytes* file, const Part& part) {
    persist::AppendChunks(file, persist::MakeChannelChunks(part));
}

// Where the records of a file lie, as far as they are well formed.
struct Record {
    bool isTag;
    size_t at;   // the 'T' or 'B'
    size_t end;  // one past the record
    uint32_t size;
};

// Walks the records from front to back and stops at the first one that does not fit or has an
// unknown letter, returning those found so far. Callers can therefore index the file by these
// offsets without checking them again, as long as the file has not changed since.
std::vector<Record> Records(const Bytes& file) {
    std::vector<Record> records;
    // The signature and the version take four bytes each, so the first record starts at offset 8.
    // A file shorter than 13 bytes gives an empty list.
    size_t at = 8;
    while (at + 5 <= file.size()) {
        // A tag record is complete at five bytes, the letter and a four-byte tag. A block needs
        // the same five bytes before its payload, so this end is right for a tag and is extended
        // below for a block.
        Record record = {file[at] == 'T', at, at + 5, 0};
        if (file[at] == 'B') {
            record.size = U32At(file, at + 1);
            // The size is compared with what remains instead of being added to at, because a size
            // such as 0xFFFFFFFF could wrap the sum where size_t has 32 bits. The loop condition
            // keeps the subtraction from going below zero.
            if (record.size > file.size() - at - 5)
                break;
            // A block at 13 with size 4 ends at 13 + 5 + 4 = 22, where the next record begins.
            record.end += record.size;
        } else if (file[at] != 'T') {
            break;
        }
        records.push_back(record);
        at = record.end;
    }
    return records;
}

// Chunks as byte ranges: a tag and the blocks after it.
std::vector<std::pair<size_t, size_t>> ChunkSpans(const Bytes& file) {
    std::vector<std::pair<size_t, size_t>> spans;
    for (const Record& record : Records(file)) {
        // A tag opens a span and each following block stretches it to its own end. Blocks before
        // the first tag belong to no span, and a tag without blocks gives a span of five bytes.
        if (record.isTag)
            spans.push_back({record.at, record.end});
        else if (!spans.empty())
            spans.back().second = record.end;
    }
    return spans;
}

// The last three stems end in superscript digits as Windows-1252 bytes, which Windows also accepts
// as port numbers in device names.
const char* const kDeviceStems[] = {"CON",  "PRN",  "AUX",  "NUL",  "CONIN$",  "CONOUT$", "COM1",   "COM2",
                                    "COM9", "LPT1", "LPT3", "LPT9", "COM\xB9", "COM\xB2", "LPT\xB3"};
const char* const kDevicePaths[] = {"\\\\.\\COM1",
                                    "\\\\.\\PhysicalDrive0",
                                    "\\\\.\\pipe\\projectfuzz",
                                    "//./COM2",
                                    "\\\\.\\C:",
                                    "\\\\?\\GLOBALROOT\\Device\\Null",
                                    "\\\\?\\GLOBALROOT\\Device\\Serial0",
                                    "\\??\\C:\\clip.avi",
                                    "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\clip.avi",
                                    "GLOBALROOT\\Device\\Null"};
// 192.0.2.0/24 is reserved for documentation: nothing answers there.
const char* const kNetworkPaths[] = {"\\\\192.0.2.1\\share\\clip.avi",
                                     "//192.0.2.1/share/clip.avi",
                                     "\\\\server\\share\\clip.avi",
                                     "\\\\?\\UNC\\192.0.2.1\\share\\clip.avi",
                                     "\\/192.0.2.1/share/clip.avi",
                                     "\\\\localhost\\c$\\clip.avi",
                                     "\\\\192.0.2.1\\share"};
const char* const kNetworkUrls[] = {"file://192.0.2.1/share/clip.avi", "file:////192.0.2.1/share/clip.avi",
                                    "FILE:\\\\192.0.2.1\\share\\clip.avi"};

// Varies one reserved name in letter case, ending and position. Win32 drops trailing dots and
// spaces from a path component, so several endings lead back to the bare stem. The name is also
// tried as a folder, as in ..\NUL.txt\clip.avi, and not just as the last component.
std::string DeviceName(Random& random) {
    std::string name = random.Pick(kDeviceStems);
    for (char& c : name) {
        // The cast matters for the stems with bytes above 0x7F: where char is signed they are
        // negative, and tolower is undefined for negative values other than EOF.
        if (random.Chance(30))
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    static const char* const kEndings[] = {"", ".txt", ".avi", ".mp4", " .avi", "...", ". .", ":", " "};
    name += random.Pick(kEndings);
    switch (random.Below(5)) {
    case 0:
        return "media\\" + name;
    case 1:
        return "..\\" + name + "\\clip.avi";
    case 2:
        return "C:\\media\\" + name;
    case 3:
        return "sub/" + name;
    default:
        return name;
    }
}

// Each turn adds one character, so the text has exactly the asked length. The extension replaces
// the last four characters instead of being appended: a length of 260 gives 256 characters and
// ".avi". Lengths of 4 or less get no extension.
std::string LongText(Random& random, size_t length, bool withFolders) {
    std::string text;
    while (text.size() < length) {
        if (withFolders && random.Chance(10))
            text += '\\';
        else
            text += static_cast<char>('a' + random.Below(26));
    }
    if (length > 4)
        text.replace(length - 4, 4, ".avi");
    return text;
}

// Mixes ordinary times and rates with negative, huge, tiny and non-finite ones. NaN matters on its
// own, since every ordered comparison with it is false and a plain range check can let it through.
float OddFloat(Random& random) {
    const float values[] = {-1.0f,
                            0.0f,
                            10.0f,
                            500.0f,
                            -5.0f,
                            1e9f,
                            1e-6f,
                            2.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    return random.Pick(values);
}

}  // namespace

Generator::Generator(uint32_t seed, const std::vector<Media>& media, const std::vector<Bytes>& savedProjects,
                     int maxChannels, int maxDecodedChannels, bool damageMedia, bool urlChannels)
    : seed_(seed), media_(media), maxChannels_(maxChannels), maxDecodedChannels_(maxDecodedChannels),
      damageMedia_(damageMedia), urlChannels_(urlChannels) {
    // Saved projects come first and the ones built below follow. Make picks a base by its position
    // in this list, so a project can be repeated only with the same media and the same saved
    // projects, in the same order, and not by seed and index alone.
    for (const Bytes& saved : savedProjects) AddBase(saved);
    // Beside the plug-in's own projects, one made here for every media file,
    // embedded and named relative to the project.
    for (const Media& one : media_) {
        // The embedded form carries the bytes and a bare file name. The other form has only a path
        // under media\, which resolves because Run writes every medium there too.
        for (bool embed : {true, false}) {
            Part part;
            part.name = embed ? one.name : "media\\" + one.name;
            part.embed = embed;
            part.include = embed ? 1 : 0;
            if (embed)
                part.media = one.bytes;
            Bytes file = Header();
            AppendPart(&file, part);
            AddBase(file);
        }
    }
}

void Generator::AddBase(const Bytes& bytes) {
    // The second value is the offset from which bytes must stay intact. Starting at the file size,
    // it leaves the whole file open to damage unless an embedded medium is found below.
    Base base = {bytes, bytes.size()};
    // The last block of a project that embeds a file is the file.
    std::vector<Record> records = Records(bytes);
    if (!damageMedia_ && !records.empty() && !records.back().isTag) {
        const Record& last = records.back();
        for (const Media& one : media_) {
            // Protection begins at the block's letter, not at its payload, so the size field stays
            // correct too. A last block that equals none of the media, such as a plain settings
            // block, remains open to damage.
            if (last.size == one.bytes.size() && memcmp(&bytes[last.at + 5], one.bytes.data(), one.bytes.size()) == 0)
                base.intactFrom = last.at;
        }
    }
    bases_.push_back(base);
}

// A URL channel fails under Wine, where no URL source exists, and every
// failed URL load costs the platform a thread and a few megabytes for good.
Part Generator::Kept(Part part) const {
    // Just the type is changed, and in a copy. The URL text stays in the part, so a file channel
    // still reads it from the project.
    if (!urlChannels_ && part.mediaType == kUrlChannelType)
        part.mediaType = 0;
    return part;
}

namespace {

// Mostly inside the settings, where every byte means something.
constexpr size_t kSettingsBytes = 1600;

Bytes Truncated(Random& random, const Bytes& base) {
    // Limiting the cut to the front part keeps large embedded files from drawing nearly all cuts
    // into their own bytes. Below(limit) stays under the limit, so the result is shorter than a
    // non-empty base and may be empty.
    size_t limit = random.Chance(70) && base.size() > kSettingsBytes ? kSettingsBytes : base.size();
    return Bytes(base.begin(), base.begin() + random.Below(limit));
}

// Makes one to eight flips below damageable, which keeps an intact medium out of reach. The same
// bit can be drawn twice, which restores it, so a result may equal its base.
Bytes BitFlips(Random& random, const Bytes& base, size_t damageable) {
    Bytes file = base;
    int flips = 1 + static_cast<int>(random.Below(8));
    for (int i = 0; i < flips; ++i) {
        // With damageable at 900 the span is 900 either way. With a large embedded file open to
        // damage, three flips in four still land in the first 1600 bytes.
        size_t span = random.Chance(75) && damageable > kSettingsBytes ? kSettingsBytes : damageable;
        file[random.Below(span)] ^= static_cast<uint8_t>(1u << random.Below(8));
    }
    return file;
}

// One block's size made a border value, a neighbour of the true one or noise.
Bytes SizeCorrupted(Random& random, const Bytes& base, size_t damageable) {
    Bytes file = base;
    std::vector<Record> blocks;
    for (const Record& record : Records(file)) {
        // A protected medium's block starts exactly at damageable, so this comparison leaves it
        // out while the settings blocks before it stay eligible.
        if (!record.isTag && record.at < damageable)
            blocks.push_back(record);
    }
    if (blocks.empty())
        return file;
    const Record& record = blocks[random.Below(blocks.size())];
    // The table is filled anew for each call because its last entries depend on the chosen block
    // and file. A size of 0 minus 1 wraps to 0xFFFFFFFF. The noise value is drawn even when
    // another entry is picked, so it is part of the sequence of draws.
    const uint32_t sizes[] = {0u,
                              1u,
                              3u,
                              4u,
                              5u,
                              258u,
                              259u,
                              260u,
                              1023u,
                              1025u,
                              0x7FFFFFFFu,
                              0x80000000u,
                              0xFFFFFFFFu,
                              record.size - 1,
                              record.size + 1,
                              static_cast<uint32_t>(file.size()),
                              random.Next()};
    uint32_t size = random.Pick(sizes);
    // The length field changes but the payload does not, so a reader loses step with the records.
    // If a block of 4 claims 3, the next record is read from the block's last byte.
    for (int i = 0; i < 4; ++i) file[record.at + 1 + i] = static_cast<uint8_t>(size >> (8 * i));
    return file;
}

typedef std::pair<size_t, size_t> Span;

// The spans may come in either order but must not overlap. The bytes between them stay in place
// and the length is unchanged: with [8, 20) and [30, 50) the result is 0 to 8, 30 to 50, 20 to 30,
// 8 to 20, then the rest.
Bytes Swapped(const Bytes& file, const Span& one, const Span& other) {
    const Span& first = one.first < other.first ? one : other;
    const Span& second = one.first < other.first ? other : one;
    Bytes swapped(file.begin(), file.begin() + first.first);
    swapped.insert(swapped.end(), file.begin() + second.first, file.begin() + second.second);
    swapped.insert(swapped.end(), file.begin() + first.second, file.begin() + second.first);
    swapped.insert(swapped.end(), file.begin() + first.first, file.begin() + first.second);
    swapped.insert(swapped.end(), file.begin() + second.second, file.end());
    return swapped;
}

void InsertAt(Bytes* file, size_t at, const Bytes& bytes) {
    file->insert(file->begin() + at, bytes.begin(), bytes.end());
}

// Chunks repeated, dropped, swapped or joined by records of nobody's; the
// header chunk stays first.
Bytes Restructured(Random& random, const Bytes& base) {
    Bytes file = base;
    // The spans are measured once, before the edit. That is enough because a single edit follows,
    // and one and other point into this list, so changing the file does not disturb them.
    std::vector<Span> spans = ChunkSpans(file);
    // With fewer than two spans there is no chunk behind the header chunk to work on, and the base
    // is returned unchanged.
    if (spans.size() < 2)
        return file;
    // Index 0 is left out to keep the header chunk in place. With three spans the draw gives 1 or
    // 2. Both picks may name the same chunk.
    const Span& one = spans[1 + random.Below(spans.size() - 1)];
    const Span& other = spans[1 + random.Below(spans.size() - 1)];
    switch (random.Below(6)) {
    case 0:  // a chunk twice
        // The chunk is copied into a buffer of its own first, since a vector must not be given a
        // range of itself to insert.
        InsertAt(&file, other.first, Bytes(file.begin() + one.first, file.begin() + one.second));
        break;
    case 1:  // a chunk missing
        file.erase(file.begin() + one.first, file.begin() + one.second);
        break;
    case 2:  // two chunks swapped
        if (one.first != other.first)
            file = Swapped(file, one, other);
        break;
    case 3: {  // an extra block under a tag
        Bytes extra;
        Block(&extra, "extra", 5);
        // Placed at the end of the chunk, the block follows that chunk's last record and so counts
        // as one more block of its tag.
        InsertAt(&file, one.second, extra);
        break;
    }
    case 4: {  // a tag of nobody's
        Bytes unknown;
        persist::AppendChunks(&unknown, {{"MTZZ", {Bytes{'?'}}}});
        InsertAt(&file, other.first, unknown);
        break;
    }
    default:  // bytes that are no record at all
        for (int i = 0; i < 7; ++i) file.insert(file.begin() + other.first, static_cast<uint8_t>(random.Next()));
        break;
    }
    return file;
}

}  // namespace

Bytes Generator::Make(int index, std::string* kind) const {
    // The generator is local and starts from the index, so Make keeps no state between calls:
    // project 500 comes out the same whether or not projects 0 to 499 were made before it.
    Random random(seed_, static_cast<uint32_t>(index));
    const Base& chosen = bases_[random.Below(bases_.size())];
    const Bytes& base = chosen.bytes;
    // Where damage may go: everything but an embedded file's bytes and size.
    const size_t damageable = chosen.intactFrom;
    // One roll picks the kind by adjoining bands: 0 to 5 is intact, 6 to 21 truncated, 22 to 37
    // bit flips, and so on up to 94 to 99 for other media. A band's width is its share in percent,
    // so moving one limit changes two shares.
    const uint32_t roll = random.Below(100);
    const size_t plain = FirstPlainMedia();

    if (roll < 6) {
        *kind = "intact";
        return base;
    }
    if (roll < 22) {
        *kind = "truncated";
        return Truncated(random, base);
    }
    if (roll < 38) {
        *kind = "bit flips";
        return BitFlips(random, base, damageable);
    }
    if (roll < 48) {
        *kind = "size corrupted";
        return SizeCorrupted(random, base, damageable);
    }
    if (roll < 56) {
        *kind = "structure";
        return Restructured(random, base);
    }
    // This kind and the last one fill in kind themselves, because each covers two labels and
    // chooses between them by a draw or an option.
    if (roll < 66)
        return NamedSource(random, plain, kind);
    if (roll < 74) {
        *kind = "long name";
        return LongName(random, plain);
    }
    if (roll < 86) {
        *kind = "many channels";
        return ManyChannels(random, plain);
    }
    if (roll < 94) {
        *kind = "odd settings";
        return OddSettings(random);
    }
    return OtherMedia(random, kind);
}

// The first uncompressed media, for where decoded ones are used up.
size_t Generator::FirstPlainMedia() const {
    size_t plain = 0;
    while (plain < media_.size() && media_[plain].decoded) ++plain;
    // If every medium is marked decoded there is no plain one, and index 0 is used so that callers
    // still have a valid position. The media list must not be empty.
    return plain == media_.size() ? 0 : plain;
}

Bytes Generator::ProjectOf(const Part& part) const {
    Bytes file = Header();
    // Passing through Kept here covers every generator that returns a single part. ManyChannels
    // builds its file itself and calls Kept for each part.
    AppendPart(&file, Kept(part));
    return file;
}

// A device, a namespace or a server, in each chunk that names a source.
Bytes Generator::NamedSource(Random& random, size_t plain, std::string* kind) const {
    const bool network = random.Chance(35);
    *kind = network ? "network path" : "device name";
    Part part;
    // Either side takes the first form in 70 percent of the cases. The chosen table decides just
    // the text; the switch below decides which field of the part carries it.
    std::string text = network ? (random.Chance(70) ? random.Pick(kNetworkPaths) : random.Pick(kNetworkUrls))
                               : (random.Chance(70) ? DeviceName(random) : random.Pick(kDevicePaths));
    switch (random.Below(5)) {
    case 0:
    case 1:  // the file, not embedded
        part.name = text;
        part.include = 0;
        break;
    case 2:  // the file, embedded, with or without bytes
        part.name = text;
        part.embed = true;
        // Without bytes the part still claims to be embedded, so a loader meets an embedded file
        // of no length under a device or network name.
        if (random.Chance(70))
            part.media = media_[plain].bytes;
        break;
    case 3:  // the URL of a URL channel
        // The prefix puts a device name inside an ordinary web address. Network texts stay as they
        // are, because they already name a server.
        part.url = random.Chance(30) && !network ? "http://host/" + text : text;
        part.mediaType = kUrlChannelType;
        part.include = 0;
        break;
    default:  // the URL, kept by a file channel
        part.url = text;
        part.name = "media\\" + media_[plain].name;
        part.include = 0;
        break;
    }
    return ProjectOf(part);
}

Bytes Generator::LongName(Random& random, size_t plain) const {
    Part part;
    // The lengths crowd around 260, the classic Windows path limit with its terminator, and around
    // 1024, so a copy that is off by one meets both sides of the border.
    const size_t lengths[] = {200, 250, 258, 259, 260, 261, 300, 600, 1023, 1024, 1100};
    const size_t length = random.Pick(lengths);
    const std::string text = LongText(random, length, random.Chance(50));
    switch (random.Below(4)) {
    case 0:
        part.name = text;
        part.include = 0;
        break;
    case 1:
        part.name = text;
        part.embed = true;
        part.media = media_[plain].bytes;
        break;
    case 2:  // the block cut to its size: the name loses its end
        part.name = text;
        part.nameBlock = kNameBlock;
        // A longer text is cut to kNameBlock characters and a shorter one keeps its length, since
        // resizing to its own size changes nothing.
        part.name.resize(length < kNameBlock ? length : kNameBlock);
        part.include = 0;
        break;
    default:
        // The prefix adds 12 characters, so a drawn length of 1024 makes a URL of 1036.
        part.url = "http://host/" + text;
        part.mediaType = kUrlChannelType;
        part.include = 0;
        break;
    }
    return ProjectOf(part);
}

Bytes Generator::ManyChannels(Random& random, size_t plain) const {
    // Gives 2 up to maxChannels_ parts: with a maximum of 8, Below(7) adds 0 to 6. A maximum of 2
    // or less gives exactly 2.
    const int parts = 2 + static_cast<int>(random.Below(maxChannels_ > 2 ? maxChannels_ - 1 : 1));
    const int naming = static_cast<int>(random.Below(4));
    int decoded = 0;
    Bytes file = Header();
    for (int i = 0; i < parts; ++i) {
        // Stepping with i and sometimes one further mixes neighbouring media, so parts that share
        // a name usually carry different bytes when several media are given.
        size_t which = (i + random.Below(2)) % media_.size();
        // Once the allowed number of decoded media is reached, the plain one takes their place.
        // With a limit of 2, a third decoded pick becomes plain.
        if (media_[which].decoded && decoded >= maxDecodedChannels_)
            which = plain;
        decoded += media_[which].decoded ? 1 : 0;
        Part part;
        // The first three namings embed each part and use no draw for it. Just the last one mixes
        // embedded parts with parts that refer to a file, and there the chance is drawn.
        part.embed = naming != 3 || random.Chance(60);
        part.include = part.embed ? 1 : 0;
        if (part.embed)
            part.media = media_[which].bytes;
        switch (naming) {
        case 0:
            part.name = "clip.avi";
            break;  // one name for all
        case 1:
            part.name = "part" + std::to_string(i) + ".avi";
            break;  // a name each
        case 2:
            part.name = i % 2 ? "even.avi" : "odd.avi";
            break;  // two names
        default:
            part.name = part.embed ? media_[which].name : "media\\" + media_[which].name;
            break;
        }
        part.looping = static_cast<uint8_t>(random.Below(2));
        // The extra 1500 bytes leave room for the part's other records. If they need more, the
        // vector grows by itself, so the figure affects speed and not the result.
        file.reserve(file.size() + part.media.size() + 1500);
        AppendPart(&file, Kept(part));
    }
    return file;
}

Bytes Generator::OddSettings(Random& random) const {
    Part part;
    const size_t which = random.Below(media_.size());
    part.embed = random.Chance(60);
    // An embedded part keeps the usual flag of 1. Otherwise 0, 1 or 2 is drawn, so the flag can
    // claim an included file that the part does not carry.
    part.include = part.embed ? 1 : static_cast<uint8_t>(random.Below(3));
    part.name = part.embed ? media_[which].name : "media\\" + media_[which].name;
    if (part.embed)
        part.media = media_[which].bytes;
    // Zero stands in the table twice, so two picks in seven keep the file type and let the odd
    // times and rates below reach a file channel.
    const uint32_t types[] = {0u, 0u, 1u, 2u, 3u, 0xFFFFFFFFu, 0x80000000u};
    part.mediaType = random.Pick(types);
    const uint32_t captures[] = {0u, 1u, 7u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu};
    part.captureIndex = random.Pick(captures);
    part.start = OddFloat(random);
    part.end = OddFloat(random);
    part.rate = OddFloat(random);
    part.noSound = static_cast<uint8_t>(random.Below(2));
    part.playLoad = static_cast<uint8_t>(random.Below(2));
    // The whole byte is random here, unlike the two flags above, so values other than 0 and 1
    // occur as well.
    part.looping = static_cast<uint8_t>(random.Next() & 0xFF);
    return ProjectOf(part);
}

// An embedded medium under another's name, or with damaged bytes.
Bytes Generator::OtherMedia(Random& random, std::string* kind) const {
    Part part;
    size_t which = random.Below(media_.size());
    part.embed = true;
    part.name = media_[which].name;
    part.media = media_[which].bytes;
    if (!damageMedia_) {
        *kind = "renamed media";
        // One tool's bytes under another's name: the platform goes by the bytes.
        part.name = media_[(which + 1) % media_.size()].name;
    } else {
        *kind = "damaged media";
        switch (random.Below(3)) {
        case 0:
            // The new length is below the old one and may be 0. The part is built afterwards, so
            // its block has the right size for the shortened bytes.
            part.media.resize(random.Below(part.media.size()));
            break;
        case 1:
            for (int i = 0; i < 1 + static_cast<int>(random.Below(16)); ++i)
                part.media[random.Below(part.media.size())] ^= static_cast<uint8_t>(1u << random.Below(8));
            break;
        default:
            // The length stays the same while the content becomes noise, so no signature of a
            // media format is kept on purpose.
            for (uint8_t& byte : part.media) byte = static_cast<uint8_t>(random.Next());
            break;
        }
    }
    return ProjectOf(part);
}

namespace {

// What the run is doing, read by the watchdog and by a crash handler.
struct Activity {
    std::atomic<DWORD> since{0};  // tick count the operation began; 0 when idle
    std::atomic<unsigned> serial{0};
    std::atomic<int> file{-1};
    std::atomic<const char*> what{""};
    char kind[64] = "";
};
Activity g_activity;
char g_activityText[160];

void Begin(const char* what) {
    // The text and the serial are set before since, because a non-zero since tells the watchdog
    // that an operation runs and that the other fields describe it.
    g_activity.what = what;
    g_activity.serial++;
    DWORD now = GetTickCount();
    // The tick count passes through 0 when it wraps. Storing 1 then costs a millisecond of
    // accuracy but keeps 0 free to mean idle.
    g_activity.since = now ? now : 1;
}

DWORD End() {
    // Unsigned subtraction stays right across the wrap of the tick count: a start of 0xFFFFFFF0
    // and an end of 0x10 give 32 ms.
    DWORD took = GetTickCount() - g_activity.since;
    g_activity.since = 0;
    return took;
}

// Reports operations that run past the slow limit while they still run, and
// ends the process when one runs past the hang limit: a hang would otherwise
// keep the report from ever being printed.
class Watchdog {
public:
    // Both arguments are kept by reference and must outlive the watchdog. The thread starts in the
    // body, when all members, including the stop flag, have been initialized.
    Watchdog(const Options& options, const Report& report) : options_(options), report_(report) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~Watchdog() {
        // The flag must be set before the join, or the join would wait forever. It can take about
        // 200 ms, until the thread wakes and sees the flag.
        stop_ = true;
        thread_.join();
    }

private:
    void Watch() {
        unsigned warned = 0;
        while (!stop_) {
            Sleep(200);
            DWORD since = g_activity.since;
            unsigned serial = g_activity.serial;
            if (since == 0)
                continue;
            DWORD running = GetTickCount() - since;
            // The serial tells operations apart, so each is warned about once, however often the
            // loop sees it. Begin raises it before the first operation, so the starting value of 0
            // matches none.
            if (running > options_.slowMs && warned != serial) {
                warned = serial;
                fprintf(stderr, "projectfuzz: %s still running after %lu ms\n", CurrentActivity(),
                        static_cast<unsigned long>(running));
                fflush(stderr);
            }
            // A hang limit of 0 turns this off, and just the warnings remain.
            if (options_.hangMs != 0 && running > options_.hangMs) {
                fprintf(stdout, "projectfuzz: HANG: %s for %lu ms; ending the process\n", CurrentActivity(),
                        static_cast<unsigned long>(running));
                PrintReport(options_, report_, stdout);
                // TerminateProcess skips the runtime's cleanup, so buffered output would be lost
                // without this flush.
                fflush(stdout);
                stackdump::PrintAllStacks();
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }

    const Options& options_;
    const Report& report_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The operations on one project's channels, each timed as the activity.
class ProjectLoad {
public:
    ProjectLoad(const Options& options, int index, const std::string& kind, Report* report)
        : options_(options), index_(index), kind_(kind), report_(report) {}

    // Runs step as the activity what and records how long it took.
    template <class Step>
    auto Timed(const char* what, Step step) {
        // There is a single activity record, so timed steps must not be nested: an inner step
        // would overwrite the outer one and mark it idle on leaving.
        Begin(what);
        // The destructor records the time when the step is left, after its result has been formed.
        // One body thus serves steps with and without a result, and a step left by an exception is
        // recorded too.
        Recorder recorder{this, what};
        return step();
    }

    void Delete(Qor_DX8_MediaTexture* channel) {
        Timed("delete", [channel] { delete channel; });
    }

private:
    struct Recorder {
        ProjectLoad* load;
        const char* what;
        ~Recorder() { load->Record(End(), what); }
    };

    void Record(DWORD took, const char* what) {
        // The comparison is strict, so of equally slow operations the first is kept, and an
        // operation of 0 ms is never entered.
        if (took > report_->slowestMs) {
            report_->slowestMs = took;
            report_->slowestFile = index_;
            report_->slowestWhat = kind_ + ": " + what;
        }
        if (took > options_.slowMs) {
            ++report_->slow;
            char line[200];
            snprintf(line, sizeof(line), "project %d (%s): %s took %lu ms", index_, kind_.c_str(), what,
                     static_cast<unsigned long>(took));
            report_->slowLoads.push_back(line);
        }
    }

    const Options& options_;
    int index_;
    const std::string& kind_;
    Report* report_;
};

void Tally(ShowDebugMessage& sink, Report* report) {
    // Equal texts share one counter. Clearing the sink afterwards keeps a message from being
    // counted again with the next project.
    for (int i = 0; i < sink.GetCount(); ++i) ++report->messages[sink.GetText(i)];
    sink.Clear();
}

// Every channel part of the open file, each into a channel of its own.
std::vector<Qor_DX8_MediaTexture*> LoadChannels(const Options& options, ChannelFactory newChannel,
                                                TvmFileLoader& loader, Tvm_ChannelGroup* group, ProjectLoad& load,
                                                Report* report) {
    // The caller owns the channels in this list and must delete them. A channel whose load fails
    // is deleted here and is neither listed nor counted.
    std::vector<Qor_DX8_MediaTexture*> channels;
    // Damaged files can repeat channel parts; the bound keeps a run finite.
    while (static_cast<int>(channels.size()) < 2 * options.maxChannels) {
        Qor_DX8_MediaTexture* channel = newChannel();
        if (channel == nullptr)
            break;
        if (!load.Timed("LoadChannel", [&] { return channel->LoadChannel(loader, group); })) {
            load.Delete(channel);
            break;
        }
        channels.push_back(channel);
        ++report->parts;
        if (channel->GetIsRenderReady())
            ++report->rendered;
    }
    return channels;
}

// Loads every channel part of one project, binds each channel, deletes them.
void LoadOne(const Options& options, ChannelFactory newChannel, Tvm_ChannelGroup* group, int index,
             const std::string& kind, Report* report) {
    ProjectLoad load(options, index, kind, report);
    const std::string path = CurrentProjectPath(options);
    TvmFileLoader loader;
    // A file that will not open is a normal outcome for damaged input. It is counted, and Run
    // still includes it in the number of files.
    if (!load.Timed("open", [&] { return loader.OpenLoadFile(path.c_str()); })) {
        ++report->unopened;
        return;
    }
    std::vector<Qor_DX8_MediaTexture*> channels = LoadChannels(options, newChannel, loader, group, load, report);
    // The file is closed before the first bind, so the channels have to work from what they took
    // during loading.
    loader.CloseLoadFile();

    // Each round binds every channel once and then gives up the processor briefly, so that threads
    // of the platform can run between rounds.
    for (int round = 0; round < options.binds; ++round) {
        for (Qor_DX8_MediaTexture* channel : channels) load.Timed("SetTexture", [channel] { channel->SetTexture(0); });
        Sleep(1);
    }
    for (Qor_DX8_MediaTexture* channel : channels) load.Delete(channel);
}

}  // namespace

std::string CurrentProjectPath(const Options& options) {
    // Each project overwrites this one file before it is loaded. After a hang or crash during a
    // load, the file on disk is therefore the project that was being loaded.
    return options.workDir + "\\current.mtp";
}

const char* CurrentActivity() {
    // The text goes into a static buffer without any allocation of its own. The returned pointer
    // stays valid, but the next call replaces what it points to, so a caller that needs the text
    // longer must copy it.
    snprintf(g_activityText, sizeof(g_activityText), "project %d (%s): %s", g_activity.file.load(), g_activity.kind,
             g_activity.what.load());
    return g_activityText;
}

bool AddAviMedia(const std::string& folder, const char* name, const avigen::Options& avi, std::vector<Media>* media,
                 std::string* error) {
    const std::string path = folder + "\\" + name;
    if (!avigen::WriteAvi(path, avi, error)) {
        *error = "cannot write " + path + ": " + *error;
        return false;
    }
    Media one;
    one.name = name;
    // The file serves just as a way from the writer to memory and is deleted whether or not the
    // read gave any bytes. An empty result counts as a failure, and the list grows only on
    // success.
    one.bytes = filebytes::ReadFileBytes(path);
    DeleteFileA(path.c_str());
    if (one.bytes.empty()) {
        *error = "cannot read back " + path;
        return false;
    }
    media->push_back(one);
    return true;
}

bool AddGeneratedMedia(const std::string& folder, std::vector<Media>* media, std::string* error) {
    avigen::Options numbered;
    numbered.width = 32;
    numbered.height = 24;
    numbered.frames = 5;
    avigen::Options tone;
    tone.width = 48;
    tone.height = 36;
    tone.frames = 10;
    tone.audio = true;
    tone.pattern = avigen::Pattern::Bars;
    avigen::Options tiny;
    tiny.width = 8;
    tiny.height = 8;
    tiny.frames = 2;
    // The first failure stops the chain and leaves its text in error. Media added before it stay
    // in the list, so a caller should not use the list after a false result.
    return AddAviMedia(folder, "clip.avi", numbered, media, error) &&
           AddAviMedia(folder, "tone.avi", tone, media, error) && AddAviMedia(folder, "tiny.avi", tiny, media, error);
}

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

std::string Megabytes(SIZE_T bytes) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / kBytesPerMiB);
    return text;
}

namespace {

// The work folder's app\ and project\, the media in project\ and in
// project\media\, so names relative to the project load.
bool WriteMediaFolders(const std::string& workDir, const std::string& app, const std::string& project,
                       const std::vector<Media>& media) {
    // The results are not checked, because CreateDirectoryA also fails when the folder already
    // exists. It creates one level at a time, so parents come first and the folder above workDir
    // must exist. A missing project folder shows when the media cannot be written.
    CreateDirectoryA(workDir.c_str(), nullptr);
    CreateDirectoryA(app.c_str(), nullptr);
    CreateDirectoryA(project.c_str(), nullptr);
    CreateDirectoryA((project + "\\media").c_str(), nullptr);
    for (const Media& one : media) {
        if (!filebytes::WriteFileBytes(project + "\\" + one.name, one.bytes) ||
            !filebytes::WriteFileBytes(project + "\\media\\" + one.name, one.bytes))
            return false;
    }
    return true;
}

// Real projects of every media file, written by the plug-in itself, with
// the file embedded and named relative to the project. False when no
// channel can be made.
bool SaveRealProjects(const Options& options, ChannelFactory newChannel, const std::vector<Media>& media,
                      const std::string& project, Tvm_ChannelGroup* group, std::vector<Bytes>* saved) {
    const std::string savedPath = options.workDir + "\\saved.mtp";
    for (const Media& one : media) {
        Qor_DX8_MediaTexture* channel = newChannel();
        if (channel == nullptr)
            return false;
        channel->SetChannelGroup(group);
        std::string path = project + "\\media\\" + one.name;
        // The call takes a writable char pointer, which &path[0] supplies. A medium that does not
        // load adds no saved project and is no failure: the generator still has the bases it
        // builds itself.
        if (channel->LoadTextureFromFile(&path[0])) {
            for (bool embed : {true, false}) {
                channel->SetIncludeMediaFile(embed);
                TvmFileSaver saver;
                // The steps run in this order and stop at the first failure, so the file is read
                // back just after a successful close. Both forms use the same path, which is why
                // the bytes are taken into memory at once.
                if (saver.OpenSaveFile(savedPath.c_str(), true) && channel->SaveChannel(saver) && saver.CloseSaveFile())
                    saved->push_back(filebytes::ReadFileBytes(savedPath));
            }
        }
        delete channel;
    }
    DeleteFileA(savedPath.c_str());
    return true;
}

// The host's messages of the last operations, counted and then cleared.
void TallyMessages(HostContext* host, Report* report) {
    Tally(host->MessageSink, report);
    // The second sink is emptied without being counted, so that it does not grow over a long run.
    host->SecondMessageSink.Clear();
}

}  // namespace

bool Run(const Options& options, ChannelFactory newChannel, const std::vector<Media>& media, Report* report,
         SampleListener onSample) {
    if (media.empty() || options.workDir.empty())
        return false;
    const std::string app = options.workDir + "\\app";
    const std::string project = options.workDir + "\\project";
    if (!WriteMediaFolders(options.workDir, app, project, media))
        return false;

    HostContext* host = HostContext::GetCurrent();
    host->SetApplicationDirectory(app.c_str());
    // The channels are given a pointer to this group, so it has to outlive them. They do not leave
    // the functions called below, which delete them before returning.
    Tvm_ChannelGroup group;
    group.SetProjectDirectory(project.c_str());

    std::vector<Bytes> saved;
    if (!SaveRealProjects(options, newChannel, media, project, &group, &saved))
        return false;
    TallyMessages(host, report);
    // The tally above emptied the sinks, and this drops its counts, so the report holds messages
    // from the generated projects and not from saving the bases.
    report->messages.clear();

    Generator generator(options.seed, media, saved, options.maxChannels, options.maxDecodedChannels,
                        options.damageMedia, options.urlChannels);
    // Created after the preparation, the watchdog covers just the loading of projects. Being
    // local, it is stopped and joined on every return from here on.
    Watchdog watchdog(options, *report);
    auto sample = [&](int done) {
        Sample reading = {done, report->parts, Measure()};
        report->samples.push_back(reading);
        if (onSample)
            onSample(reading);
    };
    // This reading before the first project is the baseline for the difference that PrintReport
    // shows.
    sample(0);
    for (int n = 0; n < options.files; ++n) {
        // Project 1234 can be run alone with first = 1234 and files = 1, as the index and not the
        // loop counter feeds the generator.
        const int index = options.first + n;
        std::string kind;
        Bytes file = generator.Make(index, &kind);
        const bool last = n + 1 == options.files;
        if (!options.onlyKind.empty() && kind != options.onlyKind) {
            // The kind is known only after the project is made, so a filtered run still makes each
            // one. The last position is sampled even when its project is left out, so the report
            // has a closing reading.
            if (last)
                sample(n + 1);
            continue;
        }
        ++report->kinds[kind];
        g_activity.file = index;
        // The label changes between operations, while since is 0, and longer kinds are cut to 63
        // characters. It is set before LoadOne so that a report from the watchdog names the right
        // project.
        snprintf(g_activity.kind, sizeof(g_activity.kind), "%s", kind.c_str());
        if (!filebytes::WriteFileBytes(CurrentProjectPath(options), file))
            return false;
        LoadOne(options, newChannel, &group, index, kind, report);
        ++report->files;
        TallyMessages(host, report);
        if (options.verbose) {
            printf("projectfuzz: project %d (%s) done\n", index, kind.c_str());
            fflush(stdout);
        }
        // Names vary from project to project; the cache would only grow.
        if ((n + 1) % options.cleanCacheEvery == 0)
            RemoveTree(app + "\\cache");
        // The interval must not be 0, as it is a divisor. With 250 projects, an interval of 100
        // and no filter on the kind, readings are taken after 0, 100, 200 and 250.
        if ((n + 1) % options.sampleEvery == 0 || last)
            sample(n + 1);
    }
    g_activity.file = -1;
    return true;
}

// This is also called by the watchdog in the middle of a run, so it must cope with a partly filled
// report, such as one with a single sample.
void PrintReport(const Options& options, const Report& report, FILE* out) {
    fprintf(out, "projectfuzz: seed %u, projects %d to %d, %d binds, slow limit %lu ms\n", options.seed, options.first,
            options.first + options.files - 1, options.binds, static_cast<unsigned long>(options.slowMs));
    fprintf(out,
            "projectfuzz: projects loaded %d (not a project: %d), channel parts %d (playable after the load: %d)\n",
            report.files, report.unopened, report.parts, report.rendered);
    fprintf(out, "projectfuzz: slow operations %d; slowest %lu ms (project %d, %s)\n", report.slow,
            static_cast<unsigned long>(report.slowestMs), report.slowestFile, report.slowestWhat.c_str());
    for (const std::string& line : report.slowLoads) fprintf(out, "projectfuzz:   slow: %s\n", line.c_str());
    for (const Sample& sample : report.samples) {
        fprintf(out, "projectfuzz: after %5d projects: private %s, handles %lu, threads %d\n", sample.done,
                Megabytes(sample.usage.privateBytes).c_str(), static_cast<unsigned long>(sample.usage.handles),
                sample.usage.threads);
    }
    if (report.samples.size() >= 2) {
        const Usage& first = report.samples.front().usage;
        const Usage& last = report.samples.back().usage;
        // The values become double before they are subtracted. SIZE_T is unsigned, so a process
        // that ended smaller than it began would otherwise show a huge growth instead of a
        // negative number.
        fprintf(out, "projectfuzz: private bytes %s at the start, %s at the end (%+.1f MiB)\n",
                Megabytes(first.privateBytes).c_str(), Megabytes(last.privateBytes).c_str(),
                (static_cast<double>(last.privateBytes) - static_cast<double>(first.privateBytes)) / kBytesPerMiB);
    }
    for (const auto& kind : report.kinds) fprintf(out, "projectfuzz: kind %-15s %d\n", kind.first.c_str(), kind.second);
    for (const auto& message : report.messages)
        fprintf(out, "projectfuzz: message %6d  %s\n", message.second, message.first.c_str());
}

}  // namespace projectfuzz
