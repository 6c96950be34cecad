/*
 * Holds one media sample at a time, blocks the source's streaming thread until the sample is due,
 * draws it and reports the end of the stream. The input pin forwards its calls to the filter,
 * where Receive runs PrepareReceive, WaitForRenderTime and Render in that order. State changes and
 * flushes steer the waiting thread through two events and by taking the held sample away.
 * m_InterfaceLock guards filter state and m_RendererLock the sample and end-of-stream marks; where
 * both are needed, the interface lock comes first. The video renderer adds dropping of late
 * frames, quality messages to the supplier and running statistics.
 */
#include "dshowbase/renderer.h"
#include "dshowbase/comptr.h"
#include "dshowbase/reftime.h"

#include <new>

namespace {

// Runs on a multimedia timer thread. dwUser carries the renderer, so the timer has to be killed
// before the renderer is destroyed.
void CALLBACK EndOfStreamTimerProc(UINT uID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2) {
    (void)uID;
    (void)uMsg;
    (void)dw1;
    (void)dw2;
    reinterpret_cast<CBaseRenderer*>(dwUser)->TimerCallback();
}

}  // namespace

// ---------------------------------------------------------- CRendererInputPin

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(NAME("renderer input pin"), pRenderer, &pRenderer->m_InterfaceLock, phr, pName),
      m_pRenderer(pRenderer) {}

// The filter lock is taken here because CBaseRenderer::EndOfStream reads m_State and relies on its
// caller to hold it. A result other than NOERROR from CheckStreaming goes back unchanged, and the
// renderer does not see the end.
STDMETHODIMP CRendererInputPin::EndOfStream() {
    CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
    HRESULT hr = CheckStreaming();
    if (hr != NOERROR) {
        return hr;
    }
    hr = m_pRenderer->EndOfStream();
    if (SUCCEEDED(hr)) {
        hr = CBaseInputPin::EndOfStream();
    }
    return hr;
}

// The pin is told first, then the renderer lets its waiting thread and sample go. The filter lock
// can be taken here because the streaming thread does not hold it while it waits.
STDMETHODIMP CRendererInputPin::BeginFlush() {
    CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
    CBaseInputPin::BeginFlush();
    m_pRenderer->BeginFlush();
    return S_OK;
}

// The reverse order of BeginFlush: the renderer clears its end-of-stream marks and allows waiting
// again before the pin ends its own flush.
STDMETHODIMP CRendererInputPin::EndFlush() {
    CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
    m_pRenderer->EndFlush();
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    HRESULT hr = CBaseInputPin::NewSegment(tStart, tStop, dRate);
    m_pRenderer->OnNewSegment(tStart, tStop, dRate);
    return hr;
}

// Takes no lock here: the call blocks until the sample is due, and a filter lock held that long
// would keep Stop and BeginFlush out.
STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
    return m_pRenderer->Receive(pSample);
}

// The renderer's part clears the end-of-stream marks and the held sample. Its result is not passed
// on; the pin's is the answer.
HRESULT CRendererInputPin::BreakConnect() {
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
    // The renderer first: the pin records only a type it has taken.
    HRESULT hr = m_pRenderer->SetMediaType(pmt);
    if (FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::SetMediaType(pmt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) {
    return m_pRenderer->CheckMediaType(pmt);
}

HRESULT CRendererInputPin::Active() {
    // Inactive decommits our allocator at every stop. A source that takes
    // its samples from it may leave committing it to us, so leaving Stopped
    // commits it again. An allocator not yet sized fails its commit: that is
    // the source's to settle, not a failure of the pause.
    if (m_pAllocator) {
        m_pAllocator->Commit();
    }
    return m_pRenderer->Active();
}

// The renderer releases its held sample first, so the sample is back before the pin decommits the
// allocator.
HRESULT CRendererInputPin::Inactive() {
    m_pRenderer->Inactive();
    // No allocator is no failure for a stop.
    CBaseInputPin::Inactive();
    return S_OK;
}

// -------------------------------------------------------------- CBaseRenderer

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass), m_pPosition(nullptr), m_RenderEvent(FALSE, phr),
      m_ThreadSignal(TRUE, phr), m_evComplete(TRUE, phr), m_bStreaming(FALSE), m_dwAdvise(0), m_pMediaSample(nullptr),
      m_bEOS(FALSE), m_bEOSDelivered(FALSE), m_pInputPin(nullptr), m_pQSink(nullptr), m_SignalTime(0),
      m_bHaveSignalTime(FALSE), m_EndOfStreamTimer(0) {
    // No state change is under way in a new filter, so GetState must not wait.
    Ready();
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, L"In");
    if (m_pInputPin == nullptr) {
        hr = E_OUTOFMEMORY;
    }
    // An earlier failure in phr, such as an event that could not be made, is kept and not replaced
    // by the pin's.
    if (FAILED(hr) && phr && SUCCEEDED(*phr)) {
        *phr = hr;
    }
}

