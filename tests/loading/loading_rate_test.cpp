// Where the picture is and how fast it moves: the position against the frame
// on the texture, the playback rate, refused rates and restarts with sound.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/loading/loading_test_support.h"

using namespace loadingtest;

namespace {

// Binds for ms, recording, and after every upload expects the channel's
// position to be the time of the numbered frame now on the texture. The
// uploads seen.
size_t BindComparingPosition(Qor_DX8_MediaTexture& channel, DWORD ms) {
    const float kFrameMs = 40.0f;
    env->watching->uploads.clear();
    env->watching->recording = true;
    size_t seen = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        channel.SetTexture(0);
        if (env->watching->uploads.size() != seen) {
            seen = env->watching->uploads.size();
            const int n = NumberOfGrey(env->watching->uploads.back().centre);
            EXPECT_NEAR(n * kFrameMs, channel.GetCurrentPosition(), kFrameMs - 1) << "frame " << n;
        }
        Sleep(1);
    }
    return seen;
}

// The position is the time of the frame on the texture, within a frame
// interval, while playing; after a seek it is the target at once, and stays
// so until the frame there is on the texture.
TEST_F(Loading, PositionIsTheTimeOfTheFrameOnTheTexture) {
    const float kFrameMs = 40.0f;
    for (const char* file : {"numbered_1s.avi", "numbered_1s.mp4"}) {
        SCOPED_TRACE(file);
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, Fixture(file)));
        const size_t seen = BindComparingPosition(channel, 1500);
        EXPECT_GE(seen, 5u) << "frames to compare with";

        for (unsigned target : {500u, 120u, 960u, 330u}) {
            SCOPED_TRACE(target);
            channel.SeekToPosition(target);
            EXPECT_EQ(static_cast<float>(target), channel.GetCurrentPosition());
            const int wanted = static_cast<int>(target / 40);
            bool shown = false;
            const DWORD begin = GetTickCount();
            while (!shown && GetTickCount() - begin < 5000) {
                const size_t before = env->watching->uploads.size();
                channel.SetTexture(0);
                if (env->watching->uploads.size() == before) {
                    Sleep(1);
                    continue;
                }
                shown = NumberOfGrey(env->watching->uploads.back().centre) == wanted;
                if (!shown) {
                    EXPECT_EQ(static_cast<float>(target), channel.GetCurrentPosition());
                }
            }
            ASSERT_TRUE(shown) << "the frame at the target";
            EXPECT_NEAR(static_cast<float>(target), channel.GetCurrentPosition(), kFrameMs - 1);
        }
        env->watching->recording = false;
        EXPECT_EQ(0, Sink().GetCount());
    }
}

// Playback rate, judged by the frames that reach the texture against the
// wall clock. A frame never shows before its time, so a busy machine can only
// make the picture lag: the frame on the texture is read at several moments
// around the one judged, and the median of how far each is off is held to
// the band.

int BlueNumber(DWORD xrgb) {
    return static_cast<int>(xrgb & 0xFF);
}

// The frame on the texture at a tick: the last one uploaded by then.
typedef int (*FrameNumber)(DWORD xrgb);

int ShownAt(const std::vector<WatchingDevice::Upload>& uploads, size_t first, DWORD tick, FrameNumber number) {
    int shown = -1;
    for (size_t i = first; i < uploads.size() && static_cast<LONG>(uploads[i].tick - tick) <= 0; ++i)
        shown = number(uploads[i].centre);
    return shown;
}

// Frames the picture is off from where the rate puts it, about `after` ms
// past upload `first`, whose frame it counts from.
double FramesOff(const std::vector<WatchingDevice::Upload>& uploads, size_t first, DWORD after, double framesPerSecond,
                 FrameNumber number = BlueNumber) {
    const DWORD begin = uploads[first].tick;
    const int from = number(uploads[first].centre);
    std::vector<double> off;
    for (int d = -200; d <= 200; d += 50) {
        const double wanted = from + static_cast<int>(framesPerSecond * (after + d) / 1000.0 + 1e-9);
        off.push_back(ShownAt(uploads, first, begin + after + d, number) - wanted);
    }
    std::sort(off.begin(), off.end());
    return off[off.size() / 2];
}

