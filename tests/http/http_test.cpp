// URL playback through our http source, against real servers on 127.0.0.1
// that with-servers.sh starts around this program: nginx serving the test
// clips over http and https, and fault_server.py serving them with faults.
// Frames played from a server are compared byte for byte with the same
// clip played from its file.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player/http/HttpSource.h"
#include "tests/http/http_test_support.h"

using graphtest::PlayerWithHost;
using namespace httptest;

namespace {

struct ClipCase {
    const char* name;
    const char* fixture;
};

const ClipCase kClips[] = {
    {.name = "UncompressedAvi", .fixture = "numbered_1s.avi"},
    {.name = "H264AacIndexAtEnd", .fixture = "h264_aac.mp4"},
    {.name = "Hd1080p", .fixture = "hd_1080p.mp4"},
};

class FromWebServer : public ::testing::TestWithParam<ClipCase> {};

TEST_P(FromWebServer, ShowsTheFramesOfTheLocalFileWhereverItIsCued) {
    const ClipCase& c = GetParam();
    ExpectSameFrames(graphtest::FixturePath(c.fixture), HttpUrl(c.fixture), {0, 520, 120});
}

INSTANTIATE_TEST_SUITE_P(Clips, FromWebServer, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return info.param.name; });

// A seek while the clip plays with its sound shows the frame of the target,
// the one the file shows there.
TEST(HttpSource, SeeksWhilePlayingWithSound) {
    Frame wanted;
    {
        PlayerWithHost local;
        ASSERT_EQ(S_OK, local.player->BuildFileGraph(graphtest::FixturePath("numbered_1s.avi").c_str(),
                                                     graphtest::TestDevice()));
        ASSERT_EQ(S_OK, local.player->PausePlayback());
        local.player->SeekToPosition(600);
        ASSERT_TRUE(TakeFrame(local.player, &wanted));
    }
    PlayerWithHost remote;
    ASSERT_EQ(S_OK, remote.player->BuildFileGraph(HttpUrl("numbered_1s.avi").c_str(), graphtest::TestDevice()))
        << AllMessages(remote);
    ASSERT_EQ(S_OK, remote.player->StartPlayback());
    Frame frame;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(TakeFrame(remote.player, &frame));
    remote.player->SeekToPosition(600);
    ASSERT_TRUE(TakeFrame(remote.player, &frame));
    EXPECT_EQ(wanted.time, frame.time);
    EXPECT_EQ(0u, DifferingBytes(wanted, frame));
    // and plays on from there.
    for (int i = 0; i < 5 && frame.time <= wanted.time; ++i) ASSERT_TRUE(TakeFrame(remote.player, &frame));
    EXPECT_GT(frame.time, wanted.time);
    EXPECT_EQ(S_OK, remote.player->StopPlayback());
    EXPECT_TRUE(remote.Messages().empty()) << AllMessages(remote);
}