// The timer goes first because its callback uses this object, then the advice, because it signals
// m_RenderEvent. The position object was built on the pin, so it is deleted before the pin.
CBaseRenderer::~CBaseRenderer() {
    ResetEndOfStreamTimer();
    CancelNotification();
    ClearPendingSample();
    delete m_pPosition;
    m_pPosition = nullptr;
    delete m_pInputPin;
    m_pInputPin = nullptr;
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        return GetMediaPositionInterface(riid, ppv);
    }
    if (riid == IID_IAMFilterMiscFlags) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Tells the graph that this filter renders its input, so that it waits for an EC_COMPLETE from it.
STDMETHODIMP_(ULONG) CBaseRenderer::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

// The position object is made on first request and kept until the destructor. The lock of its own
// stops two callers from making two of them.
HRESULT CBaseRenderer::GetMediaPositionInterface(REFIID riid, void** ppv) {
    CAutoLock cObjectCreationLock(&m_ObjectCreationLock);
    if (m_pPosition == nullptr) {
        HRESULT hr = S_OK;
        m_pPosition =
            new (std::nothrow) CRendererPosPassThru(NAME("renderer position"), CBaseFilter::GetOwner(), &hr, GetPin(0));
        if (m_pPosition == nullptr) {
            *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            delete m_pPosition;
            m_pPosition = nullptr;
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
    }
    // The non-delegating query is needed: the object has the filter's owner as its outer unknown,
    // and an ordinary query would go back to the filter and come here again.
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
}

int CBaseRenderer::GetPinCount() {
    return m_pInputPin ? 1 : 0;
}

CBasePin* CBaseRenderer::GetPin(int n) {
    return n == 0 ? m_pInputPin : nullptr;
}

// The pin found carries a new reference that the caller releases. The output is null when nothing
// matches.
STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
    CheckPointer(ppPin, E_POINTER);
    CheckPointer(Id, E_POINTER);
    if (m_pInputPin && wcscmp(Id, m_pInputPin->Name()) == 0) {
        *ppPin = m_pInputPin;
        m_pInputPin->AddRef();
        return NOERROR;
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

// The signal is a manual-reset event: once set, it turns away each wait until it is reset. FALSE
// therefore frees a thread that waits now and one that is about to.
HRESULT CBaseRenderer::SourceThreadCanWait(BOOL bCanWait) {
    if (bCanWait) {
        m_ThreadSignal.Reset();
    } else {
        m_ThreadSignal.Set();
    }
    return NOERROR;
}

// A timeout of 0 polls. When the wait runs out, the state is still filled in, and the result says
// that the change to it is not finished.
STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    CheckPointer(State, E_POINTER);
    // Waits without the filter lock: the streaming thread needs it to finish
    // the pause.
    if (WaitForSingleObject(m_evComplete, dwMSecs) == WAIT_TIMEOUT) {
        *State = m_State;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *State = m_State;
    return NOERROR;
}

// Decides whether a pause is complete. From Running with a sample held it is, so the result is
// S_OK. From Stopped the result is S_FALSE, and Receive or EndOfStream calls Ready later. An
// unconnected pin or an end already received completes it too, since no sample will come.
HRESULT CBaseRenderer::CompleteStateChange(FILTER_STATE OldState) {
    if (!m_pInputPin->IsConnected()) {
        Ready();
        return S_OK;
    }
    if (IsEndOfStream()) {
        Ready();
        return S_OK;
    }
    if (HaveCurrentSample() && OldState != State_Stopped) {
        Ready();
        return S_OK;
    }
    NotReady();
    return S_FALSE;
}

STDMETHODIMP CBaseRenderer::Stop() {
    CAutoLock cRendererLock(&m_InterfaceLock);
    if (m_State == State_Stopped) {
        return NOERROR;
    }
    if (!m_pInputPin->IsConnected()) {
        m_State = State_Stopped;
        Ready();
        return NOERROR;
    }
    // The state changes before the thread is freed below, so when that thread gets the filter lock
    // in Receive, it finds the filter stopped.
    CBaseFilter::Stop();

    // Release a streaming thread that waits for its sample's time.
    SourceThreadCanWait(FALSE);
    StopStreaming();
    CancelNotification();
    ClearPendingSample();
    ResetEndOfStreamTimer();
    // The stop may have cut off a pause that still waited for its first sample, so threads in
    // GetState are let go here.
    Ready();
    return NOERROR;
}

STDMETHODIMP CBaseRenderer::Pause() {
    CAutoLock cRendererLock(&m_InterfaceLock);
    FILTER_STATE OldState = m_State;
    if (m_State == State_Paused) {
        return CompleteStateChange(State_Paused);
    }
    if (!m_pInputPin->IsConnected()) {
        m_State = State_Paused;
        return CompleteStateChange(State_Paused);
    }
    if (OldState == State_Stopped) {
        // A new stream begins.
        SourceThreadCanWait(TRUE);
        // A mark left over from the last stream would make PrepareReceive refuse the first sample
        // and CompleteStateChange report the pause as done. It has to go before the base class
        // activates the pin.
        ResetEndOfStream();
        CancelNotification();
        ClearPendingSample();
        NotReady();
        if (m_pPosition) {
            m_pPosition->ResetMediaTime();
        }
    } else if (OldState == State_Running) {
        // Cancels the advice but keeps the sample and its blocked thread. The next run schedules
        // the same sample again.
        StopStreaming();
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) {
        Ready();
        return hr;
    }
    return CompleteStateChange(OldState);
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
    CAutoLock cRendererLock(&m_InterfaceLock);
    if (m_State == State_Running) {
        return NOERROR;
    }
    // Comes before StartStreaming because it records the start time, m_tStart, on which
    // ApplyDrawDecision bases its advice.
    HRESULT hr = CBaseFilter::Run(StartTime);
    if (FAILED(hr)) {
        return hr;
    }
    if (!m_pInputPin->IsConnected()) {
        // Nothing will ever arrive: do not keep the graph waiting for us.
        Ready();
        NotifyEvent(EC_COMPLETE, S_OK, 0);
        return NOERROR;
    }
    // A run does not wait for a first sample, so a pause still pending counts as finished.
    Ready();
    return StartStreaming();
}

HRESULT CBaseRenderer::Active() {
    return NOERROR;
}

HRESULT CBaseRenderer::Inactive() {
    if (m_pPosition) {
        m_pPosition->ResetMediaTime();
    }
    ClearPendingSample();
    return NOERROR;
}

HRESULT CBaseRenderer::StartStreaming() {
    CAutoLock cRendererLock(&m_RendererLock);
    if (m_bStreaming) {
        return NOERROR;
    }
    m_bStreaming = TRUE;
    // Called before the held sample is scheduled, so that a derived class starts its counters
    // afresh for this run.
    OnStartStreaming();
    if (m_pMediaSample) {
        // The still frame of the pause is shown, at its time, not dropped.
        REFERENCE_TIME start = 0, end = 0;
        // Named with its class on purpose: a derived override could reject the sample as late,
        // while this one answers just now or wait.
        HRESULT hr = CBaseRenderer::ShouldDrawSampleNow(m_pMediaSample, &start, &end);
        ApplyDrawDecision(hr == S_FALSE ? S_FALSE : S_OK, start);
    } else if (m_bEOS) {
        // An end that came during the pause has no sample to follow, so it is sent from here.
        SendEndOfStream();
    }
    return NOERROR;
}

// Safe to call when not streaming: OnStopStreaming is then skipped, but the advice and timer are
// still cancelled. The timer is reset after the inner block, because killing it can wait for a
// callback that needs the renderer lock.
HRESULT CBaseRenderer::StopStreaming() {
    {
        CAutoLock cRendererLock(&m_RendererLock);
        if (m_bStreaming) {
            m_bStreaming = FALSE;
            OnStopStreaming();
        }
        CancelNotification();
    }
    // No EC_COMPLETE while paused; a later run sends it again.
    ResetEndOfStreamTimer();
    return NOERROR;
}

BOOL CBaseRenderer::HaveCurrentSample() {
    CAutoLock cRendererLock(&m_RendererLock);
    return m_pMediaSample != nullptr;
}

// Taking the pointer away under the lock is also a signal: Receive compares it with its own sample
// after the wait and leaves if they differ.
HRESULT CBaseRenderer::ClearPendingSample() {
    CAutoLock cRendererLock(&m_RendererLock);
    ReleaseAndNull(m_pMediaSample);
    return NOERROR;
}

HRESULT CBaseRenderer::CancelNotification() {
    CAutoLock cRendererLock(&m_RendererLock);
    DWORD_PTR dwAdvise = m_dwAdvise;
    m_dwAdvise = 0;
    if (dwAdvise && m_pClock) {
        m_pClock->Unadvise(dwAdvise);
    }
    // Reset after Unadvise, since the advice may have fired already. An event left set would let
    // the next sample through before its time.
    m_RenderEvent.Reset();
    return dwAdvise ? S_OK : S_FALSE;
}

// S_OK means draw now, S_FALSE wait for the start time, and a failure drop the sample. This
// version does not drop: without a clock or a time stamp the sample is drawn at once.
HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                           REFERENCE_TIME* ptrEnd) {
    if (m_pClock == nullptr) {
        return S_OK;
    }
    HRESULT hr = pMediaSample->GetTime(ptrStart, ptrEnd);
    if (FAILED(hr)) {
        return S_OK;
    }
    return S_FALSE;
}

// Returns FALSE when the sample is to be dropped. Otherwise m_RenderEvent is set now or will be
// set by the clock, so the thread in WaitForRenderTime gets its wake-up.
BOOL CBaseRenderer::ApplyDrawDecision(HRESULT hrDraw, REFERENCE_TIME trStart) {
    if (FAILED(hrDraw)) {
        return FALSE;
    }
    if (hrDraw == S_OK || m_pClock == nullptr) {
        m_RenderEvent.Set();
        return TRUE;
    }
    DWORD_PTR dwAdvise = 0;
    // The clock adds the two times: a run started at 50,000,000 and a sample at 4,000,000 are due
    // at 54,000,000. CPerformanceCounterClock refuses a negative stream time, and such a sample is
    // then shown at once.
    HRESULT hr = m_pClock->AdviseTime(m_tStart.m_time, trStart,
                                      reinterpret_cast<HEVENT>(static_cast<HANDLE>(m_RenderEvent)), &dwAdvise);
    if (FAILED(hr)) {
        // Better shown early than never.
        m_RenderEvent.Set();
        return TRUE;
    }
    m_dwAdvise = dwAdvise;
    return TRUE;
}

BOOL CBaseRenderer::ScheduleSample(IMediaSample* pMediaSample) {
    REFERENCE_TIME start = 0, end = 0;
    HRESULT hr = ShouldDrawSampleNow(pMediaSample, &start, &end);
    return ApplyDrawDecision(hr, start);
}

HRESULT CBaseRenderer::WaitForRenderTime() {
    // The order matters: when both are signalled, the wait reports the lower index, so a stop or
    // flush wins over a sample that is due. No lock may be held here, because the calls that set
    // either event need them.
    HANDLE handles[2] = {m_ThreadSignal, m_RenderEvent};
    DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result != WAIT_OBJECT_0 + 1) {
        return VFW_E_STATE_CHANGED;
    }
    SignalTimerFired();
    return NOERROR;
}

