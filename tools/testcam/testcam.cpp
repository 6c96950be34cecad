// The test camera: a push source whose single output pin says it is a
// capture pin, so capture graph builders treat it like a webcam (they split
// it with a Smart Tee to get a preview stream).
#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dshowbase/source.h"
#include "dshowbase/comserver.h"
#include "tools/avigen/avigen.h"
#include "tools/common/SourcePinHelpers.h"
#include "tools/testcam/testcam.h"

namespace {

using sourcepins::kUnitsPerSecond;

constexpr const wchar_t* kClassName = L"MediaTexture Test Camera";
constexpr int kMaxFps = 240;
// Two buffers: one being filled while the other goes downstream.
constexpr long kBuffers = 2;

struct CameraSettings {
    int width = testcam::kDefaultWidth;
    int height = testcam::kDefaultHeight;
    int fps = testcam::kDefaultFps;
};

class CameraPin : public CSourceStream, public IKsPropertySet, public IAMStreamConfig {
public:
    CameraPin(HRESULT* phr, CSource* filter, const CameraSettings* settings)
        : CSourceStream(TEXT("test camera pin"), phr, filter, L"Capture"), settings_(settings) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CSourceStream::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CSourceStream::Release(); }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IKsPropertySet)
            return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
        if (riid == IID_IAMStreamConfig)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    // IKsPropertySet: only the pin category can be read.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_SET_UNSUPPORTED; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD size, DWORD* returned) override {
        if (set != AMPROPSETID_Pin)
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        if (returned)
            *returned = sizeof(GUID);
        if (!data)
            return returned ? S_OK : E_POINTER;
        if (size < sizeof(GUID))
            return E_UNEXPECTED;
        *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
        return S_OK;
    }
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        if (set != AMPROPSETID_Pin)
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        if (support)
            *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

    // IAMStreamConfig: one fixed format, the instance's own.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override {
        if (!pmt)
            return S_OK;  // documented as "reset to the default format"
        CMediaType ours;
        GetMediaType(&ours);
        CMediaType asked(*pmt);
        return asked == ours ? S_OK : VFW_E_INVALIDMEDIATYPE;
    }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override {
        CheckPointer(ppmt, E_POINTER);
        CMediaType ours;
        HRESULT hr = GetMediaType(&ours);
        if (FAILED(hr))
            return hr;
        *ppmt = CreateMediaType(&ours);
        return *ppmt ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override {
        CheckPointer(count, E_POINTER);
        CheckPointer(size, E_POINTER);
        *count = 1;
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) override {
        CheckPointer(ppmt, E_POINTER);
        CheckPointer(caps, E_POINTER);
        if (index != 0)
            return S_FALSE;
        HRESULT hr = GetFormat(ppmt);
        if (FAILED(hr))
            return hr;
        VIDEO_STREAM_CONFIG_CAPS* c = reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(caps);
        ZeroMemory(c, sizeof(*c));
        c->guid = FORMAT_VideoInfo;
        SIZE size = {settings_->width, settings_->height};
        c->InputSize = c->MinCroppingSize = c->MaxCroppingSize = size;
        c->MinOutputSize = c->MaxOutputSize = size;
        c->CropGranularityX = c->CropGranularityY = 1;
        c->OutputGranularityX = c->OutputGranularityY = 1;
        c->MinFrameInterval = c->MaxFrameInterval = kUnitsPerSecond / settings_->fps;
        c->MinBitsPerSecond = c->MaxBitsPerSecond = static_cast<LONG>(ImageSize() * 8 * settings_->fps);
        return S_OK;
    }

protected:
    using CSourceStream::GetMediaType;

    long ImageSize() const { return avigen::RowPitch(settings_->width) * settings_->height; }

    HRESULT GetMediaType(CMediaType* mt) override {
        return sourcepins::SetVideoInfoType(mt, MEDIASUBTYPE_RGB24, BI_RGB, settings_->width, settings_->height,
                                            kUnitsPerSecond / settings_->fps, ImageSize());
    }

    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        return sourcepins::RequestBuffers(alloc, request, kBuffers, ImageSize());
    }

    HRESULT OnThreadCreate() override {
        counter_ = 0;
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&started_);
        return S_OK;
    }

    HRESULT FillBuffer(IMediaSample* sample) override {
        // A camera gives frames at its own pace; downstream may not hold
        // us back (a preview stream usually carries no time stamps).
        WaitForFrame(counter_);

        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < ImageSize())
            return E_FAIL;
        DrawFrame(data);
        sample->SetActualDataLength(ImageSize());
        REFERENCE_TIME begin = counter_ * kUnitsPerSecond / settings_->fps;
        REFERENCE_TIME end = (counter_ + 1) * kUnitsPerSecond / settings_->fps;
        sample->SetTime(&begin, &end);
        sample->SetSyncPoint(TRUE);
        ++counter_;
        return S_OK;
    }

