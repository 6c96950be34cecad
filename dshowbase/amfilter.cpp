/*
 * Implements the common half of a DirectShow filter: state changes, pin connection, enumeration
 * and sample delivery. Connect tries media types through AgreeMediaType and AttemptConnection; the
 * peer answers in ReceiveConnection, and an output pin then settles the allocator in
 * CompleteConnect. Pause makes connected pins Active, which commits the output pin's allocator,
 * and Stop makes them Inactive, which decommits it. In between, samples go from GetDeliveryBuffer
 * through Deliver to the peer's Receive. Connection and state changes run under the lock passed as
 * m_pLock, and a pin's reference count is that of its filter.
 */
#include "dshowbase/amfilter.h"

#include <new>

namespace {

// Null gives null, and so does a failed allocation. The copy is made with new[], so its owner
// frees it with delete[].
WCHAR* DupWideString(LPCWSTR s) {
    if (s == nullptr) {
        return nullptr;
    }
    size_t n = wcslen(s) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[n];
    if (copy) {
        memcpy(copy, s, n * sizeof(WCHAR));
    }
    return copy;
}

// Uses the COM task allocator because the string goes to an outside caller, who frees it with
// CoTaskMemFree. A null name comes out as an empty string, not as null.
HRESULT CoTaskWideString(LPCWSTR s, LPWSTR* out) {
    CheckPointer(out, E_POINTER);
    if (s == nullptr) {
        s = L"";
    }
    size_t n = wcslen(s) + 1;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    memcpy(*out, s, n * sizeof(WCHAR));
    return S_OK;
}

// capacity counts characters and must be at least 1. A longer name is cut: with room for 128, a
// name of 200 characters keeps 127 and a terminator.
void CopyNameInto(WCHAR* dst, size_t capacity, LPCWSTR src) {
    if (src == nullptr) {
        dst[0] = 0;
        return;
    }
    size_t n = wcslen(src);
    if (n >= capacity) {
        n = capacity - 1;
    }
    memcpy(dst, src, n * sizeof(WCHAR));
    dst[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------- CBaseFilter

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_State(State_Stopped), m_pClock(nullptr), m_clsid(clsid), m_pLock(pLock),
      m_pName(nullptr), m_pGraph(nullptr), m_pSink(nullptr), m_PinVersion(1) {}

// m_pGraph and m_pSink are held without a reference, so they are not released here.
CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock) {
        m_pClock->Release();
        m_pClock = nullptr;
    }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    CheckPointer(pClsID, E_POINTER);
    *pClsID = m_clsid;
    return NOERROR;
}

// The wait time is ignored: Stop, Pause and Run here set m_State before they return, so there is
// no pending change to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    (void)dwMSecs;
    CheckPointer(State, E_POINTER);
    *State = m_State;
    return S_OK;
}

// The new clock is referenced before the old one is released, so setting the same clock again
// cannot destroy it.
STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock cObjectLock(m_pLock);
    if (pClock) {
        pClock->AddRef();
    }
    if (m_pClock) {
        m_pClock->Release();
    }
    m_pClock = pClock;
    return NOERROR;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    CheckPointer(pClock, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock) {
        m_pClock->AddRef();
    }
    return NOERROR;
}

