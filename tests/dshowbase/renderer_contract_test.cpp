// The renderer's side of the DirectShow contract, call by call: what each
// state change, sample, flush and end of stream returns and which
// EC_COMPLETE it sends. The source is ours and takes its samples from the
// renderer pin's own allocator, the way a source may that leaves committing
// that allocator to the renderer; the graph is the platform's.
#include <gtest/gtest.h>

#include "tests/dshowbase/test_filters.h"

#include <cstdio>
#include <string>
#include <vector>
#include "dshowbase/comptr.h"
#include "tests/support/graph_events.h"

namespace {

// {A37C1B20-4F11-4D0B-9C0E-2D43C1A0B003}
const GUID CLSID_FeedSource = {0xa37c1b20, 0x4f11, 0x4d0b, {0x9c, 0x0e, 0x2d, 0x43, 0xc1, 0xa0, 0xb0, 0x03}};

constexpr REFERENCE_TIME kSecond = 1000 * kMs;

// Who commits the renderer's allocator when the graph leaves Stopped.
enum class Committer {
    Renderer,  // the source only sizes it: the renderer has to commit it
    Source,    // the source commits and decommits it too, as our output pins do
};

// Sizes the renderer's allocator at connection and never makes one of its own.
class FeedPin : public CBaseOutputPin {
public:
    FeedPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, Committer committer)
        : CBaseOutputPin(NAME("feed pin"), filter, lock, phr, L"Out"), committer_(committer) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = MakeVideoType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        // Room for a sample held by a pause, one on its way and one spare.
        request->cBuffers = 3;
        request->cbBuffer = kWidth * kHeight * 3;
        ALLOCATOR_PROPERTIES actual;
        return alloc->SetProperties(request, &actual);
    }
    HRESULT InitAllocator(IMemAllocator** alloc) override {
        *alloc = nullptr;
        return E_FAIL;
    }
    HRESULT Active() override { return committer_ == Committer::Source ? CBaseOutputPin::Active() : S_OK; }
    HRESULT Inactive() override {
        if (committer_ == Committer::Source)
            return CBaseOutputPin::Inactive();
        m_bRunTimeError = false;
        return S_OK;
    }
    IMemInputPin* Receiver() { return m_pInputPin; }

private:
    Committer committer_;
};

