// File graphs through the platform's graph manager with our test source
// filters, which AddSourceFilter picks by the files' first bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "dshowbase/comptr.h"
#include "player/GraphStop.h"
#include "tests/graphs/graph_test_support.h"
#include "tools/avigen/avigen.h"
#include "tools/testsources/testsources.h"
#include "tests/support/graph_events.h"

using graphtest::PlayerWithHost;
using graphtest::TempDir;
using testsources::kShapes;
using testsources::Shape;

namespace {

enum ShapeIndex {
    kRawStreams,
    kRawVideoOnly,
    kNumbered,
    kOutputAndStream2,
    kOddSubtype,
    kUnknownPin,
    kUnknownDuration,
    kNeverDelivers
};

const int kWidth = 64, kHeight = 48, kFps = 25;

ComPtr<IBaseFilter> SourceOf(PlayerWithHost& p) {
    ComPtr<IBaseFilter> source;
    IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(*p.player);
    if (graph)
        graph->FindFilterByName(L"SOURCE", source.Put());
    return source;
}

bool PinConnected(IBaseFilter* filter, const wchar_t* name) {
    ComPtr<IPin> pin(graphtest::FindPin(filter, name));
    return graphtest::IsConnected(pin.Get());
}

std::string WriteSource(const TempDir& dir, int shape, int frames) {
    std::string path = dir.File("clip.mtsrc");
    EXPECT_TRUE(testsources::WriteSourceFile(path.c_str(), kShapes[shape], kWidth, kHeight, frames, kFps));
    return path;
}

struct ShapeExpectation {
    int shape;
    bool pumpDisabled;
    const wchar_t* soundPin;   // rendered as well when sound is on
    const wchar_t* unusedPin;  // never connected
};

const ShapeExpectation kShapeExpectations[] = {
    {.shape = kRawStreams, .pumpDisabled = false, .soundPin = L"Raw Audio 0", .unusedPin = nullptr},
    {.shape = kRawVideoOnly, .pumpDisabled = false, .soundPin = nullptr, .unusedPin = nullptr},
    {.shape = kNumbered, .pumpDisabled = true, .soundPin = L"Stream 1", .unusedPin = nullptr},
    {.shape = kOutputAndStream2, .pumpDisabled = false, .soundPin = nullptr, .unusedPin = L"Stream 2"},
};

class SourceShapes : public ::testing::TestWithParam<std::tuple<ShapeExpectation, bool>> {};

TEST_P(SourceShapes, BuildOnTheVideoPinAndRenderSoundOnlyWhenOn) {
    const ShapeExpectation& e = std::get<0>(GetParam());
    const bool sound = std::get<1>(GetParam());
    const Shape& shape = kShapes[e.shape];
    TempDir dir;
    std::string path = WriteSource(dir, e.shape, 25);

    PlayerWithHost p;
    p.player->SetNoSound(!sound);
    ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
    EXPECT_TRUE(p.Messages().empty());

    EXPECT_EQ(e.pumpDisabled, MediaGraphPlayerTestAccess::EventPumpDisabled(*p.player));
    EXPECT_TRUE(MediaGraphPlayerTestAccess::HasControls(*p.player));
    EXPECT_NE(nullptr, MediaGraphPlayerTestAccess::RendererFilter(*p.player));
    EXPECT_NEAR(1000.0f, p.player->GetDuration(), 1.0f);
    EXPECT_EQ(p.player->GetDuration(), p.player->GetEndPosition());
    EXPECT_TRUE(p.player->GetIsStopped());

    // The half-size second video pin would give 32 x 24.
    TextureRenderer* r = p.player->GetRenderer();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(kWidth, r->GetVideoWidth());
    EXPECT_EQ(kHeight, r->GetVideoHeight());

    ComPtr<IBaseFilter> source = SourceOf(p);
    ASSERT_NE(nullptr, source.Get());
    EXPECT_TRUE(PinConnected(source.Get(), shape.videoPin));
    if (e.soundPin) {
        EXPECT_EQ(sound, PinConnected(source.Get(), e.soundPin));
    }
    if (e.unusedPin) {
        EXPECT_FALSE(PinConnected(source.Get(), e.unusedPin));
    }
    source.Reset();
    IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(*p.player);
    EXPECT_EQ(sound && e.soundPin ? 1 : 0, graphtest::CountFiltersOfClass(graph, CLSID_DSoundRender));

    ASSERT_EQ(S_OK, p.player->StartPlayback());
    ASSERT_TRUE(graphtest::WaitForFrame(r));
    graphtest::ExpectNumberedFrame(r, kWidth, kHeight, 5, 7);
}

std::string ShapeCaseName(const ::testing::TestParamInfo<SourceShapes::ParamType>& info) {
    return std::string(kShapes[std::get<0>(info.param).shape].key) +
           (std::get<1>(info.param) ? "_SoundOn" : "_SoundOff");
}

INSTANTIATE_TEST_SUITE_P(Shapes, SourceShapes,
                         ::testing::Combine(::testing::ValuesIn(kShapeExpectations), ::testing::Bool()), ShapeCaseName);

// At the end of a short clip without looping, the pump stops the graph and
// drains EC_COMPLETE; for the numbered-streams shape it does nothing, so
// the graph plays on and EC_COMPLETE stays queued.
TEST(EventPump, AtTheEndActsOnlyForShapesItWatches) {
    struct Case {
        int shape;
        bool stops;
    };
    for (Case c : {Case{.shape = kRawVideoOnly, .stops = true}, Case{.shape = kNumbered, .stops = false}}) {
        SCOPED_TRACE(kShapes[c.shape].key);
        TempDir dir;
        const int frames = 10;
        std::string path = WriteSource(dir, c.shape, frames);
        PlayerWithHost p;
        p.player->SetNoSound(true);
        ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
        p.player->SetLoopingEnabled(false);
        TextureRenderer* r = p.player->GetRenderer();
        ASSERT_EQ(S_OK, p.player->StartPlayback());

        // Take frames until the last one, pumping before each as the
        // channel does per bind; then, where the pump watches the end, the
        // completion stops the graph.
        int last = -1;
        DWORD start = GetTickCount();
        while (!(c.stops ? p.player->GetIsStopped() : last == frames - 1) && GetTickCount() - start < 10000) {
            p.player->PumpEvents();
            if (r->IsFrameReady()) {
                last = graphtest::PixelAt(r, 0, 0).b;
                r->SetFrameReady(false);
            }
            Sleep(5);
        }
        if (c.stops) {
            EXPECT_TRUE(p.player->GetIsStopped());
            EXPECT_EQ(frames - 1, last) << "every frame before the stop";
            continue;
        }
        ASSERT_EQ(frames - 1, last);
        for (int i = 0; i < 50; ++i) {
            p.player->PumpEvents();
            Sleep(20);
        }
        EXPECT_TRUE(p.player->GetIsPlaying());
        ComPtr<IMediaEvent> events;
        ASSERT_EQ(S_OK,
                  MediaGraphPlayerTestAccess::Graph(*p.player)->QueryInterface(IID_IMediaEvent, events.PutVoid()));
        bool complete = false;
        for (long code; !complete && (code = TakeGraphEvent(events.Get(), 2000)) != 0;) complete = code == EC_COMPLETE;
        events.Reset();
        EXPECT_TRUE(complete);
    }
}

// An end the graph queued before a seek is the old position's. Here the
// clip has played to its end with nobody binding, so its EC_COMPLETE waits
// in the queue and its first frame in the frame buffer; the seek's first
// frame is cued before the pump first looks, and the old frame holds the run
// back for one bind. The new position plays through to its own last frame
// before it loops.
TEST(EventPump, AnEndQueuedBeforeASeekIsTheOldPositions) {
    TempDir dir;
    const int frames = 10;
    std::string path = WriteSource(dir, kRawVideoOnly, frames);
    PlayerWithHost p;
    p.player->SetNoSound(true);
    ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
    p.player->SetLoopingEnabled(true);
    TextureRenderer* r = p.player->GetRenderer();
    ASSERT_EQ(S_OK, p.player->StartPlayback());
    DWORD start = GetTickCount();
    while (!r->IsEndOfStreamDelivered() && GetTickCount() - start < 10000) Sleep(5);
    ASSERT_TRUE(r->IsEndOfStreamDelivered()) << "the clip's end, queued";
    ASSERT_TRUE(r->IsFrameReady());
    const int waiting = graphtest::PixelAt(r, 0, 0).b;

    const int target = 5;
    const LONG before = r->GetSamplesRendered();
    p.player->SeekToPosition(target * 1000 / kFps);
    start = GetTickCount();
    while (r->GetSamplesRendered() == before && GetTickCount() - start < 10000) Sleep(5);
    ASSERT_NE(before, r->GetSamplesRendered()) << "the seek's first frame, cued";

    std::vector<int> seen;
    start = GetTickCount();
    while ((seen.size() < 2 || seen.back() != frames - 1) && GetTickCount() - start < 5000) {
        p.player->PumpEvents();
        if (r->IsFrameReady()) {
            seen.push_back(graphtest::PixelAt(r, 0, 0).b);
            r->SetFrameReady(false);
        }
        Sleep(2);
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(waiting, seen.front()) << "the frame from before the seek first";
    const std::vector<int> after(seen.begin() + 1, seen.end());
    EXPECT_GE(after.front(), target) << "frames of the new position, not of a loop";
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end())) << "no loop back before the position's own end";
    EXPECT_EQ(frames - 1, after.back());
}