// A pin that fails does not end the loop: the others are still made inactive, the filter ends up
// stopped, and the first error is returned. Inactive decommits the allocator, which frees a thread
// blocked in GetBuffer.
STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock cObjectLock(m_pLock);
    HRESULT hr = NOERROR;
    if (m_State != State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; c++) {
            CBasePin* pPin = GetPin(c);
            if (pPin && pPin->IsConnected()) {
                HRESULT hrTmp = pPin->Inactive();
                if (FAILED(hrTmp) && SUCCEEDED(hr)) {
                    hr = hrTmp;
                }
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

// Pins are activated only on the way up from stopped; from running, this just changes m_State. The
// first failing pin ends the call with the state still stopped.
STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock cObjectLock(m_pLock);
    if (m_State == State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; c++) {
            CBasePin* pPin = GetPin(c);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Active();
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// Goes through Pause when stopped, so pins are active before they run. A second Run while running
// just moves m_tStart and leaves the pins alone. The nested Pause takes m_pLock again on the same
// thread, which a critical section allows.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock cObjectLock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (m_State != State_Running) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; c++) {
            CBasePin* pPin = GetPin(c);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Stream time is the clock's time less the start time given to Run. With a start of 50,000,000 and
// a clock at 80,000,000 it is 30,000,000, or 3 seconds in units of 100 ns. On failure rtStream is
// left untouched.
HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    if (m_pClock == nullptr) {
        return VFW_E_NO_CLOCK;
    }
    REFERENCE_TIME now = 0;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) {
        return hr;
    }
    rtStream = now - m_tStart.m_time;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
    return *ppEnum ? NOERROR : E_OUTOFMEMORY;
}

// Id is compared exactly, case included. It is the same m_pName that QueryId gives out, so an id
// from there finds its pin again. The pin returned carries a reference for the caller.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    CheckPointer(ppPin, E_POINTER);
    CheckPointer(Id, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    int cPins = GetPinCount();
    for (int i = 0; i < cPins; i++) {
        CBasePin* pPin = GetPin(i);
        if (pPin && pPin->Name() && wcscmp(pPin->Name(), Id) == 0) {
            *ppPin = pPin;
            pPin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

// The caller must release pGraph when it is not null.
STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    CheckPointer(pInfo, E_POINTER);
    CopyNameInto(pInfo->achName, sizeof(pInfo->achName) / sizeof(WCHAR), m_pName);
    pInfo->pGraph = m_pGraph;
    if (m_pGraph) {
        m_pGraph->AddRef();
    }
    return NOERROR;
}

// A null graph means the filter is leaving, and clears both pointers. The name is copied, so the
// caller's string can go away.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock cObjectLock(m_pLock);
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (m_pGraph) {
        // Kept without a reference: the graph holds us and outlives our use.
        IMediaEventSink* pSink = nullptr;
        if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink)))) {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    delete[] m_pName;
    m_pName = DupWideString(pName);
    return NOERROR;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    (void)pVendorInfo;
    return E_NOTIMPL;
}

// For EC_COMPLETE the second parameter is replaced with this filter's IBaseFilter pointer,
// whatever the caller passed, so the receiver can tell which filter has finished. Outside a graph,
// or in one without an event sink, the result is E_NOTIMPL.
HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* pSink = m_pSink;
    if (pSink == nullptr) {
        return E_NOTIMPL;
    }
    if (EventCode == EC_COMPLETE) {
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

// ------------------------------------------------------------------- CBasePin

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(DupWideString(pName)), m_Connected(nullptr), m_dir(dir), m_pLock(pLock),
      m_bRunTimeError(false), m_pFilter(pFilter), m_pQSink(nullptr), m_TypeVersion(1) {
    (void)phr;
}

CBasePin::~CBasePin() {
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPin) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    if (riid == IID_IUnknown) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin keeps no count of its own: holding a pin holds its filter, so the filter stays alive while
// a pin pointer is out.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

// BreakConnect runs while m_Connected is still set, and if it fails the connection stays. S_FALSE
// means there was none.
HRESULT CBasePin::DisconnectInternal() {
    if (m_Connected) {
        HRESULT hr = BreakConnect();
        if (FAILED(hr)) {
            return hr;
        }
        m_Connected->Release();
        m_Connected = nullptr;
        return S_OK;
    }
    return S_FALSE;
}

// The caller's type may be partial or null; a null one goes on as a default CMediaType, which
// leaves the choice to AgreeMediaType.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pReceivePin, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    CMediaType partial;
    if (pmt) {
        partial = *pmt;
    }
    return AgreeMediaType(pReceivePin, &partial);
}