class FeedSource : public CBaseFilter {
public:
    explicit FeedSource(Committer committer) : CBaseFilter(NAME("feed source"), nullptr, &lock_, CLSID_FeedSource) {
        HRESULT hr = S_OK;
        pin_ = new FeedPin(this, &lock_, &hr, committer);
    }
    ~FeedSource() override { delete pin_; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
    FeedPin* Pin() { return pin_; }

private:
    CCritSec lock_;
    FeedPin* pin_;
};

struct SampleToSend {
    IMemInputPin* receiver;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    int number;
};

// A streaming thread for one sample: a buffer from the receiving pin's own
// allocator (without waiting for one), stamped, then Receive. Its exit code
// is the first failure or Receive's result.
DWORD WINAPI SendOneSample(LPVOID param) {
    SampleToSend* what = static_cast<SampleToSend*>(param);
    ComPtr<IMemAllocator> alloc;
    HRESULT hr = what->receiver->GetAllocator(alloc.Put());
    ComPtr<IMediaSample> sample;
    if (SUCCEEDED(hr))
        hr = alloc->GetBuffer(sample.Put(), nullptr, nullptr, AM_GBF_NOWAIT);
    BYTE* data = nullptr;
    if (SUCCEEDED(hr))
        hr = sample->GetPointer(&data);
    if (SUCCEEDED(hr)) {
        ZeroMemory(data, kWidth * kHeight * 3);
        memcpy(data, &what->number, sizeof(what->number));
        sample->SetActualDataLength(kWidth * kHeight * 3);
        hr = sample->SetTime(&what->start, &what->stop);
    }
    if (SUCCEEDED(hr))
        hr = what->receiver->Receive(sample.Get());
    delete what;
    return DWORD(hr);
}

enum class Call {
    Pause,        // IMediaControl::Pause
    Run,          // IMediaControl::Run
    Stop,         // IMediaControl::Stop
    StateNow,     // IMediaControl::GetState(0)
    Settle,       // IMediaControl::GetState(5000)
    Send,         // a sample from start to stop on a new thread; see Blocks and Join
    Blocks,       // the last sample's thread is still in Receive after 100 ms
    Join,         // the last sample's thread is back, with this result
    BeginFlush,   // on the renderer's pin
    EndFlush,     // on the renderer's pin
    EndOfStream,  // on the renderer's pin
    Position,     // the renderer's IMediaSeeking::GetCurrentPosition, = start when S_OK
};

// The EC_COMPLETE the graph has from us once the call is back.
enum class Complete {
    None,   // none queued
    Now,    // one queued already
    Later,  // none yet, one within ten seconds
};

// Any success: a Stop of a running graph with no sample held. Wine's graph
// passes on the S_FALSE of the pause it makes on the way (the renderer's
// pause is not complete without a sample); our Stop itself is S_OK.
const HRESULT kSucceeds = 0x7FFFFFFF;

struct Step {
    Call call;
    HRESULT result = S_OK;
    Complete complete = Complete::None;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = kSecond;
};

// HRESULTs as they are written, so that a failure names the code.
std::string Hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

const char* NameOf(Call call) {
    switch (call) {
    case Call::Pause:
        return "Pause";
    case Call::Run:
        return "Run";
    case Call::Stop:
        return "Stop";
    case Call::StateNow:
        return "GetState(0)";
    case Call::Settle:
        return "GetState(5000)";
    case Call::Send:
        return "send a sample";
    case Call::Blocks:
        return "the sample waits in Receive";
    case Call::Join:
        return "Receive returns";
    case Call::BeginFlush:
        return "BeginFlush";
    case Call::EndFlush:
        return "EndFlush";
    case Call::EndOfStream:
        return "EndOfStream";
    case Call::Position:
        return "GetCurrentPosition";
    }
    return "?";
}

Step Do(Call call, HRESULT result = S_OK, Complete complete = Complete::None) {
    Step step;
    step.call = call;
    step.result = result;
    step.complete = complete;
    return step;
}

Step Send(REFERENCE_TIME start, REFERENCE_TIME stop) {
    Step step;
    step.call = Call::Send;
    step.start = start;
    step.stop = stop;
    return step;
}

Step PositionIs(REFERENCE_TIME position) {
    Step step;
    step.call = Call::Position;
    step.start = position;
    return step;
}

// Our source and renderer, connected in the platform's graph.
class Rig {
public:
    explicit Rig(Committer committer) {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
        graph->QueryInterface(IID_IMediaControl, control.PutVoid());
        graph->QueryInterface(IID_IMediaEvent, events.PutVoid());
        source = new FeedSource(committer);
        source->AddRef();
        renderer = new TestRenderer();
        renderer->AddRef();
        graph->AddFilter(source, L"SRC");
        graph->AddFilter(renderer, L"TEXTURERENDERER");
        renderer->FindPin(L"In", in.Put());
        renderer->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
    }
    ~Rig() {
        // A stop lets go of every sample that still waits.
        control->Stop();
        for (HANDLE thread : threads_) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
        in.Reset();
        seeking.Reset();
        events.Reset();
        control.Reset();
        graph.Reset();
        ReleaseAndNull(source);
        ReleaseAndNull(renderer);
    }

    HRESULT Connect() { return graph->ConnectDirect(source->Pin(), in.Get(), nullptr); }

