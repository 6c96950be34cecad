// The walk over the system's video input devices, in the order of its
// enumeration: the order a capture build counts positions in.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "dshowbase/comptr.h"

namespace capturedevices {

// Calls visit(position, moniker) for each device until it returns false.
// E_FAIL when there is no device enumerator, or no device: an empty
// category succeeds without an enumerator.
template <class Visit>
HRESULT ForEach(Visit visit) {
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICreateDevEnum, devices.PutVoid())) ||
        !devices)
        return E_FAIL;
    ComPtr<IEnumMoniker> monikers;
    const HRESULT hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
    if (FAILED(hr) || !monikers)
        return E_FAIL;
    ComPtr<IMoniker> moniker;
    for (long position = 0; monikers->Next(1, moniker.Put(), nullptr) == S_OK && moniker; ++position) {
        if (!visit(position, moniker.Get()))
            break;
    }
    return hr;
}

}  // namespace capturedevices