// Order matters: direction and interface, then our own check of the type, then the peer, and
// CompleteConnect last, because an output pin settles the allocator with a peer that has accepted
// the type. A failure undoes the steps before it.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // S_FALSE is a refusal too, but it is a success code; passed on as it is, Connect would report
    // a connection that was not made.
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // Connected as far as the peer can see while it accepts.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr)) {
                return hr;
            }
            // The peer has already recorded the connection in ReceiveConnection, so it has to be
            // told to drop it.
            pReceivePin->Disconnect();
        }
    }
    BreakConnect();
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr)) {
        return hr;
    }
    // Stands for no failed attempt so far. If one type is refused with VFW_E_TYPE_NOT_ACCEPTED,
    // the next fails with VFW_E_NO_ALLOCATOR and a third is refused, the result is
    // VFW_E_NO_ALLOCATOR. If no type matched pmt, it becomes VFW_E_NO_ACCEPTABLE_TYPES at the end.
    HRESULT hrFailure = VFW_S_NO_MORE_ITEMS;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG fetched = 0;
        hr = pEnum->Next(1, &pMediaType, &fetched);
        if (hr != S_OK || fetched != 1 || pMediaType == nullptr) {
            if (pMediaType) {
                DeleteMediaType(pMediaType);
            }
            break;
        }
        // candidate is a copy, so the enumerator's block can be freed before the attempt.
        CMediaType candidate(*pMediaType);
        DeleteMediaType(pMediaType);
        if (pmt == nullptr || candidate.MatchesPartial(pmt)) {
            hr = AttemptConnection(pReceivePin, &candidate);
            if (SUCCEEDED(hr)) {
                return hr;
            }
            // Keep the most telling failure: a specific one over a plain refusal.
            if (hrFailure == VFW_S_NO_MORE_ITEMS || hrFailure == VFW_E_TYPE_NOT_ACCEPTED || hrFailure == E_FAIL ||
                hrFailure == E_INVALIDARG) {
                hrFailure = hr;
            }
        }
    }
    return hrFailure == VFW_S_NO_MORE_ITEMS ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
}

// A complete type gets a single attempt. Otherwise pmt is a pattern that narrows the types listed
// by each side, and the first type that connects wins.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    if (pmt && !pmt->IsPartiallySpecified()) {
        return AttemptConnection(pReceivePin, pmt);
    }
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    // The peer's types first, then ours.
    for (int pass = 0; pass < 2; pass++) {
        bool mine = pass == 1;
        IEnumMediaTypes* pEnum = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
        if (SUCCEEDED(hr) && pEnum) {
            hr = TryMediaTypes(pReceivePin, pmt, pEnum);
            pEnum->Release();
            if (SUCCEEDED(hr)) {
                return NOERROR;
            }
            // A specific error from the peer's list is kept over one from ours; a plain refusal
            // gives way to it.
            if (hr != VFW_E_NO_ACCEPTABLE_TYPES &&
                (hrFailure == VFW_E_NO_ACCEPTABLE_TYPES || hrFailure == VFW_E_TYPE_NOT_ACCEPTED)) {
                hrFailure = hr;
            }
        }
    }
    return hrFailure;
}

// The accepting half of AttemptConnection, called while the connecting pin already counts itself
// as connected. The same steps run here on a copy of the type. On failure this side undoes its own
// part, and the error makes the other pin undo its part.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType cmt(*pmt);
    hr = CheckMediaType(&cmt);
    if (hr != S_OK) {
        // Whatever the refusal, the connecting pin sees one meaning.
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&cmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) {
            return NOERROR;
        }
    }
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    return hr;
}

// Undoes this side only; the peer keeps its reference until its own Disconnect is called. The
// filter must be stopped, since streaming uses the allocator and the peer.
STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock cObjectLock(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    return DisconnectInternal();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    CheckPointer(pPin, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    *pPin = m_Connected;
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    m_Connected->AddRef();
    return S_OK;
}

// The caller gets its own copy to free with FreeMediaType. Without a connection the structure is
// zeroed, so freeing it does no harm.
STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    if (m_Connected == nullptr) {
        ZeroMemory(pmt, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

// pFilter carries a reference that the caller must release.
STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    CheckPointer(pInfo, E_POINTER);
    pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    m_pFilter->AddRef();
    CopyNameInto(pInfo->achName, sizeof(pInfo->achName) / sizeof(WCHAR), m_pName);
    pInfo->dir = m_dir;
    return NOERROR;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    CheckPointer(pPinDir, E_POINTER);
    *pPinDir = m_dir;
    return NOERROR;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    return CoTaskWideString(m_pName, Id);
}

// An error from CheckMediaType is turned into S_FALSE, so the caller sees a plain no.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CMediaType cmt(*pmt);
    HRESULT hr = CheckMediaType(&cmt);
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    return *ppEnum ? NOERROR : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
    (void)apPin;
    (void)nPin;
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    (void)tStart;
    (void)tStop;
    (void)dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSender, Quality q) {
    (void)pSender;
    (void)q;
    return E_NOTIMPL;
}

// Kept without a reference, so the sink must stay alive until it is replaced. PassNotify prefers
// it to the connected pin.
STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock cObjectLock(m_pLock);
    m_pQSink = piqc;
    return NOERROR;
}

