// Every setting saved into a real project file and read back into a fresh
// channel, for a file, a URL and a capture source; the embedded file goes to
// the cache and plays from there.
#include <windows.h>
#include <gtest/gtest.h>

#include "host/Tvm_ChannelGroup.h"
#include "tests/persistence/persistence_env.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/test_camera.h"

using namespace persist;

namespace {

// Adds nothing to the fixture; it gives the suite its name, which also starts the names of its
// test folders.
class RoundTrip : public PersistenceTest {};

// The three situations in which a project is saved and loaded; they decide which file name is
// stored and where a file that is not embedded is looked for.
enum class Where { ProjectDirectory, GroupWithoutDirectory, NoGroup };

const char* Describe(Where where) {
    switch (where) {
    case Where::ProjectDirectory:
        return "group with a project directory";
    case Where::GroupWithoutDirectory:
        return "group without a project directory";
    default:
        return "no group";
    }
}

// Restores the current directory the test moved.
class CurrentDirectory {
public:
    // Must be a named local: the destructor moves back at the end of its scope, also when a failed
    // ASSERT leaves the test early.
    explicit CurrentDirectory(const std::string& path) {
        GetCurrentDirectoryA(MAX_PATH, saved_);
        SetCurrentDirectoryA(path.c_str());
    }
    ~CurrentDirectory() { SetCurrentDirectoryA(saved_); }

private:
    char saved_[MAX_PATH];
};

}  // namespace

// Runs six cases, embedding on and off for each of the three group situations. Each case saves a
// configured channel, loads the project into a fresh one, compares the settings and then saves
// that one again.
TEST_F(RoundTrip, FileChannelKeepsEverySettingWithAndWithoutEmbedding) {
    const std::string clip = MakeClip("project\\media\\clip.avi");
    const Bytes clipBytes = ReadFileBytes(clip);
    for (bool embed : {true, false}) {
        for (Where where : {Where::ProjectDirectory, Where::GroupWithoutDirectory, Where::NoGroup}) {
            SCOPED_TRACE(std::string(embed ? "embedded, " : "not embedded, ") + Describe(where));
            Tvm_ChannelGroup group;
            if (where == Where::ProjectDirectory)
                group.SetProjectDirectory(Path("project").c_str());
            Tvm_ChannelGroup* groupOrNull = where == Where::NoGroup ? nullptr : &group;

            Qor_DX8_MediaTexture* source = NewChannel();
            source->SetChannelGroup(groupOrNull);
            // A fresh copy for each case, because LoadTextureFromFile takes a pointer to writable
            // characters.
            std::string path = clip;
            ASSERT_TRUE(source->LoadTextureFromFile(&path[0]));
            // The values are chosen to be told apart after loading: 40 and 160 differ from each
            // other, so swapped start and end positions would show.
            source->SetPlaybackRate(1.5f);
            source->SetLoopingEnabled(false);
            source->SetStartPosition(40.0f);
            source->SetEndPosition(160.0f);
            source->SelectCaptureDeviceByIndex(3);
            source->SetIncludeMediaFile(embed);
            source->SetNoSound(true);  // reloads, the settings go with it
            ASSERT_TRUE(source->GetIsRenderReady());

            bool saved = false;
            SaveProject(source, "project.mtp", &saved);
            EXPECT_TRUE(saved);
            std::vector<Chunk> chunks = Chunks("project.mtp");
            // The folder part is kept only when it is needed to find the file again: not embedded
            // and with project directory "project", the clip is stored as "media\clip.avi". The
            // other five cases store the bare "clip.avi".
            const char* expectedName = !embed && where == Where::ProjectDirectory ? "media\\clip.avi" : "clip.avi";
            EXPECT_EQ(expectedName, BlockText(FindChunk(chunks, "MTFN")->blocks[0]));
            const Chunk* media = FindChunk(chunks, "MTMF");
            // Fatal in both directions: a missing block when embedding and a present one when not.
            ASSERT_EQ(embed, media != nullptr);
            if (media) {
                EXPECT_TRUE(media->blocks[0] == clipBytes) << "embedded bytes differ from the clip";
            }

            // Emptied before loading, so a cache file found afterwards can only have come from
            // this load. The messages are cleared for the same reason.
            RemoveTree(Path("app\\cache"));
            HostContext::GetCurrent()->MessageSink.Clear();
            Qor_DX8_MediaTexture* loaded = NewChannel();
            {
                // A bare name without a project directory is opened from the
                // current directory.
                CurrentDirectory cwd(Path("project\\media"));
                ASSERT_TRUE(LoadProject(loaded, groupOrNull, "project.mtp"));
            }
            // The streamed part is evaluated only when the check fails, so element 0 is not taken
            // from an empty list.
            EXPECT_EQ(0, HostContext::GetCurrent()->MessageSink.GetCount()) << AllMessages()[0];
            // An embedded clip plays from the cache whatever the group is. Otherwise the project
            // directory turns "media\clip.avi" back into the full path, and without one the name
            // stays the bare "clip.avi".
            std::string expectedFile = embed                              ? MovieCache() + "\\clip.avi"
                                       : where == Where::ProjectDirectory ? clip
                                                                          : "clip.avi";
            EXPECT_STREQ(expectedFile.c_str(), loaded->GetFileName());
            EXPECT_STREQ("clip.avi", loaded->GetTruncatedFileName());
            EXPECT_EQ(embed, FileExists(MovieCache() + "\\clip.avi"));
            if (embed) {
                EXPECT_TRUE(ReadFileBytes(MovieCache() + "\\clip.avi") == clipBytes) << "cache copy differs";
            }
            EXPECT_EQ(Qor_DX8_MediaTexture::MediaFile, loaded->GetMediaType());
            EXPECT_FALSE(loaded->GetIsLoopingEnabled());
            // Play-on-load was not changed on the source, so this expects the default to survive
            // the round trip.
            EXPECT_TRUE(loaded->GetPlayLoad());
            EXPECT_TRUE(loaded->GetIsNoSound());
            EXPECT_EQ(40.0f, loaded->GetStartPosition());
            EXPECT_EQ(160.0f, loaded->GetEndPosition());
            EXPECT_EQ(embed, loaded->GetIsIncludeMediaFile());
            // 32 by 24 is the default size of MakeClip, used for the clip above.
            EXPECT_TRUE(ShowsClip(loaded, 32, 24));

            // Saved again, the project is the same, byte for byte.
            DeleteChannel(source);
            // Read before the second save; the comparison covers whatever the project stores,
            // including settings with no check of their own above, such as the playback rate and
            // the capture index.
            Bytes first = ReadFileBytes(Path("project.mtp"));
            SaveProject(loaded, "again.mtp", &saved);
            EXPECT_TRUE(saved);
            EXPECT_TRUE(ReadFileBytes(Path("again.mtp")) == first) << "second save differs";
            DeleteChannel(loaded);
        }
    }
}

