// CBasePin: connection, type negotiation and the IPin queries.
#include "dshowbase/amfilter.h"
#include "dshowbase/comptr.h"
#include "dshowbase/widestring.h"

#include <new>

// Connects a pin to a peer and settles the media type both will use. Connect checks the state and
// hands over to AgreeMediaType, which tries one full type or walks the lists of both pins; each
// try goes through AttemptConnection, which calls ReceiveConnection on the peer. Both sides run
// CheckConnect, CheckMediaType, SetMediaType and CompleteConnect in that order, and BreakConnect
// undoes a failed try. m_Connected holds a reference to the peer for as long as the connection
// lasts.
CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(DupWideString(pName)), m_Connected(nullptr), m_dir(dir), m_pLock(pLock),
      m_bRunTimeError(false), m_pFilter(pFilter), m_pQSink(nullptr), m_TypeVersion(1) {
    (void)phr;
}

CBasePin::~CBasePin() {
    ReleaseAndNull(m_Connected);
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
    // Answered here because CUnknown would hand out its non-delegating unknown instead. Using the
    // IPin pointer each time also gives the pin a single COM identity.
    if (riid == IID_IUnknown) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to a pin are counted on its filter, so holding a pin keeps the filter alive.
// Releasing a pin does not delete it through its own count.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT CBasePin::DisconnectInternal() {
    if (m_Connected) {
        // BreakConnect runs while m_Connected is still set, so an override can use the peer. If it
        // fails, the connection stays as it was.
        HRESULT hr = BreakConnect();
        if (FAILED(hr)) {
            return hr;
        }
        m_Connected->Release();
        m_Connected = nullptr;
        return S_OK;
    }
    // S_FALSE means there was nothing to disconnect. Only this side is ever cleared here, so the
    // peer needs its own Disconnect call.
    return S_FALSE;
}

HRESULT CBasePin::ReadyToConnect() const {
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    return IsStopped() ? S_OK : VFW_E_NOT_STOPPED;
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pReceivePin, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    HRESULT hr = ReadyToConnect();
    if (FAILED(hr)) {
        return hr;
    }
    // With a null pmt an empty type goes on, so AgreeMediaType receives a valid pointer from here.
    CMediaType partial;
    if (pmt) {
        partial = *pmt;
    }
    return AgreeMediaType(pReceivePin, &partial);
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // The test is against S_OK because S_FALSE is also a refusal. Returned unchanged, S_FALSE
    // would pass for a successful connection, so it becomes VFW_E_TYPE_NOT_ACCEPTED.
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
            // The peer has already accepted and regards itself as connected, so it must be told to
            // let go before this side is undone.
            pReceivePin->Disconnect();
        }
    }
    BreakConnect();
    ReleaseAndNull(m_Connected);
    return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT hrFailure = VFW_S_NO_MORE_ITEMS;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG fetched = 0;
        hr = pEnum->Next(1, &pMediaType, &fetched);
        // S_FALSE from Next marks the end of the list, so anything but S_OK ends the walk.
        if (hr != S_OK || fetched != 1 || pMediaType == nullptr) {
            if (pMediaType) {
                DeleteMediaType(pMediaType);
            }
            break;
        }
        CMediaType candidate(*pMediaType);
        // The candidate is a copy, so the enumerator's structure is freed before the attempt and
        // no later return can leak it.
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
    // VFW_S_NO_MORE_ITEMS is a success code used as a marker for "no candidate was tried". It must
    // become an error, as the caller tests the result with SUCCEEDED.
    return hrFailure == VFW_S_NO_MORE_ITEMS ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A fully specified type gets one attempt and its result is returned as is, with no fallback
    // to the lists.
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
            // A specific error from the peer's list survives the second pass, while a plain type
            // refusal gives way to whatever our own list reports. A list that cannot be enumerated
            // leaves the recorded failure unchanged.
            if (hr != VFW_E_NO_ACCEPTABLE_TYPES &&
                (hrFailure == VFW_E_NO_ACCEPTABLE_TYPES || hrFailure == VFW_E_TYPE_NOT_ACCEPTED)) {
                hrFailure = hr;
            }
        }
    }
    return hrFailure;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    HRESULT hr = ReadyToConnect();
    if (FAILED(hr)) {
        return hr;
    }
    hr = CheckConnect(pConnector);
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
    // The peer is recorded before SetMediaType and CompleteConnect so that overrides of either can
    // already reach it.
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&cmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) {
            return NOERROR;
        }
    }
    // Only this side is undone. The connecting pin sees the failure code and cleans up its own
    // half, as AttemptConnection does.
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    return hr;
}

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
    // The out pointer has already been set to null at this point, so the caller never reads a
    // stale pin.
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock cObjectLock(m_pLock);
    if (m_Connected == nullptr) {
        // Zeroing leaves no format block or unknown pointer, so a caller that frees the type
        // regardless does no harm.
        ZeroMemory(pmt, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    // The caller receives its own copy, including the format block, and must free it.
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    CheckPointer(pInfo, E_POINTER);
    pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // The caller must release pInfo->pFilter.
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
    // The id is the pin's name, the same string CBaseFilter::FindPin compares, so an id from here
    // leads back to the pin.
    return CoTaskWideString(m_pName, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CMediaType cmt(*pmt);
    HRESULT hr = CheckMediaType(&cmt);
    // Errors and refusals alike are reported as S_FALSE.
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

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock cObjectLock(m_pLock);
    // Stored without a reference, so whoever sets the sink must keep it alive until it is
    // replaced.
    m_pQSink = piqc;
    return NOERROR;
}

HRESULT CBasePin::Active() {
    return NOERROR;
}

HRESULT CBasePin::Inactive() {
    // Clearing the flag on stop lets the next run start without the previous run's error.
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
    // Two pins of the same direction cannot connect: an output offered another output gets
    // VFW_E_INVALID_DIRECTION.
    return pd == m_dir ? VFW_E_INVALID_DIRECTION : NOERROR;
}

// Overrides must cope with m_Connected being null, since this is also called when CheckConnect or
// CheckMediaType turns a peer down before it is recorded.
HRESULT CBasePin::BreakConnect() {
    return NOERROR;
}

// The last step on each side. An error from an override here takes the whole connection back down.
HRESULT CBasePin::CompleteConnect(IPin* pReceivePin) {
    (void)pReceivePin;
    return NOERROR;
}

// The base pin has no types of its own to list. A derived pin that wants to propose some overrides
// this.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    (void)iPosition;
    (void)pMediaType;
    return E_UNEXPECTED;
}