HRESULT CBaseRenderer::PrepareReceive(IMediaSample* pMediaSample) {
    CAutoLock cInterfaceLock(&m_InterfaceLock);

    // The class is named to reach the base pin's own checks. A virtual call would land in
    // CRendererInputPin::Receive and recurse without end.
    HRESULT hr = m_pInputPin->CBaseInputPin::Receive(pMediaSample);
    if (hr != NOERROR) {
        return hr;
    }

    // A new format travels with the sample: take it before scheduling.
    AM_SAMPLE2_PROPERTIES* pProps = m_pInputPin->SampleProps();
    if ((pProps->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && pProps->pMediaType) {
        CMediaType cmt(*pProps->pMediaType);
        hr = m_pInputPin->SetMediaType(&cmt);
        if (FAILED(hr)) {
            return hr;
        }
    }

    CAutoLock cSampleLock(&m_RendererLock);
    // One sample at a time, and none after the end of the stream. The source must wait for Receive
    // to return before it sends the next.
    if (m_pMediaSample || m_bEOS) {
        return E_UNEXPECTED;
    }
    if (m_pPosition) {
        m_pPosition->RegisterMediaTime(pMediaSample);
    }
    REFERENCE_TIME start, end;
    if (SUCCEEDED(pMediaSample->GetTime(&start, &end))) {
        // Kept for SendEndOfStream, which holds back the end until the last sample's time has run
        // out. It is noted even if the sample is then dropped.
        m_SignalTime = end;
        m_bHaveSignalTime = TRUE;
    }
    // While paused the sample is stored without an advice, and StartStreaming schedules it. A
    // rejected sample is not stored, so no reference has to be released.
    if (m_bStreaming && !ScheduleSample(pMediaSample)) {
        return VFW_E_SAMPLE_REJECTED;
    }
    m_pMediaSample = pMediaSample;
    // The reference lasts until ClearPendingSample, whoever calls it.
    m_pMediaSample->AddRef();
    return NOERROR;
}

// Blocks the source's thread for as long as the sample is held. Both locks are free during the
// wait and are taken again afterwards, so the state and the sample must be checked anew before
// drawing.
HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
    CheckPointer(pSample, E_POINTER);
    HRESULT hr = PrepareReceive(pSample);
    if (hr != NOERROR) {
        // A sample dropped for being late is no failure of the stream.
        return hr == VFW_E_SAMPLE_REJECTED ? NOERROR : hr;
    }

    {
        CAutoLock cInterfaceLock(&m_InterfaceLock);
        if (m_State == State_Paused) {
            CAutoLock cSampleLock(&m_RendererLock);
            // The filter lock was free for a moment after PrepareReceive, so a flush may have
            // removed the sample already.
            if (m_pMediaSample == pSample) {
                // The still frame of the pause, and the pause is complete.
                OnReceiveFirstSample(pSample);
            }
            Ready();
        }
    }

    hr = WaitForRenderTime();
    if (FAILED(hr)) {
        // Stopped or flushed: the sample was let go.
        return NOERROR;
    }

    CAutoLock cInterfaceLock(&m_InterfaceLock);
    if (m_State == State_Stopped) {
        return NOERROR;
    }
    CAutoLock cSampleLock(&m_RendererLock);
    // A stop or flush since the wait took the sample away under the locks:
    // nothing is left to wait for, the thread just goes.
    if (m_pMediaSample != pSample) {
        return NOERROR;
    }
    // Drawn with both locks held, so a stop or flush waits until the frame is done.
    return Render(m_pMediaSample);
}

