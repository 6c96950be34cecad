// Playback control of the graph player: status, seeking, the played range,
// rate, the per-frame event pump and letting go of a graph. A real filter
// graph shows what it can; the scripted graph covers what a real one cannot
// be made to do on demand (a failing Run, an exact position, queued events).
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>
#include <memory>
#include "dshowbase/comptr.h"
#include "host/HostContext.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "renderer/TextureRenderer.h"
#include "tests/player/player_test_support.h"
#include "tests/support/stepped_clock.h"

namespace {

// The tests use this to put interfaces, a host context or a renderer straight into a player, so
// that no media file has to be opened and built into a graph first.
typedef MediaGraphPlayerTestAccess Access;

// DirectShow counts media time in units of 100 ns, so 1 ms is 10000 units. The 64-bit type carries
// over into the products: 600000 ms gives 6000000000 units, which 32 bits cannot hold.
const LONGLONG kUnitsPerMs = 10000;

// The player is made on first use and can be put on the fixture's scripted graph. Tests that need
// a fresh player for each table row make a local one instead and then have to release its graph
// themselves.
class PlayerTest : public ::testing::Test {
protected:
    // COM has to be initialised on the thread before a test creates a system object. The player is
    // made lazily, so it comes into being after this call as well.
    void SetUp() override { CoInitialize(nullptr); }
    // Without a scripted graph the player lives on until the fixture is destroyed, which is after
    // CoUninitialize. A test that gives it real COM interfaces therefore has to call ReleaseGraph
    // before it ends.
    void TearDown() override {
        // Every reference the player took on the scripted graph came back.
        if (attached_) {
            // Members are destroyed in reverse order, so the graph would go before the player that
            // points to it. Resetting here lets the player make its last calls on a living graph
            // and makes the count below final.
            player_.reset();
            EXPECT_EQ(0, graph_.refs);
        }
        CoUninitialize();
    }
    MediaGraphPlayer& Player() {
        if (!player_)
            player_.reset(new MediaGraphPlayer());
        return *player_;
    }
    // A player on the scripted graph.
    MediaGraphPlayer& Scripted(LONGLONG durationMs = 10000) {
        // The default of 10000 ms becomes 100000000 units. Tests change the duration later by
        // writing the field, and the player sees the new value because it asks the graph again.
        graph_.duration = durationMs * kUnitsPerMs;
        Access::AttachControls(Player(), static_cast<IMediaControl*>(&graph_));
        // Turns on the reference check in TearDown.
        attached_ = true;
        return *player_;
    }

    std::unique_ptr<MediaGraphPlayer> player_;
    FakeGraph graph_;
    bool attached_ = false;
};

// Reduces the three flags to one status and checks on the way that they exclude each other:
// playing and paused together would add up to 2 and fail the test. It is an EXPECT because ASSERT
// cannot be used in a function that returns a value.
int Status(MediaGraphPlayer& player) {
    int set = player.GetIsPlaying() + player.GetIsPaused() + player.GetIsStopped();
    EXPECT_EQ(1, set) << "exactly one status at a time";
    if (player.GetIsPlaying())
        return Qor_DX8_MediaTexture::PlaybackPlaying;
    return player.GetIsPaused() ? Qor_DX8_MediaTexture::PlaybackPaused : Qor_DX8_MediaTexture::PlaybackStopped;
}

TEST_F(PlayerTest, NewPlayerHasItsDefaultsAndRefusesControlWithoutAGraph) {
    MediaGraphPlayer& player = Player();
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, Status(player));
    EXPECT_TRUE(player.GetIsLoopingEnabled());
    EXPECT_FALSE(player.GetIsNoSound());
    EXPECT_TRUE(player.GetPlayLoad());
    EXPECT_EQ(1.0f, player.GetPlaybackRate());
    EXPECT_EQ(0.0f, player.GetDuration());
    EXPECT_EQ(0.0f, player.GetCurrentPosition());
    EXPECT_EQ(0.0f, player.GetStartPosition());
    EXPECT_EQ(0.0f, player.GetEndPosition());
    EXPECT_EQ(-1, player.GetSelectedCaptureDeviceIndex());
    EXPECT_EQ(nullptr, player.GetRenderer());
    EXPECT_FALSE(Access::EventPumpDisabled(player));
    EXPECT_EQ(nullptr, Access::Owner(player));
    EXPECT_EQ(nullptr, Access::Context(player));

    // Without a graph the three control calls report E_FAIL. The seek and the pump return nothing,
    // so for them the test can show no more than that they come back and leave the status at
    // stopped.
    EXPECT_EQ(E_FAIL, player.StartPlayback());
    EXPECT_EQ(E_FAIL, player.PausePlayback());
    EXPECT_EQ(E_FAIL, player.StopPlayback());
    player.SeekToPosition(1000);
    player.PumpEvents();
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, Status(player));

    // Setters store what they are given for a later graph.
    player.SetPlaybackRate(2.0f);
    player.SetLoopingEnabled(false);
    player.SetNoSound(true);
    player.SetPlayLoad(false);
    player.SelectCaptureDeviceByIndex(7);
    // The 2.0 set above does not show here. A graph that has the rate interface but fails to read
    // it is another case: there the getter falls back on the rate last set, as
    // DurationAndRateAreReadFromTheGraph checks.
    EXPECT_EQ(1.0f, player.GetPlaybackRate()) << "the rate is read from a graph, and there is none";
    EXPECT_FALSE(player.GetIsLoopingEnabled());
    EXPECT_TRUE(player.GetIsNoSound());
    EXPECT_FALSE(player.GetPlayLoad());
    EXPECT_EQ(7, player.GetSelectedCaptureDeviceIndex());
}

