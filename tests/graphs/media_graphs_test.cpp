// Real media files through the platform's own source, splitters and
// decoders: our uncompressed AVIs, and ffmpeg's H.264/AAC MP4 and MPEG-1
// video with MP2 sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "dshowbase/comptr.h"
#include "dshowbase/refclock.h"
#include "player/SoundRenderer.h"
#include "player/StreamDescription.h"
#include "tests/graphs/graph_test_support.h"
#include "tools/avigen/avigen.h"

using graphtest::PlayerWithHost;
using graphtest::TempDir;

namespace {

struct MediaCase {
    const char* name;
    const char* fixture;  // made by scripts/make-fixtures.sh; null: an avigen AVI
    bool hasSound;
    int width, height;
    float durationMs;
};

const MediaCase kMedia[] = {
    {.name = "AviVideoOnly", .fixture = nullptr, .hasSound = false, .width = 64, .height = 48, .durationMs = 2000.0f},
    {.name = "AviWithPcm", .fixture = nullptr, .hasSound = true, .width = 64, .height = 48, .durationMs = 2000.0f},
    {.name = "Mp4H264Aac",
     .fixture = "h264_aac.mp4",
     .hasSound = true,
     .width = 160,
     .height = 120,
     .durationMs = 2000.0f},
    {.name = "Mpeg1Mp2Avi",
     .fixture = "mpeg1_mp2.avi",
     .hasSound = true,
     .width = 160,
     .height = 120,
     .durationMs = 2000.0f},
};

std::string MediaPath(const MediaCase& m, const TempDir& dir) {
    if (m.fixture)
        return graphtest::FixturePath(m.fixture);
    avigen::Options opt;
    opt.width = m.width;
    opt.height = m.height;
    opt.fps = 25;
    opt.frames = 50;
    opt.audio = m.hasSound;
    std::string path = dir.File(m.hasSound ? "tone.avi" : "plain.avi");
    std::string error;
    EXPECT_TRUE(avigen::WriteAvi(path, opt, &error)) << error;
    return path;
}

const graphtest::Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kWhite = {255, 255, 255};

// The compressed fixtures show four flat quadrants: red, green / blue, white
// (top left, top right / bottom left, bottom right), or these four turned.
void ExpectQuadrants(TextureRenderer* r, int w, int h,
                     const graphtest::Rgb (&colours)[4] = {kRed, kGreen, kBlue, kWhite}) {
    struct Probe {
        int x, y;
        graphtest::Rgb want;
    };
    const Probe probes[] = {{.x = w / 4, .y = h / 4, .want = colours[0]},
                            {.x = 3 * w / 4, .y = h / 4, .want = colours[1]},
                            {.x = w / 4, .y = 3 * h / 4, .want = colours[2]},
                            {.x = 3 * w / 4, .y = 3 * h / 4, .want = colours[3]}};
    const int tolerance = 48;  // YUV 4:2:0 round trips of saturated colours
    for (const Probe& p : probes) {
        graphtest::Rgb got = graphtest::PixelAt(r, p.x, p.y);
        EXPECT_LE(std::abs(got.r - p.want.r), tolerance) << "red at " << p.x << "," << p.y;
        EXPECT_LE(std::abs(got.g - p.want.g), tolerance) << "green at " << p.x << "," << p.y;
        EXPECT_LE(std::abs(got.b - p.want.b), tolerance) << "blue at " << p.x << "," << p.y;
    }
}

class RealMedia : public ::testing::TestWithParam<std::tuple<MediaCase, bool>> {};

TEST_P(RealMedia, PlaysIntoTheRendererWithAndWithoutSound) {
    const MediaCase& m = std::get<0>(GetParam());
    const bool sound = std::get<1>(GetParam());
    TempDir dir;
    std::string path = MediaPath(m, dir);

    // What the file's index lists decides whether a load with sound puts a
    // sound renderer into the graph at all.
    EXPECT_EQ(m.hasSound ? streamdesc::FileFacts::kPresent : streamdesc::FileFacts::kNone,
              streamdesc::ReadFileFacts(path.c_str()).sound);

    PlayerWithHost p;
    p.player->SetNoSound(!sound);
    ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
    EXPECT_TRUE(p.Messages().empty());
    EXPECT_FALSE(MediaGraphPlayerTestAccess::EventPumpDisabled(*p.player));
    EXPECT_NEAR(m.durationMs, p.player->GetDuration(), 100.0f);
    EXPECT_EQ(p.player->GetDuration(), p.player->GetEndPosition());

    IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(*p.player);
    EXPECT_EQ(sound && m.hasSound ? 1 : 0, graphtest::CountFiltersOfClass(graph, CLSID_DSoundRender));

    TextureRenderer* r = p.player->GetRenderer();
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(m.width, r->GetVideoWidth());
    ASSERT_EQ(m.height, r->GetVideoHeight());

    ASSERT_EQ(S_OK, p.player->StartPlayback());
    ASSERT_TRUE(graphtest::WaitForFrame(r));
    if (m.fixture)
        ExpectQuadrants(r, m.width, m.height);
    else
        graphtest::ExpectNumberedFrame(r, m.width, m.height, 3, 5);
}

std::string MediaCaseName(const ::testing::TestParamInfo<RealMedia::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_SoundOn" : "_SoundOff");
}

INSTANTIATE_TEST_SUITE_P(Files, RealMedia, ::testing::Combine(::testing::ValuesIn(kMedia), ::testing::Bool()),
                         MediaCaseName);

// Files of other kinds. Each plays, or its load fails whole: the failure's
// message, then one that says why in the user's words, and nothing of the
// graph left (no renderer, no duration). Where a release's decoder set may
// or may not read a stream, either outcome passes, but no other.
struct KindCase {
    const char* name;
    const char* fixture;
    bool mayPlay;     // a decoder path may exist (then the quadrants show)
    const char* why;  // the reason given when it does not play; null: it must play
};

const KindCase kKinds[] = {
    {.name = "H264InAvi",
     .fixture = "h264_mp3.avi",
     .mayPlay = true,
     .why = "no decoder for the video stream (H264 in AVI)"},
    {.name = "Vp9InAvi",
     .fixture = "vp9_mp3.avi",
     .mayPlay = true,
     .why = "no decoder for the video stream (VP9 in AVI)"},
    {.name = "SoundOnly",
     .fixture = "sound_only.m4a",
     .mayPlay = false,
     .why = "the file has no video stream, only sound (MP4)"},
    {.name = "TwoSoundTracks", .fixture = "two_sounds.mp4", .mayPlay = true, .why = nullptr},
    {.name = "Mpeg2InTransportStream",
     .fixture = "mpeg2_mp2.ts",
     .mayPlay = true,
     .why = "no splitter on this system reads the MPEG transport stream container"},
    {.name = "Wmv2InAsf", .fixture = "wmv2_wma.wmv", .mayPlay = true, .why = nullptr},
};

class OtherKinds : public ::testing::TestWithParam<std::tuple<KindCase, bool>> {};

TEST_P(OtherKinds, PlayOrSayWhy) {
    const KindCase& k = std::get<0>(GetParam());
    const bool sound = std::get<1>(GetParam());
    const std::string path = graphtest::FixturePath(k.fixture);
    PlayerWithHost p;
    p.player->SetNoSound(!sound);
    const DWORD start = GetTickCount();
    const HRESULT hr = p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice());
    EXPECT_LT(GetTickCount() - start, 20000u);
    if (hr == S_OK) {
        ASSERT_TRUE(k.mayPlay) << "played";
        EXPECT_TRUE(p.Messages().empty());
        // One sound track at most, however many the file has.
        IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(*p.player);
        EXPECT_EQ(sound ? 1 : 0, graphtest::CountFiltersOfClass(graph, CLSID_DSoundRender));
        TextureRenderer* r = p.player->GetRenderer();
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(160, r->GetVideoWidth());
        ASSERT_EQ(120, r->GetVideoHeight());
        EXPECT_NEAR(2000.0f, p.player->GetDuration(), 100.0f);
        ASSERT_EQ(S_OK, p.player->StartPlayback());
        ASSERT_TRUE(graphtest::WaitForFrame(r));
        ExpectQuadrants(r, 160, 120);
        return;
    }
    ASSERT_NE(nullptr, k.why) << "failed: " << std::hex << hr;
    const std::vector<std::string> want = {sound ? "Could not render source output pin!" : "Could not connect pins!",
                                           std::string("MediaGraphPlayer: ") + k.why};
    EXPECT_EQ(want, p.Messages());
    EXPECT_EQ(nullptr, MediaGraphPlayerTestAccess::Graph(*p.player));
    EXPECT_EQ(nullptr, p.player->GetRenderer());
    EXPECT_FALSE(MediaGraphPlayerTestAccess::HasControls(*p.player));
    EXPECT_EQ(0.0f, p.player->GetDuration());
    EXPECT_EQ(0.0f, p.player->GetEndPosition());
}

