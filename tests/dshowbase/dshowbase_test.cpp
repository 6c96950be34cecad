// Our base classes in the platform's own filter graph manager: a push
// source of ours feeding a video renderer of ours.
#include <gtest/gtest.h>

#include "tests/dshowbase/test_filters.h"

#include <algorithm>
#include <string>
#include "dshowbase/comptr.h"
#include "tests/support/graph_events.h"

namespace {

class ComInit {
public:
    ComInit() { CoInitialize(nullptr); }
    ~ComInit() { CoUninitialize(); }
};

IPin* PinOf(IBaseFilter* filter, const wchar_t* name) {
    IPin* pin = nullptr;
    filter->FindPin(name, &pin);
    return pin;
}

// A graph with our source and renderer in it, not yet connected.
class Graph {
public:
    explicit Graph(const SourceConfig& config = SourceConfig()) {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph));
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        source = new TestSource(config);
        source->AddRef();
        renderer = new TestRenderer();
        renderer->AddRef();
        graph->AddFilter(source, L"SRC");
        graph->AddFilter(renderer, L"TEXTURERENDERER");
        out = PinOf(source, L"Out");
        in = PinOf(renderer, L"In");
    }
    ~Graph() {
        if (control)
            control->Stop();
        ReleaseAndNull(out);
        ReleaseAndNull(in);
        ReleaseAndNull(seeking);
        ReleaseAndNull(events);
        ReleaseAndNull(control);
        ReleaseAndNull(graph);
        ReleaseAndNull(source);
        ReleaseAndNull(renderer);
    }

    HRESULT Connect() { return graph->ConnectDirect(out, in, nullptr); }

    // Takes the clock from the graph: every sample then renders as it comes.
    HRESULT RemoveClock() {
        ComPtr<IMediaFilter> filter;
        HRESULT hr = graph->QueryInterface(IID_IMediaFilter, filter.PutVoid());
        return SUCCEEDED(hr) ? filter->SetSyncSource(nullptr) : hr;
    }

    // The renderer's counts of frames drawn and dropped, from its IQualProp.
    HRESULT FrameCounts(int* drawn, int* dropped) {
        ComPtr<IQualProp> qual;
        HRESULT hr = renderer->QueryInterface(IID_IQualProp, qual.PutVoid());
        if (SUCCEEDED(hr)) {
            qual->get_FramesDrawn(drawn);
            qual->get_FramesDroppedInRenderer(dropped);
        }
        return hr;
    }

    // The graph's state once it settles; E_FAIL if it does not in time.
    HRESULT Settle(OAFilterState* state, LONG ms = 5000) { return control->GetState(ms, state); }

    // Waits for an event of the given code; false if none came in time.
    bool WaitForEvent(long wanted, LONG_PTR* param1 = nullptr, DWORD ms = 10000) {
        DWORD until = GetTickCount() + ms;
        for (;;) {
            LONG left = LONG(until - GetTickCount());
            if (left < 0)
                return false;
            // The graph may wake us with nothing queued: try again then.
            LONG_PTR p1 = 0;
            if (TakeGraphEvent(events, left > 50 ? 50 : left, &p1) == wanted) {
                if (param1)
                    *param1 = p1;
                return true;
            }
        }
    }

    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    TestSource* source = nullptr;
    TestRenderer* renderer = nullptr;
    IPin* out = nullptr;
    IPin* in = nullptr;
};

// A source of the given number of frames, each of the given duration.
SourceConfig Frames(int frames, REFERENCE_TIME frameDuration) {
    SourceConfig config;
    config.frames = frames;
    config.frameDuration = frameDuration;
    return config;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; i++) v.push_back(i);
    return v;
}

}  // namespace

class DShowBase : public ::testing::Test {
protected:
    void SetUp() override { objects_before_ = CBaseObject::ObjectsActive(); }
    void TearDown() override {
        // Every filter, pin, allocator and sample of ours is gone again.
        EXPECT_EQ(objects_before_, CBaseObject::ObjectsActive());
    }
    ComInit com_;
    LONG objects_before_ = 0;
};

