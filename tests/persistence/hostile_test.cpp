// Project files written by someone else: a name from "MTFN" may only ever
// become a file inside the cache folder, and no corruption of a real project
// crashes the host, writes elsewhere or leaves the channel unusable.
#include <windows.h>
#include <gtest/gtest.h>
#include <string.h>

#include "host/Qor_DX8_D3DDeviceUse.h"
#include "host/Tvm_ChannelGroup.h"
#include "tests/persistence/persistence_env.h"

using namespace persist;

namespace {

// Fixture for loading altered projects. Each test builds or damages a project file, loads it into
// a channel, and compares the files on disk with what was allowed to appear: FilesBelow covers the
// test's own folder and Surroundings the places around it. The snapshot has to be taken before the
// first load and compared after the last.
class Hostile : public PersistenceTest {
protected:
    // Files in the folders a stray write would land in, outside this test's.
    std::set<std::string> Surroundings() {
        // Folder and name are joined with '|', which cannot occur in a Windows file name, so equal
        // names in two folders stay apart. Only direct entries are listed, not the contents of
        // subfolders.
        std::set<std::string> files;
        char cwd[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, cwd);
        for (const std::string& folder : {Root(), std::string(cwd), std::string(cwd) + "\\.."}) {
            WIN32_FIND_DATAA data;
            HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
            // A folder that cannot be listed adds nothing, in the first snapshot as in the second.
            if (find == INVALID_HANDLE_VALUE)
                continue;
            // FindFirstFileA has already delivered the first entry, so it is stored before asking
            // for the next.
            do files.insert(folder + "|" + data.cFileName);
            while (FindNextFileA(find, &data));
            FindClose(find);
        }
        return files;
    }
};

// Used with sizeof, so the terminating zero is part of the embedded media and of the comparison
// with the cached file.
const char kPayload[] = "embedded bytes, not really a movie";

}  // namespace