private:
    void WaitForFrame(unsigned frame) {
        LONGLONG due = started_.QuadPart + frequency_.QuadPart * frame / settings_->fps;
        for (;;) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            LONGLONG left = due - now.QuadPart;
            if (left <= 0)
                return;
            DWORD ms = static_cast<DWORD>(left * 1000 / frequency_.QuadPart);
            // Stop requests must not wait for a long frame interval.
            DWORD request;
            if (CheckRequest(reinterpret_cast<Command*>(&request)))
                return;
            Sleep(ms > 10 ? 10 : (ms ? ms : 1));
        }
    }

    // Colour bars scrolling sideways with a white column sweeping across,
    // under the counter block.
    void DrawFrame(BYTE* data) {
        static const BYTE bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                        {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        const int w = settings_->width, h = settings_->height;
        const long pitch = avigen::RowPitch(w);
        const int sweep = static_cast<int>(counter_ % static_cast<unsigned>(w));
        for (int y = 0; y < h; ++y) {
            BYTE* row = data + static_cast<long>(h - 1 - y) * pitch;  // bottom-up
            for (int x = 0; x < w; ++x) {
                BYTE* px = row + x * 3;
                if (x < testcam::kCounterBlock && y < testcam::kCounterBlock) {
                    px[0] = static_cast<BYTE>(counter_ & 0xFF);
                    px[1] = static_cast<BYTE>((counter_ >> 8) & 0xFF);
                    px[2] = testcam::kCounterMarkRed;
                } else if (x == sweep) {
                    px[0] = px[1] = px[2] = 255;
                } else {
                    const BYTE* c = bars[((x + static_cast<int>(counter_)) * 8 / w) % 8];
                    px[0] = c[0];
                    px[1] = c[1];
                    px[2] = c[2];
                }
            }
            for (long pad = w * 3; pad < pitch; ++pad) row[pad] = 0;
        }
    }

    const CameraSettings* settings_;
    unsigned counter_ = 0;
    LARGE_INTEGER frequency_ = {};
    LARGE_INTEGER started_ = {};
};

class CameraFilter : public CSource, public IPersistPropertyBag {
public:
    CameraFilter(LPUNKNOWN outer, HRESULT* phr)
        : CSource(TEXT("MediaTexture test camera"), outer, testcam::kClsid, phr) {
        // The pin adds itself to the filter, which deletes it.
        if (!new (std::nothrow) CameraPin(phr, this, &settings_) && phr)
            *phr = E_OUTOFMEMORY;
    }