// ------------------------------------------------------------------ connection

TEST_F(DShowBase, ConnectionResultsReachTheConnectingPin) {
    struct Case {
        const char* what;
        HRESULT check;
        HRESULT setFailure;
        HRESULT expected;
    } cases[] = {
        {"accepted", S_OK, S_OK, S_OK},
        {"refused with E_FAIL", E_FAIL, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
        {"refused with E_INVALIDARG", E_INVALIDARG, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
        {"refused with S_FALSE", S_FALSE, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
        {"SetMediaType fails", S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY},
        {"SetMediaType refuses", S_OK, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Graph g;
        ASSERT_TRUE(g.in != nullptr);
        g.renderer->checkResult = c.check;
        g.renderer->setFailWidth = kWidth;
        g.renderer->setFailure = c.setFailure;

        // Straight at the input pin, and through the graph and our output pin.
        CMediaType mt = MakeVideoType();
        EXPECT_EQ(c.expected, g.in->ReceiveConnection(g.out, &mt));
        if (c.expected == S_OK) {
            EXPECT_EQ(S_OK, g.in->Disconnect());
        }
        EXPECT_EQ(c.expected, g.Connect());

        IPin* peer = nullptr;
        EXPECT_EQ(c.expected == S_OK ? S_OK : VFW_E_NOT_CONNECTED, g.in->ConnectedTo(&peer));
        EXPECT_EQ(c.expected == S_OK ? g.out : nullptr, peer);
        ReleaseAndNull(peer);
        EXPECT_EQ(c.expected == S_OK ? S_OK : VFW_E_NOT_CONNECTED, g.out->ConnectedTo(&peer));
        ReleaseAndNull(peer);
    }
}

TEST_F(DShowBase, InputPinIsNamedInAndAnswersQueries) {
    Graph g;
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, g.in->QueryId(&id));
    EXPECT_STREQ(L"In", id);
    CoTaskMemFree(id);
    // A source pin's id is its number, which FindPin takes as well.
    ASSERT_EQ(S_OK, g.out->QueryId(&id));
    EXPECT_STREQ(L"1", id);
    IPin* found = nullptr;
    EXPECT_EQ(S_OK, g.source->FindPin(id, &found));
    EXPECT_EQ(g.out, found);
    ReleaseAndNull(found);
    CoTaskMemFree(id);
    PIN_INFO info;
    ASSERT_EQ(S_OK, g.in->QueryPinInfo(&info));
    EXPECT_EQ(PINDIR_INPUT, info.dir);
    EXPECT_EQ(static_cast<IBaseFilter*>(g.renderer), info.pFilter);
    ReleaseAndNull(info.pFilter);

    CMediaType rgb24 = MakeVideoType();
    CMediaType rgb32 = MakeVideoType(MEDIASUBTYPE_RGB32, kWidth, 32);
    EXPECT_EQ(S_OK, g.in->QueryAccept(&rgb24));
    EXPECT_EQ(S_FALSE, g.in->QueryAccept(&rgb32));

    IPin* none = nullptr;
    EXPECT_EQ(VFW_E_NOT_FOUND, g.renderer->FindPin(L"Input", &none));
    EXPECT_EQ(nullptr, none);

    IAMFilterMiscFlags* flags = nullptr;
    ASSERT_EQ(S_OK, g.renderer->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags)));
    EXPECT_EQ(ULONG(AM_FILTER_MISC_FLAGS_IS_RENDERER), flags->GetMiscFlags());
    ReleaseAndNull(flags);

    ASSERT_EQ(S_OK, g.Connect());
    AM_MEDIA_TYPE connected;
    ASSERT_EQ(S_OK, g.in->ConnectionMediaType(&connected));
    EXPECT_TRUE(connected.subtype == MEDIASUBTYPE_RGB24);
    FreeMediaType(connected);
    // The connecting pin picked our allocator and committed nothing yet.
    IMemInputPin* mem = nullptr;
    ASSERT_EQ(S_OK, g.in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mem)));
    EXPECT_EQ(S_OK, mem->ReceiveCanBlock());
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(S_OK, mem->GetAllocator(&alloc));
    ALLOCATOR_PROPERTIES props;
    ASSERT_EQ(S_OK, alloc->GetProperties(&props));
    EXPECT_EQ(2, props.cBuffers);
    EXPECT_GE(props.cbBuffer, kWidth * 2 * kHeight * 4);
    ReleaseAndNull(alloc);
    ReleaseAndNull(mem);
}

