#include "dshowbase/ctlutil.h"
#include "dshowbase/comptr.h"

namespace {

// IMediaPosition speaks seconds, IMediaSeeking 100 ns units.
LONGLONG SecondsToUnits(REFTIME t) {
    return LONGLONG(t * double(UNITS) + (t < 0 ? -0.5 : 0.5));
}

REFTIME UnitsToSeconds(LONGLONG u) {
    return double(u) / double(UNITS);
}

// An interface of the pin connected to pPin, with one reference; E_NOTIMPL
// when there is no such pin or it has no such interface.
HRESULT QueryConnected(IPin* pPin, REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (pPin == nullptr) {
        return E_NOTIMPL;
    }
    ComPtr<IPin> connected;
    HRESULT hr = pPin->ConnectedTo(connected.Put());
    if (FAILED(hr) || !connected) {
        return E_NOTIMPL;
    }
    hr = connected->QueryInterface(riid, ppv);
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// The call goes to the IMediaSeeking of the pin connected to pPin.
template <class SeekingCall>
HRESULT ThroughSeeking(IPin* pPin, SeekingCall viaSeeking) {
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = QueryConnected(pPin, IID_IMediaSeeking, seeking.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return viaSeeking(seeking.Get());
}

// IMediaPosition: the upstream IMediaPosition if there is one, else the
// same request made through its IMediaSeeking in reference time.
template <class PositionCall, class SeekingCall>
HRESULT ThroughPosition(IPin* pPin, PositionCall viaPosition, SeekingCall viaSeeking) {
    ComPtr<IMediaPosition> position;
    if (SUCCEEDED(QueryConnected(pPin, IID_IMediaPosition, position.PutVoid()))) {
        return viaPosition(position.Get());
    }
    return ThroughSeeking(pPin, [&](IMediaSeeking* seeking) -> HRESULT {
        if (seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK) {
            return VFW_E_NO_TIME_FORMAT;
        }
        return viaSeeking(seeking);
    });
}

// A time that IMediaSeeking reads in 100 ns units, in seconds.
HRESULT ReadSeconds(IMediaSeeking* seeking, HRESULT (STDMETHODCALLTYPE IMediaSeeking::*read)(LONGLONG*),
                    REFTIME* seconds) {
    LONGLONG units = 0;
    HRESULT hr = (seeking->*read)(&units);
    if (SUCCEEDED(hr)) {
        *seconds = UnitsToSeconds(units);
    }
    return hr;
}

// Whether IMediaSeeking has the capability, as IMediaPosition answers it.
HRESULT CanSeek(IMediaSeeking* seeking, DWORD capability, LONG* answer) {
    *answer = seeking->CheckCapabilities(&capability) == S_OK ? OATRUE : OAFALSE;
    return S_OK;
}

}  // namespace

// ------------------------------------------------------------- CMediaPosition

CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}

CMediaPosition::~CMediaPosition() {}

STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaPosition || riid == IID_IDispatch) {
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
    CheckPointer(pctinfo, E_POINTER);
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CMediaPosition::GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) {
    (void)itinfo;
    (void)lcid;
    CheckPointer(pptinfo, E_POINTER);
    *pptinfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgdispid) {
    (void)riid;
    (void)rgszNames;
    (void)cNames;
    (void)lcid;
    (void)rgdispid;
    return E_NOTIMPL;
}

STDMETHODIMP CMediaPosition::Invoke(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pdispparams,
                                    VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) {
    (void)dispidMember;
    (void)riid;
    (void)lcid;
    (void)wFlags;
    (void)pdispparams;
    (void)pvarResult;
    (void)pexcepinfo;
    (void)puArgErr;
    return E_NOTIMPL;
}

// --------------------------------------------------------------- CPosPassThru

CPosPassThru::CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CMediaPosition(pName, pUnk), m_pPin(pPin) {
    if (pPin == nullptr && phr) {
        *phr = E_POINTER;
    }
}

CPosPassThru::~CPosPassThru() {}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* pCapabilities) {
    CheckPointer(pCapabilities, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetCapabilities(pCapabilities); });
}

STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* pCapabilities) {
    CheckPointer(pCapabilities, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->CheckCapabilities(pCapabilities); });
}

STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->IsFormatSupported(pFormat); });
}

STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->QueryPreferredFormat(pFormat); });
}

STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetTimeFormat(pFormat); });
}

STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->IsUsingTimeFormat(pFormat); });
}

STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->SetTimeFormat(pFormat); });
}

STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* pDuration) {
    CheckPointer(pDuration, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetDuration(pDuration); });
}

STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* pStop) {
    CheckPointer(pStop, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetStopPosition(pStop); });
}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    CheckPointer(pCurrent, E_POINTER);
    // What is on show, if we know, else what the upstream filter says.
    LONGLONG stop;
    if (SUCCEEDED(GetMediaTime(pCurrent, &stop))) {
        return S_OK;
    }
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetCurrentPosition(pCurrent); });
}

STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
    CheckPointer(pTarget, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) {
        return pMS->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
}

STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    return ThroughSeeking(
        m_pPin, [&](IMediaSeeking* pMS) { return pMS->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}

STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetPositions(pCurrent, pStop); });
}

STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP CPosPassThru::SetRate(double dRate) {
    if (dRate == 0.0) {
        return E_INVALIDARG;
    }
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->SetRate(dRate); });
}

STDMETHODIMP CPosPassThru::GetRate(double* pdRate) {
    CheckPointer(pdRate, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetRate(pdRate); });
}

STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* pllPreroll) {
    CheckPointer(pllPreroll, E_POINTER);
    return ThroughSeeking(m_pPin, [&](IMediaSeeking* pMS) { return pMS->GetPreroll(pllPreroll); });
}

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* plength) {
    CheckPointer(plength, E_POINTER);
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->get_Duration(plength); },
        [&](IMediaSeeking* pMS) -> HRESULT { return ReadSeconds(pMS, &IMediaSeeking::GetDuration, plength); });
}

STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME llTime) {
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->put_CurrentPosition(llTime); },
        [&](IMediaSeeking* pMS) -> HRESULT {
            LONGLONG t = SecondsToUnits(llTime);
            return pMS->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        });
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* pllTime) {
    CheckPointer(pllTime, E_POINTER);
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->get_StopTime(pllTime); },
        [&](IMediaSeeking* pMS) -> HRESULT { return ReadSeconds(pMS, &IMediaSeeking::GetStopPosition, pllTime); });
}

STDMETHODIMP CPosPassThru::put_StopTime(REFTIME llTime) {
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->put_StopTime(llTime); },
        [&](IMediaSeeking* pMS) -> HRESULT {
            LONGLONG t = SecondsToUnits(llTime);
            return pMS->SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
        });
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* pllTime) {
    CheckPointer(pllTime, E_POINTER);
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->get_PrerollTime(pllTime); },
        [&](IMediaSeeking* pMS) -> HRESULT { return ReadSeconds(pMS, &IMediaSeeking::GetPreroll, pllTime); });
}

STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME llTime) {
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->put_PrerollTime(llTime); },
        [&](IMediaSeeking* pMS) -> HRESULT {
            (void)pMS;
            return E_NOTIMPL;
        });
}

STDMETHODIMP CPosPassThru::get_Rate(double* pdRate) {
    CheckPointer(pdRate, E_POINTER);
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->get_Rate(pdRate); },
        [&](IMediaSeeking* pMS) -> HRESULT { return pMS->GetRate(pdRate); });
}

STDMETHODIMP CPosPassThru::put_Rate(double dRate) {
    if (dRate == 0.0) {
        return E_INVALIDARG;
    }
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->put_Rate(dRate); },
        [&](IMediaSeeking* pMS) -> HRESULT { return pMS->SetRate(dRate); });
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
    CheckPointer(pllTime, E_POINTER);
    LONGLONG start, stop;
    if (SUCCEEDED(GetMediaTime(&start, &stop))) {
        *pllTime = UnitsToSeconds(start);
        return S_OK;
    }
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->get_CurrentPosition(pllTime); },
        [&](IMediaSeeking* pMS) -> HRESULT { return ReadSeconds(pMS, &IMediaSeeking::GetCurrentPosition, pllTime); });
}

STDMETHODIMP CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
    CheckPointer(pCanSeekForward, E_POINTER);
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->CanSeekForward(pCanSeekForward); },
        [&](IMediaSeeking* pMS) -> HRESULT { return CanSeek(pMS, AM_SEEKING_CanSeekForwards, pCanSeekForward); });
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
    CheckPointer(pCanSeekBackward, E_POINTER);
    return ThroughPosition(
        m_pPin, [&](IMediaPosition* pMP) { return pMP->CanSeekBackward(pCanSeekBackward); },
        [&](IMediaSeeking* pMS) -> HRESULT { return CanSeek(pMS, AM_SEEKING_CanSeekBackwards, pCanSeekBackward); });
}

// ------------------------------------------------------- CRendererPosPassThru

CRendererPosPassThru::CRendererPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin), m_StartMedia(0), m_EndMedia(0), m_bReset(TRUE), m_bAtEnd(FALSE) {}

HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
    CheckPointer(pMediaSample, E_POINTER);
    // The sample's time stamps, as renderers answer GetCurrentPosition:
    // paused on a sample stamped 1 s, the position is 1 s. A sample without
    // them leaves the question to the upstream filter.
    REFERENCE_TIME start, stop;
    HRESULT hr = pMediaSample->GetTime(&start, &stop);
    if (FAILED(hr)) {
        return hr;
    }
    return RegisterMediaTime(start, stop);
}

HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
    CAutoLock cAutoLock(&m_PositionLock);
    m_StartMedia = StartTime;
    m_EndMedia = EndTime;
    m_bReset = FALSE;
    m_bAtEnd = FALSE;
    return NOERROR;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
    CheckPointer(pStartTime, E_POINTER);
    BOOL atEnd;
    {
        CAutoLock cAutoLock(&m_PositionLock);
        atEnd = m_bAtEnd;
        if (!atEnd) {
            if (m_bReset) {
                return E_FAIL;
            }
            *pStartTime = m_StartMedia;
            if (pEndTime) {
                *pEndTime = m_EndMedia;
            }
            return NOERROR;
        }
    }
    // At the end the position is the stop position, asked for now rather
    // than on the streaming thread that reported the end.
    LONGLONG stop = 0;
    HRESULT hr = GetStopPosition(&stop);
    if (FAILED(hr)) {
        return hr;
    }
    *pStartTime = stop;
    if (pEndTime) {
        *pEndTime = stop;
    }
    return S_OK;
}

HRESULT CRendererPosPassThru::ResetMediaTime() {
    CAutoLock cAutoLock(&m_PositionLock);
    m_StartMedia = 0;
    m_EndMedia = 0;
    m_bReset = TRUE;
    m_bAtEnd = FALSE;
    return NOERROR;
}

HRESULT CRendererPosPassThru::EOS() {
    CAutoLock cAutoLock(&m_PositionLock);
    m_bAtEnd = TRUE;
    return S_OK;
}

// ------------------------------------------------------------- CSourceSeeking

CSourceSeeking::CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock)
    : CUnknown(pName, pUnk), m_rtDuration(LONGLONG(UNITS) * 3600 * 10), m_rtStart(LONGLONG(0)),
      m_rtStop(LONGLONG(UNITS) * 3600 * 10), m_dRateSeeking(1.0),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pLock(pLock) {
    (void)phr;
}

CSourceSeeking::~CSourceSeeking() {}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat) {
    CheckPointer(pFormat, E_POINTER);
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration) {
    CheckPointer(pDuration, E_POINTER);
    CAutoLock lock(m_pLock);
    *pDuration = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
    CheckPointer(pStop, E_POINTER);
    CAutoLock lock(m_pLock);
    *pStop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
    // The renderer knows what is on show; a source only knows where it began.
    (void)pCurrent;
    return E_NOTIMPL;
}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
    CheckPointer(pCapabilities, E_POINTER);
    *pCapabilities = m_dwSeekingCaps;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
    CheckPointer(pCapabilities, E_POINTER);
    DWORD wanted = *pCapabilities;
    *pCapabilities &= m_dwSeekingCaps;
    if (*pCapabilities == wanted)
        return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                               const GUID* pSourceFormat) {
    CheckPointer(pTarget, E_POINTER);
    bool targetOk = pTargetFormat == nullptr || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
    bool sourceOk = pSourceFormat == nullptr || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
    if (targetOk && sourceOk) {
        *pTarget = Source;
        return S_OK;
    }
    return E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) {
    DWORD startMode = CurrentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopMode = StopFlags & AM_SEEKING_PositioningBitsMask;
    if (startMode != AM_SEEKING_NoPositioning)
        CheckPointer(pCurrent, E_POINTER);
    if (stopMode != AM_SEEKING_NoPositioning)
        CheckPointer(pStop, E_POINTER);
    bool startChanged = false;
    bool stopChanged = false;
    {
        CAutoLock lock(m_pLock);
        if (startMode == AM_SEEKING_AbsolutePositioning) {
            m_rtStart = *pCurrent;
            startChanged = true;
        } else if (startMode == AM_SEEKING_RelativePositioning) {
            m_rtStart += *pCurrent;
            startChanged = true;
        }
        if (stopMode == AM_SEEKING_AbsolutePositioning) {
            m_rtStop = *pStop;
            stopChanged = true;
        } else if (stopMode == AM_SEEKING_RelativePositioning) {
            m_rtStop += *pStop;
            stopChanged = true;
        } else if (stopMode == AM_SEEKING_IncrementalPositioning) {
            m_rtStop = m_rtStart + *pStop;
            stopChanged = true;
        }
        if ((CurrentFlags & AM_SEEKING_ReturnTime) && pCurrent)
            *pCurrent = m_rtStart;
        if ((StopFlags & AM_SEEKING_ReturnTime) && pStop)
            *pStop = m_rtStop;
    }
    // The owner's reaction (a flush and restart) runs without our lock.
    HRESULT hr = S_OK;
    if (startChanged) {
        hr = ChangeStart();
    }
    if (stopChanged && SUCCEEDED(hr)) {
        hr = ChangeStop();
    }
    return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    CAutoLock lock(m_pLock);
    if (pCurrent)
        *pCurrent = m_rtStart;
    if (pStop)
        *pStop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    CAutoLock lock(m_pLock);
    if (pEarliest)
        *pEarliest = 0;
    if (pLatest)
        *pLatest = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
    if (dRate == 0.0) {
        return E_INVALIDARG;
    }
    {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = dRate;
    }
    return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate) {
    CheckPointer(pdRate, E_POINTER);
    CAutoLock lock(m_pLock);
    *pdRate = m_dRateSeeking;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pPreroll) {
    CheckPointer(pPreroll, E_POINTER);
    *pPreroll = 0;
    return S_OK;
}
