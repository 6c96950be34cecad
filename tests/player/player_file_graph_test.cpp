// Playback control on a real graph: a short uncompressed AVI split by the
// system's AVI splitter into a null renderer, and handed to the player.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>
#include <string>
#include "dshowbase/comptr.h"
#include "tests/player/player_test_support.h"
#include "tools/avigen/avigen.h"

namespace {

typedef MediaGraphPlayerTestAccess Access;

// 100 frames at 25 per second: 4 s, long enough that nothing depends on
// how quickly the test runs.
// The Null Renderer of the platform's editing services.
const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

const int kFrames = 100;
const int kFps = 25;

std::string ClipPath() {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string path = std::string(dir) + "mt_player_clip_" + std::to_string(GetCurrentProcessId()) + ".avi";
    return path;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    if (FAILED(filter->EnumPins(pins.Put())))
        return pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            return pin;
    }
    pin.Reset();
    return pin;
}

class PlayerFileGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        avigen::Options options;
        options.width = 32;
        options.height = 16;
        options.frames = kFrames;
        options.fps = kFps;
        std::string error;
        written_ = avigen::WriteAvi(ClipPath(), options, &error);
        if (!written_)
            ADD_FAILURE() << error;
    }
    static void TearDownTestSuite() { DeleteFileA(ClipPath().c_str()); }

    void SetUp() override {
        ASSERT_TRUE(written_);
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void**>(&graph_)));
        // The null renderer goes in first so that rendering ends there.
        ComPtr<IBaseFilter> sink;
        ASSERT_EQ(S_OK,
                  CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.PutVoid()));
        HRESULT hr = graph_->AddFilter(sink.Get(), L"SINK");
        sink.Reset();
        ASSERT_EQ(S_OK, hr);

        std::string path = ClipPath();
        std::wstring wide(path.begin(), path.end());
        ComPtr<IBaseFilter> source;
        ASSERT_EQ(S_OK, graph_->AddSourceFilter(wide.c_str(), L"SOURCE", source.Put()));
        ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT);
        source.Reset();
        ASSERT_NE(nullptr, out.Get());

        // A null renderer takes the raw byte stream too; the splitter makes
        // it a timed video stream with a duration.
        ComPtr<IBaseFilter> splitter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         splitter.PutVoid()));
        hr = graph_->AddFilter(splitter.Get(), L"SPLITTER");
        ComPtr<IPin> splitterIn = FirstPin(splitter.Get(), PINDIR_INPUT);
        EXPECT_EQ(S_OK, hr);
        ASSERT_NE(nullptr, splitterIn.Get());
        hr = graph_->ConnectDirect(out.Get(), splitterIn.Get(), nullptr);
        out.Reset();
        splitterIn.Reset();
        ASSERT_EQ(S_OK, hr);
        ComPtr<IPin> video = FirstPin(splitter.Get(), PINDIR_OUTPUT);
        splitter.Reset();
        ASSERT_NE(nullptr, video.Get());
        hr = graph_->Render(video.Get());
        video.Reset();
        ASSERT_EQ(S_OK, hr);

        player_ = new MediaGraphPlayer();
        Access::AttachGraphBuilder(*player_, graph_);
    }
    void TearDown() override {
        delete player_;
        player_ = nullptr;
        if (graph_) {
            EXPECT_EQ(1u, RefCount(graph_)) << "the player kept a reference";
            ReleaseAndNull(graph_);
        }
        CoUninitialize();
    }

    // Pumps as the channel's per-frame update does until the player reports
    // stopped; false if that does not happen within a generous bound (a hang
    // guard, not a speed check).
    bool PumpUntilStopped() {
        for (int i = 0; i < 2000; ++i) {
            player_->PumpEvents();
            if (player_->GetIsStopped())
                return true;
            Sleep(5);
        }
        return false;
    }

    static bool written_;
    IGraphBuilder* graph_ = nullptr;
    MediaGraphPlayer* player_ = nullptr;
};

bool PlayerFileGraph::written_ = false;

TEST_F(PlayerFileGraph, DurationSeekClampAndEndClampFollowTheFile) {
    MediaGraphPlayer& player = *player_;
    EXPECT_EQ(4000.0f, player.GetDuration());

    player.SeekToPosition(150);
    EXPECT_EQ(150.0f, player.GetCurrentPosition());
    player.SeekToPosition(5000);
    EXPECT_EQ(4000.0f, player.GetCurrentPosition()) << "clamped at the duration";
    player.SeekToPosition(0);
    EXPECT_EQ(0.0f, player.GetCurrentPosition());

    player.SetEndPosition(10000.0f, true);
    EXPECT_EQ(4000.0f, player.GetEndPosition());
    player.SetEndPosition(250.0f, true);
    EXPECT_EQ(250.0f, player.GetEndPosition());
    EXPECT_EQ(1.0f, player.GetPlaybackRate());
}

TEST_F(PlayerFileGraph, PlaysFromTheStartPositionAndStopsAtTheEndWithoutLooping) {
    MediaGraphPlayer& player = *player_;
    player.SetEndPosition(600.0f, false);
    player.SetStartPosition(120.0f, false);
    player.SetLoopingEnabled(false);

    ASSERT_EQ(S_OK, player.PausePlayback());
    player.SeekToPosition(3000);
    ASSERT_EQ(S_OK, player.StartPlayback());
    EXPECT_TRUE(player.GetIsPlaying());
    float position = player.GetCurrentPosition();
    EXPECT_GE(position, 120.0f) << "started at the start position";
    EXPECT_LT(position, 3000.0f) << "not resumed from the paused position";

    // The end position, well before the end of the file, stops it.
    ASSERT_TRUE(PumpUntilStopped());
    EXPECT_LT(player.GetCurrentPosition(), 3000.0f);
    EXPECT_FALSE(player.GetIsPlaying());
    EXPECT_FALSE(player.GetIsPaused());
}

}  // namespace