// An empty graph of the system's own graph manager: it runs, pauses and
// stops, but cannot tell a duration, and nothing in it ever ends.
TEST_F(PlayerTest, EmptySystemGraphRunsPausesAndStops) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()));
    {
        MediaGraphPlayer& player = Player();
        Access::AttachGraphBuilder(player, graph.Get());

        EXPECT_EQ(0.0f, player.GetDuration());
        EXPECT_EQ(0.0f, player.GetCurrentPosition());
        EXPECT_EQ(1.0f, player.GetPlaybackRate());
        // Clamping compares the end with the duration, which reads as 0 here, so 500 becomes 0.
        player.SetEndPosition(500.0f, true);
        EXPECT_EQ(0.0f, player.GetEndPosition()) << "an unknown duration clamps like none";

        EXPECT_EQ(S_OK, player.StartPlayback());
        EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
        EXPECT_EQ(S_OK, player.PausePlayback());
        EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPaused, Status(player));
        // Starts again from paused, so that the stop below meets a running graph. StopPlayback on
        // a stopped graph takes a different path, which cues a frame first.
        EXPECT_EQ(S_OK, player.StartPlayback());
        EXPECT_EQ(S_OK, player.StopPlayback());
        EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, Status(player));

        // An end of 0 is no end: the pump leaves the graph playing, and it
        // drains the queue.
        player.SetLoopingEnabled(false);
        EXPECT_EQ(S_OK, player.StartPlayback());
        player.PumpEvents();
        EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
        OAFilterState state = State_Stopped;
        ComPtr<IMediaControl> control;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.PutVoid()));
        // A state change in a filter graph may finish after Run has returned. GetState waits up to
        // a second for it, so the state read is the one the graph settles in.
        control->GetState(1000, &state);
        // The test's own extra interfaces have to be released before the reference count is taken
        // below, or they would be counted as the player's.
        control.Reset();
        EXPECT_EQ(State_Running, state);

        ComPtr<IMediaEvent> events;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, events.PutVoid()));
        long code;
        LONG_PTR p1, p2;
        // With a timeout of 0 GetEvent fails at once on an empty queue, so a success means that
        // the pump left an event behind. The message is built just in that case, when code has
        // been filled in.
        EXPECT_TRUE(FAILED(events->GetEvent(&code, &p1, &p2, 0))) << "event " << code << " left queued";
        events.Reset();

        player.ReleaseGraph();
        // The remaining 1 is the test's own pointer.
        EXPECT_EQ(1u, RefCount(graph.Get())) << "the player let go of every reference";
    }
}

// A seek goes to a stopped graph, with the stop position a second beyond the
// end (so that a decoder's held frames still come), and puts the graph back
// as it was.
TEST_F(PlayerTest, SeekClampsAtTheDurationWithAUnsignedMultiply) {
    // Durations and seek targets are given in milliseconds, the expected position in 100 ns units.
    // durationResult is what the graph answers when asked for its duration; with a failure there
    // is nothing to clamp to.
    struct Case {
        const char* what;
        LONGLONG durationMs;
        unsigned long ms;
        HRESULT durationResult;
        LONGLONG expected;
    };
    // The largest count also shows that the milliseconds are taken as unsigned. Read as signed,
    // 0xFFFFFFFF would be -1 and give -10000 units, which lies below the duration and would pass
    // the clamp; unsigned, it is far beyond the end and is cut to 50000000.
    const Case cases[] = {
        {.what = "inside", .durationMs = 5000, .ms = 1234, .durationResult = S_OK, .expected = 1234 * kUnitsPerMs},
        {.what = "exactly at the duration",
         .durationMs = 5000,
         .ms = 5000,
         .durationResult = S_OK,
         .expected = 5000 * kUnitsPerMs},
        {.what = "beyond", .durationMs = 5000, .ms = 7000, .durationResult = S_OK, .expected = 5000 * kUnitsPerMs},
        {.what = "rewind", .durationMs = 5000, .ms = 0, .durationResult = S_OK, .expected = 0},
        // Past 2^32 units a 32-bit product would wrap to 2704.
        {.what = "past 32 bits of units",
         .durationMs = 600000,
         .ms = 429497,
         .durationResult = S_OK,
         .expected = 4294970000LL},
        {.what = "largest count",
         .durationMs = 5000,
         .ms = 0xFFFFFFFFul,
         .durationResult = S_OK,
         .expected = 5000 * kUnitsPerMs},
        {.what = "unknown duration",
         .durationMs = 5000,
         .ms = 7000,
         .durationResult = E_NOTIMPL,
         .expected = 7000 * kUnitsPerMs},
    };
    MediaGraphPlayer& player = Scripted();
    // A start position of 2 s is set to show that SeekToPosition ignores it: the cases at 0 and
    // 1234 ms lie before it and still go exactly where they were asked to.
    player.SetStartPosition(2000.0f, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph_.seeks.clear();
        graph_.calls.clear();
        graph_.duration = c.durationMs * kUnitsPerMs;
        graph_.durationResult = c.durationResult;
        player.SeekToPosition(c.ms);
        // Stop is sent even though the graph is stopped already, unlike in StartPlayback. Neither
        // Pause nor Run follows, since the player was not paused or playing before the seek.
        EXPECT_EQ((std::vector<std::string>{"Stop", "SetPositions"}), graph_.calls);
        ASSERT_EQ(1u, graph_.seeks.size());
        EXPECT_EQ(c.expected, graph_.seeks[0].current);
        EXPECT_EQ(static_cast<DWORD>(AM_SEEKING_AbsolutePositioning), graph_.seeks[0].currentFlags);
        // No end position is set in these cases, so the stop comes from the duration: 5000 ms and
        // the second of margin make 60000000 units. If the duration cannot be read there is no end
        // to work from, and the graph's stop position is left alone.
        if (SUCCEEDED(c.durationResult)) {
            EXPECT_EQ(static_cast<DWORD>(AM_SEEKING_AbsolutePositioning), graph_.seeks[0].stopFlags);
            EXPECT_EQ(graph_.duration + 1000 * kUnitsPerMs, graph_.seeks[0].stop);
        } else {
            EXPECT_EQ(static_cast<DWORD>(AM_SEEKING_NoPositioning), graph_.seeks[0].stopFlags);
        }
        // The factor turns units back into milliseconds: 12340000 units are 1234 ms. The
        // comparison allows for float rounding, which matters for large positions such as
        // 4294970000.
        EXPECT_FLOAT_EQ(static_cast<float>(c.expected) * 0.0001f, player.GetCurrentPosition())
            << "the position is where the seek went until a frame from there is shown";
    }
    EXPECT_EQ(0u, graph_.CountOf("Run")) << "seeking does not start playback";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, Status(player));

    // A paused graph seeks stopped and pauses again; a playing one runs
    // again once the pause brought it its first frame.
    graph_.duration = 5000 * kUnitsPerMs;
    graph_.durationResult = S_OK;
    // An end before the duration takes over as the base of the stop position: 3000 ms and 1000 ms
    // of margin give 4000 ms, where the duration would have given 6000 ms.
    player.SetEndPosition(3000.0f, false);
    ASSERT_EQ(S_OK, player.PausePlayback());
    graph_.calls.clear();
    graph_.seeks.clear();
    player.SeekToPosition(100);
    EXPECT_EQ((std::vector<std::string>{"Stop", "SetPositions", "Pause"}), graph_.calls);
    EXPECT_EQ(4000 * kUnitsPerMs, graph_.seeks[0].stop) << "the range's end and the margin";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPaused, Status(player));
    ASSERT_EQ(S_OK, player.StartPlayback());
    graph_.calls.clear();
    player.SeekToPosition(200);
    // The scripted graph reports its pause as complete at once, so Run follows within the same
    // call and no pump is needed.
    EXPECT_EQ((std::vector<std::string>{"Stop", "SetPositions", "Pause", "Run"}), graph_.calls);
    EXPECT_EQ(State_Running, graph_.state);
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
}