    void Play(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); i++) {
            const Step& step = steps[i];
            SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ": " << NameOf(step.call));
            Perform(step, int(i));
            if (step.complete == Complete::Now) {
                EXPECT_EQ(1, Completes(0)) << "EC_COMPLETE at once";
            } else {
                EXPECT_EQ(0, Completes(0)) << "no EC_COMPLETE yet";
                if (step.complete == Complete::Later) {
                    EXPECT_EQ(1, Completes(10000)) << "EC_COMPLETE in time";
                }
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IPin> in;
    ComPtr<IMediaSeeking> seeking;
    FeedSource* source = nullptr;
    TestRenderer* renderer = nullptr;

private:
    // The EC_COMPLETE events queued within waitMs; other events are let go.
    int Completes(long waitMs) {
        int completes = 0;
        DWORD until = GetTickCount() + DWORD(waitMs);
        for (;;) {
            long left = long(until - GetTickCount());
            long code = TakeGraphEvent(events.Get(), completes == 0 && left > 0 ? left : 0);
            if (code == 0)
                return completes;
            if (code == EC_COMPLETE)
                completes++;
        }
    }

    void Perform(const Step& step, int number) {
        OAFilterState state;
        switch (step.call) {
        case Call::Pause:
            EXPECT_EQ(Hex(step.result), Hex(control->Pause()));
            break;
        case Call::Run:
            EXPECT_EQ(Hex(step.result), Hex(control->Run()));
            break;
        case Call::Stop: {
            HRESULT hr = control->Stop();
            if (step.result == kSucceeds) {
                EXPECT_TRUE(SUCCEEDED(hr)) << Hex(hr);
            } else {
                EXPECT_EQ(Hex(step.result), Hex(hr));
            }
            break;
        }
        case Call::StateNow:
            EXPECT_EQ(Hex(step.result), Hex(control->GetState(0, &state)));
            break;
        case Call::Settle:
            EXPECT_EQ(Hex(step.result), Hex(control->GetState(5000, &state)));
            break;
        case Call::Send: {
            SampleToSend* what = new SampleToSend{source->Pin()->Receiver(), step.start, step.stop, number};
            HANDLE thread = CreateThread(nullptr, 0, SendOneSample, what, 0, nullptr);
            ASSERT_TRUE(thread != nullptr);
            threads_.push_back(thread);
            break;
        }
        case Call::Blocks:
            ASSERT_FALSE(threads_.empty());
            EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(threads_.back(), 100)) << "Receive returned";
            break;
        case Call::Join: {
            ASSERT_FALSE(threads_.empty());
            ASSERT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(threads_.back(), 10000)) << "still in Receive";
            DWORD code = 0;
            GetExitCodeThread(threads_.back(), &code);
            EXPECT_EQ(Hex(step.result), Hex(HRESULT(code)));
            break;
        }
        case Call::BeginFlush:
            EXPECT_EQ(Hex(step.result), Hex(in->BeginFlush()));
            break;
        case Call::EndFlush:
            EXPECT_EQ(Hex(step.result), Hex(in->EndFlush()));
            break;
        case Call::EndOfStream:
            EXPECT_EQ(Hex(step.result), Hex(in->EndOfStream()));
            break;
        case Call::Position: {
            LONGLONG position = -1;
            EXPECT_EQ(Hex(step.result), Hex(seeking->GetCurrentPosition(&position)));
            if (step.result == S_OK) {
                EXPECT_EQ(step.start, position);
            }
            break;
        }
        }
    }

    std::vector<HANDLE> threads_;
};

struct Sequence {
    const char* what;
    std::vector<Step> steps;
};

const HRESULT kIntermediate = VFW_S_STATE_INTERMEDIATE;