std::string KindCaseName(const ::testing::TestParamInfo<OtherKinds::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_SoundOn" : "_SoundOff");
}

INSTANTIATE_TEST_SUITE_P(Files, OtherKinds, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool()),
                         KindCaseName);

// Files from other tools, fetched from Debian packages at test time
// (scripts/fetch-real-media.sh): each plays at its size, with or without
// sound, and a seek lands.
TEST(RealFiles, PlayAndSeek) {
    struct Case {
        const char* fixture;
        int width, height;
        float durationMs;
        bool seeks;  // frames carry times (this platform's GIF path stamps them all 0 on Wine 8)
    };
    const Case cases[] = {
        {.fixture = "kivy_city.mpg", .width = 720, .height = 405, .durationMs = 7600.0f, .seeks = true},
        {.fixture = "kivy_joint.gif", .width = 320, .height = 240, .durationMs = 1100.0f, .seeks = false},
    };
    for (const Case& c : cases) {
        for (bool sound : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.fixture << (sound ? " with sound" : " without sound"));
            const std::string path = graphtest::FixturePath(c.fixture);
            PlayerWithHost p;
            p.player->SetNoSound(!sound);
            ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()))
                << testing::PrintToString(p.Messages());
            TextureRenderer* r = p.player->GetRenderer();
            ASSERT_NE(nullptr, r);
            EXPECT_EQ(c.width, r->GetVideoWidth());
            EXPECT_EQ(c.height, r->GetVideoHeight());
            EXPECT_NEAR(c.durationMs, p.player->GetDuration(), c.durationMs * 0.1f);
            ASSERT_EQ(S_OK, p.player->StartPlayback());
            ASSERT_TRUE(graphtest::WaitForFrame(r));
            r->SetFrameReady(false);
            if (!c.seeks)
                continue;
            p.player->SeekToPosition(static_cast<unsigned long>(c.durationMs / 2));
            const REFERENCE_TIME middle = static_cast<REFERENCE_TIME>(c.durationMs / 2) * 10000;
            REFERENCE_TIME at = -1;
            const DWORD start = GetTickCount();
            while (at < middle - 1000000 && GetTickCount() - start < 10000) {
                p.player->PumpEvents();
                if (r->IsFrameReady()) {
                    r->GetWaitingFrameTime(&at);
                    r->SetFrameReady(false);
                }
                Sleep(5);
            }
            EXPECT_GE(at, middle - 1000000) << "a frame from the middle";
        }
    }
}