// Where the pump watches the end position, a short played range loops back
// to the start: through the AVI splitter's seeking, and through our source
// with its sound rendered too. No frame beyond the end is shown.
TEST(EventPump, EndPositionLoopsBackToTheStart) {
    TempDir dir;
    avigen::Options opt;
    opt.frames = 50;
    const std::string avi = dir.File("plain.avi");
    std::string error;
    ASSERT_TRUE(avigen::WriteAvi(avi, opt, &error)) << error;
    const std::string source = WriteSource(dir, kRawStreams, 50);

    struct Case {
        const std::string* path;
        bool noSound;
    };
    for (Case c : {Case{.path = &avi, .noSound = true}, Case{.path = &source, .noSound = false}}) {
        SCOPED_TRACE(*c.path);
        PlayerWithHost p;
        p.player->SetNoSound(c.noSound);
        ASSERT_EQ(S_OK, p.player->BuildFileGraph(c.path->c_str(), graphtest::TestDevice()));
        p.player->SetEndPosition(600.0f, true);  // frame 15 of 50
        TextureRenderer* r = p.player->GetRenderer();
        ASSERT_EQ(S_OK, p.player->StartPlayback());

        int previous = -1;
        int loops = 0;
        DWORD start = GetTickCount();
        while (loops < 3 && GetTickCount() - start < 10000) {
            p.player->PumpEvents();
            // Asked just before the frame is taken, as the channel asks before
            // an upload: a frame beyond the end that came after the pump had
            // looked is let go there.
            if (r->IsFrameReady() && p.player->TakeWaitingFrame()) {
                int n = graphtest::PixelAt(r, 0, 0).b;
                if (n < previous) {
                    ++loops;
                    EXPECT_GE(previous, 5);
                } else {
                    EXPECT_LT(n, 15);
                }
                previous = n;
                r->SetFrameReady(false);
            }
            Sleep(5);
        }
        EXPECT_EQ(3, loops);
        EXPECT_TRUE(p.player->GetIsPlaying());
    }
}