// The sample is let go before the end is sent, so that an end which arrived while it was held goes
// out after it. The result of DoRenderSample is not looked at.
HRESULT CBaseRenderer::Render(IMediaSample* pMediaSample) {
    if (pMediaSample == nullptr) {
        return S_FALSE;
    }
    OnRenderStart(pMediaSample);
    DoRenderSample(pMediaSample);
    OnRenderEnd(pMediaSample);
    ClearPendingSample();
    // The advice has fired and its cookie is spent. Cleared, it is not handed to Unadvise by a
    // later CancelNotification.
    m_dwAdvise = 0;
    SendEndOfStream();
    return NOERROR;
}

HRESULT CBaseRenderer::EndOfStream() {
    // The filter lock is held by the pin.
    if (m_State == State_Stopped) {
        return NOERROR;
    }
    CAutoLock cSampleLock(&m_RendererLock);
    // From here on PrepareReceive refuses samples, until ResetEndOfStream clears the mark.
    m_bEOS = TRUE;
    if (m_pPosition) {
        m_pPosition->EOS();
    }
    // The last sample is still to be shown: Render sends the end after it.
    if (m_pMediaSample) {
        return NOERROR;
    }
    // The end completes a pause as a sample would.
    Ready();
    if (m_bStreaming) {
        SendEndOfStream();
    }
    return NOERROR;
}

