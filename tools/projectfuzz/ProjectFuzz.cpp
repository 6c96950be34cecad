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
#include "tests/support/stack_dump.h"
#include "host/TvmFileSaver.h"
#include "host/Tvm_ChannelGroup.h"
#include "plugin/Qor_DX8_MediaTexture.h"

namespace projectfuzz {

// One channel part, as a channel writes it.
struct Part {
    std::string channelName = "MediaTexture";
    std::string name = "clip.avi";
    size_t nameBlock = 259;
    std::string url = "http://";
    size_t urlBlock = 1024;
    uint8_t noSound = 0, playLoad = 1, looping = 1, include = 1;
    uint32_t type = 0;
    float start = -1.0f, end = -1.0f;
    uint32_t capture = 0xFFFFFFFFu;
    float rate = 1.0f;
    bool embed = false;
    Bytes media;
};

namespace {

// xorshift32, seeded from the run's seed and the project's number, so any
// one project can be made again alone.
struct Random {
    uint32_t state;
    Random(uint32_t seed, uint32_t index) : state(seed * 0x9E3779B9u ^ (index + 1u) * 0x85EBCA6Bu) {
        if (state == 0)
            state = 1;
        for (int i = 0; i < 4; ++i) Next();
    }
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t Below(size_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    bool Chance(int percent) { return Below(100) < static_cast<uint32_t>(percent); }
    template <class T, size_t N>
    const T& Pick(const T (&table)[N]) {
        return table[Below(N)];
    }
};

void PutU32(Bytes* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t U32At(const Bytes& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

uint32_t FloatBits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}

// The host's project format: "TVMP", version 1, then 'T' tags and 'B' blocks.
Bytes Header() {
    Bytes bytes = {'T', 'V', 'M', 'P'};
    PutU32(&bytes, 1);
    return bytes;
}

void Tag(Bytes* file, const char* tag) {
    file->push_back('T');
    for (int i = 0; i < 4; ++i) file->push_back(static_cast<uint8_t>(tag[i]));
}

void Block(Bytes* file, const void* data, size_t size) {
    file->push_back('B');
    PutU32(file, static_cast<uint32_t>(size));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    file->insert(file->end(), bytes, bytes + size);
}

void Block(Bytes* file, const Bytes& payload) {
    Block(file, payload.data(), payload.size());
}

// A text in a block of the given size; a longer text makes a longer block.
Bytes TextBlock(const std::string& text, size_t size) {
    Bytes block(text.begin(), text.end());
    block.resize(text.size() < size ? size : text.size() + 1, 0);
    return block;
}

void AppendPart(Bytes* file, const Part& part) {
    Tag(file, "TVCH");
    Block(file, part.channelName.c_str(), part.channelName.size() + 1);
    Tag(file, "MTFN");
    Block(file, TextBlock(part.name, part.nameBlock));
    Tag(file, "MTUR");
    Block(file, TextBlock(part.url, part.urlBlock));
    const struct {
        const char* tag;
        uint8_t value;
    } flags[] = {{"MTNS", part.noSound}, {"MTPL", part.playLoad}, {"MTLE", part.looping}, {"MTEX", part.include}};
    for (const auto& flag : flags) {
        Tag(file, flag.tag);
        Block(file, &flag.value, 1);
    }
    Tag(file, "MTMC");
    for (uint32_t value : {part.type, FloatBits(part.start), FloatBits(part.end), part.capture}) {
        Bytes block;
        PutU32(&block, value);
        Block(file, block);
    }
    Tag(file, "MTPR");
    Bytes rate;
    PutU32(&rate, FloatBits(part.rate));
    Block(file, rate);
    if (part.embed) {
        Tag(file, "MTMF");
        Block(file, part.media);
    }
}

// Where the records of a file lie, as far as they are well formed.
struct Record {
    bool isTag;
    size_t at;   // the 'T' or 'B'
    size_t end;  // one past the record
    uint32_t size;
};

std::vector<Record> Records(const Bytes& file) {
    std::vector<Record> records;
    size_t at = 8;
    while (at + 5 <= file.size()) {
        Record record = {file[at] == 'T', at, at + 5, 0};
        if (file[at] == 'B') {
            record.size = U32At(file, at + 1);
            if (record.size > file.size() - at - 5)
                break;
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
        if (record.isTag)
            spans.push_back({record.at, record.end});
        else if (!spans.empty())
            spans.back().second = record.end;
    }
    return spans;
}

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

std::string DeviceName(Random& random) {
    std::string name = random.Pick(kDeviceStems);
    for (char& c : name) {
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
    for (const Bytes& saved : savedProjects) AddBase(saved);
    // Beside the plug-in's own projects, one made here for every media file,
    // embedded and named relative to the project.
    for (const Media& one : media_) {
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
    Base base = {bytes, bytes.size()};
    // The last block of a project that embeds a file is the file.
    std::vector<Record> records = Records(bytes);
    if (!damageMedia_ && !records.empty() && !records.back().isTag) {
        const Record& last = records.back();
        for (const Media& one : media_) {
            if (last.size == one.bytes.size() && memcmp(&bytes[last.at + 5], one.bytes.data(), one.bytes.size()) == 0)
                base.intactFrom = last.at;
        }
    }
    bases_.push_back(base);
}

// A URL channel fails under Wine, where no URL source exists, and every
// failed URL load costs the platform a thread and a few megabytes for good.
Part Generator::Kept(Part part) const {
    if (!urlChannels_ && part.type == 2)
        part.type = 0;
    return part;
}

Bytes Generator::Make(int index, std::string* kind) const {
    Random random(seed_, static_cast<uint32_t>(index));
    const Base& chosen = bases_[random.Below(bases_.size())];
    const Bytes& base = chosen.bytes;
    // Where damage may go: everything but an embedded file's bytes and size.
    const size_t damageable = chosen.intactFrom;
    const uint32_t roll = random.Below(100);

    // The first uncompressed media, for where decoded ones are used up.
    size_t plain = 0;
    while (plain < media_.size() && media_[plain].decoded) ++plain;
    if (plain == media_.size())
        plain = 0;

    if (roll < 6) {
        *kind = "intact";
        return base;
    }
    if (roll < 22) {
        *kind = "truncated";
        // Mostly inside the settings, where every byte means something.
        size_t limit = random.Chance(70) && base.size() > 1600 ? 1600 : base.size();
        return Bytes(base.begin(), base.begin() + random.Below(limit));
    }
    if (roll < 38) {
        *kind = "bit flips";
        Bytes file = base;
        int flips = 1 + static_cast<int>(random.Below(8));
        for (int i = 0; i < flips; ++i) {
            size_t span = random.Chance(75) && damageable > 1600 ? 1600 : damageable;
            file[random.Below(span)] ^= static_cast<uint8_t>(1u << random.Below(8));
        }
        return file;
    }
    if (roll < 48) {
        *kind = "size corrupted";
        Bytes file = base;
        std::vector<Record> blocks;
        for (const Record& record : Records(file)) {
            if (!record.isTag && record.at < damageable)
                blocks.push_back(record);
        }
        if (blocks.empty())
            return file;
        const Record& record = blocks[random.Below(blocks.size())];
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
        for (int i = 0; i < 4; ++i) file[record.at + 1 + i] = static_cast<uint8_t>(size >> (8 * i));
        return file;
    }
    if (roll < 56) {
        *kind = "structure";
        Bytes file = base;
        std::vector<std::pair<size_t, size_t>> spans = ChunkSpans(file);
        if (spans.size() < 2)
            return file;
        const auto& one = spans[1 + random.Below(spans.size() - 1)];
        const auto& other = spans[1 + random.Below(spans.size() - 1)];
        Bytes chunk(file.begin() + one.first, file.begin() + one.second);
        switch (random.Below(6)) {
        case 0:  // a chunk twice
            file.insert(file.begin() + other.first, chunk.begin(), chunk.end());
            break;
        case 1:  // a chunk missing
            file.erase(file.begin() + one.first, file.begin() + one.second);
            break;
        case 2: {  // two chunks swapped
            if (one.first == other.first)
                break;
            const auto& first = one.first < other.first ? one : other;
            const auto& second = one.first < other.first ? other : one;
            Bytes a(file.begin() + first.first, file.begin() + first.second);
            Bytes b(file.begin() + second.first, file.begin() + second.second);
            Bytes swapped(file.begin(), file.begin() + first.first);
            swapped.insert(swapped.end(), b.begin(), b.end());
            swapped.insert(swapped.end(), file.begin() + first.second, file.begin() + second.first);
            swapped.insert(swapped.end(), a.begin(), a.end());
            swapped.insert(swapped.end(), file.begin() + second.second, file.end());
            file = swapped;
            break;
        }
        case 3: {  // an extra block under a tag
            Bytes extra;
            Block(&extra, "extra", 5);
            file.insert(file.begin() + one.second, extra.begin(), extra.end());
            break;
        }
        case 4: {  // a tag of nobody's
            Bytes unknown;
            Tag(&unknown, "MTZZ");
            Block(&unknown, "?", 1);
            file.insert(file.begin() + other.first, unknown.begin(), unknown.end());
            break;
        }
        default:  // bytes that are no record at all
            for (int i = 0; i < 7; ++i) file.insert(file.begin() + other.first, static_cast<uint8_t>(random.Next()));
            break;
        }
        return file;
    }
    if (roll < 66) {
        // A device, a namespace or a server, in each chunk that names a source.
        const bool network = random.Chance(35);
        *kind = network ? "network path" : "device name";
        Part part;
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
            if (random.Chance(70))
                part.media = media_[plain].bytes;
            break;
        case 3:  // the URL of a URL channel
            part.url = random.Chance(30) && !network ? "http://host/" + text : text;
            part.type = 2;
            part.include = 0;
            break;
        default:  // the URL, kept by a file channel
            part.url = text;
            part.name = "media\\" + media_[plain].name;
            part.include = 0;
            break;
        }
        Bytes file = Header();
        AppendPart(&file, Kept(part));
        return file;
    }
    if (roll < 74) {
        *kind = "long name";
        Part part;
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
            part.nameBlock = 259;
            part.name.resize(length < 259 ? length : 259);
            part.include = 0;
            break;
        default:
            part.url = "http://host/" + text;
            part.type = 2;
            part.include = 0;
            break;
        }
        Bytes file = Header();
        AppendPart(&file, Kept(part));
        return file;
    }
    if (roll < 86) {
        *kind = "many channels";
        const int parts = 2 + static_cast<int>(random.Below(maxChannels_ > 2 ? maxChannels_ - 1 : 1));
        const int naming = static_cast<int>(random.Below(4));
        int decoded = 0;
        Bytes file = Header();
        for (int i = 0; i < parts; ++i) {
            size_t which = (i + random.Below(2)) % media_.size();
            if (media_[which].decoded && decoded >= maxDecodedChannels_)
                which = plain;
            decoded += media_[which].decoded ? 1 : 0;
            Part part;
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
            file.reserve(file.size() + part.media.size() + 1500);
            AppendPart(&file, Kept(part));
        }
        return file;
    }
    if (roll < 94) {
        *kind = "odd settings";
        Part part;
        const size_t which = random.Below(media_.size());
        part.embed = random.Chance(60);
        part.include = part.embed ? 1 : static_cast<uint8_t>(random.Below(3));
        part.name = part.embed ? media_[which].name : "media\\" + media_[which].name;
        if (part.embed)
            part.media = media_[which].bytes;
        const uint32_t types[] = {0u, 0u, 1u, 2u, 3u, 0xFFFFFFFFu, 0x80000000u};
        part.type = random.Pick(types);
        const uint32_t captures[] = {0u, 1u, 7u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu};
        part.capture = random.Pick(captures);
        part.start = OddFloat(random);
        part.end = OddFloat(random);
        part.rate = OddFloat(random);
        part.noSound = static_cast<uint8_t>(random.Below(2));
        part.playLoad = static_cast<uint8_t>(random.Below(2));
        part.looping = static_cast<uint8_t>(random.Next() & 0xFF);
        Bytes file = Header();
        AppendPart(&file, Kept(part));
        return file;
    }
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
            part.media.resize(random.Below(part.media.size()));
            break;
        case 1:
            for (int i = 0; i < 1 + static_cast<int>(random.Below(16)); ++i)
                part.media[random.Below(part.media.size())] ^= static_cast<uint8_t>(1u << random.Below(8));
            break;
        default:
            for (uint8_t& byte : part.media) byte = static_cast<uint8_t>(random.Next());
            break;
        }
    }
    Bytes file = Header();
    AppendPart(&file, Kept(part));
    return file;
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
    g_activity.what = what;
    g_activity.serial++;
    DWORD now = GetTickCount();
    g_activity.since = now ? now : 1;
}

DWORD End() {
    DWORD took = GetTickCount() - g_activity.since;
    g_activity.since = 0;
    return took;
}

// Reports operations that run past the slow limit while they still run, and
// ends the process when one runs past the hang limit: a hang would otherwise
// keep the report from ever being printed.
class Watchdog {
public:
    Watchdog(const Options& options, const Report& report) : options_(options), report_(report) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~Watchdog() {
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
            if (running > options_.slowMs && warned != serial) {
                warned = serial;
                fprintf(stderr, "projectfuzz: %s still running after %lu ms\n", CurrentActivity(),
                        static_cast<unsigned long>(running));
                fflush(stderr);
            }
            if (options_.hangMs != 0 && running > options_.hangMs) {
                fprintf(stdout, "projectfuzz: HANG: %s for %lu ms; ending the process\n", CurrentActivity(),
                        static_cast<unsigned long>(running));
                PrintReport(options_, report_, stdout);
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

void Timed(DWORD took, const char* what, int index, const std::string& kind, const Options& options, Report* report) {
    if (took > report->slowestMs) {
        report->slowestMs = took;
        report->slowestFile = index;
        report->slowestWhat = kind + ": " + what;
    }
    if (took > options.slowMs) {
        ++report->slow;
        char line[200];
        snprintf(line, sizeof(line), "project %d (%s): %s took %lu ms", index, kind.c_str(), what,
                 static_cast<unsigned long>(took));
        report->slowLoads.push_back(line);
    }
}

void Tally(ShowDebugMessage& sink, Report* report) {
    for (int i = 0; i < sink.GetCount(); ++i) ++report->messages[sink.GetText(i)];
    sink.Clear();
}

// Loads every channel part of one project, binds each channel, deletes them.
void LoadOne(const Options& options, ChannelFactory newChannel, Tvm_ChannelGroup* group, int index,
             const std::string& kind, Report* report) {
    const std::string path = CurrentProjectPath(options);
    TvmFileLoader loader;
    Begin("open");
    bool opened = loader.OpenLoadFile(path.c_str());
    Timed(End(), "open", index, kind, options, report);
    if (!opened) {
        ++report->unopened;
        return;
    }
    std::vector<Qor_DX8_MediaTexture*> channels;
    // Damaged files can repeat channel parts; the bound keeps a run finite.
    while (static_cast<int>(channels.size()) < 2 * options.maxChannels) {
        Qor_DX8_MediaTexture* channel = newChannel();
        if (channel == nullptr)
            break;
        Begin("LoadChannel");
        bool loaded = channel->LoadChannel(loader, group);
        Timed(End(), "LoadChannel", index, kind, options, report);
        if (!loaded) {
            Begin("delete");
            delete channel;
            Timed(End(), "delete", index, kind, options, report);
            break;
        }
        channels.push_back(channel);
        ++report->parts;
        if (channel->GetIsRenderReady())
            ++report->rendered;
    }
    loader.CloseLoadFile();

    for (int round = 0; round < options.binds; ++round) {
        for (Qor_DX8_MediaTexture* channel : channels) {
            Begin("SetTexture");
            channel->SetTexture(0);
            Timed(End(), "SetTexture", index, kind, options, report);
        }
        Sleep(1);
    }
    for (Qor_DX8_MediaTexture* channel : channels) {
        Begin("delete");
        delete channel;
        Timed(End(), "delete", index, kind, options, report);
    }
}

}  // namespace

std::string CurrentProjectPath(const Options& options) {
    return options.workDir + "\\current.mtp";
}

const char* CurrentActivity() {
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
    return AddAviMedia(folder, "clip.avi", numbered, media, error) &&
           AddAviMedia(folder, "tone.avi", tone, media, error) && AddAviMedia(folder, "tiny.avi", tiny, media, error);
}

std::string Megabytes(SIZE_T bytes) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

bool Run(const Options& options, ChannelFactory newChannel, const std::vector<Media>& media, Report* report,
         SampleListener onSample) {
    if (media.empty() || options.workDir.empty())
        return false;
    const std::string app = options.workDir + "\\app";
    const std::string project = options.workDir + "\\project";
    CreateDirectoryA(options.workDir.c_str(), nullptr);
    CreateDirectoryA(app.c_str(), nullptr);
    CreateDirectoryA(project.c_str(), nullptr);
    CreateDirectoryA((project + "\\media").c_str(), nullptr);
    for (const Media& one : media) {
        if (!filebytes::WriteFileBytes(project + "\\" + one.name, one.bytes) ||
            !filebytes::WriteFileBytes(project + "\\media\\" + one.name, one.bytes))
            return false;
    }

    HostContext* host = HostContext::GetCurrent();
    host->SetApplicationDirectory(app.c_str());
    Tvm_ChannelGroup group;
    group.SetProjectDirectory(project.c_str());

    // Real projects of every media file, written by the plug-in itself, with
    // the file embedded and named relative to the project.
    std::vector<Bytes> saved;
    const std::string savedPath = options.workDir + "\\saved.mtp";
    for (const Media& one : media) {
        Qor_DX8_MediaTexture* channel = newChannel();
        if (channel == nullptr)
            return false;
        channel->SetChannelGroup(&group);
        std::string path = project + "\\media\\" + one.name;
        if (channel->LoadTextureFromFile(&path[0])) {
            for (bool embed : {true, false}) {
                channel->SetIncludeMediaFile(embed);
                TvmFileSaver saver;
                if (saver.OpenSaveFile(savedPath.c_str(), true) && channel->SaveChannel(saver) && saver.CloseSaveFile())
                    saved.push_back(filebytes::ReadFileBytes(savedPath));
            }
        }
        delete channel;
    }
    DeleteFileA(savedPath.c_str());
    Tally(host->MessageSink, report);
    host->SecondMessageSink.Clear();
    report->messages.clear();

    Generator generator(options.seed, media, saved, options.maxChannels, options.maxDecodedChannels,
                        options.damageMedia, options.urlChannels);
    Watchdog watchdog(options, *report);
    auto sample = [&](int done) {
        Sample reading = {done, report->parts, Measure()};
        report->samples.push_back(reading);
        if (onSample)
            onSample(reading);
    };
    sample(0);
    for (int n = 0; n < options.files; ++n) {
        const int index = options.first + n;
        std::string kind;
        Bytes file = generator.Make(index, &kind);
        if (!options.onlyKind.empty() && kind != options.onlyKind) {
            if (n + 1 == options.files)
                sample(n + 1);
            continue;
        }
        ++report->kinds[kind];
        g_activity.file = index;
        snprintf(g_activity.kind, sizeof(g_activity.kind), "%s", kind.c_str());
        if (!filebytes::WriteFileBytes(CurrentProjectPath(options), file))
            return false;
        LoadOne(options, newChannel, &group, index, kind, report);
        ++report->files;
        Tally(host->MessageSink, report);
        host->SecondMessageSink.Clear();
        if (options.verbose) {
            printf("projectfuzz: project %d (%s) done\n", index, kind.c_str());
            fflush(stdout);
        }
        // Names vary from project to project; the cache would only grow.
        if ((n + 1) % options.cleanCacheEvery == 0)
            RemoveTree(app + "\\cache");
        if ((n + 1) % options.sampleEvery == 0 || n + 1 == options.files)
            sample(n + 1);
    }
    g_activity.file = -1;
    return true;
}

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
        fprintf(out, "projectfuzz: private bytes %s at the start, %s at the end (%+.1f MiB)\n",
                Megabytes(first.privateBytes).c_str(), Megabytes(last.privateBytes).c_str(),
                (static_cast<double>(last.privateBytes) - static_cast<double>(first.privateBytes)) / (1024.0 * 1024.0));
    }
    for (const auto& kind : report.kinds) fprintf(out, "projectfuzz: kind %-15s %d\n", kind.first.c_str(), kind.second);
    for (const auto& message : report.messages)
        fprintf(out, "projectfuzz: message %6d  %s\n", message.second, message.first.c_str());
}

}  // namespace projectfuzz
