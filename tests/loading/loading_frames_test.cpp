// What reaches the device texture: the decoded frames, whole and in order,
// their pixels, a failed upload, a change of frame size, and the picture of
// a channel that does not play.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "tools/testsources/testsources.h"
#include "tests/loading/loading_test_support.h"

using namespace loadingtest;

namespace {

TEST_F(Loading, BoundTextureHoldsTheDecodedFrame) {
    Qor_DX8_MediaTexture channel;
    // The clip is 12 frames long. Looping, a host held up for half a second
    // would see frame 0 again after frame 1: each upload takes the frame
    // copied first after the last one, and the loop starts over only at a
    // bind once the stream has ended.
    channel.SetLoopingEnabled(false);
    ASSERT_TRUE(Load(channel, env->main.path));
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
    EXPECT_STREQ("main.avi", channel.GetTruncatedFileName());
    EXPECT_STREQ("http://", channel.GetMediaURL());
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    // Unset positions (-1) are not handed over: the graph's own range stays.
    EXPECT_EQ(0.0f, channel.GetStartPosition());
    EXPECT_EQ(channel.GetDuration(), channel.GetEndPosition());
    EXPECT_EQ(480.0f, channel.GetDuration());

    D3DSURFACE_DESC desc;
    ASSERT_EQ(S_OK, channel.GetTexture()->GetLevelDesc(0, &desc));
    EXPECT_EQ(160u, desc.Width);
    EXPECT_EQ(192u, desc.Height);
    EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
    EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
    EXPECT_EQ(0u, desc.Usage);
    EXPECT_EQ(1u, channel.GetTexture()->GetLevelCount());

    // Frames in a row, each whole and in order. The first one may come
    // twice: once when the graph pauses on its way to running, once run.
    int first = -1, last = -1;
    for (int i = 0; i < 5; ++i) {
        if (!BindUntilUpload(channel)) {
            // Only the clip's end, reached while the host was held up,
            // ends the uploads.
            ASSERT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
            break;
        }
        ComPtr<IDirect3DBaseTexture9> bound;
        env->watching->GetTexture(0, bound.Put());
        EXPECT_EQ(static_cast<IDirect3DBaseTexture9*>(channel.GetTexture()), bound.Get());
        int n = ExpectWholeFrame(channel, env->main.options);
        EXPECT_GE(n, last);
        if (first < 0)
            first = n;
        last = n;
    }
    EXPECT_GT(last, first);
    EXPECT_EQ(0, Sink().GetCount());
}

TEST_F(Loading, BindsWithoutANewFrameCopyNothing) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->main.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    channel.PausePlayback();
    // The paused renderer may still take the one frame that was on its way.
    Sleep(300);
    channel.SetTexture(0);
    Sleep(200);

    const long copies = env->watching->GetUpdateSurfaceCalls();
    const long binds = env->watching->GetSetTextureCalls();
    channel.SetTexture(0);
    channel.SetTexture(1);
    EXPECT_EQ(copies, env->watching->GetUpdateSurfaceCalls());
    EXPECT_EQ(binds + 2, env->watching->GetSetTextureCalls());
    for (DWORD stage : {0ul, 1ul}) {
        ComPtr<IDirect3DBaseTexture9> bound;
        env->watching->GetTexture(stage, bound.Put());
        EXPECT_EQ(static_cast<IDirect3DBaseTexture9*>(channel.GetTexture()), bound.Get()) << "stage " << stage;
        env->watching->SetTexture(stage, nullptr);
    }
}

