// CEnumPins: the filter's pins, one by one.
#include "dshowbase/amfilter.h"

#include <new>

// Holds a reference on the filter until destruction. The pin count is a snapshot taken together
// with the version; a clone copies both, so it is judged against the same pin set as its source.
CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : CStandaloneUnknown(IID_IEnumPins), m_Position(0), m_PinCount(0), m_pFilter(pFilter), m_Version(0) {
    m_pFilter->AddRef();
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

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    CheckPointer(ppPins, E_POINTER);
    if (pcFetched == nullptr && cPins > 1) {
        return E_INVALIDARG;
    }
    if (pcFetched) {
        *pcFetched = 0;
    }
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG fetched = 0;
    // The loop ends at the snapshot count or at a null pin. With 3 pins and position 2, a request
    // for 2 returns one pin and S_FALSE.
    while (fetched < cPins && m_Position < m_PinCount) {
        CBasePin* pPin = m_pFilter->GetPin(m_Position++);
        if (pPin == nullptr) {
            break;
        }
        ppPins[fetched] = pPin;
        // The caller owns a reference to each returned pin and must release it.
        pPin->AddRef();
        fetched++;
    }
    if (pcFetched) {
        *pcFetched = fetched;
    }
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Asked past the end, the enumerator stays where it is.
    ULONG left = ULONG(m_PinCount - m_Position);
    // With 3 pins and position 1, 2 are left: Skip(2) moves to the end, while Skip(3) returns
    // S_FALSE and leaves the position at 1.
    if (cPins > left) {
        return S_FALSE;
    }
    m_Position += int(cPins);
    return S_OK;
}

// Takes a new snapshot of version and count, so pins added or removed since the last one are taken
// into account.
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