// The fraction of a millisecond is dropped before the conversion to units: 1500.7 ms becomes 1500
// ms and so 15000000 units, not 15007000.
TEST_F(PlayerTest, EveryStartSeeksToTheTruncatedStartPositionFirst) {
    MediaGraphPlayer& player = Scripted(10000);
    player.SetStartPosition(1500.7f, false);

    ASSERT_EQ(S_OK, player.StartPlayback());
    // Moves the graph well away from the start position, so that a resume from the pause could not
    // be mistaken for a seek to the start.
    graph_.current = 4000 * kUnitsPerMs;  // played on
    ASSERT_EQ(S_OK, player.PausePlayback());
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPaused, Status(player));
    ASSERT_EQ(S_OK, player.StartPlayback());

    // The first start finds the graph stopped already and stops nothing.
    const std::vector<std::string> expected = {"SetPositions", "Run", "Pause", "Stop", "SetPositions", "Run"};
    EXPECT_EQ(expected, graph_.calls) << "a graph is seeked only while stopped";
    ASSERT_EQ(2u, graph_.seeks.size());
    EXPECT_EQ(15000000, graph_.seeks[0].current);
    EXPECT_EQ(15000000, graph_.seeks[1].current) << "no resume from the paused position";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
}

// A row names a result field of the scripted graph and the player method it affects, both as
// pointers to members, so one loop covers start, pause and stop. Failure codes come back as plain
// E_FAIL, and S_FALSE, a success code, comes back as S_OK.
TEST_F(PlayerTest, ControlCallsReportOnlyEFailAndKeepTheStatusOnFailure) {
    struct Case {
        const char* what;
        HRESULT FakeGraph::* result;
        HRESULT (MediaGraphPlayer::*operation)();
        HRESULT graphSays;
        HRESULT expected;
        int statusAfter;
    };
    const Case cases[] = {
        {.what = "run fails",
         .result = &FakeGraph::runResult,
         .operation = &MediaGraphPlayer::StartPlayback,
         .graphSays = VFW_E_NOT_CONNECTED,
         .expected = E_FAIL,
         .statusAfter = Qor_DX8_MediaTexture::PlaybackPaused},
        {.what = "run still going",
         .result = &FakeGraph::runResult,
         .operation = &MediaGraphPlayer::StartPlayback,
         .graphSays = S_FALSE,
         .expected = S_OK,
         .statusAfter = Qor_DX8_MediaTexture::PlaybackPlaying},
        {.what = "pause fails",
         .result = &FakeGraph::pauseResult,
         .operation = &MediaGraphPlayer::PausePlayback,
         .graphSays = E_UNEXPECTED,
         .expected = E_FAIL,
         .statusAfter = Qor_DX8_MediaTexture::PlaybackPaused},
        {.what = "stop fails",
         .result = &FakeGraph::stopResult,
         .operation = &MediaGraphPlayer::StopPlayback,
         .graphSays = E_OUTOFMEMORY,
         .expected = E_FAIL,
         .statusAfter = Qor_DX8_MediaTexture::PlaybackPaused},
        {.what = "stop finishes later",
         .result = &FakeGraph::stopResult,
         .operation = &MediaGraphPlayer::StopPlayback,
         .graphSays = S_FALSE,
         .expected = S_OK,
         .statusAfter = Qor_DX8_MediaTexture::PlaybackStopped},
    };
    MediaGraphPlayer& player = Scripted();
    // A start hands the rate to the graph if it is not 1. With 2.0 set, a recorded put_Rate
    // therefore tells whether StartPlayback got past its Run.
    player.SetPlaybackRate(2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the failure set by the row before, which would otherwise make the pause below
        // fail. Pausing first gives the rows a common status that differs from what a successful
        // start or stop leaves.
        graph_.runResult = graph_.pauseResult = graph_.stopResult = S_OK;
        ASSERT_EQ(S_OK, player.PausePlayback());
        graph_.putRates.clear();
        graph_.*c.result = c.graphSays;
        // The parentheses are needed because a call binds more tightly than the member pointer
        // operator.
        EXPECT_EQ(c.expected, (player.*c.operation)());
        EXPECT_EQ(c.statusAfter, Status(player));
        if (c.operation == &MediaGraphPlayer::StartPlayback) {
            // S_FALSE from Run counts as success and gives one put_Rate; VFW_E_NOT_CONNECTED gives
            // none, so a graph that did not start is not handed a rate.
            EXPECT_EQ(SUCCEEDED(c.graphSays) ? 1u : 0u, graph_.putRates.size()) << "rate only after a run";
        }
    }
    // The graph's StopWhenReady finishes from a thread of its own and then
    // stops even a graph that was run again in between.
    EXPECT_EQ(0u, graph_.CountOf("StopWhenReady"));
}