TEST_F(DShowBase, EnumeratorsWalkCloneAndCountTheirOwnReferences) {
    Graph g;
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, g.renderer->EnumPins(&pins));
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, pins->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(static_cast<IUnknown*>(pins), unknown);
    // Born with one reference; the query above added the second.
    EXPECT_EQ(3u, pins->AddRef());
    EXPECT_EQ(2u, pins->Release());
    ReleaseAndNull(unknown);
    IPin* wrong = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(E_NOINTERFACE, pins->QueryInterface(IID_IPin, reinterpret_cast<void**>(&wrong)));
    EXPECT_EQ(nullptr, wrong);

    // The renderer's one pin, then the end; without a count only one at a time.
    IPin* got[2] = {nullptr, nullptr};
    ULONG fetched = 9;
    EXPECT_EQ(E_INVALIDARG, pins->Next(2, got, nullptr));
    EXPECT_EQ(S_FALSE, pins->Next(2, got, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(g.in, got[0]);
    ReleaseAndNull(got[0]);
    EXPECT_EQ(S_OK, pins->Reset());
    IEnumPins* clone = nullptr;
    ASSERT_EQ(S_OK, pins->Clone(&clone));
    EXPECT_EQ(S_OK, pins->Skip(1));
    EXPECT_EQ(S_FALSE, pins->Skip(1));
    // The clone stands where its original stood when it was made.
    EXPECT_EQ(S_OK, clone->Next(1, got, &fetched));
    EXPECT_EQ(g.in, got[0]);
    ReleaseAndNull(got[0]);
    EXPECT_EQ(0u, clone->Release());
    EXPECT_EQ(0u, pins->Release());

    // The source pin offers its one type, and a clone taken past it none.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, g.out->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(S_OK, types->Next(1, &type, &fetched));
    ASSERT_TRUE(type != nullptr);
    EXPECT_TRUE(type->subtype == MEDIASUBTYPE_RGB24);
    DeleteMediaType(type);
    IEnumMediaTypes* typesClone = nullptr;
    ASSERT_EQ(S_OK, types->Clone(&typesClone));
    type = nullptr;
    EXPECT_EQ(S_FALSE, typesClone->Next(1, &type, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(nullptr, type);
    EXPECT_EQ(S_OK, types->Reset());
    EXPECT_EQ(S_OK, types->Skip(1));
    EXPECT_EQ(S_FALSE, types->Skip(1));
    EXPECT_EQ(0u, typesClone->Release());
    EXPECT_EQ(0u, types->Release());
}

// -------------------------------------------------------------- state changes

TEST_F(DShowBase, PauseCompletesWithTheFirstSampleOnTheStreamingThread) {
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SourceConfig config;
    config.gate = gate;
    Graph g(config);
    ASSERT_EQ(S_OK, g.Connect());

    size_t atConnect = g.renderer->Events().size();
    g.control->Pause();
    OAFilterState state;
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, g.control->GetState(50, &state));
    EXPECT_EQ(atConnect, g.renderer->Events().size());

    SetEvent(gate);
    ASSERT_EQ(S_OK, g.Settle(&state));
    EXPECT_EQ(State_Paused, state);
    std::vector<RenderEvent> events = g.renderer->Events();
    ASSERT_EQ(atConnect + 1, events.size());
    EXPECT_EQ(RenderEvent::First, events.back().kind);
    EXPECT_EQ(0, events.back().frame);
    EXPECT_NE(GetCurrentThreadId(), events.back().thread);

    // Paused: the streaming thread holds the frame and nothing is drawn.
    Sleep(100);
    EXPECT_TRUE(g.renderer->RenderedFrames().empty());
    g.control->Stop();
    CloseHandle(gate);
}

TEST_F(DShowBase, RunRendersInOrderAgainstTheClockAndCompletes) {
    SourceConfig config = Frames(10, 20 * kMs);
    Graph g(config);
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE));

    EXPECT_EQ(Range(0, 10), g.renderer->RenderedFrames());
    // EC_COMPLETE waits for the end of the last frame.
    EXPECT_GE(g.renderer->Now() + kMs, 10 * config.frameDuration);
    for (const RenderEvent& e : g.renderer->Events()) {
        if (e.kind != RenderEvent::Render)
            continue;
        SCOPED_TRACE(e.frame);
        // Never drawn before its time on the graph's clock.
        EXPECT_GE(e.streamTime + kMs, e.start);
    }

    int drawn = -1, dropped = -1;
    ASSERT_EQ(S_OK, g.FrameCounts(&drawn, &dropped));
    EXPECT_EQ(10, drawn);
    EXPECT_EQ(0, dropped);

    // Run again after the end without a seek: the stream ends at once again.
    g.control->Stop();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_TRUE(g.WaitForEvent(EC_COMPLETE));
}