// Each row embeds the payload under a doubtful name and checks three things: which file appears,
// what it holds and what is reported. The name is first reduced to the part after the last
// separator, and only that part is then judged as a cache name.
TEST_F(Hostile, NameFromTheProjectNeverLeavesTheCacheFolder) {
    struct Row {
        std::string name;
        const char* cached;   // file expected in cache\movies, or null for none
        const char* message;  // expected once, or null
    };
    // 254 characters fit the name block, but not the full path: "\app\cache\movies\" alone adds
    // 18, which gives 272 and passes the 259 a path buffer of MAX_PATH can hold.
    const std::string longBare = std::string(250, 'm') + ".avi";
    const char kReduced[] = "Qor_DX8_MediaTexture: MTFN reduced to its file name";
    const char kRefused[] = "Qor_DX8_MediaTexture: MTFN refused as cache name";
    // "C:\x.avi" is reduced to "x.avi", while "C:x.avi" has no separator, keeps its colon and is
    // refused. "a\" leaves an empty name and "a\.." leaves "..", both refused. Device names count
    // with any extension and with a space before it, as in "aux .txt", but only as the whole stem,
    // so "COM10.avi" and "console.avi" pass.
    const Row rows[] = {
        {.name = "movie.avi", .cached = "movie.avi", .message = nullptr},
        {.name = "..\\..\\evil.dll", .cached = "evil.dll", .message = kReduced},
        {.name = "..\\..\\..\\..\\..\\..\\..\\evil.dll", .cached = "evil.dll", .message = kReduced},
        {.name = "C:\\x.avi", .cached = "x.avi", .message = kReduced},
        {.name = "a\\b.avi", .cached = "b.avi", .message = kReduced},
        {.name = "a/b.avi", .cached = "b.avi", .message = kReduced},
        {.name = "\\\\?\\C:\\windows\\x.avi", .cached = "x.avi", .message = kReduced},
        {.name = "C:x.avi", .cached = nullptr, .message = kRefused},
        {.name = "x.avi:stream", .cached = nullptr, .message = kRefused},
        {.name = "CON", .cached = nullptr, .message = kRefused},
        {.name = "con.avi", .cached = nullptr, .message = kRefused},
        {.name = "NUL", .cached = nullptr, .message = kRefused},
        {.name = "aux .txt", .cached = nullptr, .message = kRefused},
        {.name = "COM1", .cached = nullptr, .message = kRefused},
        {.name = "lpt9.avi", .cached = nullptr, .message = kRefused},
        {.name = "dir\\PRN", .cached = nullptr, .message = kRefused},
        {.name = "..", .cached = nullptr, .message = kRefused},
        {.name = "a\\..", .cached = nullptr, .message = kRefused},
        {.name = "a\\", .cached = nullptr, .message = kRefused},
        {.name = "wild*.avi", .cached = nullptr, .message = kRefused},
        {.name = "", .cached = nullptr, .message = nullptr},
        {.name = std::string(300, 'n'), .cached = nullptr, .message = "Qor_DX8_MediaTexture: MTFN refused"},
        {.name = longBare, .cached = nullptr, .message = "Qor_DX8_MediaTexture: MTMF refused, cache path too long"},
        {.name = "COM10.avi", .cached = "COM10.avi", .message = nullptr},
        {.name = "console.avi", .cached = "console.avi", .message = nullptr},
    };
    const std::set<std::string> around = Surroundings();
    for (const Row& row : rows) {
        SCOPED_TRACE("name \"" + row.name + "\"");
        ChannelPart part;
        part.name = row.name;
        part.embed = true;
        part.media.assign(kPayload, kPayload + sizeof(kPayload));
        ASSERT_TRUE(WriteFileBytes(Path("hostile.mtp"), BuildProject(MakeChannelChunks(part))));
        // Without this a file left by an earlier row, such as the repeated "evil.dll" or "x.avi",
        // would pass for the one this row should write.
        RemoveTree(Path("app\\cache"));
        HostContext::GetCurrent()->MessageSink.Clear();

        Qor_DX8_MediaTexture* channel = NewChannel();
        EXPECT_TRUE(LoadProject(channel, nullptr, "hostile.mtp"));
        // The complete content of the test folder, so a file under another name or in another
        // subfolder fails the row just as a missing one does.
        std::set<std::string> expected = {"hostile.mtp"};
        if (row.cached)
            expected.insert(std::string("app\\cache\\movies\\") + row.cached);
        EXPECT_EQ(expected, FilesBelow(Dir()));
        if (row.cached) {
            EXPECT_TRUE(ReadFileBytes(MovieCache() + "\\" + row.cached) == part.media);
            EXPECT_STREQ("", channel->GetFileName()) << "not a movie: the reload fails";
        }
        // Rows with a null message make no claim about what is reported.
        if (row.message) {
            EXPECT_EQ(1, Messages(row.message));
        }
        // Refusing the name or failing the reload must not switch embedding off; the flag stays as
        // the project set it.
        EXPECT_TRUE(channel->GetIsIncludeMediaFile());
        DeleteChannel(channel);
    }
    EXPECT_EQ(around, Surroundings()) << "a file appeared outside the test folder";
}

// The length is backed by a file that really is that long, so the refusal has to come from the
// size and not from running into the end of the file.
TEST_F(Hostile, EmbeddedBlockTooLargeToHoldIsRefused) {
    // A real file declaring an embedded block of nearly 4 GiB: the file is
    // sparse, so it costs no disk.
    ChannelPart part;
    part.embed = true;
    Bytes file = BuildProject(MakeChannelChunks(part));
    const uint32_t huge = 0xFFFFFFF0u;
    // "MTMF" is the last chunk and its block is empty, so the last four bytes of the file are its
    // size field. They are overwritten low byte first: F0 FF FF FF.
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<uint8_t>(huge >> (8 * i));
    std::string path = Path("huge.mtp");
    ASSERT_TRUE(WriteFileBytes(path, file));
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    LARGE_INTEGER end;
    // The sum is formed in 64 bits; in 32 bits it would wrap round to a small file.
    end.QuadPart = static_cast<LONGLONG>(file.size()) + huge;
    ASSERT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(handle));
    CloseHandle(handle);

    Qor_DX8_MediaTexture* channel = NewChannel();
    EXPECT_TRUE(LoadProject(channel, nullptr, "huge.mtp"));
    EXPECT_EQ(1, Messages("Qor_DX8_MediaTexture: MTMF refused, too large to hold"));
    EXPECT_FALSE(FileExists(MovieCache() + "\\clip.avi"));
    EXPECT_TRUE(channel->GetIsIncludeMediaFile());
    DeleteFileA(path.c_str());
}

