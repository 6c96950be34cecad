// Renderer filter base classes: one input pin, state handling, sample
// scheduling against the graph clock, end of stream and quality control.
#pragma once

#include "dshowbase/amfilter.h"
#include "dshowbase/ctlutil.h"
#include <mmsystem.h>

class CBaseRenderer;

// The renderer's input pin, named "In"; it hands everything to its filter.
class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    STDMETHODIMP Receive(IMediaSample* pMediaSample) override;

    HRESULT BreakConnect() override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
    friend class CRendererInputPin;

public:
    CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseRenderer() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMFilterMiscFlags: tells the graph manager to wait for our EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // IMediaFilter / IBaseFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Creates the seeking pass-through on first demand.
    virtual HRESULT GetMediaPositionInterface(REFIID riid, void** ppv);

    // Lets the streaming thread wait for its render time (TRUE) or releases
    // it at once (FALSE), for state changes and flushes.
    virtual HRESULT SourceThreadCanWait(BOOL bCanWait);

    // Overridables: the derived class must check types and render samples.
    virtual HRESULT CheckMediaType(const CMediaType*) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
    virtual HRESULT SetMediaType(const CMediaType*) { return NOERROR; }
    virtual HRESULT BreakConnect();

    // Handlers, called at points of the stream; they do nothing here.
    virtual void OnReceiveFirstSample(IMediaSample*) {}
    virtual void OnRenderStart(IMediaSample*) {}
    virtual void OnRenderEnd(IMediaSample*) {}
    virtual HRESULT OnStartStreaming() { return NOERROR; }
    virtual HRESULT OnStopStreaming() { return NOERROR; }
    // A new segment announced upstream, on the streaming thread, before the
    // samples it times.
    virtual void OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
        (void)tStart;
        (void)tStop;
        (void)dRate;
    }

    // Sample flow, in order: Receive -> PrepareReceive -> (ScheduleSample)
    // -> WaitForRenderTime -> Render.
    virtual HRESULT Receive(IMediaSample* pMediaSample);
    virtual HRESULT PrepareReceive(IMediaSample* pMediaSample);
    virtual HRESULT Render(IMediaSample* pMediaSample);
    virtual BOOL ScheduleSample(IMediaSample* pMediaSample);
    // Acts on a ShouldDrawSampleNow answer: FALSE when the sample is dropped.
    BOOL ApplyDrawDecision(HRESULT hrDraw, REFERENCE_TIME trStart);
    // S_OK: draw now; S_FALSE: wait for *ptrStart on the clock; error: drop.
    virtual HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd);
    virtual HRESULT WaitForRenderTime();
    virtual HRESULT CancelNotification();
    virtual HRESULT ClearPendingSample();
    virtual HRESULT CompleteStateChange(FILTER_STATE OldState);

    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();

    void Ready() { m_evComplete.Set(); }
    void NotReady() { m_evComplete.Reset(); }

    virtual BOOL HaveCurrentSample();

    // End of stream.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT SendEndOfStream();
    virtual HRESULT NotifyEndOfStream();
    virtual HRESULT ResetEndOfStream();
    void ResetEndOfStreamTimer();
    void TimerCallback();
    BOOL IsEndOfStream() { return m_bEOS; }
    BOOL IsEndOfStreamDelivered() { return m_bEOSDelivered; }
    void SignalTimerFired() { m_dwAdvise = 0; }

protected:
    CRendererPosPassThru* m_pPosition;  // owned, created on demand
    CAMEvent m_RenderEvent;             // signalled when a sample is due
    CAMEvent m_ThreadSignal;            // manual reset: release the streaming thread
    CAMEvent m_evComplete;              // manual reset: a pause has completed
    BOOL m_bStreaming;
    DWORD_PTR m_dwAdvise;          // clock advise cookie, 0 if none
    IMediaSample* m_pMediaSample;  // the sample waiting to render, one reference
    BOOL m_bEOS;
    BOOL m_bEOSDelivered;
    CRendererInputPin* m_pInputPin;
    CCritSec m_InterfaceLock;     // the filter lock, for the graph's calls
    CCritSec m_RendererLock;      // guards the sample flow
    IQualityControl* m_pQSink;    // not counted
    REFERENCE_TIME m_SignalTime;  // stream time at which EC_COMPLETE is due
    BOOL m_bHaveSignalTime;       // a sample of this stream set m_SignalTime
    UINT m_EndOfStreamTimer;
    CCritSec m_ObjectCreationLock;
};

// Adds quality management: samples later than a threshold are dropped,
// quality messages go upstream, and IQualProp reports frame statistics.
class CBaseVideoRenderer : public CBaseRenderer, public IQualProp, public IQualityControl {
public:
    CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseVideoRenderer() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IQualityControl
    STDMETHODIMP SetSink(IQualityControl* piqc) override;
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

    // IQualProp
    STDMETHODIMP get_FramesDroppedInRenderer(int* cFramesDropped) override;
    STDMETHODIMP get_FramesDrawn(int* pcFramesDrawn) override;
    STDMETHODIMP get_AvgFrameRate(int* piAvgFrameRate) override;
    STDMETHODIMP get_Jitter(int* piJitter) override;
    STDMETHODIMP get_AvgSyncOffset(int* piAvg) override;
    STDMETHODIMP get_DevSyncOffset(int* piDev) override;

    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

    void OnRenderStart(IMediaSample* pMediaSample) override;
    void OnRenderEnd(IMediaSample* pMediaSample) override;
    HRESULT OnStartStreaming() override;

    virtual void RecordFrameLateness(int trLate, int trFrame);
    virtual HRESULT ResetStreamingTimes();
    HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) override;
    virtual HRESULT SendQuality(REFERENCE_TIME trLate, REFERENCE_TIME trRealStream);

    HRESULT GetStdDev(int nSamples, int* piResult, LONGLONG llSumSq, LONGLONG iTot);

    // Since the filter was made, unlike the IQualProp figures, which start
    // again with every run: samples dropped as too late, and times the
    // supplier was told that samples come late (it may drop some itself).
    LONG GetLateDropsSinceCreation() const { return m_cLateDrops; }
    LONG GetLateReportsSinceCreation() const { return m_cLateReports; }

protected:
    // Lateness, in 100 ns units, beyond which a sample is dropped, and
    // beyond which the supplier is told that samples come late.
    REFERENCE_TIME m_trDropThreshold;
    REFERENCE_TIME m_trQualityThreshold;
    int m_cFramesDropped;
    volatile LONG m_cLateDrops;
    volatile LONG m_cLateReports;
    int m_cFramesDrawn;
    // Statistics since streaming started, in milliseconds.
    LONGLONG m_iTotAcc;          // sum of lateness
    LONGLONG m_iSumSqAcc;        // sum of squared lateness
    LONGLONG m_iSumSqFrameTime;  // sum of squared inter-frame times
    LONGLONG m_iSumFrameTime;
    REFERENCE_TIME m_trLastDraw;     // stream time of the last draw, -1 if none
    BOOL m_bLastQualityLate;         // the last quality message reported lateness
    REFERENCE_TIME m_trPendingLate;  // lateness of the sample being drawn
};