// StopPlayback of a graph that shows nothing yet cues a frame first, as
// StopWhenReady would, and stops when the pause has completed; anything
// asked for in between wins.
TEST_F(PlayerTest, StoppingAStoppedGraphCuesAFrameFirst) {
    MediaGraphPlayer& player = Scripted(5000);
    // VFW_S_STATE_INTERMEDIATE is a success code meaning that the state change is still under way.
    // While the scripted graph answers with it, the player has to treat the pause as unfinished.
    graph_.getStateResult = VFW_S_STATE_INTERMEDIATE;
    ASSERT_EQ(S_OK, player.StopPlayback());
    EXPECT_EQ(std::vector<std::string>{"Pause"}, graph_.calls);
    // The status changes with the request, not with the graph: the player already says stopped
    // while the graph is still paused to cue its frame. The real Stop is left to a later
    // PumpEvents.
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, Status(player));
    player.PumpEvents();
    EXPECT_EQ(State_Paused, graph_.state) << "still cueing";
    graph_.getStateResult = S_OK;
    player.PumpEvents();
    EXPECT_EQ(State_Stopped, graph_.state);
    EXPECT_EQ((std::vector<std::string>{"Pause", "Stop"}), graph_.calls);

    // A start right after the stop request: the graph plays on.
    graph_.getStateResult = VFW_S_STATE_INTERMEDIATE;
    ASSERT_EQ(S_OK, player.StopPlayback());
    ASSERT_EQ(S_OK, player.StartPlayback());
    graph_.getStateResult = S_OK;
    // The pause counts as complete from here on, which is when a stop still pending would be
    // carried out. The second pump shows that it was dropped and not merely put off by a frame.
    player.PumpEvents();
    player.PumpEvents();
    EXPECT_EQ(State_Running, graph_.state);
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
}

// The clamp is an upper bound and nothing else. A start is held to the end position and an end to
// the duration, so a negative value passes unchanged in both setters.
TEST_F(PlayerTest, PositionSettersClampOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool start;  // SetStartPosition, else SetEndPosition
        // Whether the player is attached to the scripted graph. Without one the duration counts as
        // 0, so a clamped end of 1500 becomes 0, while -5 is already below that and stays.
        bool graph;
        HRESULT durationResult;
        float ms;
        bool clamp;
        float expected;
    };
    // The end position is 1000 for the start cases, the duration 3000 ms.
    const Case cases[] = {
        {.what = "start beyond the end",
         .start = true,
         .graph = false,
         .durationResult = S_OK,
         .ms = 1500.0f,
         .clamp = true,
         .expected = 1000.0f},
        {.what = "start just beyond the end",
         .start = true,
         .graph = false,
         .durationResult = S_OK,
         .ms = 1000.5f,
         .clamp = true,
         .expected = 1000.0f},
        {.what = "start at the end",
         .start = true,
         .graph = false,
         .durationResult = S_OK,
         .ms = 1000.0f,
         .clamp = true,
         .expected = 1000.0f},
        {.what = "start inside",
         .start = true,
         .graph = false,
         .durationResult = S_OK,
         .ms = 200.0f,
         .clamp = true,
         .expected = 200.0f},
        {.what = "start negative is not compared with 0",
         .start = true,
         .graph = false,
         .durationResult = S_OK,
         .ms = -20.0f,
         .clamp = true,
         .expected = -20.0f},
        {.what = "start unclamped",
         .start = true,
         .graph = false,
         .durationResult = S_OK,
         .ms = 1500.0f,
         .clamp = false,
         .expected = 1500.0f},
        {.what = "end beyond the duration",
         .start = false,
         .graph = true,
         .durationResult = S_OK,
         .ms = 3500.0f,
         .clamp = true,
         .expected = 3000.0f},
        {.what = "end inside",
         .start = false,
         .graph = true,
         .durationResult = S_OK,
         .ms = 2500.5f,
         .clamp = true,
         .expected = 2500.5f},
        {.what = "end unclamped",
         .start = false,
         .graph = true,
         .durationResult = S_OK,
         .ms = 3500.0f,
         .clamp = false,
         .expected = 3500.0f},
        {.what = "end before a build",
         .start = false,
         .graph = false,
         .durationResult = S_OK,
         .ms = 1500.0f,
         .clamp = true,
         .expected = 0.0f},
        {.what = "end negative before a build",
         .start = false,
         .graph = false,
         .durationResult = S_OK,
         .ms = -5.0f,
         .clamp = true,
         .expected = -5.0f},
        {.what = "end with an unknown duration",
         .start = false,
         .graph = true,
         .durationResult = E_NOTIMPL,
         .ms = 1500.0f,
         .clamp = true,
         .expected = 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair for each row keeps positions from one case out of the next. The locals hide
        // nothing of the fixture, whose own player and graph are not used here.
        MediaGraphPlayer player;
        FakeGraph graph;
        graph.duration = 3000 * kUnitsPerMs;
        graph.durationResult = c.durationResult;
        if (c.graph)
            Access::AttachControls(player, static_cast<IMediaControl*>(&graph));
        if (c.start) {
            // The end has to be set unclamped: no graph is attached in the start cases, so with
            // clamping the 1000 would be cut to 0 and the start positions would then be compared
            // with that.
            player.SetEndPosition(1000.0f, false);
            player.SetStartPosition(c.ms, c.clamp);
            EXPECT_EQ(c.expected, player.GetStartPosition());
            EXPECT_EQ(1000.0f, player.GetEndPosition());
        } else {
            player.SetEndPosition(c.ms, c.clamp);
            EXPECT_EQ(c.expected, player.GetEndPosition());
        }
        EXPECT_TRUE(graph.calls.empty()) << "positions wait for the next start or loop";
        // The graph is declared after the player and so is destroyed first. The player has to let
        // go of it here, or its destructor would call into an object that is gone.
        player.ReleaseGraph();
    }
}