namespace {

// A small generator with a fixed seed, so a failing variant number means the same bytes in each
// run. The multiplication wraps at 32 bits, which is defined for unsigned numbers. The low 8 bits
// are dropped because they repeat after short cycles, the lowest merely alternates, and callers
// take the result modulo 4 and 8.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

}  // namespace

// Builds one valid project, derives damaged copies in three ways and loads them all into the same
// channel. Reusing the channel is the point: state spoiled by one variant would carry over to the
// next and to the intact project loaded at the end.
TEST_F(Hostile, CorruptedProjectsNeitherCrashNorWriteElsewhere) {
    // A real project of a real channel, with a small clip embedded.
    std::string clip = MakeClip("media\\clip.avi", 16, 8, 2);
    Tvm_ChannelGroup group;
    group.SetProjectDirectory(Path("media").c_str());
    Qor_DX8_MediaTexture* author = NewChannel();
    author->SetChannelGroup(&group);
    ASSERT_TRUE(author->LoadTextureFromFile(&clip[0]));
    author->SetStartPosition(10.0f);
    bool saved = false;
    const Bytes original = SaveProject(author, "original.mtp", &saved);
    // The variants only mean something if they come from a complete project, so the test stops
    // here otherwise.
    ASSERT_TRUE(saved);
    DeleteChannel(author);
    std::vector<Record> records;
    ASSERT_TRUE(ParseRecords(original, &records));
    // The last record is the embedded media, so everything before this offset is settings and
    // block headers. It steers where the cuts and flips below are densest.
    const size_t mediaAt = records.back().payloadOffset;

    std::vector<Bytes> variants;
    // Cut everywhere in the settings, and at steps through the media.
    for (size_t length = 0; length < original.size(); length += length < mediaAt + 64 ? 1 : 997)
        variants.push_back(Bytes(original.begin(), original.begin() + length));
    // Every declared size made wrong in the ways that matter.
    for (const Record& record : records) {
        // Only size fields are rewritten here; tags are left to the random flips.
        if (record.isTag)
            continue;
        // The values sit on both sides of the limits: one off the true size, 259 to 261 around the
        // name buffer, 1025 just past the URL block, and the ends of the signed and unsigned
        // ranges. For a block of one byte the value 1 changes nothing, which does no harm.
        for (uint32_t size : {0u, 1u, record.size - 1, record.size + 1, 259u, 260u, 261u, 1025u, 0x7FFFFFFFu,
                              0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(original.size())}) {
            Bytes variant = original;
            // The payload stays where it is, so a wrong size also makes the reader look for the
            // next chunk in the wrong place.
            for (int i = 0; i < 4; ++i) variant[record.sizeOffset + i] = static_cast<uint8_t>(size >> (8 * i));
            variants.push_back(variant);
        }
    }
    // Bits flipped at random, mostly where the settings are.
    Lcg random = {20240601u};
    for (int i = 0; i < 3000; ++i) {
        Bytes variant = original;
        int flips = 1 + static_cast<int>(random.Next() % 4);
        for (int f = 0; f < flips; ++f) {
            // Three draws in four fall into the settings or the first 8 media bytes, the fourth
            // anywhere in the file. Spread evenly, most flips would land in media bytes, which the
            // reader only copies.
            size_t span = random.Next() % 4 == 0 ? original.size() : mediaAt + 8;
            size_t at = random.Next() % span;
            // Two flips may hit the same bit and cancel out, so a variant can equal the original.
            // The checks below allow for that.
            variant[at] ^= static_cast<uint8_t>(1u << (random.Next() % 8));
        }
        variants.push_back(variant);
    }

    // Without a device every reload stops before building a graph, which
    // keeps thousands of loads quick; everything up to it runs for real.
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    const std::set<std::string> around = Surroundings();
    Qor_DX8_MediaTexture* channel = NewChannel();
    channel->SetChannelGroup(&group);
    int loaded = 0;
    for (size_t i = 0; i < variants.size(); ++i) {
        ASSERT_TRUE(WriteFileBytes(Path("variant.mtp"), variants[i]));
        HostContext::GetCurrent()->MessageSink.Clear();
        // Either result is fine for a damaged file, so it is counted and not checked.
        if (LoadProject(channel, &group, "variant.mtp"))
            ++loaded;
        // Any name at all stays inside the cache folder.
        for (const std::string& file : FilesBelow(Dir())) {
            // The first 17 characters are "app\cache\movies\". A damaged name may create any file
            // below that folder, but nothing beside it. The assertion ends the test at the first
            // stray file, while the variant that wrote it is still on disk.
            bool allowed = file == "original.mtp" || file == "variant.mtp" || file == "media\\clip.avi" ||
                           file.compare(0, 17, "app\\cache\\movies\\") == 0;
            ASSERT_TRUE(allowed) << "variant " << i << " wrote " << file;
        }
        // Damaged names pile up in the cache, and each pass lists the whole folder. Emptying it
        // every 50 variants keeps that listing short.
        if (i % 50 == 0)
            RemoveTree(Path("app\\cache"));
    }
    EXPECT_EQ(around, Surroundings()) << "a file appeared outside the test folder";
    // If no variant got as far as a channel part, the checks above would have proved nothing.
    EXPECT_GT(loaded, 0);
    printf("[ figures  ] %zu corrupted projects loaded, %d with a channel part\n", variants.size(), loaded);

    // The same channel still loads the intact project and plays from the cache.
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(Device());
    // The cache may still hold a clip.avi from a damaged variant. With the folder gone, the file
    // compared below can only come from this load.
    RemoveTree(Path("app\\cache"));
    ASSERT_TRUE(LoadProject(channel, &group, "original.mtp"));
    EXPECT_STREQ((MovieCache() + "\\clip.avi").c_str(), channel->GetFileName());
    EXPECT_TRUE(ReadFileBytes(MovieCache() + "\\clip.avi") == ReadFileBytes(clip));
    EXPECT_TRUE(ShowsClip(channel, 16, 8));
    // The channel now plays a file in the cache folder, not the author's clip, yet saving it must
    // give the same bytes, stored name and start position included.
    EXPECT_TRUE(SaveProject(channel, "resaved.mtp") == original);
}

