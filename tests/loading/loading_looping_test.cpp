// Looping: every frame of the range in each loop with short seams, for
// minutes with flat memory, and on again after the host stops binding.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/loading/loading_test_support.h"

using namespace loadingtest;

namespace {

TEST_F(Loading, LoopingSoakKeepsFramesComingWithFlatMemory) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->tiny.path));
    ASSERT_TRUE(channel.GetIsLoopingEnabled());
    const int frames = env->tiny.options.frames;

    // Frame numbers seen at the uploads: a drop back to a lower number is a
    // loop. New frames must keep coming: a gap of whole seconds without one
    // is a stall (a loop's seek under a busy machine takes a fraction of it).
    auto run = [&](int binds, int* loops) {
        const DWORD kStallMs = 3000;
        int previous = -1, stalls = 0;
        DWORD lastFrame = GetTickCount();
        bool stalled = false;
        for (int i = 0; i < binds; ++i) {
            const long before = env->watching->GetUpdateSurfaceCalls();
            channel.SetTexture(0);
            if (env->watching->GetUpdateSurfaceCalls() != before) {
                int n = static_cast<int>(channel.GetPixelValue(0, 0).z * 255.0f + 0.5f);
                if (n < previous)
                    ++*loops;
                previous = n;
                lastFrame = GetTickCount();
                stalled = false;
            } else if (!stalled && GetTickCount() - lastFrame > kStallMs) {
                ++stalls;
                stalled = true;
            }
            Sleep(2);
        }
        return stalls;
    };
    int loops = 0;
    EXPECT_EQ(0, run(500, &loops));
    // The platform's pipeline may take on buffers while the machine is
    // busy; a leak of ours keeps growing, so the second of two equal
    // windows is the one that must stay flat.
    EXPECT_EQ(0, run(1500, &loops));
    const Usage before = Measure();
    EXPECT_EQ(0, run(1500, &loops));
    const Usage after = Measure();
    EXPECT_GE(loops, 3) << "a " << frames << "-frame clip looping";
    ExpectFlat(before, after);
    EXPECT_EQ(0, Sink().GetCount());
}

// The frames shown, split into loops where the number drops, with the ticks
// of each loop's first and last upload.
struct Loop {
    std::vector<int> frames;
    DWORD begin = 0, end = 0;
    // In performance counter ms: the first upload, and that of its last frame.
    double beginMs = 0.0, lastShownMs = 0.0;
};

std::vector<Loop> Loops(const std::vector<WatchingDevice::Upload>& uploads) {
    std::vector<Loop> loops(1);
    int previous = -1;
    for (const WatchingDevice::Upload& u : uploads) {
        const int n = NumberOfGrey(u.centre);
        if (n < previous)
            loops.emplace_back();
        Loop& loop = loops.back();
        if (loop.frames.empty()) {
            loop.begin = u.tick;
            loop.beginMs = u.ms;
        }
        if (n != previous || loop.frames.empty()) {
            loop.frames.push_back(n);
            loop.lastShownMs = u.ms;
        }
        loop.end = u.tick;
        previous = n;
    }
    return loops;
}

std::string Describe(const std::vector<int>& frames) {
    std::string text;
    for (int n : frames) text += std::to_string(n) + " ";
    return text;
}

// The longest time the picture stood still between two uploads.
// The longest time between a frame and the next one of the clip, inside a
// loop: how late this machine's binds can come in plain play.
double LongestFrameGap(const std::vector<WatchingDevice::Upload>& uploads) {
    double longest = 0.0;
    for (size_t i = 1; i < uploads.size(); ++i)
        if (NumberOfGrey(uploads[i].centre) == NumberOfGrey(uploads[i - 1].centre) + 1)
            longest = std::max(longest, uploads[i].ms - uploads[i - 1].ms);
    return longest;
}