// A picture the MP4's track matrix turns is shown turned: the frame size is
// the turned one, and the pixels read are the turned picture's.
TEST(TurnedMedia, TheTrackMatrixTurnsThePicture) {
    struct Case {
        const char* fixture;
        int width, height;
        graphtest::Rgb colours[4];
    };
    const Case cases[] = {
        {.fixture = "turned_cw90.mp4", .width = 120, .height = 160, .colours = {kBlue, kRed, kWhite, kGreen}},
        {.fixture = "turned_cw180.mp4", .width = 160, .height = 120, .colours = {kWhite, kBlue, kGreen, kRed}},
        {.fixture = "turned_cw270.mp4", .width = 120, .height = 160, .colours = {kGreen, kWhite, kRed, kBlue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = graphtest::FixturePath(c.fixture);
        PlayerWithHost p;
        p.player->SetNoSound(true);
        ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
        TextureRenderer* r = p.player->GetRenderer();
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(c.width, r->GetVideoWidth());
        ASSERT_EQ(c.height, r->GetVideoHeight());
        ASSERT_EQ(S_OK, p.player->StartPlayback());
        ASSERT_TRUE(graphtest::WaitForFrame(r));
        ExpectQuadrants(r, c.width, c.height, c.colours);
    }
}

}  // namespace

namespace {

DWORD WINAPI StopGraph(void* control) {
    static_cast<IMediaControl*>(control)->Stop();
    return 0;
}

// Stops the graph from a thread of its own and says whether Stop came back
// in time. One that does not is left behind, and the program ends with a
// failure at its exit instead of hanging.
bool StopsWithin(DWORD ms, IMediaControl* control) {
    HANDLE thread = CreateThread(nullptr, 0, StopGraph, control, 0, nullptr);
    const bool done = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return done;
}

}  // namespace

// The way the player loops, shown on the platform's own graph with its own
// renderers: a graph with sound that is stopped before each seek and run
// again stops promptly after any number of loops. (Seeking it while it runs
// or pauses instead makes a later Stop hang here, with or without us.) The
// graph runs on our clock only so that its release cannot meet the
// platform clock's lost wake-up.
TEST(PlatformGraph, WithSoundStopsPromptlyAfterStoppedSeeks) {
    CoInitialize(nullptr);
    TempDir dir;
    for (const MediaCase& m : kMedia) {
        if (!m.hasSound)
            continue;
        SCOPED_TRACE(m.name);
        const std::string path = MediaPath(m, dir);
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void**>(&graph)));
        // Handed to the graph first, as the player does: left to the device
        // enumerator, the sound goes unrendered now and then here.
        IBaseFilter* sound = soundrenderer::AddToGraph(graph);
        ASSERT_EQ(S_OK, graph->RenderFile(wide, nullptr));
        ASSERT_TRUE(sound && soundrenderer::IsConnected(sound)) << "the sound was not rendered";
        soundrenderer::RemoveIfUnused(graph, sound);
        EXPECT_EQ(S_OK, CPerformanceCounterClock::SetAsSyncSource(graph));
        ComPtr<IMediaControl> control;
        ComPtr<IMediaSeeking> seeking;
        graph->QueryInterface(IID_IMediaControl, control.PutVoid());
        graph->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
        ASSERT_TRUE(control && seeking);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        for (int loop = 0; loop < 4; ++loop) {
            Sleep(300);
            ASSERT_TRUE(StopsWithin(10000, control.Get())) << "loop " << loop;
            LONGLONG start = 0;
            seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            ASSERT_TRUE(SUCCEEDED(control->Run()));
        }
        Sleep(300);
        ASSERT_TRUE(StopsWithin(10000, control.Get()));
        // Our references first, so that the one checked is the graph's last.
        seeking.Reset();
        control.Reset();
        EXPECT_EQ(0u, graph->Release());
    }
    CoUninitialize();
}
