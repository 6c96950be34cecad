// Reloads, of a device loss, the sound switch and a new start: the new
// player gets the settings and the viewer's place, promptly and without
// growth.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>

#include "tests/loading/loading_test_support.h"

using namespace loadingtest;

namespace {

TEST_F(Loading, StoredStartPositionReachesTheNewPlayer) {
    Qor_DX8_MediaTexture channel;
    channel.SetStartPosition(500.0f);
    ASSERT_TRUE(Load(channel, env->longer.path));
    EXPECT_EQ(500.0f, channel.GetStartPosition());
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    // Play-on-load ran from 0 ms, before the start position arrived.
    EXPECT_LT(channel.GetCurrentPosition(), 500.0f);
    EXPECT_TRUE(BindUntilUpload(channel));
}

TEST_F(Loading, SetNoSoundRebuildsTheGraph) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->sound.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_FALSE(channel.GetIsNoSound());
    const long made = env->watching->defaultPoolTextures;

    channel.SetNoSound(true);
    EXPECT_TRUE(channel.GetIsNoSound()) << "the new player has the setting";
    EXPECT_EQ(made + 1, env->watching->defaultPoolTextures) << "a new load made a new device texture";
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

TEST_F(Loading, DeviceLossReloadsAtTheNextBindWithoutGrowth) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->main.path));
    ASSERT_TRUE(BindUntilUpload(channel));

    auto cycle = [&]() {
        channel.InvalidateDeviceObjects();
        EXPECT_FALSE(channel.GetIsRenderReady());
        channel.SetTexture(0);
        EXPECT_TRUE(channel.GetIsRenderReady());
        EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
        return BindUntilUpload(channel);
    };
    // Warm up first: the first graphs load Wine's filters and codecs.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(cycle());
    const int cycles = 20;
    const DWORD platform = PlatformHandlesPerGraph() * 2 * cycles;
    const Usage start = Measure();
    for (int i = 0; i < cycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    const Usage middle = Measure();
    for (int i = 0; i < cycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << cycles + i;
    const Usage end = Measure();
    ExpectFlat(start, middle, end, platform);
    ExpectWholeFrame(channel, env->main.options);
    EXPECT_EQ(0, Sink().GetCount());
}

// A looping channel with sound, after several loops: switching the sound
// off and on again, reloading and destroying it all come back promptly.
// (This platform's graph hangs in Stop after a graph with sound was seeked
// while it ran or paused; the player seeks only stopped graphs.)
TEST_F(Loading, LoopingChannelWithSoundClosesAndReloadsPromptly) {
    for (const std::string& path : {env->sound.path, Fixture("h264_aac.mp4")}) {
        SCOPED_TRACE(path);
        Qor_DX8_MediaTexture* channel = new Qor_DX8_MediaTexture;
        channel->SetEndPosition(500.0f);  // loops twice a second
        ASSERT_TRUE(Load(*channel, path));
        for (int round = 0; round < 3; ++round) {
            const DWORD start = GetTickCount();
            int uploads = 0;
            while (GetTickCount() - start < 1800) {
                if (BindUntilUpload(*channel))
                    ++uploads;
            }
            EXPECT_GT(uploads, 10) << "round " << round;
            switch (round) {
            case 0:
                ExpectPrompt("SetNoSound(true)", [&] { channel->SetNoSound(true); });
                break;
            case 1:
                ExpectPrompt("SetNoSound(false)", [&] { channel->SetNoSound(false); });
                break;
            case 2:
                ExpectPrompt("reload", [&] { channel->ReCreateTexture(); });
                break;
            }
            EXPECT_TRUE(channel->GetIsRenderReady());
        }
        BindFor(*channel, 1800, nullptr);
        ExpectPrompt("destroying the channel", [&] { delete channel; });
    }
    EXPECT_EQ(0, Sink().GetCount());
}

// Starting a channel that plays sound again, at a start position: frames
// come from there on. (Seeking the running graph instead left this
// platform's stream without a frame for good.)
TEST_F(Loading, StartingAPlayingChannelWithSoundAgainPlaysFromTheStart) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->sound.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    channel.SetStartPosition(400.0f);
    channel.StartPlayback();
    int frames = 0;
    const DWORD start = GetTickCount();
    while (frames < 5 && GetTickCount() - start < 5000)
        if (BindUntilUpload(channel))
            ++frames;
    EXPECT_EQ(5, frames);
    EXPECT_GE(channel.GetCurrentPosition(), 400.0f);
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

// The reloads that a device loss and the sound switch make put the channel
// back where it was: the position within a frame, the status, the range,
// looping and rate; playing goes on from there, paused and stopped stay on
// that frame.
TEST_F(Loading, ReloadsKeepTheViewersPlace) {
    const avigen::Options& clip = env->placed.options;
    const float kFrameMs = 40.0f;
    Qor_DX8_MediaTexture channel;
    channel.SetStartPosition(200.0f);
    channel.SetEndPosition(5600.0f);
    ASSERT_TRUE(Load(channel, env->placed.path));
    const DWORD begin = GetTickCount();
    while (channel.GetCurrentPosition() < 2000.0f && GetTickCount() - begin < 15000) BindUntilUpload(channel);
    ASSERT_GE(channel.GetCurrentPosition(), 2000.0f) << "played to 2 s";

    struct Reload {
        const char* what;
        std::function<void()> make;
    };
    const Reload reloads[] = {
        {.what = "device loss",
         .make =
             [&] {
                 channel.InvalidateDeviceObjects();
                 EXPECT_FALSE(channel.GetIsRenderReady());
                 channel.SetTexture(0);
             }},
        {.what = "sound off", .make = [&] { channel.SetNoSound(true); }},
        {.what = "sound on", .make = [&] { channel.SetNoSound(false); }},
    };
    for (Qor_DX8_MediaTexture::ePlayBackStatus status :
         {Qor_DX8_MediaTexture::PlaybackPlaying, Qor_DX8_MediaTexture::PlaybackPaused,
          Qor_DX8_MediaTexture::PlaybackStopped}) {
        SCOPED_TRACE(StatusName(status));
        if (status == Qor_DX8_MediaTexture::PlaybackPaused)
            channel.PausePlayback();
        if (status == Qor_DX8_MediaTexture::PlaybackStopped)
            channel.StopPlayback();
        // A frame already on its way when playing ended may still arrive.
        if (status != Qor_DX8_MediaTexture::PlaybackPlaying)
            BindFor(channel, 300, nullptr);
        for (const Reload& reload : reloads) {
            SCOPED_TRACE(reload.what);
            const float position = channel.GetCurrentPosition();
            const int frame = ExpectWholeFrame(channel, clip);
            EXPECT_NEAR(frame * kFrameMs, position, kFrameMs - 1);
            ASSERT_EQ(status, channel.GetPlaybackStatus());
            const long textures = env->watching->defaultPoolTextures;
            const long copies = env->watching->GetUpdateSurfaceCalls();

            reload.make();
            ASSERT_TRUE(channel.GetIsRenderReady());
            EXPECT_EQ(textures + 1, env->watching->defaultPoolTextures) << "a new graph and texture";
            const float after = channel.GetCurrentPosition();
            printf("place after %s, %s: %.1f ms before, %s %.1f ms after\n", reload.what, StatusName(status), position,
                   StatusName(channel.GetPlaybackStatus()), after);
            EXPECT_EQ(status, channel.GetPlaybackStatus());
            EXPECT_NEAR(position, after, kFrameMs);
            EXPECT_EQ(200.0f, channel.GetStartPosition());
            EXPECT_EQ(5600.0f, channel.GetEndPosition());
            EXPECT_TRUE(channel.GetIsLoopingEnabled());
            EXPECT_EQ(1.0f, channel.GetPlaybackRate());

            // The first picture is the frame where it was; the reload's own
            // bind may have shown it already.
            const bool shown = env->watching->GetUpdateSurfaceCalls() != copies;
            EXPECT_NEAR(frame, shown ? ExpectWholeFrame(channel, clip) : NextShownFrame(channel, clip), 1);
            if (status == Qor_DX8_MediaTexture::PlaybackPlaying) {
                int last = frame;
                for (int i = 0; i < 5; ++i) {
                    const int next = NextShownFrame(channel, clip);
                    EXPECT_GE(next, last);
                    last = next;
                }
                EXPECT_GT(last, frame) << "frames keep coming";
                EXPECT_GT(channel.GetCurrentPosition(), position);
            } else {
                const Recording r = BindFor(channel, 400, nullptr);
                EXPECT_LE(r.uploads.size(), 1u) << "it stays on that frame";
                EXPECT_NEAR(position, channel.GetCurrentPosition(), kFrameMs);
            }
            EXPECT_EQ(status, channel.GetPlaybackStatus());
        }
    }
    // Starting plays from the start position as ever.
    channel.StartPlayback();
    EXPECT_NEAR(5, NextShownFrame(channel, clip), 1);
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

}  // namespace
