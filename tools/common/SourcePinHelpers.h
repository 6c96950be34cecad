// Pieces the test source filters share: the uncompressed video type they
// offer and the allocator request they make.
#pragma once
#include <windows.h>
#include "dshowbase/dshowbase.h"

namespace sourcepins {

// Fills mt with an uncompressed FORMAT_VideoInfo type; compression and
// subtype name the pixel format (BI_RGB with MEDIASUBTYPE_RGB24 for RGB24).
inline HRESULT SetVideoInfoType(CMediaType* mt, const GUID& subtype, DWORD compression, LONG width, LONG height,
                                REFERENCE_TIME frameTime, long imageSize) {
    CheckPointer(mt, E_POINTER);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih)
        return E_OUTOFMEMORY;
    ZeroMemory(vih, sizeof(*vih));
    vih->AvgTimePerFrame = frameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = compression;
    vih->bmiHeader.biSizeImage = imageSize;
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(imageSize);
    return S_OK;
}

// Asks the allocator for at least buffers buffers of bufferSize bytes and
// fails when it gives smaller ones.
inline HRESULT RequestBuffers(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request, long buffers, long bufferSize) {
    CheckPointer(alloc, E_POINTER);
    CheckPointer(request, E_POINTER);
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
    return actual.cbBuffer < bufferSize ? E_FAIL : S_OK;
}

}  // namespace sourcepins