// The middle value.
double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Every loop shows every frame of the played range once, in order, and the
// picture never stands still for long, seams included. The first pass runs
// from 0 (play-on-load starts before the range arrives); the last one is cut
// short by the end of the test. A loop may lack only frames that the
// renderer or its supplier let go on a busy machine (see Recording). The
// seam, from the first showing of a loop's last frame to that of the next
// loop's first, is one frame's time, as between any two frames: the loop
// period is the range's length.
TEST_F(Loading, LoopingShowsEveryFrameOfTheRange) {
    struct Case {
        const char* what;
        const char* file;
        float startMs, endMs;  // -1: not set
        int first, last;       // frames of the range
    };
    const Case cases[] = {
        {.what = "uncompressed AVI", .file = "numbered_1s.avi", .startMs = -1, .endMs = -1, .first = 0, .last = 24},
        {.what = "H.264 MP4", .file = "numbered_1s.mp4", .startMs = -1, .endMs = -1, .first = 0, .last = 24},
        {.what = "3-frame AVI", .file = "numbered_3f.avi", .startMs = -1, .endMs = -1, .first = 0, .last = 2},
        {.what = "range inside an AVI",
         .file = "numbered_1s.avi",
         .startMs = 200,
         .endMs = 600,
         .first = 5,
         .last = 14},
        {.what = "range inside an MP4",
         .file = "numbered_1s.mp4",
         .startMs = 320,
         .endMs = 880,
         .first = 8,
         .last = 21},
    };
    const DWORD kFrameMs = 40;
    const DWORD kStallLimitMs = 1500;
    // Loops 1 to 20 are judged: loop 0 began with the load.
    const size_t kJudged = 20;
    // The seam's tight goals (a frame + 2 ms) are make bench's to measure.
    // Here it is held to what a busy 2-core machine meets: that machine binds
    // late now and then and its stop-seek-cue can take longer than a frame
    // (measured pinned to 2 loaded cores: median seams up to 49 ms, single
    // seams up to 92 ms, periods up to 19 ms long). So the median seam stays
    // within half a frame of a frame, the longest within two frames of the
    // machine's own longest frame inside a loop (a seam is a stop, a seek, a
    // cue and a run, each a hand-off that a loaded machine delays as it
    // delays a bind: with four suites at once, one seam of 80 ms against a
    // longest frame of 57 ms), and the mean period within half a frame.
    const DWORD kSeamBandMs = 20;     // the median seam, either side of a frame
    const DWORD kSeamExtraMs = 80;    // the longest seam, beyond a frame or the longest frame
    const double kPeriodBandMs = 20;  // the mean period, either side of the range and the seams
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qor_DX8_MediaTexture channel;
        channel.SetStartPosition(c.startMs);
        channel.SetEndPosition(c.endMs);
        ASSERT_TRUE(Load(channel, Fixture(c.file)));
        const Recording r = BindFor(channel, 60000, [kJudged](const std::vector<WatchingDevice::Upload>& u) {
            return Loops(u).size() >= kJudged + 2;
        });
        const auto loops = Loops(r.uploads);
        ASSERT_GE(loops.size(), 6u) << "five whole loops in 30 s";
        ASSERT_GE(loops.size(), kJudged + 2) << "twenty whole loops in 60 s";
        for (size_t i = 0; i + 1 < loops.size(); ++i) {
            SCOPED_TRACE("loop " + std::to_string(i) + ": " + Describe(loops[i].frames));
            const int first = i == 0 ? 0 : c.first;
            std::vector<int> expected;
            for (int n = first; n <= c.last; ++n) expected.push_back(n);
            if (loops[i].frames == expected)
                continue;
            // Only frames of the range, in order, and no more missing than
            // the host let go.
            for (int n : loops[i].frames) EXPECT_TRUE(n >= first && n <= c.last) << n;
            const int missing = static_cast<int>(expected.size() - loops[i].frames.size());
            const int letGo = r.FramesLetGo(loops[i].begin - kFrameMs, loops[i + 1].begin);
            if (letGo >= 0) {
                EXPECT_LE(missing, letGo);
            }
        }
        EXPECT_LT(LongestHold(r.uploads), kStallLimitMs);

        // Seams after a loop that showed its last frame; one let go on a
        // busy machine would count the frame before it.
        std::vector<double> seams;
        for (size_t i = 1; i <= kJudged; ++i)
            if (loops[i].frames.back() == c.last)
                seams.push_back(loops[i + 1].beginMs - loops[i].lastShownMs);
        ASSERT_GE(seams.size(), kJudged / 2) << "loops that showed their last frame";
        std::string listed;
        for (double seam : seams) listed += std::to_string(static_cast<int>(seam + 0.5)) + " ";
        SCOPED_TRACE("seams (ms): " + listed);
        EXPECT_NEAR(static_cast<double>(kFrameMs), MedianOf(seams), kSeamBandMs) << "median seam";
        // A busy machine binds late now and then, inside a loop as at its
        // seam: the longest seam may be as long as its longest frame there.
        const double longestGap = LongestFrameGap(r.uploads);
        EXPECT_LE(*std::max_element(seams.begin(), seams.end()),
                  std::max(static_cast<double>(kFrameMs), longestGap) + kSeamExtraMs)
            << "longest seam; longest frame inside a loop " << longestGap << " ms";
        // A loop lasts its range with its seam's excess over a frame (the
        // seams are judged above); what is left is the frames' own pace
        // inside the loops. Held to the range alone, a loaded 2-core machine's
        // seams (15 ms over a frame on average) made the period miss the
        // band by 2 ms.
        const double meanSeam = std::accumulate(seams.begin(), seams.end(), 0.0) / static_cast<double>(seams.size());
        const double rangeMs = static_cast<double>((c.last - c.first + 1) * kFrameMs);
        const double periodMs = (loops[kJudged + 1].beginMs - loops[1].beginMs) / kJudged;
        EXPECT_NEAR(rangeMs + (meanSeam - static_cast<double>(kFrameMs)), periodMs, kPeriodBandMs)
            << "mean loop period; mean seam " << meanSeam << " ms";
        EXPECT_EQ(0, Sink().GetCount());
    }
}

// A host that stops binding for longer than the rest of the clip finds the
// loop going again at its next binds.
TEST_F(Loading, LoopGoesOnAfterTheHostStopsBindingForAWhile) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, Fixture("numbered_1s.avi")));
    BindFor(channel, 1500, nullptr);
    Sleep(3000);
    const Recording after = BindFor(channel, 4000, nullptr);
    ASSERT_FALSE(after.uploads.empty());
    EXPECT_LT(after.uploads.front().tick - after.start, 1000u) << "a frame within a second";
    EXPECT_GE(Loops(after.uploads).size(), 3u) << "and whole loops after it";
    EXPECT_LT(LongestHold(after.uploads), 1500u);
    EXPECT_EQ(0, Sink().GetCount());
}

}  // namespace