TEST_F(RoundTrip, UrlChannelKeepsItsUrlAndSettings) {
    // This platform has no network source, so the URL is a local path, which
    // the graph opens just the same.
    std::string clip = MakeClip("media\\clip.avi");
    Qor_DX8_MediaTexture* source = NewChannel();
    // Set before loading, so that the string passed to LoadTextureFromFile is taken as a URL and
    // shows up in GetMediaURL.
    source->SetMediaType(Qor_DX8_MediaTexture::MediaURL);
    source->SetPlayLoad(false);
    source->SetPlaybackRate(0.5f);
    source->SetEndPosition(120.0f);
    ASSERT_TRUE(source->LoadTextureFromFile(&clip[0]));
    ASSERT_STREQ(clip.c_str(), source->GetMediaURL());
    bool saved = false;
    SaveProject(source, "url.mtp", &saved);
    EXPECT_TRUE(saved);
    // The address alone is stored: a URL channel has no embedded block, even though the URL here
    // names a readable local file.
    EXPECT_EQ(nullptr, FindChunk(Chunks("url.mtp"), "MTMF"));

    Tvm_ChannelGroup group;
    Qor_DX8_MediaTexture* loaded = NewChannel();
    ASSERT_TRUE(LoadProject(loaded, &group, "url.mtp"));
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaURL, loaded->GetMediaType());
    EXPECT_STREQ(clip.c_str(), loaded->GetMediaURL());
    EXPECT_TRUE(loaded->GetIsRenderReady());
    EXPECT_FALSE(loaded->GetPlayLoad());
    // The rate is the channel's own: the graph here may not take it.
    EXPECT_EQ(0.5f, BlockFloat(FindChunk(Chunks("url.mtp"), "MTPR")->blocks[0]));
    EXPECT_EQ(120.0f, loaded->GetEndPosition());
    EXPECT_FALSE(loaded->GetIsIncludeMediaFile());
    EXPECT_EQ(0u, FilesBelow(Path("app")).size()) << "nothing cached for a URL";
}