std::vector<Sequence> Sequences() {
    return {
        {"a stop decommits the allocator and every pause commits it again",
         {
             Do(Call::Pause, S_FALSE),
             Do(Call::StateNow, kIntermediate),
             Send(0, kSecond),
             Do(Call::Settle),
             Do(Call::Blocks),
             Do(Call::Stop),
             Do(Call::Join),
             Send(0, kSecond),
             Do(Call::Join, VFW_E_NOT_COMMITTED),
             Do(Call::Pause, S_FALSE),
             Do(Call::StateNow, kIntermediate),
             Send(0, kSecond),
             Do(Call::Settle),
             Do(Call::Blocks),
             Do(Call::Run),
             Do(Call::StateNow),
             Do(Call::Join),
             Send(0, kSecond),
             Do(Call::Join),
             Do(Call::Stop, kSucceeds),
             Do(Call::Run, S_FALSE),
             Send(0, kSecond),
             Do(Call::Join),
             Do(Call::Settle),
             Do(Call::Stop, kSucceeds),
         }},
        {"pausing a running renderer waits for a sample again",
         {
             Do(Call::Run, S_FALSE),
             Send(0, kSecond),
             Do(Call::Join),
             Do(Call::Settle),
             Do(Call::Pause, S_FALSE),
             Do(Call::StateNow, kIntermediate),
             Send(0, kSecond),
             Do(Call::Settle),
             Do(Call::Blocks),
             Do(Call::Run),
             Do(Call::Join),
             Do(Call::Stop, kSucceeds),
             Do(Call::StateNow),
         }},
        {"a flush lets the held sample go, refuses samples and starts the pause again",
         {
             Do(Call::Pause, S_FALSE),
             Send(0, kSecond),
             Do(Call::Blocks),
             Do(Call::Settle),
             Do(Call::BeginFlush),
             Do(Call::Join),
             Send(0, kSecond),
             Do(Call::Join, S_FALSE),
             Do(Call::EndFlush),
             // The held sample is gone: the pause waits for a new one.
             Do(Call::StateNow, kIntermediate),
             Send(0, kSecond),
             Do(Call::Blocks),
             Do(Call::Settle),
             Do(Call::Run),
             Do(Call::Join),
             // Running, the same.
             Do(Call::BeginFlush),
             Send(0, kSecond),
             Do(Call::Join, S_FALSE),
             Do(Call::EndFlush),
             Send(0, kSecond),
             Do(Call::Join),
             Do(Call::Stop, kSucceeds),
         }},
        {"samples wait for their time; paused, the position is the held sample's",
         {
             Do(Call::Pause, S_FALSE),
             Do(Call::StateNow, kIntermediate),
             // Nothing held: the question goes upstream, and our source has
             // no seeking.
             Do(Call::Position, E_NOTIMPL),
             Send(2 * kSecond, 3 * kSecond),
             Do(Call::Settle),
             PositionIs(2 * kSecond),
             Do(Call::Blocks),
             Do(Call::Run),
             // Due two seconds after the run.
             Do(Call::Blocks),
             Do(Call::Join),
             // Already due or late: back at once.
             Send(2 * kSecond, 3 * kSecond),
             Do(Call::Join),
             Send(0, kSecond),
             Do(Call::Join),
             Send(-2 * kSecond, -1 * kSecond),
             Do(Call::Join),
             // Far ahead: it waits until a flush or a stop lets it go.
             Send(100000 * kSecond, 100001 * kSecond),
             Do(Call::Blocks),
             Do(Call::BeginFlush),
             Do(Call::Join),
             Do(Call::EndFlush),
             Send(100000 * kSecond, 100001 * kSecond),
             Do(Call::Blocks),
             Do(Call::Stop),
             Do(Call::Join),
         }},
        {"the end of the stream completes a pause and is sent when the last sample has ended",
         {
             Do(Call::Pause, S_FALSE),
             Do(Call::EndOfStream),
             Do(Call::Settle),
             Send(0, kSecond),
             Do(Call::Join, E_UNEXPECTED),
             // Nothing left to show: the end goes with the run.
             Do(Call::Run, S_OK, Complete::Now),
             Do(Call::Stop),
             Do(Call::Run, S_FALSE),
             Send(0, 3 * kSecond),
             Do(Call::Join),
             Do(Call::Settle),
             Do(Call::EndOfStream, S_OK, Complete::Later),
             Do(Call::Stop),
             // A flush takes back an end not yet sent; a stop does too.
             Do(Call::Run, S_FALSE),
             Send(0, 3 * kSecond),
             Do(Call::Join),
             Do(Call::Settle),
             Do(Call::EndOfStream),
             Do(Call::BeginFlush),
             Do(Call::EndFlush),
             Send(0, 3 * kSecond),
             Do(Call::Join),
             Do(Call::EndOfStream),
             Do(Call::Stop),
         }},
    };
}