// The first upload past `first` that starts the range again, or the count.
size_t NextLoop(const std::vector<WatchingDevice::Upload>& uploads, size_t first) {
    for (size_t i = first + 1; i < uploads.size(); ++i)
        if (BlueNumber(uploads[i].centre) < BlueNumber(uploads[i - 1].centre))
            return i;
    return uploads.size();
}

// The first upload from `first` on that shows the frame, or the count.
size_t FirstShowing(const std::vector<WatchingDevice::Upload>& uploads, size_t first, int frame) {
    for (size_t i = first; i < uploads.size(); ++i)
        if (BlueNumber(uploads[i].centre) == frame)
            return i;
    return uploads.size();
}

// The volume of the channel's sound renderer, or 1 when its graph has none.
long SoundVolume(Qor_DX8_MediaTexture& channel) {
    long volume = 1;
    IGraphBuilder* graph = MediaTextureTestAccess::Graph(channel);
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.Put())) || !filters)
        return volume;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK && filter) {
        ComPtr<IBasicAudio> audio;
        if (SUCCEEDED(filter.As(IID_IBasicAudio, &audio)) && audio)
            audio->get_Volume(&volume);
    }
    return volume;
}

// Binds until the recording runs 1.3 s past the upload that `start` picks
// (the count while there is none yet), or 8 s have gone.
Recording BindPast(Qor_DX8_MediaTexture& channel,
                   const std::function<size_t(const std::vector<WatchingDevice::Upload>&)>& start) {
    return BindFor(channel, 8000, [&](const std::vector<WatchingDevice::Upload>& u) {
        const size_t at = start(u);
        return at < u.size() && u.back().tick - u[at].tick >= 1300;
    });
}

// A four-second clip of 100 numbered frames at 25 fps, with sound and (after
// a reload) without: at 2.0 the first second shows 50 frames and the loop
// comes after two seconds, at 0.5 it shows 12; the rate holds after the
// loop and after a seek, and the position stays the media time of the frame.
TEST_F(Loading, RateSetsHowFastThePictureMoves) {
    struct Case {
        float rate;
        double band;     // frames either side
        bool loopsSoon;  // within the recording
    };
    const Case cases[] = {{.rate = 2.0f, .band = 3, .loopsSoon = true}, {.rate = 0.5f, .band = 2, .loopsSoon = false}};
    const float kFrameMs = 40.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const double fps = 25.0 * c.rate;
        Qor_DX8_MediaTexture channel;
        channel.SetPlaybackRate(c.rate);
        ASSERT_TRUE(Load(channel, env->fourSeconds.path));
        for (bool sound : {true, false}) {
            SCOPED_TRACE(sound ? "with sound" : "without sound, reloaded");
            if (!sound) {
                // A reload goes on where the picture was; from the start
                // again, so that the loop comes soon.
                channel.SetNoSound(true);
                channel.SeekToPosition(0);
            }
            EXPECT_EQ(c.rate, channel.GetPlaybackRate());
            // The platform plays sound at its own pitch only, chopped at any
            // other rate: it is silent.
            EXPECT_EQ(sound ? -10000 : 1, SoundVolume(channel));

            // From frame 0, on into the next loop where it comes soon.
            const bool loopsSoon = c.loopsSoon;
            Recording r = BindPast(channel, [loopsSoon](const std::vector<WatchingDevice::Upload>& u) {
                const size_t first = FirstShowing(u, 0, 0);
                return loopsSoon && first < u.size() ? NextLoop(u, first) : first;
            });
            const size_t first = FirstShowing(r.uploads, 0, 0);
            ASSERT_LT(first, r.uploads.size()) << "frame 0";
            EXPECT_NEAR(0.0, FramesOff(r.uploads, first, 1000, fps), c.band) << "the first second";
            if (c.loopsSoon) {
                const size_t loop = NextLoop(r.uploads, first);
                ASSERT_LT(loop, r.uploads.size()) << "a loop";
                const DWORD loopedAfter = r.uploads[loop].tick - r.uploads[first].tick;
                EXPECT_GE(loopedAfter, 1800u);
                EXPECT_LE(loopedAfter, 2800u);
                EXPECT_EQ(0, BlueNumber(r.uploads[loop].centre));
                EXPECT_NEAR(0.0, FramesOff(r.uploads, loop, 1000, fps), c.band) << "after the loop";
            }

            channel.SeekToPosition(1000);
            r = BindPast(channel, [](const std::vector<WatchingDevice::Upload>& u) { return FirstShowing(u, 0, 25); });
            const size_t sought = FirstShowing(r.uploads, 0, 25);
            ASSERT_LT(sought, r.uploads.size()) << "the frame sought";
            EXPECT_NEAR(0.0, FramesOff(r.uploads, sought, 1000, fps), c.band) << "after the seek";
            EXPECT_EQ(c.rate, channel.GetPlaybackRate());
            // Media time, not wall-clock time.
            EXPECT_NEAR(BlueNumber(r.uploads.back().centre) * kFrameMs, channel.GetCurrentPosition(), kFrameMs);
        }
        EXPECT_EQ(0, Sink().GetCount());
    }
}

