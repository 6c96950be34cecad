// Helpers shared by the renderer tests: a media sample double, media types,
// a shared Direct3D device, COM setup and access to the renderer's seams.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/TextureRenderer.h"
#include "tests/support/d3d_test_device.h"

// Gives tests a texture of a format or size that D3DX will not produce on
// this device.
class TextureRendererTestAccess {
public:
    // Replaces the staging texture (taking one reference) and records its
    // level 0 the way a format set records the one D3DX made.
    static HRESULT UseStagingTexture(TextureRenderer* r, IDirect3DTexture9* texture);
};

// The program's one device (created on first use; null when it cannot be).
IDirect3DDevice9* SharedDevice();

// A renderer with one reference, released on scope exit.
class RendererRef {
public:
    RendererRef();
    ~RendererRef();
    RendererRef(const RendererRef&) = delete;
    RendererRef& operator=(const RendererRef&) = delete;
    TextureRenderer* operator->() const { return r_; }
    TextureRenderer* get() const { return r_; }

private:
    TextureRenderer* r_;
};

// An RGB24 video type with a whole VIDEOINFOHEADER.
CMediaType Rgb24Type(LONG width, LONG height);
// A type with the given GUIDs and a format block of formatBytes zero bytes
// (none at all for 0).
CMediaType RawType(const GUID& major, const GUID& sub, const GUID& format, ULONG formatBytes);

// A sample over caller-owned bytes. Not reference counted: it lives on the
// stack of the test that uses it.
class FakeSample : public IMediaSample {
public:
    FakeSample(BYTE* data, LONG size) : data_(data), size_(size), actual_(size) {}
    void FailPointer(bool fail) { failPointer_ = fail; }
    void SetLength(LONG actual) { actual_ = actual; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return size_; }
    STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return actual_; }
    STDMETHODIMP SetActualDataLength(LONG actual) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

private:
    BYTE* data_;
    LONG size_;
    LONG actual_;
    bool failPointer_ = false;
};

// Bytes of a DIB of the given size whose pixel (x, y), counted from the top,
// is colour(x, y); rows pitch apart, bottom row first unless topDown.
template <typename Colour>
std::vector<BYTE> MakeDib(LONG width, LONG height, bool topDown, Colour colour) {
    const LONG pitch = (width * 3 + 3) & ~3;
    std::vector<BYTE> bytes(static_cast<size_t>(pitch) * height, 0xEE);
    for (LONG row = 0; row < height; ++row) {
        LONG y = topDown ? row : height - 1 - row;
        for (LONG x = 0; x < width; ++x) {
            uint32_t bgr = colour(x, y);
            BYTE* p = &bytes[static_cast<size_t>(row) * pitch + 3 * x];
            p[0] = static_cast<BYTE>(bgr);
            p[1] = static_cast<BYTE>(bgr >> 8);
            p[2] = static_cast<BYTE>(bgr >> 16);
        }
    }
    return bytes;
}

// Expected GetPixel value of the bytes blue, green, red.
D3DXVECTOR3 PixelValue(BYTE blue, BYTE green, BYTE red);

// A fresh folder under the temporary directory, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const char* name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

std::wstring Widen(const std::string& s);
