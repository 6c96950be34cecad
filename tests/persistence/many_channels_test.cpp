// Projects with many channels whose embedded files share one bare name: every
// channel loads promptly and plays its own bytes, from the cache file or a
// numbered sibling of it, and when no cache name is free none plays another's.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "host/TvmFileLoader.h"
#include "host/Tvm_ChannelGroup.h"
#include "tests/persistence/persistence_env.h"

using namespace persist;

namespace {

// Generous for a busy machine: a load that hangs takes 20 s and more.
const DWORD kPromptMs = 10000;

class ManyChannels : public PersistenceTest {
protected:
    // Clip k has a size of its own, so a channel showing another's shows.
    static int Width(int k) { return 16 + 4 * k; }
    static int Height(int k) { return 8 + 2 * k; }

    Bytes Clip(int k) {
        char name[64];
        snprintf(name, sizeof(name), "media\\clip%d.avi", k);
        return ReadFileBytes(MakeClip(name, Width(k), Height(k), 2));
    }

    // Loads every channel part of the project into a channel of its own,
    // as the host does with one loader; each load must be prompt.
    std::vector<Qor_DX8_MediaTexture*> LoadAll(const std::string& relative, size_t parts) {
        std::vector<Qor_DX8_MediaTexture*> channels;
        TvmFileLoader loader;
        EXPECT_TRUE(loader.OpenLoadFile(Path(relative).c_str()));
        for (size_t i = 0; i < parts; ++i) {
            Qor_DX8_MediaTexture* channel = NewChannel();
            const DWORD started = GetTickCount();
            EXPECT_TRUE(channel->LoadChannel(loader, nullptr)) << "part " << i;
            const DWORD took = GetTickCount() - started;
            EXPECT_LT(took, kPromptMs) << "part " << i << " took " << took << " ms";
            channels.push_back(channel);
        }
        loader.CloseLoadFile();
        return channels;
    }

    static bool TextureIs(Qor_DX8_MediaTexture* channel, int width, int height) {
        IDirect3DTexture9* texture = channel->GetTexture();
        D3DSURFACE_DESC description;
        return texture != nullptr && SUCCEEDED(texture->GetLevelDesc(0, &description)) &&
               static_cast<int>(description.Width) == width && static_cast<int>(description.Height) == height;
    }

    std::string CacheName(int number) const {
        char name[32];
        snprintf(name, sizeof(name), number == 1 ? "clip.avi" : "clip~%d.avi", number);
        return MovieCache() + "\\" + name;
    }
};

std::vector<Chunk> PartsOf(const std::vector<Bytes>& media, const std::vector<int>& order) {
    std::vector<Chunk> chunks;
    for (int k : order) {
        ChannelPart part;
        part.embed = true;
        part.media = media[k];
        std::vector<Chunk> one = MakeChannelChunks(part);
        chunks.insert(chunks.end(), one.begin(), one.end());
    }
    return chunks;
}

}  // namespace

TEST_F(ManyChannels, EmbeddedFilesOfOneNameEachPlayTheirOwn) {
    struct Row {
        const char* what;
        int media;  // distinct clips, all embedded as "clip.avi"
        int parts;  // channel parts, cycling through the clips
    };
    const Row rows[] = {
        {.what = "twelve parts alternating two clips", .media = 2, .parts = 12},
        {.what = "twelve different clips, past the ninth sibling", .media = 12, .parts = 12},
        {.what = "twenty-four parts, twelve clips each twice", .media = 12, .parts = 24},
    };
    std::vector<Bytes> media;
    for (int k = 0; k < 12; ++k) media.push_back(Clip(k));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RemoveTree(Path("app\\cache"));
        std::vector<int> order;
        for (int i = 0; i < row.parts; ++i) order.push_back(i % row.media);
        ASSERT_TRUE(WriteFileBytes(Path("many.mtp"), BuildProject(PartsOf(media, order))));
        HostContext::GetCurrent()->MessageSink.Clear();

        const DWORD started = GetTickCount();
        std::vector<Qor_DX8_MediaTexture*> channels = LoadAll("many.mtp", order.size());
        printf("[ figures  ] %s: %zu channels loaded in %lu ms\n", row.what, channels.size(),
               static_cast<unsigned long>(GetTickCount() - started));

        // Clip k is the k-th new file of the name: clip.avi, then clip~2.avi on.
        std::set<std::string> expectedFiles = {"many.mtp"};
        for (int k = 0; k < 12; ++k) {
            char clip[32];
            snprintf(clip, sizeof(clip), "media\\clip%d.avi", k);
            expectedFiles.insert(clip);
        }
        for (int k = 0; k < row.media; ++k) expectedFiles.insert(CacheName(k + 1).substr(Dir().size() + 1));
        EXPECT_EQ(expectedFiles, FilesBelow(Dir()));
        for (size_t i = 0; i < channels.size(); ++i) {
            const int k = order[i];
            SCOPED_TRACE("channel " + std::to_string(i) + ", clip " + std::to_string(k));
            EXPECT_STREQ(CacheName(k + 1).c_str(), channels[i]->GetFileName());
            EXPECT_TRUE(ReadFileBytes(channels[i]->GetFileName()) == media[k]);
            EXPECT_TRUE(ShowsClip(channels[i], Width(k), Height(k)));
            EXPECT_TRUE(TextureIs(channels[i], Width(k), Height(k)));
        }
        EXPECT_EQ(0u, AllMessages().size()) << AllMessages()[0];
        for (Qor_DX8_MediaTexture* channel : channels) DeleteChannel(channel);
    }
}