class RendererContract : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        objects_before_ = CBaseObject::ObjectsActive();
    }
    void TearDown() override {
        EXPECT_EQ(objects_before_, CBaseObject::ObjectsActive());
        CoUninitialize();
    }
    LONG objects_before_ = 0;
};

}  // namespace

TEST_F(RendererContract, StateSequences) {
    const struct {
        Committer committer;
        const char* name;
    } committers[] = {
        {Committer::Renderer, "the renderer commits its allocator"},
        {Committer::Source, "the source commits the allocator"},
    };
    for (const auto& committer : committers) {
        for (const Sequence& sequence : Sequences()) {
            SCOPED_TRACE(std::string(committer.name) + "; " + sequence.what);
            Rig rig(committer.committer);
            ASSERT_EQ(S_OK, rig.Connect());
            rig.Play(sequence.steps);
        }
    }
}

TEST_F(RendererContract, SkippingPastTheLastPinLeavesThePosition) {
    TestRenderer* renderer = new TestRenderer();
    renderer->AddRef();
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, renderer->EnumPins(pins.Put()));
    ComPtr<IEnumPins> clone;
    ASSERT_EQ(S_OK, pins->Clone(clone.Put()));
    const struct {
        ULONG skip;
        HRESULT result;
    } skips[] = {{2, S_FALSE}, {1, S_OK}, {1, S_FALSE}, {0, S_OK}};
    for (const auto& skip : skips) {
        SCOPED_TRACE(skip.skip);
        EXPECT_EQ(Hex(skip.result), Hex(pins->Skip(skip.skip)));
    }
    ComPtr<IPin> pin;
    EXPECT_EQ(S_FALSE, pins->Next(1, pin.Put(), nullptr));
    EXPECT_EQ(S_OK, clone->Next(1, pin.Put(), nullptr));
    pin.Reset();
    pins.Reset();
    clone.Reset();
    ReleaseAndNull(renderer);
}

namespace {

CUnknown* WINAPI CreateContractRenderer(LPUNKNOWN outer, HRESULT* phr) {
    (void)outer;
    *phr = S_OK;
    return new TestRenderer();
}

// {A37C1B20-4F11-4D0B-9C0E-2D43C1A0B004}
const GUID CLSID_ContractRenderer = {0xa37c1b20, 0x4f11, 0x4d0b, {0x9c, 0x0e, 0x2d, 0x43, 0xc1, 0xa0, 0xb0, 0x04}};
const CComClassEntry kContractClasses[] = {{&CLSID_ContractRenderer, L"Contract Renderer", CreateContractRenderer}};

}  // namespace

TEST_F(RendererContract, AnOuterObjectMayAskOnlyForTheInnerUnknown) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, ComServerGetClassObject(kContractClasses, 1, CLSID_ContractRenderer, IID_IClassFactory,
                                            factory.PutVoid()));
    IUnknown* outer = factory.Get();
    const struct {
        const IID* iid;
        IUnknown* outer;
        HRESULT result;
    } cases[] = {
        {&IID_IBaseFilter, outer, E_NOINTERFACE},
        {&IID_IMediaFilter, outer, E_NOINTERFACE},
        {&IID_IBaseFilter, nullptr, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.outer ? "with" : "without") << " an outer object");
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(Hex(c.result), Hex(factory->CreateInstance(c.outer, *c.iid, &object)));
        if (c.result == S_OK) {
            ASSERT_TRUE(object != nullptr);
            ComPtr<IUnknown> created(static_cast<IUnknown*>(object));
        } else {
            EXPECT_EQ(nullptr, object);
        }
    }
}