TEST_F(PlayerTest, DurationAndRateAreReadFromTheGraph) {
    MediaGraphPlayer& player = Scripted(0);
    // Given directly in units so that the result has a fraction: 12345678 units are 1234.5678 ms,
    // which shows that GetDuration does not round to whole milliseconds.
    graph_.duration = 12345678;
    // 5000 units are 0.5 ms. The value is ignored while the player has a source with an end, and
    // is what GetCurrentPosition reports once the source is marked live further down.
    graph_.current = 5000;
    graph_.rate = 0.5;
    EXPECT_FLOAT_EQ(1234.5678f, player.GetDuration());
    EXPECT_EQ(0.0f, player.GetCurrentPosition()) << "not the graph's clock-based position";
    EXPECT_EQ(0.5f, player.GetPlaybackRate());

    player.SetPlaybackRate(3.0f);
    graph_.rate = 1.25;  // the graph changed it on its own
    EXPECT_EQ(1.25f, player.GetPlaybackRate());

    // The position fails too, but the two checks that follow concern the duration, which falls
    // back to 0, and the rate, which falls back to the 3.0 last set rather than the 1.25 last
    // read.
    graph_.durationResult = graph_.positionsResult = graph_.getRateResult = E_NOTIMPL;
    EXPECT_EQ(0.0f, player.GetDuration());
    EXPECT_EQ(3.0f, player.GetPlaybackRate()) << "an unreadable rate is the one last set";

    // A live source has no positions of its own: the graph's is reported.
    Access::LiveSource(player) = true;
    graph_.positionsResult = S_OK;
    EXPECT_FLOAT_EQ(0.5f, player.GetCurrentPosition());
    graph_.positionsResult = E_NOTIMPL;
    EXPECT_EQ(0.0f, player.GetCurrentPosition());
}

// SetPlaybackRate always reaches the graph, even with 1. The start and the two pumps add a put
// each if the rate is not 1: for 2.0 that makes 1 + 1 + 2 = 4, for 1.0 it stays at 1.
TEST_F(PlayerTest, ARateOtherThanOneIsHandedOverAgainOnStartAndEveryPump) {
    struct Case {
        float rate;
        size_t expectedPuts;  // set, start, two pumps
    };
    const Case cases[] = {
        {.rate = 2.0f, .expectedPuts = 4}, {.rate = 1.0f, .expectedPuts = 1}, {.rate = 0.5f, .expectedPuts = 4}};
    MediaGraphPlayer& player = Scripted();
    player.SetEndPosition(9000.0f, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        graph_.putRates.clear();
        player.SetPlaybackRate(c.rate);
        ASSERT_EQ(S_OK, player.StartPlayback());
        graph_.current = 100 * kUnitsPerMs;
        player.PumpEvents();
        player.PumpEvents();
        ASSERT_EQ(c.expectedPuts, graph_.putRates.size());
        for (double r : graph_.putRates) EXPECT_EQ(static_cast<double>(c.rate), r);
    }
    // Without the rate interface the rate is only stored.
    Access::DropPosition(player);
    // The 4.0 cannot be seen through the getter, which answers 1 when there is no rate interface
    // to ask.
    player.SetPlaybackRate(4.0f);
    EXPECT_EQ(1.0f, player.GetPlaybackRate());
}

// The end comes as EC_COMPLETE: looping stops the graph, seeks to the
// start with the end as the stop, pauses and runs once the pause has
// completed; without looping the graph stops once.
TEST_F(PlayerTest, CompletionLoopsThroughAStoppedSeekOrStops) {
    for (bool looping : {true, false}) {
        SCOPED_TRACE(looping ? "looping" : "not looping");
        // A local player and graph give both rounds the same starting point, since the second
        // round ends stopped and the first one playing.
        MediaGraphPlayer player;
        FakeGraph graph;
        graph.duration = 5000 * kUnitsPerMs;
        Access::AttachControls(player, static_cast<IMediaControl*>(&graph));
        player.SetEndPosition(1000.0f, false);
        player.SetStartPosition(250.0f, false);
        player.SetLoopingEnabled(looping);
        ASSERT_EQ(S_OK, player.StartPlayback());
        // Drops what the start itself recorded, so that the lists below hold the work of the pump
        // alone.
        graph.calls.clear();
        graph.seeks.clear();

        // 20000000 units are 2000 ms, a full second past the end position of 1000 ms, and still
        // the pump does nothing. The end is taken from the event queue, not from comparing
        // positions.
        graph.current = 20000000;  // the graph's own position plays no part
        player.PumpEvents();
        EXPECT_TRUE(graph.calls.empty());

        graph.events = {{EC_COMPLETE, 0, 0}};
        player.PumpEvents();
        if (looping) {
            // Run appears in the same pump because the scripted graph completes its pause at once.
            // With a pause that takes time it comes in a later pump.
            EXPECT_EQ((std::vector<std::string>{"Stop", "SetPositions", "Pause", "Run"}), graph.calls);
            ASSERT_EQ(1u, graph.seeks.size());
            // The start position of 250 ms in units. The stop below is the end of 1000 ms and a
            // margin of 1000 ms, so 2000 ms or 20000000 units.
            EXPECT_EQ(2500000, graph.seeks[0].current);
            EXPECT_EQ(20000000, graph.seeks[0].stop) << "the end and a second";
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
        } else {
            EXPECT_EQ(std::vector<std::string>{"Stop"}, graph.calls);
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, Status(player));
            // Further pumps on a stopped player must not stop it again or start a seek.
            player.PumpEvents();
            player.PumpEvents();
            EXPECT_EQ(1u, graph.CountOf("Stop")) << "stopped once";
            EXPECT_EQ(0u, graph.seeks.size());
        }
        player.ReleaseGraph();
    }
}

