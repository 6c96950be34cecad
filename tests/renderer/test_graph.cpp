// The renderer in the platform's filter graph, fed by its AVI splitter with
// files whose every pixel is known.
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dshowbase/refclock.h"
#include "player/GraphStop.h"
#include "player/SoundRenderer.h"
#include "tests/renderer/renderer_test_util.h"
#include "tools/avigen/avigen.h"
#include "dshowbase/comptr.h"
#include "tests/support/graph_events.h"

namespace {

struct Fixture {
    const char* name;
    int width, height, frames, fps;
    bool topDown, audio;
};

// The widths cover DIB row padding: 640 pixels fill 1920 bytes with none, 641 need 1923 padded to
// 1924, and a single pixel's 3 bytes are padded to 4.
const Fixture kFixtures[] = {
    {.name = "bottom_up_640", .width = 640, .height = 48, .frames = 5, .fps = 10, .topDown = false, .audio = false},
    {.name = "top_down_641", .width = 641, .height = 7, .frames = 5, .fps = 10, .topDown = true, .audio = false},
    {.name = "one_column", .width = 1, .height = 9, .frames = 5, .fps = 10, .topDown = false, .audio = false},
    {.name = "with_sound", .width = 64, .height = 16, .frames = 6, .fps = 12, .topDown = false, .audio = true},
};

// Files for the whole program, written on first use.
std::string FixturePath(const Fixture& f) {
    static TempDir dir;
    std::string path = dir.File((std::string(f.name) + ".avi").c_str());
    // Each fixture is used by several tests, and the file's existence marks it as written. When
    // writing fails the test is marked failed but the path is still returned.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        avigen::Options opt;
        opt.width = f.width;
        opt.height = f.height;
        opt.frames = f.frames;
        opt.fps = f.fps;
        opt.topDown = f.topDown;
        opt.audio = f.audio;
        std::string error;
        if (!avigen::WriteAvi(path, opt, &error))
            ADD_FAILURE() << path << ": " << error;
    }
    return path;
}

// Which frame of a numbered file the buffer holds, or -1 when it is not
// exactly one of them.
int FrameInBuffer(const TextureRenderer* r, const Fixture& f) {
    // Takes no lock. The tests call this while the ready flag is set, when the renderer leaves its
    // buffer alone.
    const BYTE* fb = r->GetFrameBuffer();
    if (!fb)
        return -1;
    // The first blue byte serves as the frame number; the loop then holds every pixel to that
    // number, so a mix of two frames yields -1.
    const int n = fb[0];
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            avigen::Pixel want = avigen::ExpectedPixel(n, x, y);
            // The buffer is packed and starts with the top row: at width 641, pixel (0, 1) is at
            // byte 1923, not at the padded 1924.
            const BYTE* p = fb + 3 * (y * f.width + x);
            if (p[0] != want.b || p[1] != want.g || p[2] != want.r)
                return -1;
        }
    }
    return n;
}

// Builds a fresh graph for each test and fixture, with the renderer added before the file is
// rendered so that the graph can connect it to the video stream. Tests then drive the graph
// through control_ and look into the renderer directly.
class RendererGraph : public ::testing::TestWithParam<Fixture> {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, SharedDevice());
        const Fixture& f = GetParam();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void**>(&graph_)));
        HRESULT hr = E_FAIL;
        renderer_ = new TextureRenderer(nullptr, &hr);
        // The fixture's own reference, apart from the graph's, keeps renderer_ usable until the
        // end of TearDown.
        renderer_->AddRef();
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, renderer_->QueryInterface(IID_IBaseFilter, filter.PutVoid()));
        hr = graph_->AddFilter(filter.Get(), L"TEXTURERENDERER");
        filter.Reset();
        ASSERT_EQ(S_OK, hr);

        ASSERT_EQ(S_OK, graph_->AddSourceFilter(Widen(FixturePath(f)).c_str(), L"SOURCE", &source_));
        ComPtr<IPin> out;
        ASSERT_EQ(S_OK, source_->FindPin(L"Output", out.Put()));
        // The sound renderer goes in first, as the player puts it.
        IBaseFilter* sound = soundrenderer::AddToGraph(graph_);
        // Rendering the file source's output makes the graph find the splitter and connect its
        // streams. The check for S_OK below also rejects a partial render, which is a success code
        // of its own.
        hr = graph_->Render(out.Get());
        out.Reset();
        soundrenderer::RemoveIfUnused(graph_, sound);
        ASSERT_EQ(S_OK, hr);

        ComPtr<IPin> in;
        ASSERT_EQ(S_OK, renderer_->FindPin(L"In", in.Put()));
        AM_MEDIA_TYPE mt = {};
        hr = in->ConnectionMediaType(&mt);
        in.Reset();
        ASSERT_EQ(S_OK, hr) << "the renderer was not connected";
        // The format block is looked at only if it is large enough for the header. The sign of
        // biHeight printed here shows the row order agreed on: negative means top-down.
        if (mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            std::printf("[ renderer ] %s connected with biHeight %ld\n", f.name,
                        static_cast<long>(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight));
        }
        FreeMediaType(mt);
        // Both sizes are expected positive, for top-down files too.
        EXPECT_EQ(f.width, renderer_->GetVideoWidth());
        EXPECT_EQ(f.height, renderer_->GetVideoHeight());

        // The clock the player gives every graph: the platform's system clock
        // can hang the graph's release, and its sound renderer's own clock
        // keeps a thread after the graph is gone.
        ASSERT_EQ(S_OK, CPerformanceCounterClock::SetAsSyncSource(graph_));

        ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_)));
        ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events_)));
        ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking_)));
    }

    // Also runs after a fatal failure in SetUp, so any of the members may still be null here.
    void TearDown() override {
        // Stopped as the player stops its graphs: the platform's parser can
        // lose the wake-up of a stream thread, and a plain Stop then waits
        // for ever (seen here once on a busy 2-core machine).
        if (control_) {
            std::vector<IMediaSeeking*> pins;
            graphstop::CollectStreamPins(graph_, &pins);
            graphstop::Stop(control_, pins);
            // The pins are let go only after the stop, which works with them.
            graphstop::ReleaseStreamPins(&pins);
        }
        ReleaseAndNull(seeking_);
        ReleaseAndNull(events_);
        ReleaseAndNull(control_);
        ReleaseAndNull(source_);
        ReleaseAndNull(graph_);
        ReleaseAndNull(renderer_);
    }

    // Pause may return before the first sample has reached the renderer. GetState waits up to ten
    // seconds for the change to finish and returns S_OK only once it has, so afterwards the first
    // frame is in the buffer.
    void PauseAndWait() {
        HRESULT hr = control_->Pause();
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        OAFilterState state = State_Stopped;
        ASSERT_EQ(S_OK, control_->GetState(10000, &state));
        ASSERT_EQ(State_Paused, state);
    }

    // Next event within the wait, EC_COMPLETE or an error code; 0 if none.
    long NextEvent(long waitMs) { return TakeGraphEvent(events_, waitMs); }

    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
    IMediaEvent* events_ = nullptr;
    IMediaSeeking* seeking_ = nullptr;
    IBaseFilter* source_ = nullptr;
    TextureRenderer* renderer_ = nullptr;
};

