/*
 * Manages media types whose format block lives in COM task memory and whose pUnk is reference
 * counted. The free functions copy and release plain structures, and CMediaType builds on them so
 * that construction, assignment and destruction keep one owner per block. InitMediaType gives the
 * empty state that failed copies fall back to, which leaves the destructor nothing to release. The
 * remaining code compares types, including partly specified ones, and reads the picture header out
 * of a video format block.
 */
#include "dshowbase/mtype.h"
#include "dshowbase/comptr.h"

#include <dvdmedia.h>

// Releases what the structure refers to but not the structure itself, so it also suits stack
// objects and members. Clearing the fields makes a second call harmless.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    ReleaseAndNull(mt.pUnk);
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return;
    }
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    CheckPointer(pmtTarget, E_POINTER);
    CheckPointer(pmtSource, E_POINTER);
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (pmtTarget->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
            // The reference on pUnk has not been added yet, so the pointer is dropped; otherwise a
            // later free would release a reference belonging to the source.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        CopyMemory(pmtTarget->pbFormat, pmtSource->pbFormat, pmtTarget->cbFormat);
    } else {
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk != nullptr) {
        pmtTarget->pUnk->AddRef();
    }
    return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (pSrc == nullptr) {
        return nullptr;
    }
    AM_MEDIA_TYPE* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) {
        return nullptr;
    }
    // CopyMediaType leaves no owned blocks behind on failure, so freeing the bare structure is
    // enough.
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() {
    InitMediaType();
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& amt, HRESULT* phr) {
    InitMediaType();
    HRESULT hr = CopyMediaType(this, &amt);
    if (FAILED(hr)) {
        // A failed copy still holds the source's scalar fields; resetting gives an empty type
        // instead of a half-copied one. Without phr the caller is not told.
        InitMediaType();
        if (phr)
            *phr = hr;
    }
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : _AMMediaType() {
    InitMediaType();
    HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr)) {
        InitMediaType();
        if (phr)
            *phr = hr;
    }
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& amt) {
    Set(amt);
    return *this;
}

// Sample size, the fixed-size and compression flags and pUnk take no part in the comparison. Two
// types differing in lSampleSize alone compare equal.
BOOL CMediaType::operator==(const CMediaType& rt) const {
    return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
           IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
           (cbFormat == 0 || pbFormat == rt.pbFormat ||
            (pbFormat && rt.pbFormat && memcmp(pbFormat, rt.pbFormat, cbFormat) == 0));
}

HRESULT CMediaType::Set(const CMediaType& rt) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    // Setting a type to itself must stop here, because FreeMediaType would destroy the format
    // block before it could be copied.
    if (&rt == static_cast<AM_MEDIA_TYPE*>(this)) {
        return S_OK;
    }
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr)) {
        InitMediaType();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

ULONG CMediaType::GetSampleSize() const {
    return IsFixedSize() ? lSampleSize : 0;
}

// Zero means variable size. The old lSampleSize then stays in the structure, but GetSampleSize
// returns 0 while bFixedSizeSamples is false.
void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() {
    bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(BOOL bCompressed) {
    bTemporalCompression = bCompressed;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) {
        CoTaskMemFree(pbFormat);
    }
    cbFormat = 0;
    pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // An equal length reuses the block with its contents intact. Any other length yields a new,
    // uninitialised block, and the old contents are not carried over.
    if (cbFormat == length) {
        return pbFormat;
    }
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    // The old block is still in place at this point, so a failed allocation leaves the type
    // unchanged.
    if (pNew == nullptr) {
        return nullptr;
    }
    if (pbFormat) {
        CoTaskMemFree(pbFormat);
    }
    pbFormat = pNew;
    cbFormat = length;
    return pbFormat;
}

// Overwrites the pointers without freeing them, so it must be called only when the object owns
// nothing.
void CMediaType::InitMediaType() {
    ZeroMemory(static_cast<AM_MEDIA_TYPE*>(this), sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// GUID_NULL in ppartial acts as a wildcard. With a video major type and the rest null, every video
// type matches; a given formattype also demands an identical format block.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype)) {
        return FALSE;
    }
    if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) {
        return FALSE;
    }
    if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, ppartial->formattype)) {
            return FALSE;
        }
        if (cbFormat != ppartial->cbFormat) {
            return FALSE;
        }
        if (cbFormat != 0 && memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

// A null subtype does not count as partial here.
BOOL CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

// The returned header points into mt's format block and is valid only as long as that block. The
// size test comes before the cast, so a block too short for its structure gives false and leaves
// the outputs untouched.
bool ReadVideoFormat(const AM_MEDIA_TYPE* mt, const BITMAPINFOHEADER** header, REFERENCE_TIME* frameTime,
                     bool* videoInfo2) {
    if (!mt || !mt->pbFormat)
        return false;
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        *header = &vih->bmiHeader;
        *frameTime = vih->AvgTimePerFrame;
        if (videoInfo2)
            *videoInfo2 = false;
        return true;
    }
    if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const VIDEOINFOHEADER2* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
        *header = &vih->bmiHeader;
        *frameTime = vih->AvgTimePerFrame;
        if (videoInfo2)
            *videoInfo2 = true;
        return true;
    }
    return false;
}