namespace {

// The endings of the expected messages. The first three follow "refused, ", while the last
// contains the whole wording, so the test joins it on differently.
const char kDevice[] = "names a device";
const char kNetwork[] = "network path";
const char kMalformed[] = "not a plain path";
const char kCacheName[] = "refused as cache name";

// A name from a project that opens as it stands, and what must become of it.
struct NamedSource {
    const char* chunk;   // "MTFN" or "MTUR"
    bool embed = false;  // an "MTMF" chunk follows, with the payload or empty
    bool emptyBlock = false;
    std::string text;
    const char* refusal;  // message suffix, or null where the name is fine
};

// Longest a name may take: a refused device load hangs for 20 s and more.
const DWORD kPromptMs = 10000;

}  // namespace

// Covers names that would be opened directly, in "MTFN" and in "MTUR", and names that would become
// a cache file. A refusal has to come before any attempt to open the source, which is why the load
// is timed as well as checked for its message.
TEST_F(Hostile, DeviceAndNetworkNamesAreRefusedInEveryNamingChunk) {
    // What the project directory offers: the fine names below load from it.
    MakeClip("project\\clip.avi", 16, 8, 2);
    // This clip and the next really exist under names close to a device's, so the rows that allow
    // them must end in a playing channel and not just in silence.
    MakeClip("project\\COM10.avi", 16, 8, 2);
    MakeClip("project\\console.avi", 16, 8, 2);
    const std::string absolute = Path("project\\clip.avi");
    std::string forward = absolute;
    for (char& c : forward) c = c == '\\' ? '/' : c;

    // Spaces and dots at the end of the stem do not hide a device, so "COM1 .txt" and "aux . .avi"
    // are refused, as are devices used as a folder or as a URL's host or scheme. \xB2 and \xB9 are
    // superscript digits, which Windows also accepts in port names. Two leading slashes of either
    // kind mean a network path, but "\\?\" before a drive path is fine. In a URL the query is not
    // part of the path, so "?part=COM1" passes.
    const NamedSource rows[] = {
        {.chunk = "MTFN", .text = "COM1.txt", .refusal = kDevice},
        {.chunk = "MTFN", .text = "AUX", .refusal = kDevice},
        {.chunk = "MTFN", .text = "aux.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "CON", .refusal = kDevice},
        {.chunk = "MTFN", .text = "nul", .refusal = kDevice},
        {.chunk = "MTFN", .text = "PRN.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "CONIN$", .refusal = kDevice},
        {.chunk = "MTFN", .text = "conout$.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "LPT1.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "com9", .refusal = kDevice},
        {.chunk = "MTFN", .text = "COM1 .txt", .refusal = kDevice},
        {.chunk = "MTFN", .text = "AUX...", .refusal = kDevice},
        {.chunk = "MTFN", .text = "aux . .avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "COM1:", .refusal = kDevice},
        {.chunk = "MTFN", .text = "COM\xB2.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "lpt\xB9", .refusal = kDevice},
        {.chunk = "MTFN", .text = "media\\COM1", .refusal = kDevice},
        {.chunk = "MTFN", .text = "media/lpt2.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "COM1\\clip.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "..\\nul\\clip.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "C:\\media\\aux.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "\\\\.\\COM1", .refusal = kDevice},
        {.chunk = "MTFN", .text = "\\\\.\\pipe\\clip", .refusal = kDevice},
        {.chunk = "MTFN", .text = "//./COM1", .refusal = kDevice},
        {.chunk = "MTFN", .text = "\\\\?\\GLOBALROOT\\Device\\Serial0", .refusal = kDevice},
        {.chunk = "MTFN", .text = "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\clip.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "\\??\\C:\\clip.avi", .refusal = kDevice},
        {.chunk = "MTFN", .text = "GLOBALROOT\\Device\\Null", .refusal = kDevice},
        {.chunk = "MTFN", .text = "\\\\server\\share\\clip.avi", .refusal = kNetwork},
        {.chunk = "MTFN", .text = "//server/share/clip.avi", .refusal = kNetwork},
        {.chunk = "MTFN", .text = "\\/server/share/clip.avi", .refusal = kNetwork},
        {.chunk = "MTFN", .text = "\\\\?\\UNC\\server\\share\\clip.avi", .refusal = kNetwork},
        {.chunk = "MTFN", .text = "clip.avi:stream", .refusal = kMalformed},
        {.chunk = "MTFN", .text = "media\\cl*p.avi", .refusal = kMalformed},
        {.chunk = "MTFN", .text = "clip\x01.avi", .refusal = kMalformed},
        {.chunk = "MTFN", .embed = true, .text = "COM1.txt", .refusal = kCacheName},
        {.chunk = "MTFN", .embed = true, .text = "media\\AUX", .refusal = kCacheName},
        {.chunk = "MTFN", .embed = true, .emptyBlock = true, .text = "COM1.txt", .refusal = kCacheName},
        {.chunk = "MTUR", .text = "COM1.txt", .refusal = kDevice},
        {.chunk = "MTUR", .text = "AUX", .refusal = kDevice},
        {.chunk = "MTUR", .text = "\\\\.\\COM1", .refusal = kDevice},
        {.chunk = "MTUR", .text = "http://host/COM1.txt", .refusal = kDevice},
        {.chunk = "MTUR", .text = "http://aux/clip.avi", .refusal = kDevice},
        {.chunk = "MTUR", .text = "file:///C:/media/nul.avi", .refusal = kDevice},
        {.chunk = "MTUR", .text = "file://localhost/C:/aux", .refusal = kDevice},
        {.chunk = "MTUR", .text = "\\\\server\\share\\clip.avi", .refusal = kNetwork},
        {.chunk = "MTUR", .text = "file://server/share/clip.avi", .refusal = kNetwork},
        {.chunk = "MTUR", .text = "file:////server/share/clip.avi", .refusal = kNetwork},
        {.chunk = "MTUR", .text = "FILE:\\\\server\\share\\clip.avi", .refusal = kNetwork},
        {.chunk = "MTUR", .text = "file:///C:/media/%5C%5Cserver", .refusal = kMalformed},
        {.chunk = "MTUR", .text = "COM1:clip", .refusal = kDevice},
        {.chunk = "MTUR", .text = "CoM1:", .refusal = kDevice},
        {.chunk = "MTUR", .text = "aux://host/clip.avi", .refusal = kDevice},
        {.chunk = "MTUR", .text = "clip.avi:stream", .refusal = kMalformed},
        // Names close to the refused ones that a project may well carry.
        {.chunk = "MTFN", .text = "clip.avi", .refusal = nullptr},
        {.chunk = "MTFN", .text = "COM10.avi", .refusal = nullptr},
        {.chunk = "MTFN", .text = "console.avi", .refusal = nullptr},
        {.chunk = "MTFN", .text = absolute, .refusal = nullptr},
        {.chunk = "MTFN", .text = forward, .refusal = nullptr},
        {.chunk = "MTFN", .text = "\\\\?\\" + absolute, .refusal = nullptr},
        {.chunk = "MTFN", .text = "..\\project\\clip.avi", .refusal = nullptr},
        {.chunk = "MTUR", .text = "http://", .refusal = nullptr},
        {.chunk = "MTUR", .text = "http://example.invalid/media/clip.avi?part=COM1", .refusal = nullptr},
        {.chunk = "MTUR", .text = "rtsp://example.invalid:554/clip", .refusal = nullptr},
    };

    Tvm_ChannelGroup group;
    // Gives relative names a base. "..\project\clip.avi" climbs out of this folder and comes back
    // to the same clip, so it has to load.
    group.SetProjectDirectory(Path("project").c_str());
    const std::set<std::string> around = Surroundings();
    for (const NamedSource& row : rows) {
        const bool url = strcmp(row.chunk, "MTUR") == 0;
        SCOPED_TRACE(std::string(row.chunk) + (row.embed ? " embedded" : "") + " \"" + row.text + "\"");
        ChannelPart part;
        // The media type must match the chunk under test, so that the name in that chunk is the
        // one the channel would open.
        part.mediaType = url ? Qor_DX8_MediaTexture::MediaURL : Qor_DX8_MediaTexture::MediaFile;
        (url ? part.url : part.name) = row.text;
        part.embed = row.embed;
        // An emptyBlock row has an "MTMF" chunk without data. Its name must still be judged as a
        // cache name, not as a source to open.
        if (row.embed && !row.emptyBlock)
            part.media.assign(kPayload, kPayload + sizeof(kPayload));
        ASSERT_TRUE(WriteFileBytes(Path("named.mtp"), BuildProject(MakeChannelChunks(part))));
        HostContext::GetCurrent()->MessageSink.Clear();

        Qor_DX8_MediaTexture* channel = NewChannel();
        const DWORD started = GetTickCount();
        EXPECT_TRUE(LoadProject(channel, &group, "named.mtp"));
        // Unsigned subtraction gives the right duration even if the tick counter wraps to 0 during
        // the load.
        const DWORD took = GetTickCount() - started;
        EXPECT_LT(took, kPromptMs) << "the load took " << took << " ms";

        // Counts every refusal, whatever its wording. Together with the exact message below it
        // shows that the name was turned down once, for the stated reason, and not again by a
        // later step.
        int refusals = 0;
        for (const std::string& message : AllMessages())
            refusals += message.find(" refused") != std::string::npos ? 1 : 0;
        if (row.refusal) {
            const std::string expected = std::string("Qor_DX8_MediaTexture: MTFN ") + row.refusal;
            // "COM1.txt" shows the three forms: "MTUR refused, names a device" from the URL, "MTFN
            // refused as cache name" when embedded, and "MTFN refused, names a device" otherwise.
            const std::string refusal = url         ? "Qor_DX8_MediaTexture: MTUR refused, " + std::string(row.refusal)
                                        : row.embed ? expected
                                                    : "Qor_DX8_MediaTexture: MTFN refused, " + std::string(row.refusal);
            EXPECT_EQ(1, Messages(refusal.c_str()));
            EXPECT_EQ(1, refusals);
            EXPECT_FALSE(channel->GetIsRenderReady());
            // A refused name must not linger in the channel, where the next reload or save would
            // pick it up. Both names are back at the values of a fresh channel.
            EXPECT_STREQ("", channel->GetFileName());
            EXPECT_STREQ("http://", channel->GetMediaURL());
        } else {
            EXPECT_EQ(0, refusals);
            // Under Wine no URL source exists, so only the files play.
            EXPECT_EQ(!url, channel->GetIsRenderReady());
        }
        DeleteChannel(channel);
    }
    EXPECT_EQ(around, Surroundings()) << "a file appeared outside the test folder";
}
