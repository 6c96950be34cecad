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

class Hostile : public PersistenceTest {
protected:
    // Files in the folders a stray write would land in, outside this test's.
    std::set<std::string> Surroundings() {
        std::set<std::string> files;
        char cwd[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, cwd);
        for (const std::string& folder : {Root(), std::string(cwd), std::string(cwd) + "\\.."}) {
            WIN32_FIND_DATAA data;
            HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
            if (find == INVALID_HANDLE_VALUE)
                continue;
            do files.insert(folder + "|" + data.cFileName);
            while (FindNextFileA(find, &data));
            FindClose(find);
        }
        return files;
    }
};

const char kPayload[] = "embedded bytes, not really a movie";

}  // namespace

TEST_F(Hostile, NameFromTheProjectNeverLeavesTheCacheFolder) {
    struct Row {
        std::string name;
        const char* cached;   // file expected in cache\movies, or null for none
        const char* message;  // expected once, or null
    };
    const std::string longBare = std::string(250, 'm') + ".avi";
    const Row rows[] = {
        {"movie.avi", "movie.avi", nullptr},
        {"..\\..\\evil.dll", "evil.dll", "Qor_DX8_MediaTexture: MTFN reduced to its file name"},
        {"..\\..\\..\\..\\..\\..\\..\\evil.dll", "evil.dll", "Qor_DX8_MediaTexture: MTFN reduced to its file name"},
        {"C:\\x.avi", "x.avi", "Qor_DX8_MediaTexture: MTFN reduced to its file name"},
        {"a\\b.avi", "b.avi", "Qor_DX8_MediaTexture: MTFN reduced to its file name"},
        {"a/b.avi", "b.avi", "Qor_DX8_MediaTexture: MTFN reduced to its file name"},
        {"\\\\?\\C:\\windows\\x.avi", "x.avi", "Qor_DX8_MediaTexture: MTFN reduced to its file name"},
        {"C:x.avi", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"x.avi:stream", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"CON", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"con.avi", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"NUL", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"aux .txt", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"COM1", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"lpt9.avi", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"dir\\PRN", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"..", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"a\\..", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"a\\", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"wild*.avi", nullptr, "Qor_DX8_MediaTexture: MTFN refused as cache name"},
        {"", nullptr, nullptr},
        {std::string(300, 'n'), nullptr, "Qor_DX8_MediaTexture: MTFN refused"},
        {longBare, nullptr, "Qor_DX8_MediaTexture: MTMF refused, cache path too long"},
        {"COM10.avi", "COM10.avi", nullptr},
        {"console.avi", "console.avi", nullptr},
    };
    const std::set<std::string> around = Surroundings();
    for (const Row& row : rows) {
        SCOPED_TRACE("name \"" + row.name + "\"");
        ChannelPart part;
        part.name = row.name;
        part.embed = true;
        part.media.assign(kPayload, kPayload + sizeof(kPayload));
        ASSERT_TRUE(WriteFileBytes(Path("hostile.mtp"), BuildProject(MakeChannelChunks(part))));
        RemoveTree(Path("app\\cache"));
        HostContext::GetCurrent()->MessageSink.Clear();

        Qor_DX8_MediaTexture* channel = NewChannel();
        EXPECT_TRUE(LoadProject(channel, nullptr, "hostile.mtp"));
        std::set<std::string> expected = {"hostile.mtp"};
        if (row.cached)
            expected.insert(std::string("app\\cache\\movies\\") + row.cached);
        EXPECT_EQ(expected, FilesBelow(Dir()));
        if (row.cached) {
            EXPECT_TRUE(ReadFileBytes(MovieCache() + "\\" + row.cached) == part.media);
            EXPECT_STREQ("", channel->GetFileName()) << "not a movie: the reload fails";
        }
        if (row.message) {
            EXPECT_EQ(1, Messages(row.message));
        }
        EXPECT_TRUE(channel->GetIsIncludeMediaFile());
        DeleteChannel(channel);
    }
    EXPECT_EQ(around, Surroundings()) << "a file appeared outside the test folder";
}