    static CUnknown* CALLBACK Create(LPUNKNOWN outer, HRESULT* phr) {
        CameraFilter* filter = new (std::nothrow) CameraFilter(outer, phr);
        if (!filter && phr)
            *phr = E_OUTOFMEMORY;
        return filter;
    }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersistPropertyBag || riid == IID_IPersist)
            return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }

    // IPersistPropertyBag: binding the device's moniker hands us the
    // instance's property bag, which holds its picture size and rate.
    STDMETHODIMP GetClassID(CLSID* clsid) override { return CSource::GetClassID(clsid); }
    STDMETHODIMP InitNew() override { return S_OK; }
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override {
        CheckPointer(bag, E_POINTER);
        CAutoLock lock(pStateLock());
        if (GetPin(0) && GetPin(0)->IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        CameraSettings s;
        ReadInt(bag, log, testcam::kWidthValue, 1, sourcepins::kMaxPictureSide, &s.width);
        ReadInt(bag, log, testcam::kHeightValue, 1, sourcepins::kMaxPictureSide, &s.height);
        ReadInt(bag, log, testcam::kFrameRateValue, 1, kMaxFps, &s.fps);
        settings_ = s;
        return S_OK;
    }
    STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

private:
    static void ReadInt(IPropertyBag* bag, IErrorLog* log, const wchar_t* name, int lo, int hi, int* out) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        if (SUCCEEDED(bag->Read(name, &v, log)) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)) && v.lVal >= lo &&
            v.lVal <= hi)
            *out = v.lVal;
        VariantClear(&v);
    }

    CameraSettings settings_;
};

const CComClassEntry kClasses[] = {
    {&testcam::kClsid, kClassName, &CameraFilter::Create},
};

HMODULE g_module = nullptr;

std::wstring Widen(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// HKCR\CLSID\{video input category}\Instance: where the filter mapper keeps
// the devices of the category, one key each.
std::wstring InstancesKeyPath() {
    return L"CLSID\\" + sourcepins::GuidText(CLSID_VideoInputDeviceCategory) + L"\\Instance";
}

std::wstring InstanceKeyPath(const std::wstring& instance) {
    return InstancesKeyPath() + L"\\" + instance;
}

bool ValidSettings(int width, int height, int fps) {
    return width >= 1 && height >= 1 && fps >= 1 && width <= sourcepins::kMaxPictureSide &&
           height <= sourcepins::kMaxPictureSide && fps <= kMaxFps;
}

// The device in the video input category under the instance name, with one
// RGB24 capture output pin; never picked by intelligent connect.
HRESULT RegisterDevice(const std::wstring& instance) {
    REGPINTYPES type = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
    REGFILTERPINS2 pin = {};
    pin.dwFlags = 0;  // an output pin
    pin.cInstances = 1;
    pin.nMediaTypes = 1;
    pin.lpMediaType = &type;
    pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
    REGFILTER2 description = {};
    description.dwVersion = 2;
    description.dwMerit = MERIT_DO_NOT_USE;
    description.cPins2 = 1;
    description.rgPins2 = &pin;
    return ComServerRegisterFilter(testcam::kClsid, instance.c_str(), &CLSID_VideoInputDeviceCategory, MERIT_DO_NOT_USE,
                                   &description, instance.c_str());
}

LONG SetDword(HKEY key, const wchar_t* name, int value) {
    DWORD data = static_cast<DWORD>(value);
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// The device's property bag is its instance key: the settings go there as
// DWORD values, the device path as a string. Plug-and-play cameras carry the
// path of their device interface; a software device has none unless asked
// for one. A device without a readable name stays bindable through its
// CLSID; only its FriendlyName goes.
HRESULT WriteInstanceValues(const std::wstring& instance, int width, int height, int fps, bool readableName,
                            const char* devicePath) {
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKeyPath(instance).c_str(), 0, KEY_SET_VALUE, &key);
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    const struct {
        const wchar_t* name;
        int value;
    } settings[] = {{testcam::kWidthValue, width}, {testcam::kHeightValue, height}, {testcam::kFrameRateValue, fps}};
    for (const auto& setting : settings) {
        if (err == ERROR_SUCCESS)
            err = SetDword(key, setting.name, setting.value);
    }
    if (err == ERROR_SUCCESS && devicePath && *devicePath)
        err = SetString(key, testcam::kDevicePathValue, Widen(devicePath));
    if (err == ERROR_SUCCESS && !readableName)
        err = RegDeleteValueW(key, L"FriendlyName");
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(err);
}

HRESULT RegisterInstance(const char* name, int width, int height, int fps, bool readableName,
                         const char* devicePath = nullptr) {
    if (!name || !*name || !ValidSettings(width, height, fps))
        return E_INVALIDARG;
    const std::wstring instance = Widen(name);
    if (instance.empty())
        return E_INVALIDARG;
    HRESULT hr = ComServerRegisterClass(testcam::kClsid, kClassName, g_module);
    if (SUCCEEDED(hr))
        hr = RegisterDevice(instance);
    if (SUCCEEDED(hr))
        hr = WriteInstanceValues(instance, width, height, fps, readableName, devicePath);
    return hr;
}

HRESULT UnregisterInstance(const std::wstring& instance) {
    return ComServerUnregisterFilter(testcam::kClsid, &CLSID_VideoInputDeviceCategory, instance.c_str());
}

// Whether the instance key under root names our class.
bool IsOurInstance(HKEY root, const WCHAR* instance, const std::wstring& ours) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, instance, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    WCHAR clsid[64] = {};
    DWORD bytes = sizeof(clsid) - sizeof(WCHAR);
    DWORD type = 0;
    bool ourClass =
        RegQueryValueExW(key, L"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(clsid), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ && lstrcmpiW(clsid, ours.c_str()) == 0;
    RegCloseKey(key);
    return ourClass;
}

// The instance keys of every device of our class.
std::vector<std::wstring> OurInstances() {
    std::vector<std::wstring> found;
    const std::wstring ours = sourcepins::GuidText(testcam::kClsid);
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstancesKeyPath().c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS)
        return found;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = ARRAYSIZE(name);
        if (RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (IsOurInstance(root, name, ours))
            found.push_back(name);
    }
    RegCloseKey(root);
    return found;
}

}  // namespace