TEST_F(Loading, PixelValuesOfThePausedFirstFrame) {
    Qor_DX8_MediaTexture channel;
    EXPECT_EQ(D3DXVECTOR3(0, 0, 0), channel.GetPixelValue(0, 0)) << "before any graph";

    channel.SetPlayLoad(false);
    ASSERT_TRUE(Load(channel, env->main.path));
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
    channel.PausePlayback();
    ASSERT_TRUE(WaitForPixels(channel));

    const int w = env->main.options.width, h = env->main.options.height;
    const float k = 1.0f / 255.0f;
    auto expected = [&](int x, int y) {
        avigen::Pixel p = avigen::ExpectedPixel(0, x, y);
        return D3DXVECTOR3(p.r * k, p.g * k, p.b * k);
    };
    struct Case {
        int x, y;
        D3DXVECTOR3 want;
    };
    const Case cases[] = {
        {.x = 0, .y = 0, .want = expected(0, 0)},                  // top left
        {.x = w - 1, .y = 0, .want = expected(w - 1, 0)},          // top right
        {.x = 0, .y = h - 1, .want = expected(0, h - 1)},          // bottom left
        {.x = w - 1, .y = h - 1, .want = expected(w - 1, h - 1)},  // bottom right
        {.x = w, .y = 0, .want = expected(0, 1)},                  // a column past the row wraps
        {.x = w + 5, .y = 2, .want = expected(5, 3)},
        {.x = 128, .y = 191, .want = D3DXVECTOR3(1.0f, 0.50196081f, 0.0f)},  // blue 0, green 128, red 255
        {.x = 0, .y = h, .want = D3DXVECTOR3(0, 0, 0)},                      // one row past the end
        {.x = w, .y = h - 1, .want = D3DXVECTOR3(0, 0, 0)},                  // index w * h
        {.x = -1, .y = 0, .want = D3DXVECTOR3(0, 0, 0)},                     // negative index
        {.x = 5, .y = -1, .want = D3DXVECTOR3(0, 0, 0)},
    };
    for (const Case& c : cases) {
        D3DXVECTOR3 got = channel.GetPixelValue(c.x, c.y);
        EXPECT_EQ(c.want.x, got.x) << c.x << "," << c.y;
        EXPECT_EQ(c.want.y, got.y) << c.x << "," << c.y;
        EXPECT_EQ(c.want.z, got.z) << c.x << "," << c.y;
    }
    // A column past the row reading on from the next row is the point of
    // the wrap case; make sure the two are not equal by accident.
    EXPECT_NE(channel.GetPixelValue(w, 0), channel.GetPixelValue(0, 0));

    // The paused frame also reaches the device texture.
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, ExpectWholeFrame(channel, env->main.options));
}

TEST_F(Loading, FailedUploadIsReportedAndThePreviousContentsStillBound) {
    const avigen::Options& clip = env->longer.options;
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->longer.path));
    ASSERT_NE(nullptr, env->watching->lastStaging);
    // Past the first frame, so that a newer one is told apart below.
    int before = 0;
    while (before == 0) {
        ASSERT_TRUE(BindUntilUpload(channel));
        before = ExpectWholeFrame(channel, clip);
    }

    // Holding the staging texture locked makes the renderer's upload fail;
    // the copy of its previous contents goes ahead.
    ComPtr<IDirect3DTexture9> staging(env->watching->lastStaging);
    staging->AddRef();
    D3DLOCKED_RECT locked;
    ASSERT_EQ(S_OK, staging->LockRect(0, &locked, nullptr, 0));
    env->watching->unlockBeforeCopy = staging.Get();
    // A frame waits by then, so the next bind is the one that uploads.
    Sleep(200);
    const long binds = env->watching->GetSetTextureCalls();
    const bool copied = BindUntilUpload(channel);
    if (env->watching->unlockBeforeCopy)
        staging->UnlockRect(0);
    env->watching->unlockBeforeCopy = nullptr;
    staging.Reset();
    ASSERT_TRUE(copied);
    EXPECT_EQ(1, Sink().CountOf("Failed updating"));
    EXPECT_EQ(binds + 1, env->watching->GetSetTextureCalls()) << "the bind that uploaded bound the texture";
    EXPECT_EQ(before, ExpectWholeFrame(channel, clip)) << "the previous frame";

    // The flag was cleared: the next frame comes through normally.
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(1, Sink().CountOf("Failed updating"));
    EXPECT_GT(ExpectWholeFrame(channel, clip), before);
}