// The 1080p clip's index sits at its end: the first frame needs its head,
// its tail and the first samples, in ranges, not the whole file first. The
// server sends 1 MB/s, as a real network would, so the platform's parser
// does not have the whole file by the time its decoder gives a frame.
TEST(HttpSource, FirstFrameComesFromRangesNotAWholeDownload) {
    const std::string log = Env("MT_HTTP_LOG");
    const size_t before = ReadLines(log).size();
    PlayerWithHost remote;
    remote.player->SetNoSound(true);
    ASSERT_EQ(S_OK, remote.player->BuildFileGraph(HttpUrl("slow/hd_1080p.mp4").c_str(), graphtest::TestDevice()))
        << AllMessages(remote);
    ASSERT_EQ(S_OK, remote.player->PausePlayback());
    Frame frame;
    ASSERT_TRUE(TakeFrame(remote.player, &frame));
    EXPECT_EQ(1920, frame.width);

    WIN32_FILE_ATTRIBUTE_DATA attributes;
    ASSERT_TRUE(
        GetFileAttributesExA(graphtest::FixturePath("hd_1080p.mp4").c_str(), GetFileExInfoStandard, &attributes));
    const long long size = attributes.nFileSizeLow;
    const std::vector<std::string> lines = ReadLines(log);
    long long served = 0;
    bool tail = false;
    int requests = 0;
    for (size_t i = before; i < lines.size(); ++i) {
        if (lines[i].find("/slow/hd_1080p.mp4") != 0)
            continue;
        ++requests;
        long long first = -1, last = -1, bytes = 0;
        int status = 0;
        ASSERT_EQ(4, sscanf(lines[i].c_str(), "/slow/hd_1080p.mp4 \"bytes=%lld-%lld\" %d %lld", &first, &last, &status,
                            &bytes))
            << lines[i];
        EXPECT_EQ(206, status) << lines[i];
        served += bytes;
        tail = tail || last == size - 1;
    }
    EXPECT_GE(requests, 2);
    EXPECT_TRUE(tail) << "the index at the end was read";
    EXPECT_LT(served, size * 3 / 4) << "bytes served before the first frame";
}

// Playing a clip of 23 MB, uncompressed 640x480, through a source whose cap
// is 4 MB keeps the source within its cap, and the process's memory near
// where it started.
TEST(HttpSource, MemoryStaysBoundedOverALongClip) {
    PlayerWithHost remote;
    remote.player->SetNoSound(true);
    ASSERT_EQ(S_OK, remote.player->BuildFileGraph(HttpUrl("numbered_640.avi").c_str(), graphtest::TestDevice()))
        << AllMessages(remote);
    remote.player->SetLoopingEnabled(false);
    ASSERT_EQ(S_OK, remote.player->StartPlayback());
    Frame frame;
    ASSERT_TRUE(TakeFrame(remote.player, &frame));
    // The clip lasts a second, about as long as the reading takes: paused
    // while it is read, then played again from its start.
    ASSERT_EQ(S_OK, remote.player->PausePlayback());
    const Usage start = MeasureUsage();
    ASSERT_EQ(S_OK, remote.player->StartPlayback());
    LONG mostBlocks = 0;
    const DWORD begin = GetTickCount();
    while (remote.player->GetIsPlaying() && GetTickCount() - begin < 30000) {
        Frame next;
        if (!TakeFrame(remote.player, &next, 3000))
            break;
        frame = next;
        const httpsource::HttpFetch::Counters counters = CountersOf(*remote.player);
        mostBlocks = std::max(mostBlocks, counters.blocksHeld);
    }
    EXPECT_GE(frame.time, 9000000LL) << "played to near its end";
    EXPECT_LE(mostBlocks, static_cast<LONG>(httpsource::kCacheBlocks));
    const httpsource::HttpFetch::Counters counters = CountersOf(*remote.player);
    EXPECT_GE(counters.bytesReceived, 23000000LL);
    const Usage now = MeasureUsage();
    EXPECT_LT(static_cast<long long>(now.privateBytes) - static_cast<long long>(start.privateBytes),
              12LL * 1024 * 1024);
    EXPECT_EQ(S_OK, remote.player->StopPlayback());
}

}  // namespace

namespace {

// Failed loads of addresses leave nothing behind: a host reloading a broken
// channel for hours stays flat.
TEST(HttpSource, FailedLoadsLeaveNothingBehind) {
    auto loadFailing = [](int times) {
        for (int i = 0; i < times; ++i) {
            PlayerWithHost p;
            EXPECT_TRUE(FAILED(p.player->BuildFileGraph(HttpUrl("missing.avi").c_str(), graphtest::TestDevice())));
        }
    };
    loadFailing(3);
    const Usage before = MeasureUsage();
    loadFailing(30);
    const Usage after = MeasureUsage();
    EXPECT_LE(after.threads, before.threads + 2);
    EXPECT_LT(static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes),
              8LL * 1024 * 1024);
}

}  // namespace