HRESULT CBaseRenderer::BeginFlush() {
    // The filter lock is held by the pin.
    if (m_State == State_Paused) {
        // The frame that completed the pause is about to go, so the pause is open again until a
        // new sample or an end arrives.
        NotReady();
    }
    // A thread already in its wait is freed by the signal. One that has just passed it finds its
    // sample gone, once it gets the locks in Receive.
    SourceThreadCanWait(FALSE);
    CancelNotification();
    ClearPendingSample();
    return NOERROR;
}

HRESULT CBaseRenderer::EndFlush() {
    if (m_pPosition) {
        m_pPosition->ResetMediaTime();
    }
    // Clears the marks before waiting is allowed again, as samples after the flush belong to a new
    // stretch of data.
    ResetEndOfStream();
    SourceThreadCanWait(TRUE);
    return NOERROR;
}

HRESULT CBaseRenderer::SendEndOfStream() {
    CAutoLock cSampleLock(&m_RendererLock);
    // Can be called at any moment: it does nothing unless an end has arrived, has not been
    // reported, has no timer running and the filter is streaming.
    if (!m_bEOS || m_bEOSDelivered || m_EndOfStreamTimer || !m_bStreaming) {
        return NOERROR;
    }
    // Without a clock, or without a sample whose end is to be waited for (an
    // end received before any sample, as when paused), the end is due now.
    if (m_pClock == nullptr || !m_bHaveSignalTime) {
        return NotifyEndOfStream();
    }
    CRefTime now;
    if (SUCCEEDED(StreamTime(now))) {
        REFERENCE_TIME delay = m_SignalTime - now.m_time;
        if (delay > reftime::kUnitsPerMs) {
            // Rounded up so that the end is not reported early: a sample end of 4,000,000 at
            // stream time 3,985,000 leaves 15,000 units, which gives 2 ms. A rest of 1 ms or less
            // is not worth a timer.
            UINT ms = UINT((delay + reftime::kUnitsPerMs - 1) / reftime::kUnitsPerMs);
            // The identifier is stored under the renderer lock, which TimerCallback takes first,
            // so even a very quick callback sees it. If no timer can be had, the end is reported
            // at once.
            m_EndOfStreamTimer = timeSetEvent(ms, 1, EndOfStreamTimerProc, reinterpret_cast<DWORD_PTR>(this),
                                              TIME_ONESHOT | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
            if (m_EndOfStreamTimer) {
                return NOERROR;
            }
        }
    }
    return NotifyEndOfStream();
}

HRESULT CBaseRenderer::NotifyEndOfStream() {
    CAutoLock cSampleLock(&m_RendererLock);
    if (!m_bStreaming) {
        return NOERROR;
    }
    m_EndOfStreamTimer = 0;
    // Keeps SendEndOfStream from reporting the same end twice, until ResetEndOfStream clears the
    // mark.
    m_bEOSDelivered = TRUE;
    return NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

// The timer goes first and outside the lock taken below, for the reason given in
// ResetEndOfStreamTimer.
HRESULT CBaseRenderer::ResetEndOfStream() {
    ResetEndOfStreamTimer();
    CAutoLock cSampleLock(&m_RendererLock);
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    m_SignalTime = 0;
    m_bHaveSignalTime = FALSE;
    return NOERROR;
}

void CBaseRenderer::ResetEndOfStreamTimer() {
    // The kill waits for a running callback, which takes the renderer lock:
    // so the lock is not held while killing.
    UINT timer;
    {
        CAutoLock cSampleLock(&m_RendererLock);
        timer = m_EndOfStreamTimer;
        m_EndOfStreamTimer = 0;
    }
    if (timer) {
        timeKillEvent(timer);
    }
}

void CBaseRenderer::TimerCallback() {
    CAutoLock cSampleLock(&m_RendererLock);
    // Zero means that the timer was cancelled after it fired but before this thread got the lock.
    // Otherwise it is cleared first, since SendEndOfStream returns while a timer is noted. That
    // call measures the time again and sets a new timer if this one came early.
    if (m_EndOfStreamTimer) {
        m_EndOfStreamTimer = 0;
        SendEndOfStream();
    }
}

HRESULT CBaseRenderer::BreakConnect() {
    if (!m_pInputPin->IsConnected()) {
        return S_FALSE;
    }
    // The held sample and marks belong to a live stream until the filter is stopped, so the
    // connection may not be broken before.
    if (m_State != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    ResetEndOfStream();
    ClearPendingSample();
    return NOERROR;
}

// --------------------------------------------------------- CBaseVideoRenderer

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(RenderClass, pName, pUnk, phr), m_trDropThreshold(30 * reftime::kUnitsPerMs),
      m_trQualityThreshold(30 * reftime::kUnitsPerMs), m_cFramesDropped(0), m_cLateDrops(0), m_cLateReports(0),
      m_cFramesDrawn(0), m_iTotAcc(0), m_iSumSqAcc(0), m_iSumSqFrameTime(0), m_iSumFrameTime(0), m_trLastDraw(-1),
      m_bLastQualityLate(FALSE), m_trPendingLate(0) {}

CBaseVideoRenderer::~CBaseVideoRenderer() {}

STDMETHODIMP CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    if (riid == IID_IQualProp) {
        return GetInterface(static_cast<IQualProp*>(this), ppv);
    }
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// With a sink set, SendQuality reports to it; with null, the message goes upstream through the
// pin.
STDMETHODIMP CBaseVideoRenderer::SetSink(IQualityControl* piqc) {
    CAutoLock cInterfaceLock(&m_InterfaceLock);
    m_pQSink = piqc;
    return NOERROR;
}

STDMETHODIMP CBaseVideoRenderer::Notify(IBaseFilter* pSelf, Quality q) {
    (void)pSelf;
    // Nothing is downstream of us; a message sent here goes upstream.
    return m_pInputPin->PassNotify(q);
}

STDMETHODIMP CBaseVideoRenderer::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    // Leaving the graph: the sink is forgotten, so that no later message goes to it.
    if (pGraph == nullptr) {
        CAutoLock cInterfaceLock(&m_InterfaceLock);
        m_pQSink = nullptr;
    }
    return CBaseFilter::JoinFilterGraph(pGraph, pName);
}

// Called at the start of each run, so the figures cover the current run. m_cLateDrops and
// m_cLateReports are left alone and count on across runs.
HRESULT CBaseVideoRenderer::ResetStreamingTimes() {
    m_cFramesDropped = 0;
    m_cFramesDrawn = 0;
    m_iTotAcc = 0;
    m_iSumSqAcc = 0;
    m_iSumSqFrameTime = 0;
    m_iSumFrameTime = 0;
    m_trLastDraw = -1;
    m_bLastQualityLate = FALSE;
    m_trPendingLate = 0;
    return NOERROR;
}

HRESULT CBaseVideoRenderer::OnStartStreaming() {
    return ResetStreamingTimes();
}

// Adds lateness to the base decision. A frame 40 ms late is above both starting thresholds, so it
// is reported and dropped; one 20 ms late is drawn at once; one 5 ms early waits for the clock.
HRESULT CBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                                REFERENCE_TIME* ptrEnd) {
    if (m_pClock == nullptr) {
        return S_OK;
    }
    if (FAILED(pMediaSample->GetTime(ptrStart, ptrEnd))) {
        return S_OK;
    }
    CRefTime now;
    if (FAILED(StreamTime(now))) {
        // Without a stream time the lateness is unknown, so the start time is left to the clock.
        return S_FALSE;
    }
    REFERENCE_TIME late = now.m_time - *ptrStart;
    if (late > m_trQualityThreshold || (m_bLastQualityLate && late <= m_trQualityThreshold)) {
        // Late: tell the supplier, so it can cut. Back in time: say so once,
        // so it stops cutting.
        SendQuality(late, now.m_time);
    }
    if (late > m_trDropThreshold) {
        // Too late to be worth showing.
        m_cFramesDropped++;
        InterlockedIncrement(&m_cLateDrops);
        // The failure makes ApplyDrawDecision return FALSE, PrepareReceive reject the sample and
        // Receive answer NOERROR, so the source carries on.
        return E_FAIL;
    }
    return late >= 0 ? S_OK : S_FALSE;
}

// The proportion is in thousandths. One second late gives 1000 * 1 / (1 + 1) = 500, and nine
// seconds give 100, the floor. On time or early it is 1000.
HRESULT CBaseVideoRenderer::SendQuality(REFERENCE_TIME trLate, REFERENCE_TIME trRealStream) {
    Quality q;
    q.Type = trLate > 0 ? Famine : Flood;
    q.Late = trLate;
    q.TimeStamp = trRealStream;
    // The share of the current rate the supplier should aim at: lower the
    // later we are, never below a tenth.
    double proportion = trLate > 0 ? 1000.0 * double(UNITS) / (double(UNITS) + double(trLate)) : 1000.0;
    if (proportion < 100.0)
        proportion = 100.0;
    q.Proportion = long(proportion);
    // Remembered for the next sample: after a late report, the first one back within the threshold
    // triggers a single message more.
    m_bLastQualityLate = trLate > m_trQualityThreshold;
    if (m_bLastQualityLate)
        InterlockedIncrement(&m_cLateReports);
    if (m_pQSink) {
        return m_pQSink->Notify(static_cast<IBaseFilter*>(this), q);
    }
    return m_pInputPin->PassNotify(q);
}

// Lateness is taken before drawing, so the time spent drawing does not count. It waits in
// m_trPendingLate for OnRenderEnd, and stays 0 without a clock or time stamp.
void CBaseVideoRenderer::OnRenderStart(IMediaSample* pMediaSample) {
    REFERENCE_TIME start, end;
    CRefTime now;
    m_trPendingLate = 0;
    if (m_pClock && SUCCEEDED(pMediaSample->GetTime(&start, &end)) && SUCCEEDED(StreamTime(now))) {
        m_trPendingLate = now.m_time - start;
    }
}

void CBaseVideoRenderer::OnRenderEnd(IMediaSample* pMediaSample) {
    (void)pMediaSample;
    CRefTime now;
    REFERENCE_TIME frameTime = 0;
    if (m_pClock && SUCCEEDED(StreamTime(now))) {
        // The interval runs from the end of one draw to the end of the next. The first frame has
        // none and passes 0.
        if (m_trLastDraw >= 0) {
            frameTime = now.m_time - m_trLastDraw;
        }
        m_trLastDraw = now.m_time;
    }
    // Units become whole milliseconds, cut toward zero: 15,000 is recorded as 1 and -15,000 as -1.
    RecordFrameLateness(int(m_trPendingLate / reftime::kUnitsPerMs), int(frameTime / reftime::kUnitsPerMs));
}

void CBaseVideoRenderer::RecordFrameLateness(int trLate, int trFrame) {
    m_cFramesDrawn++;
    m_iTotAcc += trLate;
    m_iSumSqAcc += LONGLONG(trLate) * trLate;
    // The first frame has no interval before it, so n frames add n - 1 intervals. get_AvgFrameRate
    // and get_Jitter count on this.
    if (m_cFramesDrawn > 1) {
        m_iSumFrameTime += trFrame;
        m_iSumSqFrameTime += LONGLONG(trFrame) * trFrame;
    }
}

// Works from running sums, so no list of samples is needed. For 10 and 14 the sums are 296 and 24:
// (2 * 296 - 24 * 24) / (2 * 1) = 8, whose root 2.83 is returned as 3. Fewer than two samples give
// 0.
HRESULT CBaseVideoRenderer::GetStdDev(int nSamples, int* piResult, LONGLONG llSumSq, LONGLONG iTot) {
    CheckPointer(piResult, E_POINTER);
    if (nSamples <= 1) {
        *piResult = 0;
        return NOERROR;
    }
    // n * sum(x^2) - (sum x)^2, over n * (n - 1).
    double n = nSamples;
    double var = (n * double(llSumSq) - double(iTot) * double(iTot)) / (n * (n - 1.0));
    // Rounding in the subtraction can leave a tiny negative number when the samples are nearly
    // equal.
    if (var < 0)
        var = 0;
    double sd = 0;
    // Newton's method keeps <cmath> out of the headers' users' way.
    if (var > 0) {
        sd = var;
        // The guess starts at the variance. While far above the root it about halves at each step,
        // and close to it the error shrinks much faster.
        for (int i = 0; i < 40; i++) sd = 0.5 * (sd + var / sd);
    }
    *piResult = int(sd + 0.5);
    return NOERROR;
}

STDMETHODIMP CBaseVideoRenderer::get_FramesDroppedInRenderer(int* cFramesDropped) {
    CheckPointer(cFramesDropped, E_POINTER);
    CAutoLock cSampleLock(&m_RendererLock);
    *cFramesDropped = m_cFramesDropped;
    return NOERROR;
}

STDMETHODIMP CBaseVideoRenderer::get_FramesDrawn(int* pcFramesDrawn) {
    CheckPointer(pcFramesDrawn, E_POINTER);
    CAutoLock cSampleLock(&m_RendererLock);
    *pcFramesDrawn = m_cFramesDrawn;
    return NOERROR;
}

STDMETHODIMP CBaseVideoRenderer::get_AvgFrameRate(int* piAvgFrameRate) {
    CheckPointer(piAvgFrameRate, E_POINTER);
    CAutoLock cSampleLock(&m_RendererLock);
    // Frames per hundred seconds, from the mean time between frames.
    int intervals = m_cFramesDrawn - 1;
    // Covers fewer than two frames and frames so close that their intervals were cut to 0 ms, so
    // the division below has a positive divisor. As an example, 26 frames over 1,000 ms give 25 *
    // 100000 / 1000 = 2500, or 25 frames a second.
    if (intervals <= 0 || m_iSumFrameTime <= 0) {
        *piAvgFrameRate = 0;
        return NOERROR;
    }
    *piAvgFrameRate = int(LONGLONG(intervals) * 100000 / m_iSumFrameTime);
    return NOERROR;
}

STDMETHODIMP CBaseVideoRenderer::get_Jitter(int* piJitter) {
    CheckPointer(piJitter, E_POINTER);
    CAutoLock cSampleLock(&m_RendererLock);
    // The spread is taken over intervals, hence one less than the frames. Before any frame this
    // passes -1, which GetStdDev answers with 0.
    return GetStdDev(m_cFramesDrawn - 1, piJitter, m_iSumSqFrameTime, m_iSumFrameTime);
}

// The mean lateness in milliseconds, negative when frames are drawn early on average, and 0 before
// the first frame.
STDMETHODIMP CBaseVideoRenderer::get_AvgSyncOffset(int* piAvg) {
    CheckPointer(piAvg, E_POINTER);
    CAutoLock cSampleLock(&m_RendererLock);
    *piAvg = m_cFramesDrawn > 0 ? int(m_iTotAcc / m_cFramesDrawn) : 0;
    return NOERROR;
}

STDMETHODIMP CBaseVideoRenderer::get_DevSyncOffset(int* piDev) {
    CheckPointer(piDev, E_POINTER);
    CAutoLock cSampleLock(&m_RendererLock);
    // Each drawn frame has a lateness, the first included, so the full frame count is used here,
    // unlike in get_Jitter.
    return GetStdDev(m_cFramesDrawn, piDev, m_iSumSqAcc, m_iTotAcc);
}
