// A counting device whose loss can be forced, so that a host's lost-device
// path runs where no display is ever taken away (a window under Xvfb, a test
// machine). After ForceLoss it answers as a real device does when it is lost:
// Present and a few TestCooperativeLevel calls report D3DERR_DEVICELOST, then
// TestCooperativeLevel reports D3DERR_DEVICENOTRESET until a Reset of the real
// device goes through. The host thread alone calls these.
#pragma once
#include <d3d9.h>

#include "tools/mtplay/CountingDevice.h"

class LosableDevice : public CountingDevice {
public:
    explicit LosableDevice(IDirect3DDevice9* real) : CountingDevice(real) {}

    void ForceLoss() {
        lost_ = true;
        lostPolls_ = kLostPolls;
    }

    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override {
        if (!lost_)
            return CountingDevice::TestCooperativeLevel();
        if (lostPolls_ > 0) {
            --lostPolls_;
            return D3DERR_DEVICELOST;
        }
        return D3DERR_DEVICENOTRESET;
    }

    HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND window,
                                      const RGNDATA* dirty) override {
        if (lost_)
            return D3DERR_DEVICELOST;
        return CountingDevice::Present(source, dest, window, dirty);
    }

    // The real Reset fails while a D3DPOOL_DEFAULT resource is left, so a
    // forced loss checks that the host and its channels let go of theirs.
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* params) override {
        if (lost_ && lostPolls_ > 0)
            return D3DERR_DEVICELOST;
        const HRESULT hr = CountingDevice::Reset(params);
        if (SUCCEEDED(hr))
            lost_ = false;
        return hr;
    }

protected:
    ~LosableDevice() override = default;

private:
    // How many polls the device stays lost for before it may be reset.
    static const int kLostPolls = 3;

    bool lost_ = false;
    int lostPolls_ = 0;
};