// A loop's run waits for the pause to bring the first frame; one that
// takes too long runs anyway and leaves the rest to the graph.
TEST_F(PlayerTest, ALoopRunsWhenItsPauseHasCompleted) {
    MediaGraphPlayer& player = Scripted(5000);
    ASSERT_EQ(S_OK, player.StartPlayback());
    graph_.getStateResult = VFW_S_STATE_INTERMEDIATE;
    graph_.calls.clear();
    graph_.events = {{EC_COMPLETE, 0, 0}};
    player.PumpEvents();
    EXPECT_EQ((std::vector<std::string>{"Stop", "SetPositions", "Pause"}), graph_.calls);
    // The pause is still reported as under way, so this pump has to leave the graph paused and
    // keep the pending run for later.
    player.PumpEvents();
    EXPECT_EQ(0u, graph_.CountOf("Run"));
    graph_.getStateResult = S_OK;
    player.PumpEvents();
    EXPECT_EQ(1u, graph_.CountOf("Run"));
    EXPECT_EQ(State_Running, graph_.state);

    graph_.getStateResult = VFW_S_STATE_INTERMEDIATE;
    graph_.events = {{EC_COMPLETE, 0, 0}};
    player.PumpEvents();
    EXPECT_EQ(1u, graph_.CountOf("Run"));
    // This wait is on the real clock and has to be longer than the player's patience with an
    // unfinished pause. The count then goes from 1 to 2, the first Run being that of the loop
    // before.
    Sleep(1100);
    player.PumpEvents();
    EXPECT_EQ(2u, graph_.CountOf("Run"));
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
}

// A player on a fake graph of 5 s, playing from 300 ms to endMs, whose
// renderer never renders: a stalled stream.
struct StallRig {
    // Declared before the player so that it outlives it; the player holds a plain pointer to it
    // and sends its messages there.
    HostContext context;
    HRESULT hr = S_OK;
    // Made with no reference; the holder takes the first.
    ComPtr<TextureRenderer> renderer{new TextureRenderer(nullptr, &hr)};
    MediaGraphPlayer player;
    FakeGraph graph;

    explicit StallRig(float endMs) {
        renderer->AddRef();
        graph.duration = 5000 * kUnitsPerMs;
        Access::AttachControls(player, static_cast<IMediaControl*>(&graph));
        Access::SetContext(player, &context);
        Access::SetRenderer(player, renderer.Get());
        // With a start of 300 ms, an end of 1000 gives a range of 700 ms and an end of 4000 one of
        // 3700 ms. The tests' time limits follow from these lengths.
        player.SetStartPosition(300.0f, false);
        player.SetEndPosition(endMs, false);
    }
    // Runs before the members are destroyed. The graph is the last member and goes first, so the
    // player has to be parted from it here, while it can still be stopped and released.
    ~StallRig() {
        Access::SetRenderer(player, nullptr);
        player.ReleaseGraph();
    }
};

// The one restart of a stall: said, and made from where the picture was.
void ExpectOneRestartAtThePicture(StallRig& rig) {
    ASSERT_EQ(1, rig.context.MessageSink.CountOf("MediaGraphPlayer: no frame for too long, playback restarted"));
    EXPECT_EQ((std::vector<std::string>{"Stop", "SetPositions", "Pause", "Run"}), rig.graph.calls);
    ASSERT_EQ(1u, rig.graph.seeks.size());
    // No frame was ever shown, so the picture's position is still where the start's seek went, 300
    // ms or 3000000 units.
    EXPECT_EQ(300 * kUnitsPerMs, rig.graph.seeks[0].current) << "where the picture was";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(rig.player));
}

// Playing, and neither a frame nor the end for two seconds, or for the
// played range's length if that is longer: the stream has stalled, and the
// player stops, seeks to the picture's position and runs again, with a
// message. A renderer that never renders stands for the stalled stream.
TEST_F(PlayerTest, AStalledStreamIsRestartedWithAMessage) {
    // The bounds lie on both sides of the real limits, which are 2000 ms and 3700 ms. They are
    // wide because this test runs on the real clock, where sleeps and pumps may come late.
    struct Case {
        float endMs;
        DWORD quietMs;    // no restart before
        DWORD restartMs;  // a restart by
    };
    for (Case c : {Case{.endMs = 1000.0f, .quietMs = 1500, .restartMs = 4500},
                   Case{.endMs = 4000.0f, .quietMs = 3300, .restartMs = 7000}}) {
        SCOPED_TRACE(c.endMs);
        StallRig rig(c.endMs);
        ASSERT_EQ(S_OK, rig.player.StartPlayback());
        // Taken after the start, so the player's own watch may have begun slightly earlier. The
        // quiet times end 500 and 400 ms before the limits, which leaves room for that.
        const DWORD start = GetTickCount();
        rig.graph.calls.clear();
        rig.graph.seeks.clear();
        // The difference of two unsigned tick counts stays right even if the counter wraps in
        // between.
        while (GetTickCount() - start < c.quietMs) {
            rig.player.PumpEvents();
            Sleep(20);
        }
        EXPECT_TRUE(rig.graph.calls.empty());
        // Ends at the first message, so that a second stall cannot build up and spoil the count of
        // one. If no message comes, the deadline ends the loop and the check below fails.
        while (rig.context.MessageSink.GetCount() == 0 && GetTickCount() - start < c.restartMs) {
            rig.player.PumpEvents();
            Sleep(20);
        }
        ExpectOneRestartAtThePicture(rig);
    }
}