HRESULT CBasePin::Active() {
    return NOERROR;
}

// Clears the error that Receive may have set, so the pin accepts samples again after the next
// start.
HRESULT CBasePin::Inactive() {
    m_bRunTimeError = false;
    return NOERROR;
}

HRESULT CBasePin::Run(REFERENCE_TIME tStart) {
    (void)tStart;
    return NOERROR;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION pd;
    HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr)) {
        return hr;
    }
    return pd == m_dir ? VFW_E_INVALID_DIRECTION : NOERROR;
}

// Also called when a connection attempt stopped early, so an override must cope with members that
// were never set.
HRESULT CBasePin::BreakConnect() {
    return NOERROR;
}

HRESULT CBasePin::CompleteConnect(IPin* pReceivePin) {
    (void)pReceivePin;
    return NOERROR;
}

// Not S_OK, so CEnumMediaTypes sees an empty list unless a derived pin overrides this.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    (void)iPosition;
    (void)pMediaType;
    return E_UNEXPECTED;
}

// ------------------------------------------------------------------ CEnumPins

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_Position(0), m_PinCount(0), m_pFilter(pFilter), m_Version(0), m_cRef(1) {
    // Keeps the filter alive as long as the enumerator, which calls GetPin on it later.
    m_pFilter->AddRef();
    // A clone carries on from the same position and pin version; a fresh enumerator starts at zero
    // and notes the present count and version.
    if (pEnumPins) {
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    } else {
        m_PinCount = m_pFilter->GetPinCount();
        m_Version = m_pFilter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IEnumPins || riid == IID_IUnknown) {
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return InterlockedIncrement(&m_cRef);
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0) {
        delete this;
    }
    return c;
}

// pcFetched may be null only when at most one pin is asked for, as S_OK or S_FALSE then tells
// enough. With 3 pins and position 2, asking for 2 gives 1 pin and S_FALSE. Each pin returned
// carries a reference for the caller.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    CheckPointer(ppPins, E_POINTER);
    if (pcFetched == nullptr && cPins > 1) {
        return E_INVALIDARG;
    }
    if (pcFetched) {
        *pcFetched = 0;
    }
    // Once the filter's pins have changed, the stored position and count mean nothing, so calls
    // are refused until Reset takes the new version.
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_PinCount) {
        CBasePin* pPin = m_pFilter->GetPin(m_Position++);
        if (pPin == nullptr) {
            break;
        }
        ppPins[fetched] = pPin;
        pPin->AddRef();
        fetched++;
    }
    if (pcFetched) {
        *pcFetched = fetched;
    }
    return fetched == cPins ? S_OK : S_FALSE;
}

// With 3 pins and position 1, 2 are left: skipping 3 stops at the end with S_FALSE, skipping 2
// gets there with S_OK. m_Position does not pass m_PinCount, so the subtraction cannot go
// negative.
STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG left = ULONG(m_PinCount - m_Position);
    if (cPins > left) {
        m_Position = m_PinCount;
        return S_FALSE;
    }
    m_Position += int(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// ------------------------------------------------------------ CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_Position(0), m_pPin(pPin), m_Version(0), m_cRef(1) {
    m_pPin->AddRef();
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown) {
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return InterlockedIncrement(&m_cRef);
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0) {
        delete this;
    }
    return c;
}

// There is no count of types: the pin is asked for one position after another until GetMediaType
// returns something other than S_OK. Each type is a block of its own that the caller frees with
// DeleteMediaType.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    CheckPointer(ppMediaTypes, E_POINTER);
    if (pcFetched == nullptr && cMediaTypes > 1) {
        return E_INVALIDARG;
    }
    if (pcFetched) {
        *pcFetched = 0;
    }
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType cmt;
        if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) {
            break;
        }
        AM_MEDIA_TYPE* pmt = CreateMediaType(&cmt);
        if (pmt == nullptr) {
            break;
        }
        // Advanced only once the copy exists, so a type lost to lack of memory is offered again
        // next time.
        m_Position++;
        ppMediaTypes[fetched++] = pmt;
    }
    if (pcFetched) {
        *pcFetched = fetched;
    }
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