extern "C" {

HRESULT WINAPI RegisterCameraInstance(const char* name, int width, int height, int fps) {
    return RegisterInstance(name, width, height, fps, true);
}

HRESULT WINAPI RegisterCameraInstanceWithPath(const char* name, const char* devicePath, int width, int height,
                                              int fps) {
    if (!devicePath || !*devicePath)
        return E_INVALIDARG;
    return RegisterInstance(name, width, height, fps, true, devicePath);
}

HRESULT WINAPI RegisterUnnamedCameraInstance(const char* name, int width, int height, int fps) {
    return RegisterInstance(name, width, height, fps, false);
}

HRESULT WINAPI UnregisterCameraInstance(const char* name) {
    if (!name || !*name)
        return E_INVALIDARG;
    return UnregisterInstance(Widen(name));
}

HRESULT WINAPI UnregisterAllCameraInstances() {
    HRESULT result = S_OK;
    for (const std::wstring& instance : OurInstances()) {
        HRESULT hr = UnregisterInstance(instance);
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return ComServerGetClassObject(kClasses, 1, clsid, riid, ppv);
}

HRESULT WINAPI DllCanUnloadNow() {
    return ComServerCanUnloadNow();
}

// The class and one device under the default name and settings.
HRESULT WINAPI DllRegisterServer() {
    HRESULT hr = ComServerRegisterClass(testcam::kClsid, kClassName, g_module);
    if (FAILED(hr))
        return hr;
    return RegisterInstance(testcam::kDefaultName, testcam::kDefaultWidth, testcam::kDefaultHeight,
                            testcam::kDefaultFps, true);
}

// Every device of this class, then the class.
HRESULT WINAPI DllUnregisterServer() {
    HRESULT hr = UnregisterAllCameraInstances();
    HRESULT hrClass = ComServerUnregisterClass(testcam::kClsid);
    return FAILED(hr) ? hr : hrClass;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

}  // extern "C"
