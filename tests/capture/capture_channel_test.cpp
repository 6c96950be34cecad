// Capture channels on test cameras as webcams come: YUY2 only, MJPG only,
// RGB24 only and all three, at different sizes and rates. Through the
// channel each must bring its frames into the device texture with the
// camera's counter advancing and its fixed bars where they belong, pause and
// resume and stop although it cannot cue, come back after a device reset,
// and end its stream with a message, without holding a bind up, when the
// camera is unplugged; plugged back and reloaded, it plays again. The CTest
// entry holds the video_input_category lock.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dshowbase/comptr.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/test_camera.h"
#include "tools/mtplay/CountingDevice.h"
#include "tools/testcam/testcam.h"

namespace {

class CaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(S_OK, device.Create());
        counting = new CountingDevice(device.Device());
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(counting);
    }
    void TearDown() override {
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
        ReleaseAndNull(counting);
        device.Destroy();
    }
    D3DTestDevice device;
    CountingDevice* counting = nullptr;
};

CaptureEnvironment* const env =
    static_cast<CaptureEnvironment*>(::testing::AddGlobalTestEnvironment(new CaptureEnvironment));

using channeltest::Load;
using channeltest::Sink;

const char kCameraName[] = "MT Capture Camera";
const char kDeviceLost[] = "MediaGraphPlayer: the capture device was removed, its stream has ended";

// What the device texture shows, read back through the device.
struct Shown {
    int width = 0;
    int height = 0;
    std::vector<DWORD> pixels;  // X8R8G8B8, top row first
    int Luma(int x, int y) const {
        const DWORD p = pixels[static_cast<size_t>(y) * width + x];
        return (((p >> 16) & 0xFF) * 77 + ((p >> 8) & 0xFF) * 150 + (p & 0xFF) * 29) >> 8;
    }
    unsigned Counter() const {
        return testcam::CounterFromStrip(width, [this](int x, int y) { return Luma(x, y); });
    }
};

Shown ReadTexture(Qor_DX8_MediaTexture& channel) {
    Shown s;
    D3DSURFACE_DESC desc;
    if (!channel.GetTexture() || FAILED(channel.GetTexture()->GetLevelDesc(0, &desc)))
        return s;
    s.width = static_cast<int>(desc.Width);
    s.height = static_cast<int>(desc.Height);
    s.pixels = DrawAndReadBack(env->device.Device(), channel.GetTexture(), desc.Width, desc.Height);
    return s;
}

bool BindUntilUpload(Qor_DX8_MediaTexture& channel) {
    return channeltest::BindUntilUpload(channel, *env->counting);
}

// Binds for ms; the number of frames copied into the texture meanwhile.
long UploadsWithin(Qor_DX8_MediaTexture& channel, DWORD ms) {
    const long before = env->counting->GetUpdateSurfaceCalls();
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        channel.SetTexture(0);
        Sleep(5);
    }
    return env->counting->GetUpdateSurfaceCalls() - before;
}

// The counters of n uploads in a row, each read from the texture.
std::vector<unsigned> Counters(Qor_DX8_MediaTexture& channel, int n) {
    std::vector<unsigned> seen;
    for (int i = 0; i < n; ++i) {
        if (!BindUntilUpload(channel))
            break;
        seen.push_back(ReadTexture(channel).Counter());
    }
    return seen;
}

void ExpectAdvancing(const std::vector<unsigned>& counters, size_t n) {
    ASSERT_EQ(n, counters.size()) << "frames stopped reaching the texture";
    for (size_t i = 1; i < counters.size(); ++i) EXPECT_GT(counters[i], counters[i - 1]) << i;
}

// Each fixed bar's centre shows its colour; the converters and JPEG on the
// way may move a component a little.
void ExpectFixedBars(const Shown& s) {
    ASSERT_FALSE(s.pixels.empty());
    const int y = (testcam::FixedBarsTop(s.height) + s.height) / 2;
    for (int k = 0; k < testcam::kFixedBars; ++k) {
        const int x = (2 * k + 1) * s.width / (2 * testcam::kFixedBars);
        const DWORD p = s.pixels[static_cast<size_t>(y) * s.width + x];
        const int got[3] = {static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                            static_cast<int>((p >> 16) & 0xFF)};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(testcam::kBarColours[k][c], got[c], 40) << "bar " << k << " component " << c;
    }
}

class CaptureChannel : public ::testing::Test {
protected:
    void SetUp() override {
        Sink().Clear();
        ASSERT_TRUE(cams_.Ready());
        ASSERT_EQ(S_OK, cams_.RemoveAll());
    }
    void TearDown() override { cams_.RemoveAll(); }

    TestCameraModule cams_;
};

struct CameraKind {
    const char* what;
    const char* formats;
    const char* sizes;
    int width;
    int height;
};