TEST_F(DShowBase, WithoutAClockSamplesRenderAtOnce) {
    SourceConfig config = Frames(5, 100000 * kMs);  // each far beyond the test's time
    Graph g(config);
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_EQ(S_OK, g.RemoveClock());
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE));
    EXPECT_EQ(Range(0, 5), g.renderer->RenderedFrames());
}

TEST_F(DShowBase, StopWhileASampleWaitsForItsTime) {
    SourceConfig config = Frames(3, 100000 * kMs);
    Graph g(config);
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    OAFilterState state;
    ASSERT_EQ(S_OK, g.Settle(&state));
    // Frame 0 is due at once, frame 1 in a long while. Until frame 1 waits in
    // the renderer, pausing it on the way to Stop is not complete (S_FALSE).
    for (int i = 0; i < 200 && (g.renderer->RenderedFrames().empty() || !g.renderer->HaveCurrentSample()); i++)
        Sleep(10);
    EXPECT_EQ(std::vector<int>{0}, g.renderer->RenderedFrames());
    EXPECT_EQ(S_OK, g.control->Stop());
    EXPECT_EQ(std::vector<int>{0}, g.renderer->RenderedFrames());

    // And a graph released while running takes its streams down with it.
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_EQ(S_OK, g.Settle(&state));
    ReleaseAndNull(g.control);
}

// ---------------------------------------------------------- seeking, flushing

TEST_F(DShowBase, SeekingPassesThroughTheRendererToTheSource) {
    SourceConfig config = Frames(10, 20 * kMs);
    Graph g(config);
    ASSERT_EQ(S_OK, g.Connect());

    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
    EXPECT_EQ(10 * 20 * kMs, duration);
    IMediaPosition* position = nullptr;
    ASSERT_EQ(S_OK, g.graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)));
    REFTIME seconds = 0;
    EXPECT_EQ(S_OK, position->get_Duration(&seconds));
    EXPECT_DOUBLE_EQ(0.2, seconds);
    ReleaseAndNull(position);

    // The renderer's IMediaPosition, onto the source pin's IMediaSeeking (the
    // graph's own rate calls are stubs in this Wine, so ask the filter).
    ASSERT_EQ(S_OK, g.renderer->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)));
    EXPECT_EQ(S_OK, position->put_Rate(1.5));
    double rate = 0;
    EXPECT_EQ(S_OK, position->get_Rate(&rate));
    EXPECT_DOUBLE_EQ(1.5, rate);
    seconds = 0;
    EXPECT_EQ(S_OK, position->get_Duration(&seconds));
    EXPECT_DOUBLE_EQ(0.2, seconds);
    EXPECT_EQ(S_OK, position->put_CurrentPosition(0.1));
    IMediaSeeking* sourceSeeking = nullptr;
    ASSERT_EQ(S_OK, g.out->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&sourceSeeking)));
    rate = 0;
    sourceSeeking->GetRate(&rate);
    EXPECT_DOUBLE_EQ(1.5, rate);
    LONGLONG current = 0;
    sourceSeeking->GetPositions(&current, nullptr);
    EXPECT_EQ(100 * kMs, current);
    ReleaseAndNull(sourceSeeking);
    ReleaseAndNull(position);

    // The renderer's own pass-through, without the graph in between.
    IMediaSeeking* own = nullptr;
    ASSERT_EQ(S_OK, g.renderer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&own)));
    duration = 0;
    EXPECT_EQ(S_OK, own->GetDuration(&duration));
    EXPECT_EQ(10 * 20 * kMs, duration);
    EXPECT_EQ(S_OK, own->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
    ReleaseAndNull(own);
}

