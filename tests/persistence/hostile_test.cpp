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
            do
                files.insert(folder + "|" + data.cFileName);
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
    for (int i = 0; i < 4; ++i)
        file[file.size() - 4 + i] = static_cast<uint8_t>(huge >> (8 * i));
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
            for (int i = 0; i < 4; ++i)
                variant[record.sizeOffset + i] = static_cast<uint8_t>(size >> (8 * i));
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
