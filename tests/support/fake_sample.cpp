/*
 * Presents a caller's bytes as a media sample, with settable length, times and pointer failure.
 */
#include "tests/support/fake_sample.h"

STDMETHODIMP FakeSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // No AddRef here, because the count is fixed and the caller owns the object.
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP FakeSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer)
        return E_POINTER;
    if (failPointer_) {
        *ppBuffer = nullptr;
        return E_UNEXPECTED;
    }
    *ppBuffer = data_;
    return S_OK;
}

STDMETHODIMP FakeSample::SetActualDataLength(LONG actual) {
    if (actual < 0 || actual > size_)
        return VFW_E_BUFFER_OVERFLOW;
    actual_ = actual;
    return S_OK;
}

STDMETHODIMP FakeSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType)
        return E_POINTER;
    *ppMediaType = nullptr;
    // S_FALSE with a null type is DirectShow's way of saying the format has not changed.
    return S_FALSE;
}
