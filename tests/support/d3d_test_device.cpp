#include "tests/support/d3d_test_device.h"

namespace {

const char kWindowClass[] = "MtTestDeviceWindow";

ATOM RegisterWindowClass() {
    static ATOM atom = 0;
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

HRESULT D3DTestDevice::Create() {
    if (device_)
        return S_OK;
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
    // Multithreaded: tests touch the device from more than one thread.
    HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &device_);
    if (FAILED(hr)) {
        device_ = nullptr;
        Destroy();
    }
    return hr;
}

void D3DTestDevice::Destroy() {
    if (device_) {
        device_->Release();
        device_ = nullptr;
    }
    if (d3d_) {
        d3d_->Release();
        d3d_ = nullptr;
    }
    if (window_) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
}
