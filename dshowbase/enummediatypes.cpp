// CEnumMediaTypes: the types a pin offers, one by one.
#include "dshowbase/amfilter.h"

#include <new>

// The counted pin reference keeps the pin alive as long as the enumerator. A clone copies position
// and version from its source, so it inherits that snapshot instead of taking a new one.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CStandaloneUnknown(IID_IEnumMediaTypes), m_Position(0), m_pPin(pPin), m_Version(0) {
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

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    CheckPointer(ppMediaTypes, E_POINTER);
    // A caller asking for several types must be able to learn of a short result, so a null
    // pcFetched is accepted for at most one.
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
        // The local cmt frees its own blocks on each pass, so the caller gets a separate copy to
        // free with DeleteMediaType. The position advances after the copy, so a failed allocation
        // skips no type.
        AM_MEDIA_TYPE* pmt = CreateMediaType(&cmt);
        if (pmt == nullptr) {
            break;
        }
        m_Position++;
        ppMediaTypes[fetched++] = pmt;
    }
    if (pcFetched) {
        *pcFetched = fetched;
    }
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // With no type count to consult, Skip probes one index at a time: with 3 types and position 1,
    // Skip(5) stops at 3 and returns S_FALSE.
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