// The same watch on a clock the test steps: the restart comes exactly one
// millisecond after the limit, two seconds or the range's length, and not
// before, wherever the tick count stands (its wrap included).
TEST_F(PlayerTest, AStalledStreamIsRestartedAtItsLimitOnASteppedClock) {
    struct Case {
        float endMs;
        DWORD startTick;
        // The longer of 2000 ms and the range's length: 1000 - 300 = 700 leaves it at 2000, while
        // 4000 - 300 = 3700 exceeds it.
        DWORD limitMs;
    };
    for (Case c : {Case{.endMs = 1000.0f, .startTick = 5000, .limitMs = 2000},
                   Case{.endMs = 4000.0f, .startTick = 5000, .limitMs = 3700},
                   Case{.endMs = 4000.0f, .startTick = 0xFFFFF000u, .limitMs = 3700}}) {
        SCOPED_TRACE(testing::Message() << c.endMs << " ms from tick " << c.startTick);
        // Made before the rig, so that the stepped time is in place when the player first reads
        // the clock and stays until the player is gone.
        SteppedClock clock(c.startTick);
        StallRig rig(c.endMs);
        ASSERT_EQ(S_OK, rig.player.StartPlayback());
        rig.graph.calls.clear();
        rig.graph.seeks.clear();
        for (DWORD step = 0; step < c.limitMs; step += 100) {
            // Advances by 100 ms, or by the remainder if that is less, so the loop ends exactly at
            // the limit and never beyond it. For 2000 ms that makes 20 pumps, for 3700 ms 37.
            clock.Advance(step + 100 > c.limitMs ? c.limitMs - step : 100);
            rig.player.PumpEvents();
        }
        EXPECT_TRUE(rig.graph.calls.empty()) << "still within the limit";
        EXPECT_EQ(0, rig.context.MessageSink.GetCount());
        // The one millisecond that decides: the limit itself still counts as in time, and 2001 or
        // 3701 ms is a stall.
        clock.Advance(1);
        rig.player.PumpEvents();
        ExpectOneRestartAtThePicture(rig);
    }
}

TEST_F(PlayerTest, PumpDrainsTheQueueAndTreatsCompletionAsTheEnd) {
    MediaGraphPlayer& player = Scripted(5000);
    player.SetEndPosition(4000.0f, false);
    player.SetStartPosition(1500.7f, false);
    ASSERT_EQ(S_OK, player.StartPlayback());
    graph_.seeks.clear();
    // The parameters all differ, so the list of freed events shows which event each pair belonged
    // to. The second completion comes after another event to show that it is still read once the
    // first has been seen.
    graph_.events = {{EC_CLOCK_CHANGED, 11, 12}, {EC_COMPLETE, 21, 22}, {EC_PAUSED, 31, 32}, {EC_COMPLETE, 41, 42}};

    player.PumpEvents();
    EXPECT_TRUE(graph_.events.empty());
    // An event's parameters can own memory or references, so GetEvent has to be paired with
    // FreeEventParams, also for events the player has no use for.
    ASSERT_EQ(4u, graph_.freed.size()) << "every event's parameters are freed";
    EXPECT_EQ(EC_COMPLETE, graph_.freed[1].code);
    EXPECT_EQ(21, graph_.freed[1].param1);
    EXPECT_EQ(32, graph_.freed[2].param2);
    // A timeout of 0 makes the poll return at once. Anything longer would hold up the frame that
    // calls the pump.
    EXPECT_EQ(std::vector<long>(5, 0), graph_.eventTimeouts) << "four events and the empty poll, never waiting";
    ASSERT_EQ(1u, graph_.seeks.size()) << "two completions in one frame loop once";
    EXPECT_EQ(15000000, graph_.seeks[0].current);

    // Not looping, a completion stops the graph.
    player.SetLoopingEnabled(false);
    graph_.events = {{EC_COMPLETE, 0, 0}};
    graph_.calls.clear();
    player.PumpEvents();
    EXPECT_EQ(std::vector<std::string>{"Stop"}, graph_.calls);
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, Status(player));

    // Stopped or paused, a completion changes nothing.
    for (bool pause : {false, true}) {
        // The first round finds the player stopped by the completion above; the second pauses it
        // from there.
        if (pause) {
            ASSERT_EQ(S_OK, player.PausePlayback());
        }
        graph_.calls.clear();
        graph_.events = {{EC_COMPLETE, 0, 0}};
        // Looping is switched on so that a completion taken for an end would show up as Stop,
        // SetPositions and Pause in the calls.
        player.SetLoopingEnabled(true);
        player.PumpEvents();
        EXPECT_TRUE(graph_.calls.empty()) << (pause ? "paused" : "stopped");
    }
}

// A capture device plays live: a completion neither loops nor stops it, and
// a start does not seek it.
TEST_F(PlayerTest, ALiveSourceHasNoEnd) {
    MediaGraphPlayer& player = Scripted(0);
    Access::LiveSource(player) = true;
    // A rate other than 1 leaves a trace in the start and in the pump, which proves that both did
    // run although they neither seek nor stop.
    player.SetPlaybackRate(2.0f);
    for (bool looping : {true, false}) {
        player.SetLoopingEnabled(looping);
        graph_.calls.clear();
        ASSERT_EQ(S_OK, player.StartPlayback());
        graph_.events = {{EC_COMPLETE, 0, 0}};
        player.PumpEvents();
        player.SeekToPosition(500);
        // One put_Rate comes from the start and one from the pump. SeekToPosition adds nothing,
        // and the second round starts while already playing without stopping the graph first.
        EXPECT_EQ((std::vector<std::string>{"Run", "put_Rate", "put_Rate"}), graph_.calls)
            << "rate re-applied, nothing else";
        EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
    }
}

TEST_F(PlayerTest, DisabledPumpDoesNothingAtAll) {
    MediaGraphPlayer& player = Scripted();
    // The test gives the pump something to do in each of its duties: a rate to hand over again, an
    // event to fetch and, with looping off, an end to stop at. Silence then means that the pump
    // returned before all of them.
    player.SetPlaybackRate(2.0f);
    player.SetLoopingEnabled(false);
    ASSERT_EQ(S_OK, player.StartPlayback());
    graph_.calls.clear();
    graph_.current = graph_.duration;  // beyond the end of 0
    graph_.events = {{EC_COMPLETE, 0, 0}};
    Access::EventPumpDisabled(player) = true;

    player.PumpEvents();
    EXPECT_TRUE(graph_.calls.empty());
    // The queue was not even polled.
    EXPECT_TRUE(graph_.eventTimeouts.empty());
    EXPECT_EQ(1u, graph_.events.size()) << "the completion stays queued";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, Status(player));
}

