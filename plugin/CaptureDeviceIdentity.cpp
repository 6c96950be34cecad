#include "plugin/CaptureDeviceIdentity.h"

#include <windows.h>
#include <dshow.h>
#include <string.h>
#include "dshowbase/comptr.h"

namespace mtcapture {
namespace {

bool ToUtf8(const wchar_t* text, char* out, size_t capacity) {
    out[0] = '\0';
    if (!text || !text[0] || capacity == 0)
        return false;
    // A text that does not fit is no identity at all: cut, it could match
    // another device's.
    int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr);
    if (written <= 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool ReadIdentity(IMoniker* moniker, char* out, size_t capacity) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) && bag) {
        VARIANT path;
        VariantInit(&path);
        path.vt = VT_BSTR;
        bool found = false;
        if (SUCCEEDED(bag->Read(L"DevicePath", &path, nullptr)) && path.vt == VT_BSTR)
            found = ToUtf8(path.bstrVal, out, capacity);
        VariantClear(&path);
        ReleaseAndNull(bag);
        if (found)
            return true;
    }
    IBindCtx* context = nullptr;
    if (FAILED(CreateBindCtx(0, &context)) || !context)
        return false;
    LPOLESTR display = nullptr;
    bool found = false;
    if (SUCCEEDED(moniker->GetDisplayName(context, nullptr, &display)) && display) {
        found = ToUtf8(display, out, capacity);
        CoTaskMemFree(display);
    }
    ReleaseAndNull(context);
    return found;
}

// Calls visit(position, moniker) for every device in enumeration order until
// it returns true; returns that position, or -1.
template <class Visit>
long Walk(Visit visit) {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))) ||
        !devices)
        return -1;
    IEnumMoniker* monikers = nullptr;
    // An empty category succeeds without an enumerator.
    if (FAILED(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0)) || !monikers) {
        ReleaseAndNull(monikers);
        ReleaseAndNull(devices);
        return -1;
    }
    long found = -1;
    IMoniker* moniker = nullptr;
    for (long position = 0; found < 0 && monikers->Next(1, &moniker, nullptr) == S_OK && moniker; ++position) {
        if (visit(position, moniker))
            found = position;
        ReleaseAndNull(moniker);
    }
    ReleaseAndNull(moniker);
    ReleaseAndNull(monikers);
    ReleaseAndNull(devices);
    return found;
}

}  // namespace

bool IdentityAt(unsigned long position, char* out, size_t capacity) {
    if (!out || capacity == 0)
        return false;
    out[0] = '\0';
    bool read = false;
    Walk([&](long at, IMoniker* moniker) {
        if (static_cast<unsigned long>(at) != position)
            return false;
        read = ReadIdentity(moniker, out, capacity);
        return true;
    });
    return read;
}

long PositionOf(const char* identity) {
    if (!identity || !identity[0])
        return -1;
    return Walk([&](long, IMoniker* moniker) {
        char candidate[kIdentityCapacity];
        return ReadIdentity(moniker, candidate, sizeof(candidate)) && strcmp(candidate, identity) == 0;
    });
}

}  // namespace mtcapture