// Saves a channel that shows a test camera and expects a fresh channel to find the same device by
// its stored index and deliver its picture.
TEST_F(RoundTrip, CaptureChannelReopensItsCamera) {
    const char* name = "MT Persistence Camera";
    // Has to outlive both channels' loads, since the index is looked up now and used again when
    // the project is loaded.
    TestCamera camera(name, 40, 30);
    ASSERT_TRUE(camera.Registered());
    Qor_DX8_MediaTexture* source = NewChannel();
    const int index = channeltest::CaptureDevicePosition(*source, name);
    // Fatal, because a negative position would become a huge index in the unsigned cast below.
    ASSERT_GE(index, 0);
    source->SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice);
    source->SelectCaptureDeviceByIndex(static_cast<unsigned long>(index));
    source->SetLoopingEnabled(false);
    // A writable array, as LoadTextureFromFile takes a non-const pointer; the source is chosen by
    // the media type and the index set above.
    char marker[] = "__cap__";
    ASSERT_TRUE(source->LoadTextureFromFile(marker));
    bool saved = false;
    SaveProject(source, "camera.mtp", &saved);
    EXPECT_TRUE(saved);
    // With the first channel gone, the picture checked below has to come from the loaded one.
    DeleteChannel(source);

    Qor_DX8_MediaTexture* loaded = NewChannel();
    ASSERT_TRUE(LoadProject(loaded, nullptr, "camera.mtp"));
    EXPECT_TRUE(loaded->GetIsRenderReady());
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaCaptureDevice, loaded->GetMediaType());
    EXPECT_EQ(static_cast<unsigned long>(index), loaded->GetSelectedCaptureDeviceIndex());
    EXPECT_FALSE(loaded->GetIsLoopingEnabled());
    bool cameraPicture = false;
    // A loaded graph need not have delivered a frame yet, so the top left pixel is polled for the
    // camera's mark, up to 400 times at 10 ms, or about 4 seconds.
    for (int attempt = 0; attempt < 400 && !cameraPicture; ++attempt) {
        loaded->SetTexture(0);
        cameraPicture = static_cast<int>(loaded->GetPixelValue(0, 0).x * 255.0f + 0.5f) == testcam::kCounterMarkRed;
        Sleep(10);
    }
    EXPECT_TRUE(cameraPicture) << "no camera frame arrived";
    EXPECT_TRUE(FilesBelow(Path("app")).empty()) << "nothing cached for a camera";
}

// The source is never loaded, only configured and saved, so the test needs no device at all. It
// shows that a project keeps its stored selection on a machine where the device is missing.
TEST_F(RoundTrip, CaptureChannelKeepsItsDeviceIndexEvenWhenTheDeviceIsGone) {
    Qor_DX8_MediaTexture* source = NewChannel();
    source->SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice);
    source->SelectCaptureDeviceByIndex(7);
    source->SetPlayLoad(false);
    source->SetLoopingEnabled(false);
    source->SetStartPosition(250.0f);
    bool saved = false;
    SaveProject(source, "capture.mtp", &saved);
    EXPECT_TRUE(saved);
    // Kept in a local because the chunk pointers found below refer into it and are used until the
    // end of the test.
    std::vector<Chunk> chunks = Chunks("capture.mtp");
    EXPECT_EQ(nullptr, FindChunk(chunks, "MTMF"));
    const Chunk* values = FindChunk(chunks, "MTMC");
    EXPECT_EQ(1u, BlockU32(values->blocks[0]));
    // Block 1 of "MTMC" carries the start position and block 3 the device index, here 250 and 7; a
    // change in their order would break projects already saved.
    EXPECT_EQ(250.0f, BlockFloat(values->blocks[1]));
    EXPECT_EQ(7u, BlockU32(values->blocks[3]));
    EXPECT_EQ(Bytes{0}, FindChunk(chunks, "MTPL")->blocks[0]);

    // No eighth capture device here: the reload fails, the members stay.
    Qor_DX8_MediaTexture* loaded = NewChannel();
    // Succeeds although no device opens: reading the project and getting a picture are separate
    // results, and the next line checks the latter.
    ASSERT_TRUE(LoadProject(loaded, nullptr, "capture.mtp"));
    EXPECT_FALSE(loaded->GetIsRenderReady());
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaCaptureDevice, loaded->GetMediaType());
    SaveProject(loaded, "again.mtp");
    std::vector<Chunk> again = Chunks("again.mtp");
    // Compares all blocks, so the index 7 and the start position must survive a failed load and a
    // second save unchanged.
    EXPECT_TRUE(FindChunk(again, "MTMC")->blocks == values->blocks);
    EXPECT_TRUE(FindChunk(again, "MTLE")->blocks == FindChunk(chunks, "MTLE")->blocks);
    // Play-on-load is asked of the player, and the fresh player of a failed
    // load has its own default.
    EXPECT_EQ(Bytes{1}, FindChunk(again, "MTPL")->blocks[0]);
}

