// Pieces the test source filters share: the media types they offer, the
// allocator request they make and the limits of what they agree to make.
#pragma once
#include <windows.h>
#include <string>
#include "dshowbase/dshowbase.h"

namespace sourcepins {

// Reference time runs in 100 ns units.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

// No test picture is wider or taller than this; larger asks are refused.
constexpr int kMaxPictureSide = 4096;

constexpr WORD kRgb24BitCount = 24;

// The registry form of a GUID, braces included.
inline std::wstring GuidText(REFGUID guid) {
    WCHAR text[40];  // 38 characters and the terminator, with room to spare
    if (StringFromGUID2(guid, text, ARRAYSIZE(text)) == 0)
        return std::wstring();
    return text;
}

// The format block of mt made sizeof(Format) bytes of zeros, or null when
// there is no memory for it.
template <class Format>
Format* ZeroedFormat(CMediaType* mt) {
    Format* format = reinterpret_cast<Format*>(mt->AllocFormatBuffer(sizeof(Format)));
    if (format)
        ZeroMemory(format, sizeof(*format));
    return format;
}

// The rest of an uncompressed type: every sample a key sample of sampleSize
// bytes.
inline void SetUncompressedType(CMediaType* mt, const GUID& major, const GUID& subtype, const GUID& formatType,
                                ULONG sampleSize) {
    mt->SetType(&major);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&formatType);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(sampleSize);
}

// A 24-bit picture header; a positive height is a bottom-up picture.
inline void SetRgb24Header(BITMAPINFOHEADER* header, DWORD compression, LONG width, LONG height, DWORD imageSize) {
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = kRgb24BitCount;
    header->biCompression = compression;
    header->biSizeImage = imageSize;
}

// Fills mt with an uncompressed FORMAT_VideoInfo type; compression and
// subtype name the pixel format (BI_RGB with MEDIASUBTYPE_RGB24 for RGB24).
inline HRESULT SetVideoInfoType(CMediaType* mt, const GUID& subtype, DWORD compression, LONG width, LONG height,
                                REFERENCE_TIME frameTime, long imageSize) {
    CheckPointer(mt, E_POINTER);
    VIDEOINFOHEADER* vih = ZeroedFormat<VIDEOINFOHEADER>(mt);
    if (!vih)
        return E_OUTOFMEMORY;
    vih->AvgTimePerFrame = frameTime;
    SetRgb24Header(&vih->bmiHeader, compression, width, height, imageSize);
    SetUncompressedType(mt, MEDIATYPE_Video, subtype, FORMAT_VideoInfo, imageSize);
    return S_OK;
}

}  // namespace sourcepins