TEST_F(DShowBase, RendererPositionAnswersThroughTheSourcePinsSeeking) {
    Graph g(Frames(10, 20 * kMs));
    ASSERT_EQ(S_OK, g.Connect());
    // Our source pin has IMediaSeeking only: every IMediaPosition call of the
    // renderer becomes an IMediaSeeking call on it, in reference time.
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(S_OK, g.renderer->QueryInterface(IID_IMediaPosition, position.PutVoid()));
    LONG forward = -1, backward = -1;
    EXPECT_EQ(S_OK, position->CanSeekForward(&forward));
    EXPECT_EQ(OATRUE, forward);
    EXPECT_EQ(S_OK, position->CanSeekBackward(&backward));
    EXPECT_EQ(OATRUE, backward);
    EXPECT_EQ(S_OK, position->put_StopTime(0.15));
    REFTIME stop = 0;
    EXPECT_EQ(S_OK, position->get_StopTime(&stop));
    EXPECT_DOUBLE_EQ(0.15, stop);
    REFTIME preroll = -1;
    EXPECT_EQ(S_OK, position->get_PrerollTime(&preroll));
    EXPECT_DOUBLE_EQ(0.0, preroll);
    EXPECT_EQ(E_NOTIMPL, position->put_PrerollTime(0.5));
    // Nothing shown yet, and a source does not know what is on show.
    REFTIME current = -1;
    EXPECT_EQ(E_NOTIMPL, position->get_CurrentPosition(&current));
}

TEST_F(DShowBase, SeekWhilePausedFlushesTheWaitingSample) {
    SourceConfig config = Frames(10, 20 * kMs);
    Graph g(config);
    ASSERT_EQ(S_OK, g.Connect());
    g.control->Pause();
    OAFilterState state;
    ASSERT_EQ(S_OK, g.Settle(&state));

    LONGLONG to = 6 * config.frameDuration;
    ASSERT_TRUE(
        SUCCEEDED(g.seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
    ASSERT_EQ(S_OK, g.Settle(&state));
    EXPECT_EQ(State_Paused, state);
    std::vector<int> firsts;
    for (const RenderEvent& e : g.renderer->Events()) {
        if (e.kind == RenderEvent::First)
            firsts.push_back(e.frame);
    }
    EXPECT_EQ((std::vector<int>{0, 6}), firsts);
    EXPECT_TRUE(g.renderer->RenderedFrames().empty());

    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE));
    EXPECT_EQ(Range(6, 10), g.renderer->RenderedFrames());
}

// -------------------------------------------------------------- type changes