// An "MTMF" block that is present but holds no bytes must not lead to an empty cache file; the
// channel falls back to the stored name in the project directory.
TEST_F(RoundTrip, EmptyEmbeddedBlockReloadsFromTheProjectDirectory) {
    std::string clip = MakeClip("project\\clip.avi");
    ChannelPart part;
    part.embed = true;  // with no bytes
    WriteFileBytes(Path("empty-media.mtp"), BuildProject(MakeChannelChunks(part)));
    Tvm_ChannelGroup group;
    // Without this directory the bare name would have to be found in the current directory, where
    // this test puts no clip.
    group.SetProjectDirectory(Path("project").c_str());
    Qor_DX8_MediaTexture* loaded = NewChannel();
    ASSERT_TRUE(LoadProject(loaded, &group, "empty-media.mtp"));
    EXPECT_TRUE(FilesBelow(Path("app")).empty()) << "no cache file for an empty block";
    EXPECT_STREQ(clip.c_str(), loaded->GetFileName());
    // The setting stays on although the block was empty, so a later save can embed the file that
    // was found.
    EXPECT_TRUE(loaded->GetIsIncludeMediaFile());
    EXPECT_TRUE(loaded->GetIsRenderReady());
}

// Two projects embed different clips under the one name "clip.avi". The test follows the cache
// through a first load, a conflict, a reuse and a replacement, so the order of its steps matters.
TEST_F(RoundTrip, DifferentFilesOfOneBareNameEachPlayTheirOwn) {
    std::string small = MakeClip("a\\clip.avi", 32, 24);
    // The larger size makes a mix-up visible: ShowsClip reads pixel (45, 34) for this clip, which
    // lies outside the 32 by 24 one.
    std::string large = MakeClip("b\\clip.avi", 48, 36);
    Qor_DX8_MediaTexture* first = NewChannel();
    Qor_DX8_MediaTexture* second = NewChannel();
    ASSERT_TRUE(first->LoadTextureFromFile(&small[0]));
    ASSERT_TRUE(second->LoadTextureFromFile(&large[0]));
    // Neither channel sets the include option, so the test relies on embedding being on by
    // default.
    SaveProject(first, "first.mtp");
    SaveProject(second, "second.mtp");
    DeleteChannel(first);
    DeleteChannel(second);

    const std::string cached = MovieCache() + "\\clip.avi";
    Qor_DX8_MediaTexture* one = NewChannel();
    ASSERT_TRUE(LoadProject(one, nullptr, "first.mtp"));
    EXPECT_STREQ(cached.c_str(), one->GetFileName());
    EXPECT_TRUE(ReadFileBytes(cached) == ReadFileBytes(small));
    EXPECT_TRUE(ShowsClip(one, 32, 24));

    // The first channel plays from the cache file, which cannot be replaced
    // meanwhile: the second gets a file of its own.
    Qor_DX8_MediaTexture* two = NewChannel();
    ASSERT_TRUE(LoadProject(two, nullptr, "second.mtp"));
    const std::string sibling = MovieCache() + "\\clip~2.avi";
    EXPECT_STREQ(sibling.c_str(), two->GetFileName());
    EXPECT_TRUE(ReadFileBytes(sibling) == ReadFileBytes(large));
    EXPECT_TRUE(ShowsClip(two, 48, 36));
    // Checked again after the second load: writing the sibling must leave the first channel's file
    // and picture alone.
    EXPECT_TRUE(ReadFileBytes(cached) == ReadFileBytes(small));
    EXPECT_TRUE(ShowsClip(one, 32, 24));

    // Loading the first project again finds its bytes already in place.
    Qor_DX8_MediaTexture* again = NewChannel();
    // The first channel still holds clip.avi here, and equal bytes let a third channel share it
    // instead of taking another number.
    ASSERT_TRUE(LoadProject(again, nullptr, "first.mtp"));
    EXPECT_STREQ(cached.c_str(), again->GetFileName());

    // With nothing playing from it, the cache path goes to the last load.
    DeleteChannel(one);
    DeleteChannel(two);
    DeleteChannel(again);
    Qor_DX8_MediaTexture* three = NewChannel();
    ASSERT_TRUE(LoadProject(three, nullptr, "second.mtp"));
    // The plain name is expected again, not clip~2.avi, and it now holds the large clip where the
    // small one was.
    EXPECT_STREQ(cached.c_str(), three->GetFileName());
    EXPECT_TRUE(ReadFileBytes(cached) == ReadFileBytes(large));
    EXPECT_TRUE(ShowsClip(three, 48, 36));
}
