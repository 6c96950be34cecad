// A capture channel finds its camera again by the device's identity when
// cameras were added or removed between saving and loading, on test cameras
// registered as real video input devices.
#include <windows.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/TvmFileLoader.h"
#include "tests/persistence/persistence_env.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/test_camera.h"

using channeltest::CaptureDevicePosition;
using namespace persist;

namespace {

const char kFoundElsewhere[] = "Qor_DX8_MediaTexture: capture device found at another index";
const char kNotFound[] = "Qor_DX8_MediaTexture: capture device not found, its saved index is used";

// Test cameras of distinct picture sizes, registered while the object lives;
// each can be removed early.
class Cameras {
public:
    struct Camera {
        std::string name;
        int width, height;
        bool registered;
    };

    explicit Cameras(bool withDevicePaths) {
        const char* letters = "ABC";
        for (int i = 0; i < 3; ++i) {
            Camera camera = {.name = std::string("MT Identity Camera ") + letters[i],
                             .width = 40 + 8 * i,
                             .height = 30 + 6 * i,
                             .registered = false};
            // Paths that say nothing of the order the devices are listed in.
            const std::string path = std::string("\\\\?\\usb#vid_1d6b&pid_010") + letters[2 - i] +
                                     "#7&2f1e&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
            const HRESULT hr = withDevicePaths
                                   ? module_.AddWithPath(camera.name.c_str(), path.c_str(), camera.width, camera.height)
                                   : module_.Add(camera.name.c_str(), camera.width, camera.height);
            camera.registered = module_.Ready() && hr == S_OK;
            cameras_.push_back(camera);
        }
    }
    ~Cameras() {
        for (size_t i = 0; i < cameras_.size(); ++i) Remove(i);
    }
    Cameras(const Cameras&) = delete;
    Cameras& operator=(const Cameras&) = delete;

    bool Registered() const {
        for (const Camera& camera : cameras_)
            if (!camera.registered)
                return false;
        return cameras_.size() == 3;
    }
    const Camera& operator[](size_t i) const { return cameras_[i]; }
    void Remove(size_t i) {
        if (cameras_[i].registered)
            module_.Remove(cameras_[i].name.c_str());
        cameras_[i].registered = false;
    }

private:
    TestCameraModule module_;
    std::vector<Camera> cameras_;
};

// The size of the camera picture the channel's texture shows once a camera
// frame has arrived; 0 x 0 when none does.
SIZE CameraPicture(Qor_DX8_MediaTexture* channel) {
    SIZE size = {0, 0};
    for (int attempt = 0; attempt < 400; ++attempt) {
        channel->SetTexture(0);
        if (channel->GetTexture() &&
            static_cast<int>(channel->GetPixelValue(0, 0).x * 255.0f + 0.5f) == testcam::kCounterMarkRed) {
            D3DSURFACE_DESC desc;
            if (SUCCEEDED(channel->GetTexture()->GetLevelDesc(0, &desc))) {
                size.cx = static_cast<LONG>(desc.Width);
                size.cy = static_cast<LONG>(desc.Height);
            }
            return size;
        }
        Sleep(10);
    }
    return size;
}

class CaptureIdentity : public PersistenceTest {
protected:
    // Saves a capture channel on the named camera as project.mtp; returns
    // the listed position it had.
    int SaveOn(const std::string& name) {
        Qor_DX8_MediaTexture* source = NewChannel();
        const int position = CaptureDevicePosition(*source, name);
        EXPECT_GE(position, 0) << name;
        source->SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice);
        source->SelectCaptureDeviceByIndex(static_cast<unsigned long>(position));
        bool saved = false;
        SaveProject(source, "project.mtp", &saved);
        EXPECT_TRUE(saved);
        DeleteChannel(source);
        return position;
    }
};

}  // namespace

// Cameras with device paths and cameras known only by their moniker's
// display name: either way, removing a camera listed before the chosen one
// moves it up, and the project still opens it, saying so.
TEST_F(CaptureIdentity, ChosenCameraIsFoundAfterAnEarlierOneIsRemoved) {
    for (bool withDevicePaths : {true, false}) {
        SCOPED_TRACE(withDevicePaths ? "device paths" : "display names");
        Cameras cameras(withDevicePaths);
        ASSERT_TRUE(cameras.Registered());
        const int saved = SaveOn(cameras[1].name);
        std::vector<Chunk> chunks = Chunks("project.mtp");
        ASSERT_EQ("MTCI", chunks.back().tag) << "the identity comes last";
        const std::string identity = BlockText(chunks.back().blocks[0]);
        if (withDevicePaths)
            EXPECT_NE(std::string::npos, identity.find("pid_010B")) << identity;
        else
            EXPECT_NE(std::string::npos, identity.find(cameras[1].name)) << identity;

        cameras.Remove(0);
        HostContext::GetCurrent()->MessageSink.Clear();
        Qor_DX8_MediaTexture* loaded = NewChannel();
        ASSERT_TRUE(LoadProject(loaded, nullptr, "project.mtp"));
        const int now = CaptureDevicePosition(*loaded, cameras[1].name);
        ASSERT_EQ(saved - 1, now);
        EXPECT_EQ(static_cast<unsigned long>(now), loaded->GetSelectedCaptureDeviceIndex());
        const SIZE picture = CameraPicture(loaded);
        EXPECT_EQ(cameras[1].width, picture.cx);
        EXPECT_EQ(cameras[1].height, picture.cy);
        EXPECT_EQ(1, Messages(kFoundElsewhere));
        EXPECT_EQ(0, Messages(kNotFound));

        // Saved again, the project names the same camera at its new index.
        SaveProject(loaded, "again.mtp");
        std::vector<Chunk> again = Chunks("again.mtp");
        EXPECT_EQ(static_cast<unsigned long>(now), BlockU32(FindChunk(again, "MTMC")->blocks[3]));
        EXPECT_EQ(identity, BlockText(FindChunk(again, "MTCI")->blocks[0]));
        DeleteChannel(loaded);
    }
}