const CameraKind kKinds[] = {
    {.what = "YUY2 only", .formats = "YUY2", .sizes = "320x240@5-30,160x120@5-15", .width = 320, .height = 240},
    {.what = "MJPG only", .formats = "MJPG", .sizes = "176x144@10-25,352x288@5-25", .width = 176, .height = 144},
    {.what = "RGB24 only", .formats = "RGB24", .sizes = "160x120@15,320x240@5-30", .width = 160, .height = 120},
    {.what = "all three",
     .formats = "YUY2,MJPG,RGB24",
     .sizes = "320x240@5-30,160x120@5-30",
     .width = 320,
     .height = 240},
};

// Frames with the counter advancing and the bars in place; pause holds the
// picture and resume brings new frames; stop, start again; a device reset
// reloads the camera.
TEST_F(CaptureChannel, EveryKindOfCameraPlaysPausesResumesAndSurvivesADeviceReset) {
    for (const CameraKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Sink().Clear();
        ASSERT_EQ(S_OK, cams_.AddDevice(kCameraName, nullptr, kind.formats, kind.sizes));
        {
            Qor_DX8_MediaTexture channel;
            ASSERT_TRUE(channeltest::SelectCaptureDevice(channel, kCameraName));
            ASSERT_TRUE(Load(channel, "__cap__"));
            D3DSURFACE_DESC desc;
            ASSERT_EQ(S_OK, channel.GetTexture()->GetLevelDesc(0, &desc));
            EXPECT_EQ(static_cast<UINT>(kind.width), desc.Width);
            EXPECT_EQ(static_cast<UINT>(kind.height), desc.Height);
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());

            ExpectAdvancing(Counters(channel, 4), 4);
            ExpectFixedBars(ReadTexture(channel));

            // Paused, a frame on its way may still land; then nothing.
            channel.PausePlayback();
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPaused, channel.GetPlaybackStatus());
            UploadsWithin(channel, 300);
            const unsigned paused = ReadTexture(channel).Counter();
            EXPECT_EQ(0, UploadsWithin(channel, 600));
            EXPECT_EQ(paused, ReadTexture(channel).Counter());

            channel.StartPlayback();
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
            const std::vector<unsigned> resumed = Counters(channel, 3);
            ExpectAdvancing(resumed, 3);
            if (!resumed.empty()) {
                EXPECT_GT(resumed[0], paused);
            }

            channel.StopPlayback();
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
            UploadsWithin(channel, 300);
            EXPECT_EQ(0, UploadsWithin(channel, 500));
            channel.StartPlayback();
            ExpectAdvancing(Counters(channel, 3), 3);

            // A lost device takes the graph with it; the next bind reloads.
            channel.InvalidateDeviceObjects();
            channel.SetTexture(0);
            EXPECT_TRUE(channel.GetIsRenderReady());
            ExpectAdvancing(Counters(channel, 3), 3);
            ExpectFixedBars(ReadTexture(channel));
        }
        EXPECT_EQ(std::vector<std::string>{}, channeltest::MessageTexts(Sink()));
        ASSERT_EQ(S_OK, cams_.Remove(kCameraName));
    }
}

// Unplugged while it plays, the camera's stream ends with a message within
// a few binds, none of which waits long; the texture keeps the last frame.
// Plugged back in, a reload plays it again.
TEST_F(CaptureChannel, UnpluggedCameraEndsTheStreamAndPlaysAgainAfterReplugAndReload) {
    for (const CameraKind& kind : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(kind.what);
        Sink().Clear();
        ASSERT_EQ(S_OK, cams_.AddDevice(kCameraName, nullptr, kind.formats, kind.sizes));
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(channeltest::SelectCaptureDevice(channel, kCameraName));
        ASSERT_TRUE(Load(channel, "__cap__"));
        ExpectAdvancing(Counters(channel, 2), 2);

        ASSERT_EQ(S_OK, cams_.Unplug(kCameraName));
        DWORD longestBind = 0;
        const DWORD start = GetTickCount();
        while (Sink().GetCount() == 0 && GetTickCount() - start < 10000) {
            const DWORD before = GetTickCount();
            channel.SetTexture(0);
            longestBind = std::max(longestBind, GetTickCount() - before);
            Sleep(5);
        }
        EXPECT_EQ(std::vector<std::string>{kDeviceLost}, channeltest::MessageTexts(Sink()));
        EXPECT_LT(longestBind, 3000u) << "a bind waited on the lost camera";
        EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
        UploadsWithin(channel, 200);
        EXPECT_EQ(0, UploadsWithin(channel, 400));
        EXPECT_EQ(-1, channeltest::CaptureDevicePosition(channel, kCameraName));

        // Binding on does nothing more; replug and reload plays.
        EXPECT_EQ(1, Sink().GetCount());
        ASSERT_EQ(S_OK, cams_.Replug(kCameraName));
        Sink().Clear();
        ASSERT_TRUE(channeltest::SelectCaptureDevice(channel, kCameraName));
        ASSERT_TRUE(Load(channel, "__cap__"));
        ExpectAdvancing(Counters(channel, 3), 3);
        ExpectFixedBars(ReadTexture(channel));
        EXPECT_EQ(0, Sink().GetCount());
        ASSERT_EQ(S_OK, cams_.Remove(kCameraName));
    }
}

}  // namespace