// A stream whose duration reads 0 (not known) gets no stop position: it
// plays to its own end, past the second a stop of "duration + margin" would
// have cut it at, ends by EC_COMPLETE and loops from there.
TEST(EventPump, AStreamOfUnknownDurationPlaysToItsEndAndLoops) {
    TempDir dir;
    const int frames = 50;  // 2 s
    std::string path = WriteSource(dir, kUnknownDuration, frames);
    PlayerWithHost p;
    p.player->SetNoSound(true);
    ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
    EXPECT_EQ(0.0f, p.player->GetDuration());
    p.player->SetLoopingEnabled(true);
    TextureRenderer* r = p.player->GetRenderer();
    ASSERT_EQ(S_OK, p.player->StartPlayback());
    int previous = -1;
    int highest = -1;
    int loops = 0;
    const DWORD start = GetTickCount();
    while (loops < 2 && GetTickCount() - start < 15000) {
        p.player->PumpEvents();
        if (r->IsFrameReady()) {
            const int n = graphtest::PixelAt(r, 0, 0).b;
            if (n < previous) {
                ++loops;
                EXPECT_GE(previous, frames - 5) << "a loop only at the stream's end";
            }
            highest = std::max(highest, n);
            previous = n;
            r->SetFrameReady(false);
        }
        Sleep(5);
    }
    EXPECT_GE(highest, frames - 5);
    EXPECT_EQ(2, loops);
    EXPECT_TRUE(p.player->GetIsPlaying());
    EXPECT_TRUE(p.Messages().empty());
}