TEST_F(Hostile, EmbeddedBlockTooLargeToHoldIsRefused) {
    // A real file declaring an embedded block of nearly 4 GiB: the file is
    // sparse, so it costs no disk.
    ChannelPart part;
    part.embed = true;
    Bytes file = BuildProject(MakeChannelChunks(part));
    const uint32_t huge = 0xFFFFFFF0u;
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<uint8_t>(huge >> (8 * i));
    std::string path = Path("huge.mtp");
    ASSERT_TRUE(WriteFileBytes(path, file));
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    LARGE_INTEGER end;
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

struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

}  // namespace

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
    ASSERT_TRUE(saved);
    DeleteChannel(author);
    std::vector<Record> records;
    ASSERT_TRUE(ParseRecords(original, &records));
    const size_t mediaAt = records.back().payloadOffset;

    std::vector<Bytes> variants;
    // Cut everywhere in the settings, and at steps through the media.
    for (size_t length = 0; length < original.size(); length += length < mediaAt + 64 ? 1 : 997)
        variants.push_back(Bytes(original.begin(), original.begin() + length));
    // Every declared size made wrong in the ways that matter.
    for (const Record& record : records) {
        if (record.isTag)
            continue;
        for (uint32_t size : {0u, 1u, record.size - 1, record.size + 1, 259u, 260u, 261u, 1025u, 0x7FFFFFFFu,
                              0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(original.size())}) {
            Bytes variant = original;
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
            size_t span = random.Next() % 4 == 0 ? original.size() : mediaAt + 8;
            size_t at = random.Next() % span;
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
        if (LoadProject(channel, &group, "variant.mtp"))
            ++loaded;
        // Any name at all stays inside the cache folder.
        for (const std::string& file : FilesBelow(Dir())) {
            bool allowed = file == "original.mtp" || file == "variant.mtp" || file == "media\\clip.avi" ||
                           file.compare(0, 17, "app\\cache\\movies\\") == 0;
            ASSERT_TRUE(allowed) << "variant " << i << " wrote " << file;
        }
        if (i % 50 == 0)
            RemoveTree(Path("app\\cache"));
    }
    EXPECT_EQ(around, Surroundings()) << "a file appeared outside the test folder";
    EXPECT_GT(loaded, 0);
    printf("[ figures  ] %zu corrupted projects loaded, %d with a channel part\n", variants.size(), loaded);

    // The same channel still loads the intact project and plays from the cache.
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(Device());
    RemoveTree(Path("app\\cache"));
    ASSERT_TRUE(LoadProject(channel, &group, "original.mtp"));
    EXPECT_STREQ((MovieCache() + "\\clip.avi").c_str(), channel->GetFileName());
    EXPECT_TRUE(ReadFileBytes(MovieCache() + "\\clip.avi") == ReadFileBytes(clip));
    EXPECT_TRUE(ShowsClip(channel, 16, 8));
    EXPECT_TRUE(SaveProject(channel, "resaved.mtp") == original);
}

namespace {

const char kDevice[] = "names a device";
const char kNetwork[] = "network path";
const char kMalformed[] = "not a plain path";
const char kCacheName[] = "refused as cache name";

// A name from a project that opens as it stands, and what must become of it.
struct NamedSource {
    const char* chunk;  // "MTFN" or "MTUR"
    bool embed;         // an "MTMF" chunk follows, with the payload or empty
    bool emptyBlock;
    std::string text;
    const char* refusal;  // message suffix, or null where the name is fine
};

// Longest a name may take: a refused device load hangs for 20 s and more.
const DWORD kPromptMs = 10000;

}  // namespace

