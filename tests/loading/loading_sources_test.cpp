// What a channel loads from and records: files by name and path, URLs, the
// test camera, and the value of a scalar child.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "host/ScalarValueChannel.h"
#include "host/Tvm_ChannelGroup.h"
#include "tests/support/test_camera.h"
#include "tools/testcam/testcam.h"
#include "tests/loading/loading_test_support.h"

using namespace loadingtest;

namespace {

TEST_F(Loading, SourcesAreRecordedByTheirKind) {
    // A relative name is found in the project directory, and the process's
    // current directory is left as it was.
    {
        Tvm_ChannelGroup group;
        group.SetProjectDirectory(env->folder.c_str());
        Qor_DX8_MediaTexture channel;
        channel.SetChannelGroup(&group);
        char before[MAX_PATH], after[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, before);
        ASSERT_TRUE(Load(channel, "main.avi"));
        GetCurrentDirectoryA(MAX_PATH, after);
        EXPECT_STREQ(before, after);
        EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
        EXPECT_STREQ("main.avi", channel.GetTruncatedFileName());
        channel.SetChannelGroup(nullptr);
    }
    // A group without a project directory leaves the path as given.
    {
        Tvm_ChannelGroup group;
        Qor_DX8_MediaTexture channel;
        channel.SetChannelGroup(&group);
        char before[MAX_PATH], after[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, before);
        ASSERT_TRUE(Load(channel, env->main.path));
        EXPECT_FALSE(Load(channel, "main.avi"));
        GetCurrentDirectoryA(MAX_PATH, after);
        EXPECT_STREQ(before, after);
        channel.SetChannelGroup(nullptr);
    }
    // A URL channel given a local path plays it and records it as its URL.
    {
        Qor_DX8_MediaTexture channel;
        channel.SetMediaType(Qor_DX8_MediaTexture::MediaURL);
        ASSERT_TRUE(Load(channel, env->main.path));
        EXPECT_STREQ(env->main.path.c_str(), channel.GetMediaURL());
        EXPECT_STREQ("", channel.GetFileName());
        EXPECT_STREQ("", channel.GetTruncatedFileName());
        EXPECT_TRUE(BindUntilUpload(channel));
    }
    // Only a backslash separates the name.
    {
        std::string forward = env->main.path;
        for (char& ch : forward)
            if (ch == '\\')
                ch = '/';
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, forward));
        EXPECT_STREQ(forward.c_str(), channel.GetFileName());
        EXPECT_STREQ(forward.c_str(), channel.GetTruncatedFileName());
    }
}

TEST_F(Loading, LongSourceIsCutTo259Characters) {
    // A file whose full path is exactly 259 characters, named by a source of
    // 300: only the cut source can find it.
    std::string prefix = env->folder + "\\";
    std::string name(259 - prefix.size() - 4, 'n');
    name += ".avi";
    const std::string path = prefix + name;
    ASSERT_EQ(259u, path.size());
    ASSERT_TRUE(CopyFileA(env->main.path.c_str(), path.c_str(), FALSE));
    const std::string source = path + std::string(300 - path.size(), 'x');

    {
        Qor_DX8_MediaTexture channel;
        EXPECT_TRUE(Load(channel, source));
        EXPECT_STREQ(path.c_str(), channel.GetFileName());
        EXPECT_STREQ(name.c_str(), channel.GetTruncatedFileName());
        // The channel's own buffer as the source: loaded from a copy.
        channel.ReCreateTexture();
        EXPECT_TRUE(channel.GetIsRenderReady());
        EXPECT_STREQ(path.c_str(), channel.GetFileName());
    }
    DeleteFileA(path.c_str());
}

// The name each capture test registers its own test camera under.
const char kCameraName[] = "MT Loading Camera";

// Makes the channel a capture channel on the registered test camera.
void SelectTestCamera(const TestCamera& camera, Qor_DX8_MediaTexture& channel) {
    ASSERT_TRUE(camera.Registered());
    ASSERT_TRUE(channeltest::SelectCaptureDevice(channel, kCameraName));
}

TEST_F(Loading, CaptureSourceThroughTheTestCamera) {
    TestCamera camera(kCameraName, 96, 72);
    Qor_DX8_MediaTexture channel;
    ASSERT_NO_FATAL_FAILURE(SelectTestCamera(camera, channel));
    ASSERT_TRUE(Load(channel, "__cap__"));
    EXPECT_STREQ("", channel.GetFileName());
    EXPECT_STREQ("http://", channel.GetMediaURL());
    D3DSURFACE_DESC desc;
    ASSERT_EQ(S_OK, channel.GetTexture()->GetLevelDesc(0, &desc));
    EXPECT_EQ(96u, desc.Width);
    EXPECT_EQ(72u, desc.Height);

    // The camera's frame counter moves on from upload to upload.
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(static_cast<float>(testcam::kCounterMarkRed) * (1.0f / 255.0f), channel.GetPixelValue(0, 0).x);
    const unsigned first = CameraCounter(channel);
    ASSERT_TRUE(BindUntilUpload(channel));
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_GT(CameraCounter(channel), first);

    // Device loss and the sound switch both rebuild the capture graph.
    channel.InvalidateDeviceObjects();
    channel.SetTexture(0);
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_TRUE(BindUntilUpload(channel));
    channel.SetNoSound(true);
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

// A live source has no end: with looping off the camera keeps delivering
// (its end position of 0 must not stop it), and nothing seeks it.
TEST_F(Loading, CameraWithLoopingOffKeepsDelivering) {
    TestCamera camera(kCameraName, 64, 48);
    Qor_DX8_MediaTexture channel;
    ASSERT_NO_FATAL_FAILURE(SelectTestCamera(camera, channel));
    channel.SetLoopingEnabled(false);
    ASSERT_TRUE(Load(channel, "__cap__"));

    unsigned previous = 0;
    int advances = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 2500) {
        if (!BindUntilUpload(channel))
            break;
        const unsigned counter = CameraCounter(channel);
        if (counter > previous)
            ++advances;
        previous = counter;
    }
    EXPECT_GT(advances, 15) << "new camera frames kept coming for 2.5 s";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

class Probe : public Qor_DX8_MediaTexture {
public:
    using Qor_DX8_MediaTexture::GetChannelValue;
};

TEST_F(Loading, ChannelValueOfAScalarChild) {
    Probe channel;
    Tvm_ScalarValueChannel scalar;
    scalar.SetValue(2.75f);
    Qor_DX8_MediaTexture other;
    channel.AddChild(&scalar);
    channel.AddChild(&other);
    EXPECT_EQ(2.75f, channel.GetChannelValue(0));
    EXPECT_EQ(0.0f, channel.GetChannelValue(1)) << "another kind of child";
    EXPECT_EQ(0.0f, channel.GetChannelValue(2)) << "no child";
    EXPECT_EQ(0.0f, channel.GetChannelValue(-1)) << "no child";
}

}  // namespace