TEST_F(PlayerTest, ReleaseAndDetachLetTheGraphGoAndKeepTheRest) {
    // Two system objects that can be created without a media file. They have real reference
    // counts, which show what the player keeps and what it gives back.
    ComPtr<IBaseFilter> filter;
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, builder.PutVoid()));
    HostContext context;
    TextureRenderer* const someRenderer = reinterpret_cast<TextureRenderer*>(filter.Get());  // never used through

    // ReleaseGraph and Detach have to pass the same checks.
    for (bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "Detach" : "ReleaseGraph");
        {
            MediaGraphPlayer player;
            FakeGraph graph;
            Access::AttachControls(player, static_cast<IMediaControl*>(&graph));
            Access::AttachRendererFilter(player, filter.Get(), someRenderer);
            Access::AttachCaptureGraphBuilder(player, builder.Get());
            Access::SetContext(player, &context);
            player.SetLoopingEnabled(false);
            player.SetStartPosition(100.0f, false);
            player.SetEndPosition(900.0f, false);
            // Pausing gives the player a status other than its default, so that the check below
            // can tell a kept status from a reset one.
            ASSERT_EQ(S_OK, player.PausePlayback());
            graph.calls.clear();

            if (detach)
                player.Detach();
            else
                player.ReleaseGraph();

            EXPECT_EQ(std::vector<std::string>{"Stop"}, graph.calls);
            EXPECT_EQ(0, graph.refs);
            EXPECT_EQ(1u, RefCount(filter.Get()));
            // After this the player behaves as if it never had a graph: starting fails, the
            // duration reads 0 and the rate 1, while the settings made above stay for the next
            // graph.
            EXPECT_FALSE(Access::HoldsAnyGraphInterface(player));
            EXPECT_EQ(nullptr, player.GetRenderer());
            EXPECT_EQ(builder.Get(), Access::CaptureGraphBuilder(player));
            EXPECT_EQ(&context, Access::Context(player)) << "the host context stays";
            EXPECT_EQ(nullptr, Access::Owner(player));
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPaused, Status(player));
            EXPECT_FALSE(player.GetIsLoopingEnabled());
            EXPECT_EQ(100.0f, player.GetStartPosition());
            EXPECT_EQ(900.0f, player.GetEndPosition());

            EXPECT_EQ(E_FAIL, player.StartPlayback());
            player.PumpEvents();
            player.SeekToPosition(10);
            EXPECT_EQ(0.0f, player.GetDuration());
            EXPECT_EQ(1.0f, player.GetPlaybackRate());
            player.ReleaseGraph();  // twice is harmless
            // One reference is the test's and one the player's. The capture graph builder is not
            // part of what ReleaseGraph lets go, not even on the second call; the player's
            // destructor gives it back.
            EXPECT_EQ(2u, RefCount(builder.Get()));
        }
        EXPECT_EQ(1u, RefCount(builder.Get())) << "the capture graph builder goes with the player";
    }

    // Destroyed with its graph in place, the player stops and releases it.
    {
        // Declared outside the inner block so that it outlives the player, whose destructor still
        // calls Stop and Release on it.
        FakeGraph graph;
        {
            MediaGraphPlayer player;
            Access::AttachControls(player, static_cast<IMediaControl*>(&graph));
            Access::AttachRendererFilter(player, filter.Get(), someRenderer);
        }
        EXPECT_EQ(1u, graph.CountOf("Stop"));
        EXPECT_EQ(0, graph.refs);
        EXPECT_EQ(1u, RefCount(filter.Get()));
    }
}

TEST_F(PlayerTest, OwnerGivesTheHostContextAndTakesTheTexturePointer) {
    // The contexts are declared before the channel and so outlive it, as both the channel and the
    // player hold pointers to them.
    HostContext first;
    HostContext second;
    {
        Qor_DX8_MediaTexture channel;
        channel.SetHostContext(&first);
        MediaGraphPlayer& player = Player();

        player.SetTexturePointer(nullptr);
        EXPECT_EQ(0, first.SecondMessageSink.GetCount()) << "no owner, nothing forwarded";

        // Takes the context over from the owner at this moment. A later change of the owner's
        // context reaches the player when SetTexturePointer reads it again.
        player.SetOwner(&channel);
        EXPECT_EQ(&channel, Access::Owner(player));
        EXPECT_EQ(&first, Access::Context(player));

        channel.SetHostContext(&second);
        player.SetTexturePointer(nullptr);
        // The null pointer was passed on to the channel, which rejects it with a message in its
        // current context. That the message lands in the second context shows the forwarding used
        // the owner's new one.
        EXPECT_EQ(1, second.SecondMessageSink.CountOf("Invalid media texture set"));
        EXPECT_EQ(&second, Access::Context(player)) << "reloaded from the owner";

        // Letting go of the owner keeps the context last loaded, so the player can still report
        // messages.
        player.SetOwner(nullptr);
        EXPECT_EQ(nullptr, Access::Owner(player));
        EXPECT_EQ(&second, Access::Context(player));
        // Destroys the player while the channel and both contexts still exist.
        player_.reset();
    }
}

TEST_F(PlayerTest, MessagesGoToTheContextsMessageSink) {
    HostContext context;
    MediaGraphPlayer& player = Player();
    Access::ShowMessage(player, "before any owner");  // no context: dropped

    Access::SetContext(player, &context);
    Access::ShowMessage(player, "Could not find output pin!");
    // A count of one also shows that the earlier message was not kept back and delivered once a
    // context was there.
    ASSERT_EQ(1, context.MessageSink.GetCount());
    EXPECT_STREQ("Could not find output pin!", context.MessageSink.GetText(0));
    // The message is text alone, with no value attached, and it goes to the first of the context's
    // two sinks.
    EXPECT_FALSE(context.MessageSink.GetHasValue(0));
    EXPECT_EQ(0, context.SecondMessageSink.GetCount());
}

}  // namespace
