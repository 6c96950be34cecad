// A tiny push source and a recording video renderer, both on our base
// classes, for driving the real filter graph manager.
#pragma once

#include "dshowbase/dshowbase.h"

#include <mutex>
#include <set>
#include <vector>

constexpr REFERENCE_TIME kMs = 10000;
constexpr LONG kWidth = 8;
constexpr LONG kHeight = 4;

// RGB24 (or another subtype) video, kWidth x kHeight unless told.
CMediaType MakeVideoType(const GUID& subtype = MEDIASUBTYPE_RGB24, LONG width = kWidth, WORD bits = 24,
                         const GUID& formatType = FORMAT_VideoInfo);

struct SourceConfig {
    int frames = 10;
    REFERENCE_TIME frameDuration = 20 * kMs;
    std::set<int> lateFrames;  // stamped lateBy before their time
    REFERENCE_TIME lateBy = 500 * kMs;
    int typeChangeAt = -1;  // frame that carries typeChange
    CMediaType typeChange;
    HANDLE gate = nullptr;  // the first frame waits for this event
};

class TestSource;

class TestStream : public CSourceStream, public CSourceSeeking {
public:
    TestStream(HRESULT* phr, TestSource* filter, const SourceConfig& config);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Quality messages from downstream.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT GetMediaType(CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT OnThreadStartPlay() override;
    HRESULT Deliver(IMediaSample* sample) override;

    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

    std::vector<HRESULT> DeliverResults();
    std::vector<Quality> QualityMessages();

private:
    SourceConfig config_;
    std::mutex mutex_;
    int next_frame_ = 0;   // the frame FillBuffer makes next
    int first_frame_ = 0;  // the frame at the segment start
    bool gate_passed_ = false;
    std::vector<HRESULT> deliver_results_;
    std::vector<Quality> quality_;
};

class TestSource : public CSource {
public:
    explicit TestSource(const SourceConfig& config);
    TestStream* Stream() { return stream_; }

private:
    TestStream* stream_;
};

struct RenderEvent {
    enum Kind { First, Render, SetType } kind;
    int frame;   // -1 for SetType
    LONG width;  // for SetType
    DWORD thread;
    REFERENCE_TIME streamTime;  // when it happened, -1 without a clock
    REFERENCE_TIME start;       // the sample's start time
};

class TestRenderer : public CBaseVideoRenderer {
public:
    TestRenderer();

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    void OnReceiveFirstSample(IMediaSample* sample) override;

    std::vector<RenderEvent> Events();
    std::vector<int> RenderedFrames();
    CRendererInputPin* InputPin() { return m_pInputPin; }
    // Stream time on the graph's clock, -1 without one.
    REFERENCE_TIME Now();

    // What CheckMediaType answers for an RGB24 type (others get E_FAIL).
    HRESULT checkResult = S_OK;
    // SetMediaType fails with setFailure for a type of width setFailWidth.
    LONG setFailWidth = -1;
    HRESULT setFailure = S_OK;

private:
    void Record(RenderEvent::Kind kind, IMediaSample* sample, LONG width);
    std::mutex mutex_;
    std::vector<RenderEvent> events_;
};

int FrameNumberOf(IMediaSample* sample);