TEST_F(ManyChannels, NoFreeCacheNameLoadsNothing) {
    const Bytes clip = Clip(0);
    // A bare name that leaves no room for "~2" in a cache path.
    const size_t room = 259 - (MovieCache().size() + 1);
    const std::string longName = std::string(room - 4, 'n') + ".avi";
    struct Row {
        const char* what;
        std::string name;
        std::vector<std::string> taken;  // cache files held open with other bytes
    };
    std::vector<std::string> everyNumber = {"clip.avi"};
    for (int number = 2; number <= 99; ++number) everyNumber.push_back("clip~" + std::to_string(number) + ".avi");
    const Row rows[] = {
        {.what = "every sibling up to ~99 in use", .name = "clip.avi", .taken = everyNumber},
        {.what = "no sibling name fits the path", .name = longName, .taken = {longName}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RemoveTree(Path("app\\cache"));
        MakeFolder("app\\cache\\movies");
        std::vector<HANDLE> held;
        for (const std::string& name : row.taken) {
            const std::string path = MovieCache() + "\\" + name;
            ASSERT_TRUE(WriteFileBytes(path, Bytes(name.begin(), name.end())));
            // Held as a playing graph holds it: others may read, not write.
            HANDLE handle =
                CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, handle);
            held.push_back(handle);
        }
        ChannelPart part;
        part.name = row.name;
        part.embed = true;
        part.media = clip;
        ASSERT_TRUE(WriteFileBytes(Path("taken.mtp"), BuildProject(MakeChannelChunks(part))));
        HostContext::GetCurrent()->MessageSink.Clear();

        Qor_DX8_MediaTexture* channel = NewChannel();
        const DWORD started = GetTickCount();
        EXPECT_TRUE(LoadProject(channel, nullptr, "taken.mtp"));
        const DWORD took = GetTickCount() - started;
        EXPECT_LT(took, kPromptMs) << "the load took " << took << " ms";
        EXPECT_EQ(1, Messages("Qor_DX8_MediaTexture: MTMF cache file could not be written"));
        EXPECT_FALSE(channel->GetIsRenderReady());
        EXPECT_STREQ("", channel->GetFileName());
        std::set<std::string> expected;
        for (const std::string& name : row.taken) {
            expected.insert(name);
            EXPECT_TRUE(ReadFileBytes(MovieCache() + "\\" + name) == Bytes(name.begin(), name.end()))
                << name << " changed";
        }
        EXPECT_EQ(expected, FilesBelow(MovieCache()));

        // Once the files are let go, the same project plays from the cache.
        for (HANDLE handle : held) CloseHandle(handle);
        ASSERT_TRUE(LoadProject(channel, nullptr, "taken.mtp"));
        EXPECT_STREQ((MovieCache() + "\\" + row.name).c_str(), channel->GetFileName());
        EXPECT_TRUE(ShowsClip(channel, Width(0), Height(0)));
        DeleteChannel(channel);
    }
}
