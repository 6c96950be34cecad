// CMediaType: an AM_MEDIA_TYPE that owns its format block and its pUnk.
#pragma once

#include "dshowbase/combase.h"

class CMediaType : public _AMMediaType {
public:
    CMediaType();
    CMediaType(const AM_MEDIA_TYPE& amt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(const AM_MEDIA_TYPE& amt);
    BOOL operator==(const CMediaType& rt) const;

    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    ULONG GetSampleSize() const;
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed);

    BYTE* Format() const { return pbFormat; }
    void ResetFormatBuffer();
    BYTE* AllocFormatBuffer(ULONG length);

    void InitMediaType();
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    BOOL IsPartiallySpecified() const;
};

// Helpers for AM_MEDIA_TYPE structures whose blocks come from CoTaskMemAlloc.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);

// The picture header and frame time of a VIDEOINFOHEADER or VIDEOINFOHEADER2
// format block that the type carries whole; false for any other format.
// videoInfo2 (may be null) says which of the two it was.
bool ReadVideoFormat(const AM_MEDIA_TYPE* mt, const BITMAPINFOHEADER** header, REFERENCE_TIME* frameTime,
                     bool* videoInfo2 = nullptr);