// A source whose stream thread never comes back makes the graph's Stop hang,
// which no waking frees. The player gives the graph up within a bound, says
// so, and its release returns; the graph goes once its Stop does.
TEST(FileGraphFailures, AGraphWhoseStopHangsIsAbandoned) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, testsources::kReleaseEventName);
    ASSERT_NE(nullptr, release);
    ResetEvent(release);
    TempDir dir;
    std::string path = WriteSource(dir, kNeverDelivers, 50);
    const long before = graphstop::AbandonedGraphs();
    {
        PlayerWithHost p;
        p.player->SetNoSound(true);
        ASSERT_EQ(S_OK, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
        ASSERT_EQ(S_OK, p.player->StartPlayback());
        for (int i = 0; i < 20; ++i) {
            p.player->PumpEvents();
            Sleep(10);
        }
        const DWORD start = GetTickCount();
        p.player->ReleaseGraph();
        EXPECT_LT(GetTickCount() - start, 15000u) << "the release returned";
        EXPECT_EQ(std::vector<std::string>{"MediaGraphPlayer: the graph did not stop; it was abandoned"}, p.Messages());
        EXPECT_EQ(nullptr, p.player->GetRenderer());
        EXPECT_TRUE(p.player->GetIsStopped());
        EXPECT_EQ(before + 1, graphstop::AbandonedGraphs());
    }
    SetEvent(release);
    for (int i = 0; i < 1000 && graphstop::AbandonedGraphs() != before; ++i) Sleep(10);
    EXPECT_EQ(before, graphstop::AbandonedGraphs()) << "the graph went once its Stop returned";
    CloseHandle(release);
}

TEST(FileGraphFailures, NoneOfTheKnownVideoPins) {
    TempDir dir;
    std::string path = WriteSource(dir, kUnknownPin, 10);
    PlayerWithHost p;
    EXPECT_EQ(VFW_E_NOT_FOUND, p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()));
    EXPECT_EQ(std::vector<std::string>{"Could not find output pin!"}, p.Messages());
    EXPECT_FALSE(MediaGraphPlayerTestAccess::HasControls(*p.player));
}

// Without sound the failure is Connect's; with sound it is Render's, which
// the graph manager here also fails for a picture nothing can convert.
TEST(FileGraphFailures, VideoThatCannotBecomeRgb24) {
    struct Case {
        bool noSound;
        const char* message;
    };
    for (Case c : {Case{.noSound = true, .message = "Could not connect pins!"},
                   Case{.noSound = false, .message = "Could not render source output pin!"}}) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        std::string path = WriteSource(dir, kOddSubtype, 10);
        PlayerWithHost p;
        p.player->SetNoSound(c.noSound);
        HRESULT hr = p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice());
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        // The failure, and why in the user's words; the graph goes with its
        // renderer, which never got a frame size.
        const std::vector<std::string> want = {c.message, "MediaGraphPlayer: no decoder for the video stream (MTXX)"};
        EXPECT_EQ(want, p.Messages());
        EXPECT_EQ(nullptr, p.player->GetRenderer());
        EXPECT_EQ(nullptr, MediaGraphPlayerTestAccess::Graph(*p.player));
        EXPECT_FALSE(MediaGraphPlayerTestAccess::HasControls(*p.player));
    }
}

// The only failing source of this program, so its message is the first of
// the process. No source filter is registered here for any protocol, so the
// address fails as the graph manager would fail it (it would take it for a
// path), before any graph is made.
TEST(FileGraphFailures, UrlWithoutAUrlSource) {
    PlayerWithHost p;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
              p.player->BuildFileGraph("rtsp://127.0.0.1:9/clip.mpg", graphtest::TestDevice()));
    EXPECT_EQ(std::vector<std::string>{"Could not add source filter to graph!"}, p.Messages());
    EXPECT_EQ(nullptr, MediaGraphPlayerTestAccess::Graph(*p.player));
    EXPECT_EQ(nullptr, p.player->GetRenderer());
    EXPECT_FALSE(MediaGraphPlayerTestAccess::HasControls(*p.player));
}

}  // namespace