// The chosen camera gone: the saved index opens whatever is there now, as
// it always did, with a message. A project without the identity (an older
// one) goes by its index without a word, whatever moved.
TEST_F(CaptureIdentity, WithoutItsCameraOrItsIdentityAProjectGoesByTheIndex) {
    struct Case {
        const char* what;
        size_t removed;
        bool stripIdentity;
        int notFoundMessages;
    };
    const Case cases[] = {
        {.what = "chosen camera removed", .removed = 1, .stripIdentity = false, .notFoundMessages = 1},
        {.what = "older project, earlier camera removed", .removed = 0, .stripIdentity = true, .notFoundMessages = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cameras cameras(true);
        ASSERT_TRUE(cameras.Registered());
        const int saved = SaveOn(cameras[1].name);
        if (c.stripIdentity) {
            std::vector<Chunk> chunks;
            ASSERT_TRUE(ParseChunks(ReadFileBytes(Path("project.mtp")), &chunks));
            ASSERT_EQ("MTCI", chunks.back().tag);
            chunks.pop_back();
            ASSERT_TRUE(WriteFileBytes(Path("project.mtp"), BuildProject(chunks)));
        }
        cameras.Remove(c.removed);
        HostContext::GetCurrent()->MessageSink.Clear();
        Qor_DX8_MediaTexture* loaded = NewChannel();
        ASSERT_TRUE(LoadProject(loaded, nullptr, "project.mtp"));
        EXPECT_EQ(static_cast<unsigned long>(saved), loaded->GetSelectedCaptureDeviceIndex());
        // Whatever camera now stands at the saved index is the one opened.
        const SIZE picture = CameraPicture(loaded);
        EXPECT_EQ(cameras[2].width, picture.cx);
        EXPECT_EQ(cameras[2].height, picture.cy);
        EXPECT_EQ(c.notFoundMessages, Messages(kNotFound));
        if (c.notFoundMessages) {
            EXPECT_EQ(saved, HostContext::GetCurrent()->MessageSink.GetValue(0));
        }
        EXPECT_EQ(0, Messages(kFoundElsewhere));
        DeleteChannel(loaded);
    }
}

// The host's loader finds a chunk by its tag within the channel's section,
// so one the reader does not know (as "MTCI" is to an older one) is passed
// over: a project carrying unknown chunks among and after the channel's own
// loads, settings and picture, exactly as one without them.
TEST_F(CaptureIdentity, ChunksTheReaderDoesNotKnowArePassedOver) {
    const std::string clip = MakeClip("clip.avi", 32, 24, 5);
    Qor_DX8_MediaTexture* source = NewChannel();
    std::vector<char> path(clip.begin(), clip.end());
    path.push_back('\0');
    ASSERT_TRUE(source->LoadTextureFromFile(path.data()));
    source->SetLoopingEnabled(false);
    source->SetEndPosition(120.0f);
    SaveProject(source, "plain.mtp");
    DeleteChannel(source);

    std::vector<Chunk> chunks;
    ASSERT_TRUE(ParseChunks(ReadFileBytes(Path("plain.mtp")), &chunks));
    const Chunk unknown = {"MTZZ", {TextBlock("a later version's setting", 40), ValueBytes(7u)}};
    std::vector<Chunk> extended = chunks;
    extended.insert(extended.begin() + 3, unknown);
    extended.push_back(unknown);
    extended.push_back({"MTCI", {TextBlock("\\\\?\\usb#no such camera", 30)}});
    // The same part twice: the second channel must find its own section.
    std::vector<Chunk> twice = extended;
    twice.insert(twice.end(), extended.begin(), extended.end());
    ASSERT_TRUE(WriteFileBytes(Path("extended.mtp"), BuildProject(twice)));

    TvmFileLoader loader;
    ASSERT_TRUE(loader.OpenLoadFile(Path("extended.mtp").c_str()));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        HostContext::GetCurrent()->MessageSink.Clear();
        Qor_DX8_MediaTexture* loaded = NewChannel();
        ASSERT_TRUE(loaded->LoadChannel(loader, nullptr));
        EXPECT_EQ(0, HostContext::GetCurrent()->MessageSink.GetCount());
        EXPECT_STREQ("clip.avi", loaded->GetTruncatedFileName());
        EXPECT_FALSE(loaded->GetIsLoopingEnabled());
        EXPECT_EQ(120.0f, loaded->GetEndPosition());
        EXPECT_TRUE(ShowsClip(loaded, 32, 24));
        DeleteChannel(loaded);
    }
    loader.CloseLoadFile();
}