TEST_F(DShowBase, ATypeCarriedByASample) {
    struct Case {
        const char* what;
        CMediaType type;
        HRESULT setFailure;
        bool accepted;
        HRESULT deliverResult;  // for the frame that carries the type
    } cases[] = {
        {"accepted", MakeVideoType(MEDIASUBTYPE_RGB24, 2 * kWidth), S_OK, true, S_OK},
        {"refused", MakeVideoType(MEDIASUBTYPE_RGB32, kWidth, 32), S_OK, false, VFW_E_INVALIDMEDIATYPE},
        {"SetMediaType fails", MakeVideoType(MEDIASUBTYPE_RGB24, 2 * kWidth), E_OUTOFMEMORY, false, E_OUTOFMEMORY},
    };
    const int kChangeAt = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceConfig config;
        config.frames = 6;
        config.typeChangeAt = kChangeAt;
        config.typeChange = c.type;
        Graph g(config);
        g.renderer->setFailWidth = 2 * kWidth;
        g.renderer->setFailure = c.setFailure;
        ASSERT_EQ(S_OK, g.Connect());
        // Without a clock every sample renders as it comes: what is judged is
        // the type a sample carries, and on a busy machine a frame due every
        // 20 ms would now and then come late and be dropped.
        ASSERT_EQ(S_OK, g.RemoveClock());
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));

        if (c.accepted) {
            ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE));
            EXPECT_EQ(Range(0, 6), g.renderer->RenderedFrames());
            // Applied on the streaming thread, before the frame is drawn.
            std::vector<RenderEvent> events = g.renderer->Events();
            auto set = std::find_if(events.begin() + 1, events.end(),
                                    [](const RenderEvent& e) { return e.kind == RenderEvent::SetType; });
            ASSERT_TRUE(set != events.end());
            EXPECT_EQ(2 * kWidth, set->width);
            EXPECT_NE(GetCurrentThreadId(), set->thread);
            auto drawn = std::find_if(events.begin(), events.end(), [](const RenderEvent& e) {
                return e.kind == RenderEvent::Render && e.frame == kChangeAt;
            });
            EXPECT_LT(set - events.begin(), drawn - events.begin());
            AM_MEDIA_TYPE now;
            ASSERT_EQ(S_OK, g.in->ConnectionMediaType(&now));
            EXPECT_EQ(2 * kWidth, reinterpret_cast<VIDEOINFOHEADER*>(now.pbFormat)->bmiHeader.biWidth);
            FreeMediaType(now);
        } else {
            if (c.setFailure == S_OK) {
                LONG_PTR param = 0;
                ASSERT_TRUE(g.WaitForEvent(EC_ERRORABORT, &param));
                EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, HRESULT(param));
            }
            // The renderer reports the abort from inside Receive; the source
            // notes what its Deliver returned only once Receive is back.
            for (int i = 0; i < 300 && g.source->Stream()->DeliverResults().size() <= size_t(kChangeAt); i++) Sleep(10);
            std::vector<int> drawn = g.renderer->RenderedFrames();
            EXPECT_TRUE(std::find(drawn.begin(), drawn.end(), kChangeAt) == drawn.end());
            std::vector<HRESULT> results = g.source->Stream()->DeliverResults();
            ASSERT_GT(results.size(), size_t(kChangeAt));
            EXPECT_EQ(c.deliverResult, results[kChangeAt]);
        }
    }
}

// ------------------------------------------------------------------- quality

TEST_F(DShowBase, LateSamplesAreDroppedAndReportedUpstream) {
    SourceConfig config = Frames(10, 20 * kMs);
    config.lateFrames = {3, 4, 5};
    config.lateBy = 2000 * kMs;
    Graph g(config);
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE));

    EXPECT_EQ((std::vector<int>{0, 1, 2, 6, 7, 8, 9}), g.renderer->RenderedFrames());
    int dropped = -1, drawn = -1;
    ASSERT_EQ(S_OK, g.FrameCounts(&drawn, &dropped));
    EXPECT_EQ(3, dropped);
    EXPECT_EQ(7, drawn);

    std::vector<Quality> messages = g.source->Stream()->QualityMessages();
    ASSERT_GE(messages.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Famine, messages[i].Type);
        EXPECT_GT(messages[i].Late, 1000 * kMs);
        EXPECT_LT(messages[i].Proportion, 1000);
    }
    // Back on time, the supplier hears so.
    EXPECT_EQ(Flood, messages.back().Type);
}

// ----------------------------------------------------------------- allocator

namespace {

DWORD WINAPI TakeBuffer(LPVOID param) {
    IMemAllocator* alloc = static_cast<IMemAllocator*>(param);
    ComPtr<IMediaSample> sample;
    return DWORD(alloc->GetBuffer(sample.Put(), nullptr, nullptr, 0));
}

}  // namespace

