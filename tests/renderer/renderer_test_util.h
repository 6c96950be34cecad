// Helpers shared by the renderer tests: media types, a shared Direct3D
// device, COM setup and access to the renderer's seams.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/TextureRenderer.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/fake_sample.h"
#include "tests/support/temp_folder.h"

// The program's one device (created on first use; null when it cannot be).
IDirect3DDevice9* SharedDevice();

// A one-level system-memory texture on the shared device, as a host makes
// for the renderer to upload into; null when it cannot be made. The caller
// releases it.
IDirect3DTexture9* MakeStagingTexture(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8);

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
class TempDir : public TempFolder {
public:
    TempDir();
};

std::wstring Widen(const std::string& s);
