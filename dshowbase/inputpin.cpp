// CBaseInputPin: the allocator, sample checks and flushing of an input pin.
#include "dshowbase/amfilter.h"
#include "dshowbase/comptr.h"

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT), m_pAllocator(nullptr), m_bFlushing(FALSE) {
    // A zeroed block has a null pMediaType, which the destructor and the first Receive rely on
    // before deciding whether to delete it.
    ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
    // pMediaType is a copy owned by this pin, so it is freed here if the last sample carried a
    // type.
    if (m_SampleProps.pMediaType) {
        DeleteMediaType(m_SampleProps.pMediaType);
        m_SampleProps.pMediaType = nullptr;
    }
    ReleaseAndNull(m_pAllocator);
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates an allocator on first request and keeps it, so repeated calls return the same object
// until NotifyAllocator replaces it or BreakConnect drops it. The caller receives its own
// reference.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    CheckPointer(ppAllocator, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    if (m_pAllocator == nullptr) {
        HRESULT hr = CMemAllocator::CreateAllocator(&m_pAllocator);
        if (FAILED(hr)) {
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return NOERROR;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    CheckPointer(pAllocator, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    IMemAllocator* pOld = m_pAllocator;
    // The new allocator is referenced before the old one is released. When both are the same
    // object, the opposite order could destroy it before it is stored.
    pAllocator->AddRef();
    m_pAllocator = pAllocator;
    if (pOld) {
        pOld->Release();
    }
    (void)bReadOnly;
    return NOERROR;
}

// No requirements are stated; CBaseOutputPin::DecideAllocator ignores this result and goes on with
// its zeroed properties.
STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    (void)pProps;
    return E_NOTIMPL;
}

// The order of the tests decides which result wins: a flushing pin reports S_FALSE even if a
// run-time error is also set. S_FALSE is a success code, so callers must compare with S_OK rather
// than use SUCCEEDED.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing) {
        return S_FALSE;
    }
    if (m_bRunTimeError) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

// Checks the pin's state, then fills m_SampleProps from the sample, and finally tests a changed
// format. S_OK means the sample may be processed; m_SampleProps then describes it until the next
// Receive. The buffer pointer in it is borrowed from the sample and carries no reference.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    CheckPointer(pSample, E_POINTER);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }

    // Drop the type of the previous sample, if one was recorded.
    if (m_SampleProps.pMediaType) {
        DeleteMediaType(m_SampleProps.pMediaType);
    }
    // Clearing right after the delete matters: it removes the stale pointer, so no later return
    // path can lead to a second free.
    ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));

    IMediaSample2* pSample2 = nullptr;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2)))) {
        hr = pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        pSample2->Release();
        if (FAILED(hr)) {
            // A failed call may have left partial data; zeroing keeps the destructor from freeing
            // a type pointer this pin does not own.
            ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
            return hr;
        }
        // GetProperties hands out the sample's own type pointer; keep a copy.
        if (m_SampleProps.pMediaType) {
            m_SampleProps.pMediaType = CreateMediaType(m_SampleProps.pMediaType);
            if (m_SampleProps.pMediaType == nullptr) {
                // With no copy to refer to, the flag must not go on announcing a new type.
                m_SampleProps.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
                return E_OUTOFMEMORY;
            }
        }
    } else {
        // Samples without IMediaSample2 are described through the separate IMediaSample getters,
        // building the same structure that GetProperties would fill.
        m_SampleProps.cbData = sizeof(m_SampleProps);
        m_SampleProps.dwTypeSpecificFlags = 0;
        m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
        m_SampleProps.dwSampleFlags = 0;
        if (pSample->IsDiscontinuity() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (pSample->IsPreroll() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (pSample->IsSyncPoint() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        // GetTime can succeed with a code other than S_OK when there is a start but no stop time.
        // TIMEVALID is then set without STOPVALID, and tStop must not be used.
        if (SUCCEEDED(hr)) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            if (hr == S_OK)
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        AM_MEDIA_TYPE* pmt = nullptr;
        if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            // IMediaSample::GetMediaType hands over an allocated copy, so it is stored directly,
            // unlike the pointer from GetProperties.
            m_SampleProps.pMediaType = pmt;
        }
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
    }

    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType cmt(*m_SampleProps.pMediaType);
        if (CheckMediaType(&cmt) != S_OK) {
            // A refused format ends this stream for good.
            EndOfStream();
            // From now on CheckStreaming returns VFW_E_RUNTIME_ERROR, which refuses further
            // samples until EndFlush or Inactive clears the flag.
            m_bRunTimeError = true;
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return NOERROR;
}

// Stops at the first result other than S_OK and returns it. If the second of 3 samples gets
// S_FALSE, the processed count is 1; a count of zero samples gives S_OK.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) {
    CheckPointer(pSamples, E_POINTER);
    CheckPointer(nSamplesProcessed, E_POINTER);
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) {
            break;
        }
        (*nSamplesProcessed)++;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    // We block if any output pin of ours delivers to a pin that blocks, or
    // when there is no output at all (a renderer may wait for its clock).
    int cPins = m_pFilter->GetPinCount();
    int cOutputPins = 0;
    for (int c = 0; c < cPins; c++) {
        CBasePin* pPin = m_pFilter->GetPin(c);
        if (pPin == nullptr)
            continue;
        PIN_DIRECTION pd;
        if (FAILED(pPin->QueryDirection(&pd)) || pd != PINDIR_OUTPUT)
            continue;
        IPin* pConnected = pPin->GetConnected();
        if (pConnected == nullptr)
            continue;
        cOutputPins++;
        IMemInputPin* pInput = nullptr;
        if (SUCCEEDED(pConnected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput)))) {
            HRESULT hr = pInput->ReceiveCanBlock();
            pInput->Release();
            // S_FALSE is the one answer that promises not to block; a failure code is therefore
            // treated as possibly blocking, as is a connected pin without IMemInputPin.
            if (hr != S_FALSE) {
                return S_OK;
            }
        } else {
            return S_OK;
        }
    }
    return cOutputPins == 0 ? S_OK : S_FALSE;
}

// Sets the flag under the lock, after which CheckStreaming turns samples away with S_FALSE.
// Nothing is passed downstream here.
STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock cObjectLock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock cObjectLock(m_pLock);
    m_bFlushing = FALSE;
    // A flush also ends the error state left by a refused format, so streaming can resume.
    m_bRunTimeError = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* pSender, Quality q) {
    (void)pSender;
    (void)q;
    return E_NOTIMPL;
}

// An explicitly set quality sink takes precedence. Otherwise the message goes upstream to the
// connected pin, if it offers IQualityControl; with neither, the result is VFW_E_NOT_FOUND.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
    if (m_pQSink) {
        return m_pQSink->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
    }
    IPin* pConnected = m_Connected;
    if (pConnected == nullptr) {
        return VFW_E_NOT_FOUND;
    }
    IQualityControl* pQC = nullptr;
    HRESULT hr = pConnected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pQC));
    if (FAILED(hr)) {
        return VFW_E_NOT_FOUND;
    }
    hr = pQC->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
    pQC->Release();
    return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// Resets the per-run flags before looking at the allocator, so they are cleared even for a pin
// that returns VFW_E_NO_ALLOCATOR.
HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    m_bFlushing = FALSE;
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}
