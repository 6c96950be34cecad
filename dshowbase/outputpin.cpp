// CBaseOutputPin: allocator choice and delivery downstream.
#include "dshowbase/amfilter.h"
#include "dshowbase/comptr.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
    ReleaseAndNull(m_pAllocator);
    ReleaseAndNull(m_pInputPin);
}

// Depends on CheckConnect having stored m_pInputPin; without it DecideAllocator returns E_POINTER.
HRESULT CBaseOutputPin::CompleteConnect(IPin* pReceivePin) {
    (void)pReceivePin;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) {
        return hr;
    }
    IMemInputPin* pInput = nullptr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput));
    if (FAILED(hr)) {
        return hr;
    }
    // CheckConnect may run more than once before a connection stands, so an interface kept from an
    // earlier attempt is released. The reference from QueryInterface passes to m_pInputPin.
    if (m_pInputPin) {
        m_pInputPin->Release();
    }
    m_pInputPin = pInput;
    return NOERROR;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        HRESULT hr = m_pAllocator->Decommit();
        // If Decommit fails, the allocator and the input pin interface are both kept, and the
        // caller gets the error.
        if (FAILED(hr)) {
            return hr;
        }
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    ReleaseAndNull(m_pInputPin);
    return NOERROR;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CMemAllocator::CreateAllocator(ppAlloc);
}

// On success *ppAlloc holds a reference to an allocator that has been sized and accepted by the
// input pin; on failure it is null. The same prop serves both attempts, so values changed by
// DecideBufferSize in the first carry into the second.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    CheckPointer(pPin, E_POINTER);
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop;
    ZeroMemory(&prop, sizeof(prop));
    // The result is ignored on purpose: an input pin may answer E_NOTIMPL, as CBaseInputPin does,
    // and the zeroed properties then mean no demands.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) {
        prop.cbAlign = 1;
    }

    // Sizes the allocator just got and hands it to the input pin; one that
    // does not do is let go.
    auto settle = [&](HRESULT hrGot) -> HRESULT {
        HRESULT hr = hrGot;
        if (SUCCEEDED(hr)) {
            hr = DecideBufferSize(*ppAlloc, &prop);
        }
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
        }
        // Covers failure to obtain, size or announce the allocator. Releasing it here leaves
        // *ppAlloc null for the second attempt.
        if (FAILED(hr)) {
            ReleaseAndNull(*ppAlloc);
            return hr;
        }
        return NOERROR;
    };
    // The input pin's allocator first, then one of ours.
    HRESULT hr = settle(pPin->GetAllocator(ppAlloc));
    if (SUCCEEDED(hr)) {
        return hr;
    }
    return settle(InitAllocator(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags) {
    if (m_pAllocator == nullptr) {
        return E_NOINTERFACE;
    }
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// The sample is lent for the call; the caller keeps its own reference and must release it.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (m_pInputPin == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pInputPin->Receive(pSample);
}

// The allocator must be committed before GetDeliveryBuffer can hand out samples.
HRESULT CBaseOutputPin::Active() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    // Decommitting also wakes a thread blocked in GetBuffer, which then fails, so a delivering
    // thread can end.
    return m_pAllocator->Decommit();
}

// End of stream and flushes travel downstream into input pins, so receiving one on an output pin
// is an error. The Deliver methods below send them on to the connected pin.
STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

// Raises the request to at least the given values and keeps larger ones already asked for. With
// cBuffers 4 and buffers 2, the request stays 4.
HRESULT RequestBuffers(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request, long buffers, long bufferSize) {
    if (!alloc || !request)
        return E_POINTER;
    if (request->cBuffers < buffers)
        request->cBuffers = buffers;
    if (request->cbBuffer < bufferSize)
        request->cbBuffer = bufferSize;
    if (request->cbAlign < 1)
        request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may grant less than was requested, so success depends on the actual size: 2048
    // granted for a bufferSize of 4096 gives E_FAIL.
    return actual.cbBuffer < bufferSize ? E_FAIL : S_OK;
}
