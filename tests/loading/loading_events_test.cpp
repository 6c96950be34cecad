// The graph's event queue at the binds: the end of the clip and events the
// channel does not act on.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/loading/loading_test_support.h"

using namespace loadingtest;

namespace {

// The event queue of a channel's current graph, reached through its renderer.
// The graph's event handle is set while an event waits in the queue.
class GraphEvents {
public:
    explicit GraphEvents(Qor_DX8_MediaTexture& channel) {
        TextureRenderer* renderer = MediaTextureTestAccess::Renderer(channel);
        FILTER_INFO info = {};
        if (!renderer || FAILED(renderer->QueryFilterInfo(&info)) || !info.pGraph)
            return;
        ComPtr<IFilterGraph> graph(info.pGraph);
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events_));
        graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink_));
        OAEVENT handle = 0;
        if (events_ && SUCCEEDED(events_->GetEventHandle(&handle)))
            handle_ = reinterpret_cast<HANDLE>(handle);
    }
    ~GraphEvents() {
        ReleaseAndNull(sink_);
        ReleaseAndNull(events_);
    }
    GraphEvents(const GraphEvents&) = delete;
    GraphEvents& operator=(const GraphEvents&) = delete;

    bool Usable() const { return handle_ && sink_; }
    bool Queued() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }
    HRESULT Post(long code) { return sink_->Notify(code, 0, 0); }

private:
    IMediaEvent* events_ = nullptr;    // one reference
    IMediaEventSink* sink_ = nullptr;  // one reference
    HANDLE handle_ = nullptr;          // the graph's
};

// The host binds about every millisecond while the clip plays out. Once the
// end is queued between two binds, the very next bind acts on it: it stops
// the channel or starts the next loop, and leaves the queue empty. (An end
// queued while a bind runs may be taken by that bind; the channel then plays
// on, or is started again, until an end comes between binds.) With sound the
// graph queues the end only once the sound renderer has finished too. A
// looping channel goes to its next loop while its last frame shows, before
// any end is queued (see LoopingShowsEveryFrameOfTheRange for the seam).
TEST_F(Loading, AnEndQueuedBetweenBindsIsHandledAtTheNextBind) {
    struct Case {
        const char* what;
        const Clip* clip;
        bool looping;
    };
    const Case cases[] = {
        {.what = "picture only, looping", .clip = &env->tiny, .looping = true},
        {.what = "picture only, not looping", .clip = &env->tiny, .looping = false},
        {.what = "with sound, looping", .clip = &env->sound, .looping = true},
        {.what = "with sound, not looping", .clip = &env->sound, .looping = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qor_DX8_MediaTexture channel;
        channel.SetLoopingEnabled(c.looping);
        ASSERT_TRUE(Load(channel, c.clip->path));
        GraphEvents events(channel);
        ASSERT_TRUE(events.Usable());
        // The first bind takes what the build queued (the clock's change).
        channel.SetTexture(0);
        ASSERT_FALSE(events.Queued());
        const DWORD start = GetTickCount();
        bool queued = false;
        if (c.looping) {
            // Until the position comes back from the end of the first pass.
            float furthest = 0.0f;
            bool looped = false;
            while (!looped && GetTickCount() - start < 15000) {
                channel.SetTexture(0);
                EXPECT_FALSE(events.Queued()) << "no end before the next loop";
                const float position = channel.GetCurrentPosition();
                furthest = std::max(furthest, position);
                looped = furthest >= 500.0f && position < furthest;
                Sleep(1);
            }
            ASSERT_TRUE(looped) << "the next loop";
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
            EXPECT_NEAR(0.0f, channel.GetCurrentPosition(), 40.0f) << "the next loop's first frame";
            EXPECT_TRUE(BindUntilUpload(channel)) << "and its frames";
            continue;
        }
        while (!queued && GetTickCount() - start < 15000) {
            if (channel.GetPlaybackStatus() == Qor_DX8_MediaTexture::PlaybackStopped)
                channel.StartPlayback();
            channel.SetTexture(0);
            Sleep(1);
            queued = events.Queued();
        }
        ASSERT_TRUE(queued) << "the clip's end";
        ASSERT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
        // Near the end; on a busy machine the last frames may be let go.
        EXPECT_GE(channel.GetCurrentPosition(), 500.0f) << "the clip has played";
        channel.SetTexture(0);
        EXPECT_FALSE(events.Queued());
        if (c.looping) {
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
            EXPECT_NEAR(0.0f, channel.GetCurrentPosition(), 1.0f) << "the next loop";
            EXPECT_TRUE(BindUntilUpload(channel)) << "and its frames";
        } else {
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
        }
    }
    EXPECT_EQ(0, Sink().GetCount());
}

// Events the channel does not act on are still taken from the queue, in
// every state, so that none piles up in it; the channel goes on as it was.
TEST_F(Loading, OtherEventsAreTakenFromTheQueueWhileBinding) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->longer.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    GraphEvents events(channel);
    ASSERT_TRUE(events.Usable());
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        if (paused)
            channel.PausePlayback();
        channel.SetTexture(0);
        for (long n = 1; n <= 3; ++n) ASSERT_EQ(S_OK, events.Post(EC_USER + n));
        ASSERT_TRUE(events.Queued());
        const DWORD start = GetTickCount();
        while (events.Queued() && GetTickCount() - start < 5000) {
            channel.SetTexture(0);
            Sleep(1);
        }
        EXPECT_FALSE(events.Queued()) << "taken within 5 s";
        EXPECT_EQ(paused ? Qor_DX8_MediaTexture::PlaybackPaused : Qor_DX8_MediaTexture::PlaybackPlaying,
                  channel.GetPlaybackStatus());
    }
    EXPECT_EQ(0, Sink().GetCount());
}

}  // namespace