// Asks the pin for each type in turn, as the end is not known beforehand. With 2 types and
// position 0, skipping 3 stops at position 2 with S_FALSE.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    while (cMediaTypes > 0) {
        CMediaType cmt;
        if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) {
            return S_FALSE;
        }
        m_Position++;
        cMediaTypes--;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return NOERROR;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// -------------------------------------------------------------- CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT), m_pAllocator(nullptr), m_bFlushing(FALSE) {
    // A null pMediaType means there is nothing to free; the destructor and Receive both test for
    // it.
    ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
    if (m_SampleProps.pMediaType) {
        DeleteMediaType(m_SampleProps.pMediaType);
        m_SampleProps.pMediaType = nullptr;
    }
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Makes the allocator on first demand and keeps it. The pin holds one reference and the caller
// gets another.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    CheckPointer(ppAllocator, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    if (m_pAllocator == nullptr) {
        HRESULT hr = S_OK;
        CMemAllocator* pAlloc = new (std::nothrow) CMemAllocator(NAME("input pin allocator"), nullptr, &hr);
        if (pAlloc == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            delete pAlloc;
            return hr;
        }
        hr = pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        if (FAILED(hr)) {
            delete pAlloc;
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return NOERROR;
}

// The allocator may be the one GetAllocator gave out, so it is referenced before the old one is
// released; the other order could destroy it.
STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    CheckPointer(pAllocator, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    IMemAllocator* pOld = m_pAllocator;
    pAllocator->AddRef();
    m_pAllocator = pAllocator;
    if (pOld) {
        pOld->Release();
    }
    (void)bReadOnly;
    return NOERROR;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    (void)pProps;
    return E_NOTIMPL;
}

// The order sets which answer wins. Flushing gives S_FALSE, a success code that turns the sample
// away without an error; Receive passes on anything other than S_OK.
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

// Checks the sample and records its properties in m_SampleProps; the data itself is not read here.
// The record describes the latest sample and is overwritten by the next.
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
    ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));

    IMediaSample2* pSample2 = nullptr;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2)))) {
        hr = pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        pSample2->Release();
        if (FAILED(hr)) {
            // The failed call may have left the sample's own type pointer here, and the destructor
            // would free it.
            ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
            return hr;
        }
        // GetProperties hands out the sample's own type pointer; keep a copy.
        if (m_SampleProps.pMediaType) {
            m_SampleProps.pMediaType = CreateMediaType(m_SampleProps.pMediaType);
            if (m_SampleProps.pMediaType == nullptr) {
                m_SampleProps.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
                return E_OUTOFMEMORY;
            }
        }
    } else {
        // A sample without IMediaSample2 is asked piece by piece to fill the same structure.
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
        // S_OK means both times are valid. VFW_S_NO_STOP_TIME also succeeds but sets only the
        // start flag.
        hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        if (SUCCEEDED(hr)) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            if (hr == S_OK)
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        // GetMediaType returns a copy that is now ours, so unlike the branch above no second copy
        // is made.
        AM_MEDIA_TYPE* pmt = nullptr;
        if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            m_SampleProps.pMediaType = pmt;
        }
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
    }

    // A new type is only checked here; m_mt keeps the type of the connection.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType cmt(*m_SampleProps.pMediaType);
        if (CheckMediaType(&cmt) != S_OK) {
            // A refused format ends this stream for good.
            EndOfStream();
            // From here CheckStreaming refuses samples with VFW_E_RUNTIME_ERROR until Inactive or
            // EndFlush clears the flag.
            m_bRunTimeError = true;
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return NOERROR;
}

// The output count is both index and result, and covers accepted samples. If the third of 4
// returns S_FALSE, the count is 2 and S_FALSE is returned.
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
            // An error counts as blocking too; only a clear S_FALSE says the pin does not.
            if (hr != S_FALSE) {
                return S_OK;
            }
        } else {
            // A peer that cannot be asked is taken to block.
            return S_OK;
        }
    }
    return cOutputPins == 0 ? S_OK : S_FALSE;
}