// The ffmpeg clips, H.264 with its late stamps among them: the position is
// the media time of the frame on the texture at any rate, and at 0.5 the
// first second shows 12 frames.
TEST_F(Loading, PositionKeepsToMediaTimeAtAnyRate) {
    for (const char* file : {"numbered_1s.avi", "numbered_1s.mp4"}) {
        for (float rate : {0.5f, 2.0f}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(rate));
            Qor_DX8_MediaTexture channel;
            channel.SetPlaybackRate(rate);
            ASSERT_TRUE(Load(channel, Fixture(file)));
            BindComparingPosition(channel, 1400);
            env->watching->recording = false;
            const std::vector<WatchingDevice::Upload> uploads = env->watching->uploads;
            ASSERT_GE(uploads.size(), 5u);
            EXPECT_EQ(0, NumberOfGrey(uploads.front().centre));
            if (rate == 0.5f) {
                EXPECT_NEAR(0.0, FramesOff(uploads, 0, 1000, 12.5, NumberOfGrey), 2);
            }
            EXPECT_EQ(0, Sink().GetCount());
        }
    }
}

// Rates that mean no speed are refused, and so is one the platform cannot
// play; each says so, and the picture goes on at the rate it had.
TEST_F(Loading, RefusedRatesKeepThePreviousOne) {
    const char kNoSpeed[] = "MediaGraphPlayer: rate refused, it must be a positive number";
    const char kRefused[] = "MediaGraphPlayer: rate refused by the graph, the previous rate is kept";
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float rate;
        const char* message;
    };
    const Case cases[] = {{.rate = 0.0f, .message = kNoSpeed},          {.rate = -1.0f, .message = kNoSpeed},
                          {.rate = -inf, .message = kNoSpeed},          {.rate = inf, .message = kNoSpeed},
                          {.rate = std::nanf(""), .message = kNoSpeed}, {.rate = 0.005f, .message = kRefused},
                          {.rate = 5000.0f, .message = kRefused}};

    // Before a load only the meaningless ones can be told apart.
    Qor_DX8_MediaTexture channel;
    channel.SetPlaybackRate(std::nanf(""));
    EXPECT_EQ(1, Sink().CountOf(kNoSpeed));
    Sink().Clear();

    ASSERT_TRUE(Load(channel, env->fourSeconds.path));
    channel.SetPlaybackRate(2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Sink().Clear();
        channel.SetPlaybackRate(c.rate);
        EXPECT_EQ(1, Sink().GetCount());
        EXPECT_EQ(1, Sink().CountOf(c.message));
        EXPECT_EQ(2.0f, channel.GetPlaybackRate());
    }
    Sink().Clear();
    channel.SeekToPosition(0);
    const Recording r =
        BindPast(channel, [](const std::vector<WatchingDevice::Upload>& u) { return FirstShowing(u, 0, 0); });
    const size_t first = FirstShowing(r.uploads, 0, 0);
    ASSERT_LT(first, r.uploads.size());
    EXPECT_NEAR(0.0, FramesOff(r.uploads, first, 1000, 50.0), 3) << "still at 2.0";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(-10000, SoundVolume(channel));

    channel.SetPlaybackRate(1.0f);
    EXPECT_EQ(1.0f, channel.GetPlaybackRate());
    EXPECT_EQ(0, SoundVolume(channel)) << "sound again at the normal rate";
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

