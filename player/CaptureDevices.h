// The walk over the system's video input devices, in the order of its
// enumeration: the order a capture build counts positions in.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <oleauto.h>

#include "dshowbase/comptr.h"
#include "player/GraphWalk.h"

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
    long position = 0;
    graphwalk::ForEachOf<IMoniker>(monikers.Get(), [&](IMoniker* moniker) { return visit(position++, moniker); });
    return hr;
}

// Hands a text property of the device's property bag to take(text). False
// when the device has no bag, or no such property, or one of another type.
template <class Take>
bool ReadText(IMoniker* moniker, const wchar_t* property, Take take) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) || !bag)
        return false;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    if (FAILED(bag->Read(property, &value, nullptr)))
        return false;
    const bool text = value.vt == VT_BSTR;
    if (text)
        take(value.bstrVal);
    VariantClear(&value);
    return text;
}

}  // namespace capturedevices