// A stream that changes its frame size while it plays: the device texture
// takes the new size at the next bind, and the frames of both sizes reach it
// whole.
TEST_F(Loading, DeviceTextureFollowsAFrameSizeChange) {
    const std::string path = env->folder + "\\sizes.mtsrc";
    const testsources::Shape& shape = testsources::kShapes[testsources::kShapeCount - 1];
    ASSERT_TRUE(shape.changesSize);
    ASSERT_TRUE(testsources::WriteSourceFile(path.c_str(), shape, 48, 32, 20, 25));
    Qor_DX8_MediaTexture channel;
    channel.SetLoopingEnabled(false);
    ASSERT_TRUE(Load(channel, path));
    const Recording r = BindFor(
        channel, 4000, [](const std::vector<WatchingDevice::Upload>& u) { return !u.empty() && u.back().width == 96; });
    ASSERT_FALSE(r.uploads.empty());
    EXPECT_EQ(48u, r.uploads.front().width);
    ASSERT_EQ(96u, r.uploads.back().width) << "frames of the new size reached the texture";
    for (const WatchingDevice::Upload& u : r.uploads) EXPECT_TRUE(u.copied) << u.width << " x " << u.height;
    D3DSURFACE_DESC desc;
    ASSERT_EQ(S_OK, channel.GetTexture()->GetLevelDesc(0, &desc));
    EXPECT_EQ(96u, desc.Width);
    EXPECT_EQ(64u, desc.Height);
    EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
    avigen::Options big;
    big.width = 96;
    big.height = 64;
    EXPECT_GE(ExpectWholeFrame(channel, big), 10);
    EXPECT_EQ(0, Sink().GetCount());
    DeleteFileA(path.c_str());
}

// A channel that does not play shows a picture all the same: the frame at
// its start position once loaded, and the frame at the target after a seek,
// stopped or paused, without starting to play.
TEST_F(Loading, ChannelThatDoesNotPlayShowsItsStartAndItsSeekTargets) {
    const avigen::Options& clip = env->placed.options;
    Qor_DX8_MediaTexture channel;
    channel.SetPlayLoad(false);
    channel.SetStartPosition(400.0f);
    ASSERT_TRUE(Load(channel, env->placed.path));
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
    EXPECT_EQ(10, NextShownFrame(channel, clip)) << "the start frame";
    EXPECT_EQ(400.0f, channel.GetCurrentPosition());

    struct Step {
        bool pause;
        unsigned targetMs;
        Qor_DX8_MediaTexture::ePlayBackStatus status;
    };
    const Step steps[] = {
        {.pause = false, .targetMs = 1200, .status = Qor_DX8_MediaTexture::PlaybackStopped},
        {.pause = false, .targetMs = 3000, .status = Qor_DX8_MediaTexture::PlaybackStopped},
        {.pause = true, .targetMs = 2000, .status = Qor_DX8_MediaTexture::PlaybackPaused},
        {.pause = false, .targetMs = 800, .status = Qor_DX8_MediaTexture::PlaybackPaused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.targetMs);
        if (step.pause)
            channel.PausePlayback();
        channel.SeekToPosition(step.targetMs);
        EXPECT_EQ(static_cast<int>(step.targetMs / 40), NextShownFrame(channel, clip));
        EXPECT_EQ(static_cast<float>(step.targetMs), channel.GetCurrentPosition());
        const Recording r = BindFor(channel, 300, nullptr);
        EXPECT_TRUE(r.uploads.empty()) << "the picture stands";
        EXPECT_EQ(step.status, channel.GetPlaybackStatus());
    }
    channel.StopPlayback();
    channel.StartPlayback();
    EXPECT_EQ(10, NextShownFrame(channel, clip)) << "playing starts at the start position";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

}  // namespace