// With sound, every restart (a start at a start position, a seek of a
// playing channel, a rate change, and back) shows the new position's first
// frame at once and goes on from there. The platform's sound renderer may
// complete its pause only once the picture's stream runs (Wine 10's, with a
// splitter that hands on the streams of an interleaved file in turn): a
// restart that waited for it froze the picture for a second or for good.
TEST_F(Loading, RestartsWithSoundShowTheirFirstFrameAtOnce) {
    struct Restart {
        const char* what;
        std::function<void(Qor_DX8_MediaTexture&)> act;
        int frame;  // the first frame to show, -1: any
        float rate;
    };
    const Restart restarts[] = {
        {.what = "start at a start position",
         .act =
             [](Qor_DX8_MediaTexture& ch) {
                 ch.SetStartPosition(1000.0f);
                 ch.StartPlayback();
             },
         .frame = 25,
         .rate = 1.0f},
        {.what = "seek while playing",
         .act = [](Qor_DX8_MediaTexture& ch) { ch.SeekToPosition(400); },
         .frame = 10,
         .rate = 1.0f},
        {.what = "rate 2",
         .act = [](Qor_DX8_MediaTexture& ch) { ch.SetPlaybackRate(2.0f); },
         .frame = -1,
         .rate = 2.0f},
        {.what = "rate 1 again",
         .act = [](Qor_DX8_MediaTexture& ch) { ch.SetPlaybackRate(1.0f); },
         .frame = -1,
         .rate = 1.0f},
    };
    // Generous for a busy machine; the freeze was a second and more.
    const DWORD kFirstFrameMs = 600;
    const DWORD kHoldMs = 600;
    struct Source {
        std::string path;
        bool numbered;
    };
    for (const Source& source : {Source{env->fourSeconds.path, true}, Source{Fixture("h264_aac.mp4"), false}}) {
        SCOPED_TRACE(source.path);
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, source.path));
        ASSERT_TRUE(BindUntilUpload(channel));
        for (const Restart& restart : restarts) {
            SCOPED_TRACE(restart.what);
            restart.act(channel);
            const DWORD acted = GetTickCount();
            const Recording r = BindFor(channel, 1200, nullptr);
            ASSERT_FALSE(r.uploads.empty()) << "no frame after the restart";
            // A frame from before the restart may go up first.
            size_t first = 0;
            if (source.numbered && restart.frame >= 0)
                first = FirstShowing(r.uploads, 0, restart.frame);
            ASSERT_LT(first, r.uploads.size()) << "the frame at the new position";
            EXPECT_LT(r.uploads[first].tick - acted, kFirstFrameMs) << "the first frame";
            EXPECT_LT(LongestHold(r.uploads), kHoldMs) << "frames follow";
            EXPECT_GE(r.uploads.size(), static_cast<size_t>(12 * restart.rate)) << "in 1.2 s at 25 fps";
        }
        EXPECT_EQ(0, Sink().GetCount());
    }
}

}  // namespace
