#include "dshowbase/comserver.h"

#include <new>

LONG CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CComClassEntry* entry)
    : CBaseObject(NAME("class factory")), m_pEntry(entry), m_cRef(0) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return NOERROR;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0) {
        delete this;
    }
    return ULONG(c);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) {
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    // An aggregating owner may only ask for our inner IUnknown; any other
    // interface is one this object cannot hand it.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    CUnknown* pObj = m_pEntry->create(pUnkOuter, &hr);
    if (pObj == nullptr) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete pObj;
        return hr;
    }
    // The count goes 0 -> 1 -> (caller's) so a failed query frees the object.
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, pv);
    pObj->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        InterlockedIncrement(&m_cLocked);
    } else {
        InterlockedDecrement(&m_cLocked);
    }
    return NOERROR;
}

BOOL CClassFactory::IsLocked() {
    return m_cLocked > 0;
}

HRESULT WINAPI ComServerGetClassObject(const CComClassEntry* table, int count, REFCLSID rclsid, REFIID riid,
                                       void** ppv) {
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < count; i++) {
        if (table[i].clsid && *table[i].clsid == rclsid) {
            CClassFactory* pFactory = new (std::nothrow) CClassFactory(&table[i]);
            if (pFactory == nullptr) {
                return E_OUTOFMEMORY;
            }
            pFactory->AddRef();
            *ppv = static_cast<IClassFactory*>(pFactory);
            return NOERROR;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT WINAPI ComServerCanUnloadNow() {
    return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0) ? S_FALSE : S_OK;
}

namespace {

HMODULE ModuleOfThisCode() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleOfThisCode), &module);
    return module;
}

HRESULT ClsidKeyPath(REFCLSID clsid, WCHAR* path, size_t capacity) {
    WCHAR guid[64];
    if (StringFromGUID2(clsid, guid, 64) == 0) {
        return E_INVALIDARG;
    }
    if (wcslen(guid) + 7 >= capacity) {
        return E_INVALIDARG;
    }
    return StringCchPrintfW(path, capacity, L"CLSID\\%s", guid);
}

HRESULT SetStringValue(HKEY key, const WCHAR* name, const WCHAR* value) {
    LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            DWORD((wcslen(value) + 1) * sizeof(WCHAR)));
    return HRESULT_FROM_WIN32(r);
}

HRESULT CreateMapper(IFilterMapper2** ppMapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(ppMapper));
}

// Registration may run where COM is not yet set up (regsvr32 sets it up,
// a test might not).
class ComScope {
public:
    ComScope() : hr_(CoInitialize(nullptr)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }

private:
    HRESULT hr_;
};

}  // namespace

HRESULT WINAPI ComServerRegisterClass(REFCLSID clsid, const WCHAR* name, HMODULE module, const WCHAR* threadingModel) {
    WCHAR keyPath[128];
    HRESULT hr = ClsidKeyPath(clsid, keyPath, 128);
    if (FAILED(hr)) {
        return hr;
    }
    if (module == nullptr) {
        module = ModuleOfThisCode();
    }
    WCHAR modulePath[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, modulePath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return E_FAIL;
    }

    HKEY clsidKey = nullptr;
    LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &clsidKey, nullptr);
    if (r != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(r);
    }
    hr = name ? SetStringValue(clsidKey, nullptr, name) : S_OK;
    HKEY serverKey = nullptr;
    if (SUCCEEDED(hr)) {
        r = RegCreateKeyExW(clsidKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey, nullptr);
        hr = HRESULT_FROM_WIN32(r);
    }
    if (SUCCEEDED(hr)) {
        hr = SetStringValue(serverKey, nullptr, modulePath);
        if (SUCCEEDED(hr) && threadingModel) {
            hr = SetStringValue(serverKey, L"ThreadingModel", threadingModel);
        }
        RegCloseKey(serverKey);
    }
    RegCloseKey(clsidKey);
    return hr;
}

HRESULT WINAPI ComServerUnregisterClass(REFCLSID clsid) {
    WCHAR keyPath[128];
    HRESULT hr = ClsidKeyPath(clsid, keyPath, 128);
    if (FAILED(hr)) {
        return hr;
    }
    LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath);
    if (r == ERROR_FILE_NOT_FOUND) {
        return S_FALSE;
    }
    if (r == ERROR_SUCCESS) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, keyPath);
    }
    return HRESULT_FROM_WIN32(r);
}

HRESULT WINAPI ComServerRegisterFilter(REFCLSID clsid, const WCHAR* name, const CLSID* category, DWORD merit,
                                       const REGFILTER2* description, const WCHAR* instance) {
    ComScope com;
    IFilterMapper2* pMapper = nullptr;
    HRESULT hr = CreateMapper(&pMapper);
    if (FAILED(hr)) {
        return hr;
    }
    REGFILTER2 plain;
    if (description == nullptr) {
        ZeroMemory(&plain, sizeof(plain));
        plain.dwVersion = 1;
        plain.dwMerit = merit;
        plain.cPins = 0;
        plain.rgPins = nullptr;
        description = &plain;
    }
    IMoniker* pMoniker = nullptr;
    hr = pMapper->RegisterFilter(clsid, name, &pMoniker, category, instance, description);
    if (pMoniker) {
        pMoniker->Release();
    }
    pMapper->Release();
    return hr;
}

HRESULT WINAPI ComServerUnregisterFilter(REFCLSID clsid, const CLSID* category, const WCHAR* instance) {
    ComScope com;
    IFilterMapper2* pMapper = nullptr;
    HRESULT hr = CreateMapper(&pMapper);
    if (FAILED(hr)) {
        return hr;
    }
    hr = pMapper->UnregisterFilter(category, instance, clsid);
    pMapper->Release();
    return hr;
}

HRESULT WINAPI ComServerRegisterAll(const CComClassEntry* table, int count, BOOL bRegister, const CLSID* category,
                                    DWORD merit, HMODULE module) {
    HRESULT result = S_OK;
    for (int i = 0; i < count; i++) {
        HRESULT hr;
        if (bRegister) {
            hr = ComServerRegisterClass(*table[i].clsid, table[i].name, module);
            if (SUCCEEDED(hr) && category) {
                hr = ComServerRegisterFilter(*table[i].clsid, table[i].name, category, merit);
            }
        } else {
            hr = category ? ComServerUnregisterFilter(*table[i].clsid, category) : S_OK;
            HRESULT hr2 = ComServerUnregisterClass(*table[i].clsid);
            if (SUCCEEDED(hr))
                hr = hr2;
        }
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    return result;
}