TEST_F(DShowBase, MemAllocatorHandsOutAlignedSamplesWhileCommitted) {
    HRESULT hr = S_OK;
    CUnknown* unk = CMemAllocator::CreateInstance(nullptr, &hr);
    ASSERT_EQ(S_OK, hr);
    ComPtr<IMemAllocator> alloc;
    ASSERT_EQ(S_OK, unk->NonDelegatingQueryInterface(IID_IMemAllocator, alloc.PutVoid()));

    struct Case {
        LONG buffers, size, align, prefix;
        HRESULT expected;
        LONG actualSize;
    } cases[] = {
        {2, 10, 16, 0, S_OK, 16},         {2, 20, 16, 6, S_OK, 26},  // prefix and buffer together fill 32
        {3, 100, 0, 0, S_OK, 100},                                   // no alignment means 1
        {2, 10, 3, 0, VFW_E_BADALIGN, 0}, {-1, 10, 1, 0, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        ALLOCATOR_PROPERTIES want = {c.buffers, c.size, c.align, c.prefix}, got;
        EXPECT_EQ(c.expected, alloc->SetProperties(&want, &got));
        if (c.expected == S_OK) {
            EXPECT_EQ(c.actualSize, got.cbBuffer);
        }
    }
    ALLOCATOR_PROPERTIES want = {2, 64, 16, 0}, got;
    ASSERT_EQ(S_OK, alloc->SetProperties(&want, &got));

    ComPtr<IMediaSample> a;
    ComPtr<IMediaSample> b;
    ComPtr<IMediaSample> c;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(a.Put(), nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, alloc->Commit());
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&want, &got));
    ASSERT_EQ(S_OK, alloc->GetBuffer(a.Put(), nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, alloc->GetBuffer(b.Put(), nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(c.Put(), nullptr, nullptr, AM_GBF_NOWAIT));
    BYTE* pa = nullptr;
    BYTE* pb = nullptr;
    a->GetPointer(&pa);
    b->GetPointer(&pb);
    EXPECT_EQ(0u, reinterpret_cast<UINT_PTR>(pa) % 16);
    EXPECT_EQ(0u, reinterpret_cast<UINT_PTR>(pb) % 16);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(64, a->GetSize());
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, a->SetActualDataLength(65));

    // A sample's times, flags and type survive only until it goes back.
    REFERENCE_TIME start = 5, stop = 9, s1, s2;
    a->SetTime(&start, &stop);
    CMediaType mt = MakeVideoType();
    a->SetMediaType(&mt);
    AM_MEDIA_TYPE* carried = nullptr;
    EXPECT_EQ(S_OK, a->GetMediaType(&carried));
    ASSERT_TRUE(carried != nullptr);
    DeleteMediaType(carried);
    EXPECT_EQ(S_OK, a->GetTime(&s1, &s2));
    EXPECT_EQ(9, s2);
    a.Reset();
    ASSERT_EQ(S_OK, alloc->GetBuffer(a.Put(), nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, a->GetTime(&s1, &s2));
    EXPECT_EQ(S_FALSE, a->GetMediaType(&carried));

    // A waiter for a free buffer is let go by the decommit.
    HANDLE waiter = CreateThread(nullptr, 0, TakeBuffer, alloc.Get(), 0, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(waiter, 50));
    ASSERT_EQ(S_OK, alloc->Decommit());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter, 10000));
    DWORD waited = 0;
    GetExitCodeThread(waiter, &waited);
    EXPECT_EQ(VFW_E_NOT_COMMITTED, HRESULT(waited));
    CloseHandle(waiter);

    // Samples out at the decommit are still good until they come back.
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, alloc->SetProperties(&want, &got));
    a.Reset();
    b.Reset();
    EXPECT_EQ(S_OK, alloc->SetProperties(&want, &got));
}

// ---------------------------------------------------------------- COM server

