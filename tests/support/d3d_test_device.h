// A hidden window with a Direct3D 9 device on it, for tests that need a real
// device (HAL, software vertex processing, windowed).
#pragma once
#include <windows.h>
#include <d3d9.h>

#include <vector>

class D3DTestDevice {
public:
    D3DTestDevice() = default;
    ~D3DTestDevice();
    D3DTestDevice(const D3DTestDevice&) = delete;
    D3DTestDevice& operator=(const D3DTestDevice&) = delete;

    // Creates the window and the device; S_OK or the failing call's result.
    // Calling it again after success does nothing. Multithreaded unless
    // asked otherwise, as most hosts make theirs.
    HRESULT Create(bool multithreaded = true);
    void Destroy();
    // The present parameters the device was made with, for a Reset.
    const D3DPRESENT_PARAMETERS& Params() const { return params_; }

    IDirect3DDevice9* Device() const { return device_; }
    IDirect3D9* D3D() const { return d3d_; }
    HWND Window() const { return window_; }

private:
    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    D3DPRESENT_PARAMETERS params_ = {};
};

// Draws the texture 1:1 into an offscreen render target of the device and
// reads it back as X8R8G8B8 values, row by row; empty when that fails.
std::vector<DWORD> DrawAndReadBack(IDirect3DDevice9* device, IDirect3DBaseTexture9* texture, UINT width, UINT height);