// From now on Receive turns samples away with S_FALSE, until EndFlush or a stop through Inactive.
STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock cObjectLock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

// Clears the run-time error as well, so a pin that refused a format can receive again after a
// flush.
STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock cObjectLock(m_pLock);
    m_bFlushing = FALSE;
    m_bRunTimeError = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* pSender, Quality q) {
    (void)pSender;
    (void)q;
    return E_NOTIMPL;
}

// Quality messages go to the sink if SetSink gave one, otherwise upstream to the connected output
// pin. No peer, or one without IQualityControl, gives VFW_E_NOT_FOUND.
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

// The allocator belongs to one connection; dropping it lets the next one choose again.
HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// Clears flushing too, so a stop in the middle of a flush does not leave the pin refusing samples
// after the restart.
HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    m_bFlushing = FALSE;
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}

// ------------------------------------------------------------- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
}

// m_pInputPin was set by CheckConnect at the start of the same attempt. If no allocator is agreed,
// m_pAllocator is left null and the connection fails.
HRESULT CBaseOutputPin::CompleteConnect(IPin* pReceivePin) {
    (void)pReceivePin;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// Keeps the reference from QueryInterface in m_pInputPin, so Deliver need not query for each
// sample. A peer without IMemInputPin cannot be connected.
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
    if (m_pInputPin) {
        m_pInputPin->Release();
    }
    m_pInputPin = pInput;
    return NOERROR;
}

// Both members are tested for null because this also runs after partial attempts. If Decommit
// fails, neither is dropped.
HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr)) {
            return hr;
        }
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return NOERROR;
}

// Makes the fallback allocator. The query takes the first reference, so when it fails there is
// none to release and the object is deleted directly.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    HRESULT hr = S_OK;
    CMemAllocator* pAlloc = new (std::nothrow) CMemAllocator(NAME("output pin allocator"), nullptr, &hr);
    if (pAlloc == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete pAlloc;
        return hr;
    }
    hr = pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
    if (FAILED(hr)) {
        delete pAlloc;
    }
    return hr;
}

// An allocator is settled once DecideBufferSize has succeeded on it and the peer has accepted it
// through NotifyAllocator; its reference then stays in the output pointer. If both candidates
// fail, the error of the second is returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    CheckPointer(pPin, E_POINTER);
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop;
    ZeroMemory(&prop, sizeof(prop));
    // The result is ignored: CBaseInputPin returns E_NOTIMPL, and the zeroed structure then stands
    // for no special needs, with the alignment raised to 1.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) {
        prop.cbAlign = 1;
    }

    // The input pin's allocator first, then one of ours.
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) {
                return NOERROR;
            }
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) {
                return NOERROR;
            }
        }
    }
    // CompleteConnect passes the address of m_pAllocator, so an allocator that was not agreed must
    // not stay in it.
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

// With a CBaseAllocator behind it this waits for a free sample unless AM_GBF_NOWAIT is given. Call
// it without holding m_pLock: Stop needs that lock to decommit and end the wait.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags) {
    if (m_pAllocator == nullptr) {
        return E_NOINTERFACE;
    }
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Receive runs on the calling thread and its result is passed back. The caller still owns its
// reference on the sample and must release it.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (m_pInputPin == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pInputPin->Receive(pSample);
}

// Called from CBaseFilter::Pause. Samples can be had only after this commit, and without an
// allocator the filter does not leave the stopped state.
HRESULT CBaseOutputPin::Active() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

// With a CBaseAllocator the decommit makes a waiting GetBuffer return VFW_E_NOT_COMMITTED, so the
// streaming thread is not left blocked.
HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}

// End of stream and flushes travel downstream and arrive at input pins. An output pin sends them
// on with the Deliver methods below, so this call and the two flush calls are refused.
STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

// Calls the peer directly on this thread, so sent from the thread that calls Deliver it arrives
// after the samples already delivered.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndOfStream();
}

// With a CBaseInputPin as peer, Receive there answers S_FALSE from now until DeliverEndFlush, so
// the two calls must be paired.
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

// Must go out before the samples it describes, since a segment applies to those that follow.
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->NewSegment(tStart, tStop, dRate);
}