TEST_F(Hostile, DeviceAndNetworkNamesAreRefusedInEveryNamingChunk) {
    // What the project directory offers: the fine names below load from it.
    MakeClip("project\\clip.avi", 16, 8, 2);
    MakeClip("project\\COM10.avi", 16, 8, 2);
    MakeClip("project\\console.avi", 16, 8, 2);
    const std::string absolute = Path("project\\clip.avi");
    std::string forward = absolute;
    for (char& c : forward) c = c == '\\' ? '/' : c;

    const NamedSource rows[] = {
        {"MTFN", false, false, "COM1.txt", kDevice},
        {"MTFN", false, false, "AUX", kDevice},
        {"MTFN", false, false, "aux.avi", kDevice},
        {"MTFN", false, false, "CON", kDevice},
        {"MTFN", false, false, "nul", kDevice},
        {"MTFN", false, false, "PRN.avi", kDevice},
        {"MTFN", false, false, "CONIN$", kDevice},
        {"MTFN", false, false, "conout$.avi", kDevice},
        {"MTFN", false, false, "LPT1.avi", kDevice},
        {"MTFN", false, false, "com9", kDevice},
        {"MTFN", false, false, "COM1 .txt", kDevice},
        {"MTFN", false, false, "AUX...", kDevice},
        {"MTFN", false, false, "aux . .avi", kDevice},
        {"MTFN", false, false, "COM1:", kDevice},
        {"MTFN", false, false, "COM\xB2.avi", kDevice},
        {"MTFN", false, false, "lpt\xB9", kDevice},
        {"MTFN", false, false, "media\\COM1", kDevice},
        {"MTFN", false, false, "media/lpt2.avi", kDevice},
        {"MTFN", false, false, "COM1\\clip.avi", kDevice},
        {"MTFN", false, false, "..\\nul\\clip.avi", kDevice},
        {"MTFN", false, false, "C:\\media\\aux.avi", kDevice},
        {"MTFN", false, false, "\\\\.\\COM1", kDevice},
        {"MTFN", false, false, "\\\\.\\pipe\\clip", kDevice},
        {"MTFN", false, false, "//./COM1", kDevice},
        {"MTFN", false, false, "\\\\?\\GLOBALROOT\\Device\\Serial0", kDevice},
        {"MTFN", false, false, "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\clip.avi", kDevice},
        {"MTFN", false, false, "\\??\\C:\\clip.avi", kDevice},
        {"MTFN", false, false, "GLOBALROOT\\Device\\Null", kDevice},
        {"MTFN", false, false, "\\\\server\\share\\clip.avi", kNetwork},
        {"MTFN", false, false, "//server/share/clip.avi", kNetwork},
        {"MTFN", false, false, "\\/server/share/clip.avi", kNetwork},
        {"MTFN", false, false, "\\\\?\\UNC\\server\\share\\clip.avi", kNetwork},
        {"MTFN", false, false, "clip.avi:stream", kMalformed},
        {"MTFN", false, false, "media\\cl*p.avi", kMalformed},
        {"MTFN", false, false, "clip\x01.avi", kMalformed},
        {"MTFN", true, false, "COM1.txt", kCacheName},
        {"MTFN", true, false, "media\\AUX", kCacheName},
        {"MTFN", true, true, "COM1.txt", kCacheName},
        {"MTUR", false, false, "COM1.txt", kDevice},
        {"MTUR", false, false, "AUX", kDevice},
        {"MTUR", false, false, "\\\\.\\COM1", kDevice},
        {"MTUR", false, false, "http://host/COM1.txt", kDevice},
        {"MTUR", false, false, "http://aux/clip.avi", kDevice},
        {"MTUR", false, false, "file:///C:/media/nul.avi", kDevice},
        {"MTUR", false, false, "file://localhost/C:/aux", kDevice},
        {"MTUR", false, false, "\\\\server\\share\\clip.avi", kNetwork},
        {"MTUR", false, false, "file://server/share/clip.avi", kNetwork},
        {"MTUR", false, false, "file:////server/share/clip.avi", kNetwork},
        {"MTUR", false, false, "FILE:\\\\server\\share\\clip.avi", kNetwork},
        {"MTUR", false, false, "file:///C:/media/%5C%5Cserver", kMalformed},
        {"MTUR", false, false, "COM1:clip", kDevice},
        {"MTUR", false, false, "CoM1:", kDevice},
        {"MTUR", false, false, "aux://host/clip.avi", kDevice},
        {"MTUR", false, false, "clip.avi:stream", kMalformed},
        // Names close to the refused ones that a project may well carry.
        {"MTFN", false, false, "clip.avi", nullptr},
        {"MTFN", false, false, "COM10.avi", nullptr},
        {"MTFN", false, false, "console.avi", nullptr},
        {"MTFN", false, false, absolute, nullptr},
        {"MTFN", false, false, forward, nullptr},
        {"MTFN", false, false, "\\\\?\\" + absolute, nullptr},
        {"MTFN", false, false, "..\\project\\clip.avi", nullptr},
        {"MTUR", false, false, "http://", nullptr},
        {"MTUR", false, false, "http://example.invalid/media/clip.avi?part=COM1", nullptr},
        {"MTUR", false, false, "rtsp://example.invalid:554/clip", nullptr},
    };

    Tvm_ChannelGroup group;
    group.SetProjectDirectory(Path("project").c_str());
    const std::set<std::string> around = Surroundings();
    for (const NamedSource& row : rows) {
        const bool url = strcmp(row.chunk, "MTUR") == 0;
        SCOPED_TRACE(std::string(row.chunk) + (row.embed ? " embedded" : "") + " \"" + row.text + "\"");
        ChannelPart part;
        part.mediaType = url ? Qor_DX8_MediaTexture::MediaURL : Qor_DX8_MediaTexture::MediaFile;
        (url ? part.url : part.name) = row.text;
        part.embed = row.embed;
        if (row.embed && !row.emptyBlock)
            part.media.assign(kPayload, kPayload + sizeof(kPayload));
        ASSERT_TRUE(WriteFileBytes(Path("named.mtp"), BuildProject(MakeChannelChunks(part))));
        HostContext::GetCurrent()->MessageSink.Clear();

        Qor_DX8_MediaTexture* channel = NewChannel();
        const DWORD started = GetTickCount();
        EXPECT_TRUE(LoadProject(channel, &group, "named.mtp"));
        const DWORD took = GetTickCount() - started;
        EXPECT_LT(took, kPromptMs) << "the load took " << took << " ms";

        int refusals = 0;
        for (const std::string& message : AllMessages())
            refusals += message.find(" refused") != std::string::npos ? 1 : 0;
        if (row.refusal) {
            const std::string expected = std::string("Qor_DX8_MediaTexture: MTFN ") + row.refusal;
            const std::string refusal = url         ? "Qor_DX8_MediaTexture: MTUR refused, " + std::string(row.refusal)
                                        : row.embed ? expected
                                                    : "Qor_DX8_MediaTexture: MTFN refused, " + std::string(row.refusal);
            EXPECT_EQ(1, Messages(refusal.c_str()));
            EXPECT_EQ(1, refusals);
            EXPECT_FALSE(channel->GetIsRenderReady());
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