TEST_P(RendererGraph, PausedGraphHoldsTheFirstFrameExactly) {
    const Fixture& f = GetParam();
    EXPECT_FALSE(renderer_->IsFrameReady());
    PauseAndWait();
    ASSERT_TRUE(renderer_->IsFrameReady()) << "no frame while paused";
    EXPECT_EQ(0, FrameInBuffer(renderer_, f));

    auto value = [](const avigen::Pixel& p) { return PixelValue(p.b, p.g, p.r); };
    auto expectPixel = [](const D3DXVECTOR3& want, const D3DXVECTOR3& got) {
        EXPECT_EQ(want.x, got.x);
        EXPECT_EQ(want.y, got.y);
        EXPECT_EQ(want.z, got.z);
    };
    expectPixel(value(avigen::ExpectedPixel(0, 0, 0)), renderer_->GetPixel(0, 0));
    expectPixel(value(avigen::ExpectedPixel(0, f.width - 1, f.height - 1)),
                renderer_->GetPixel(f.width - 1, f.height - 1));
    // GetPixel does not stop at the right edge: x equal to the width runs on into the next row and
    // gives pixel (0, 1).
    expectPixel(value(avigen::ExpectedPixel(0, 0, 1)), renderer_->GetPixel(f.width, 0));
    // A row past the last one reads as black.
    expectPixel(D3DXVECTOR3(0, 0, 0), renderer_->GetPixel(0, f.height));

    // The graph's duration comes through the renderer's seeking pass-through.
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, seeking_->GetDuration(&duration));
    // Durations are in units of 100 ns: 5 frames at 10 fps make 5000000, half a second.
    EXPECT_EQ(10000000LL * f.frames / f.fps, duration);
}

TEST_P(RendererGraph, RunningDeliversFramesInOrderUntilComplete) {
    const Fixture& f = GetParam();
    PauseAndWait();
    // The paused frame still holds the flag; until it is cleared, the renderer drops what follows.
    renderer_->SetFrameReady(false);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));

    int last = -1;
    int distinct = 0;
    bool complete = false;
    const DWORD deadline = GetTickCount() + 30000;  // only against a hang
    while (!complete && GetTickCount() < deadline) {
        // The short wait lets one loop serve both events and frames, so a waiting frame is picked
        // up soon.
        long code = NextEvent(2);
        ASSERT_NE(EC_ERRORABORT, code);
        ASSERT_NE(EC_USERABORT, code);
        // The loop body goes on after completion, so a frame that is ready in this last pass is
        // still checked.
        complete = code == EC_COMPLETE;
        if (renderer_->IsFrameReady()) {
            int n = FrameInBuffer(renderer_, f);
            ASSERT_GE(n, 0) << "the buffer holds no exact frame";
            // Equal numbers are allowed, since the same frame may be seen twice; only changes
            // count as distinct.
            ASSERT_GE(n, last) << "frames went backwards";
            if (n != last)
                ++distinct;
            last = n;
            // Cleared only after the comparison, as the next sample may overwrite the buffer from
            // here on.
            renderer_->SetFrameReady(false);
        }
    }
    EXPECT_TRUE(complete) << "no EC_COMPLETE";
    EXPECT_GT(last, 0);
    // Frames that arrive while another waits are dropped, so how many are seen depends on timing.
    // Two different ones are enough.
    EXPECT_GE(distinct, 2);
}

TEST_P(RendererGraph, SamplesAreDroppedWhileTheFrameWaits) {
    const Fixture& f = GetParam();
    PauseAndWait();
    ASSERT_TRUE(renderer_->IsFrameReady());
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    bool complete = false;
    // At most 300 waits of 100 ms, about 30 seconds. Reaching EC_COMPLETE shows that dropped
    // samples do not hold up the stream.
    for (int i = 0; i < 300 && !complete; ++i) complete = NextEvent(100) == EC_COMPLETE;
    EXPECT_TRUE(complete);
    EXPECT_TRUE(renderer_->IsFrameReady());
    // Nobody cleared the flag, so frame 0 must have outlasted the whole run.
    EXPECT_EQ(0, FrameInBuffer(renderer_, f));
}

// The fixture's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Avi, RendererGraph, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

}  // namespace
