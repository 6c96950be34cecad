/*
 * Makes a small window and a Direct3D 9 device on it, and checks a texture by drawing it and
 * copying the result to system memory. Create builds the window, the Direct3D object and the
 * device in that order, and Destroy undoes them in reverse, also after a partial Create.
 * DrawAndReadBack works on any device passed to it; it puts the render target back, while the
 * render, stage and sampler states it sets stay set.
 */
#include "tests/support/d3d_test_device.h"

#include "dshowbase/comptr.h"

namespace {

const char kWindowClass[] = "MtTestDeviceWindow";

ATOM RegisterWindowClass() {
    static ATOM atom = 0;
    // A failed registration leaves the atom 0, so the next call tries again.
    if (!atom) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kWindowClass;
        atom = RegisterClassA(&wc);
    }
    return atom;
}

}  // namespace

D3DTestDevice::~D3DTestDevice() {
    Destroy();
}

HRESULT D3DTestDevice::Create(bool multithreaded) {
    if (device_)
        return S_OK;
    // A class of this name that already exists serves as well, since the window is created by
    // class name.
    if (!RegisterWindowClass() && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    window_ = CreateWindowA(kWindowClass, "test device", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    if (!window_)
        return HRESULT_FROM_WIN32(GetLastError());

    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d_) {
        Destroy();
        return E_FAIL;
    }
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.hDeviceWindow = window_;
    // Copied before CreateDevice, which may fill in fields of the structure it is given.
    params_ = pp;
    // Multithreaded by default: tests touch the device from more than one
    // thread.
    const DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING | (multithreaded ? D3DCREATE_MULTITHREADED : 0);
    HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, behaviour, &pp, &device_);
    if (FAILED(hr)) {
        // Cleared first so that Destroy has no device to release and takes down just the Direct3D
        // object and the window.
        device_ = nullptr;
        Destroy();
    }
    return hr;
}

void D3DTestDevice::Destroy() {
    ReleaseAndNull(device_);
    ReleaseAndNull(d3d_);
    if (window_) {
        // Windows lets a window be destroyed only by the thread that created it, so Destroy
        // belongs on Create's thread.
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

std::vector<DWORD> DrawAndReadBack(IDirect3DDevice9* dev, IDirect3DBaseTexture9* texture, UINT w, UINT h) {
    std::vector<DWORD> pixels;
    ComPtr<IDirect3DTexture9> target;
    ComPtr<IDirect3DSurface9> targetSurface;
    ComPtr<IDirect3DSurface9> copy;
    ComPtr<IDirect3DSurface9> previous;
    // Failing here returns before any device state has been touched.
    if (FAILED(dev->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target.Put(),
                                  nullptr)))
        return pixels;
    target->GetSurfaceLevel(0, targetSurface.Put());
    dev->GetRenderTarget(0, previous.Put());
    dev->SetRenderTarget(0, targetSurface.Get());
    D3DVIEWPORT9 vp = {0, 0, w, h, 0.0f, 1.0f};
    dev->SetViewport(&vp);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    struct V {
        float x, y, z, rhw, u, v;
    };
    // Direct3D 9 puts pixel centres at whole coordinates, so the quad is shifted by half a pixel
    // to match texels to pixels. With w = 64 it spans -0.5 to 63.5, and pixel 0 samples u =
    // 0.5/64, the centre of texel 0.
    const float fw = static_cast<float>(w) - 0.5f, fh = static_cast<float>(h) - 0.5f;
    const V quad[4] = {
        {-0.5f, -0.5f, 0, 1, 0, 0}, {fw, -0.5f, 0, 1, 1, 0}, {-0.5f, fh, 0, 1, 0, 1}, {fw, fh, 0, 1, 1, 1}};
    // A quad that fails to draw leaves 0x010203 in the result, which is easy to tell from black.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(1, 2, 3), 1.0f, 0);
    dev->BeginScene();
    dev->SetTexture(0, texture);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    dev->SetTexture(0, nullptr);
    dev->EndScene();
    D3DLOCKED_RECT locked;
    // GetRenderTargetData needs a system memory surface of the target's size and format. If a step
    // fails, the later ones are skipped and the result stays empty.
    if (SUCCEEDED(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.Put(), nullptr)) &&
        SUCCEEDED(dev->GetRenderTargetData(targetSurface.Get(), copy.Get())) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        pixels.resize(static_cast<size_t>(w) * h);
        for (UINT y = 0; y < h; ++y) {
            // Rows are stepped by Pitch, in bytes, as it may be larger than w * 4.
            const DWORD* row =
                reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
            // Alpha is masked off, so values compare directly with 0x00RRGGBB colours.
            for (UINT x = 0; x < w; ++x) pixels[y * w + x] = row[x] & 0x00FFFFFF;
        }
        copy->UnlockRect();
    }
    dev->SetRenderTarget(0, previous.Get());
    return pixels;
}