namespace {

// {A37C1B20-4F11-4D0B-9C0E-2D43C1A0B0F0}
const GUID CLSID_KitRenderer = {0xa37c1b20, 0x4f11, 0x4d0b, {0x9c, 0x0e, 0x2d, 0x43, 0xc1, 0xa0, 0xb0, 0xf0}};
// {A37C1B20-4F11-4D0B-9C0E-2D43C1A0B0F1}
const GUID CLSID_KitCategory = {0xa37c1b20, 0x4f11, 0x4d0b, {0x9c, 0x0e, 0x2d, 0x43, 0xc1, 0xa0, 0xb0, 0xf1}};

CUnknown* WINAPI CreateKitRenderer(LPUNKNOWN outer, HRESULT* phr) {
    (void)outer;
    *phr = S_OK;
    return new TestRenderer();
}

const CComClassEntry kClasses[] = {{&CLSID_KitRenderer, L"Kit Renderer", CreateKitRenderer}};

std::wstring ReadString(HKEY root, const wchar_t* path, const wchar_t* name) {
    wchar_t value[MAX_PATH] = {0};
    DWORD size = sizeof(value);
    if (RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"";
    return value;
}

}  // namespace

TEST_F(DShowBase, ComServerKitCreatesAndRegisters) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              ComServerGetClassObject(kClasses, 1, CLSID_KitCategory, IID_IClassFactory, factory.PutVoid()));
    ASSERT_EQ(S_OK, ComServerGetClassObject(kClasses, 1, CLSID_KitRenderer, IID_IClassFactory, factory.PutVoid()));
    EXPECT_EQ(S_FALSE, ComServerCanUnloadNow());

    IBaseFilter* filter = nullptr;
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory.Get());
    // An outer object may ask only for the inner IUnknown.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(outer, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    CLSID clsid;
    filter->GetClassID(&clsid);
    EXPECT_TRUE(clsid != GUID_NULL);
    // Created with a zero count: the one reference is the caller's.
    EXPECT_EQ(0u, filter->Release());
    filter = nullptr;
    factory.Reset();
    EXPECT_EQ(S_OK, ComServerCanUnloadNow());

    // Registration into HKCR and into a filter category.
    wchar_t guid[64];
    StringFromGUID2(CLSID_KitRenderer, guid, 64);
    std::wstring server = std::wstring(L"CLSID\\") + guid + L"\\InprocServer32";
    ASSERT_EQ(S_OK, ComServerRegisterClass(CLSID_KitRenderer, L"Kit Renderer"));
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    EXPECT_EQ(std::wstring(exe), ReadString(HKEY_CLASSES_ROOT, server.c_str(), nullptr));
    EXPECT_EQ(L"Both", ReadString(HKEY_CLASSES_ROOT, server.c_str(), L"ThreadingModel"));

    ASSERT_EQ(S_OK, ComServerRegisterFilter(CLSID_KitRenderer, L"Kit Renderer", &CLSID_KitCategory));
    ICreateDevEnum* devenum = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     reinterpret_cast<void**>(&devenum)));
    IEnumMoniker* monikers = nullptr;
    ASSERT_EQ(S_OK, devenum->CreateClassEnumerator(CLSID_KitCategory, &monikers, 0));
    IMoniker* moniker = nullptr;
    ASSERT_EQ(S_OK, monikers->Next(1, &moniker, nullptr));
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(S_OK, moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
    VARIANT name;
    VariantInit(&name);
    ASSERT_EQ(S_OK, bag->Read(L"FriendlyName", &name, nullptr));
    EXPECT_STREQ(L"Kit Renderer", name.bstrVal);
    VariantClear(&name);
    ReleaseAndNull(bag);
    ReleaseAndNull(moniker);
    ReleaseAndNull(monikers);

    EXPECT_EQ(S_OK, ComServerUnregisterFilter(CLSID_KitRenderer, &CLSID_KitCategory));
    EXPECT_EQ(S_OK, ComServerUnregisterClass(CLSID_KitRenderer));
    EXPECT_EQ(L"", ReadString(HKEY_CLASSES_ROOT, server.c_str(), nullptr));
    EXPECT_EQ(S_FALSE, devenum->CreateClassEnumerator(CLSID_KitCategory, &monikers, 0));
    ReleaseAndNull(monikers);
    ReleaseAndNull(devenum);
}
