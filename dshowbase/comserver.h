// A small kit for in-process COM server DLLs that hold our filters: a class
// factory over a table of creatable classes, the DllGetClassObject and
// DllCanUnloadNow bodies, and (un)registration of classes and filters.
//
//   static const CComClassEntry kClasses[] = {
//       { &CLSID_MyFilter, L"My Filter", &CMyFilter::CreateInstance },
//   };
//   STDAPI DllGetClassObject(REFCLSID c, REFIID i, void** p) {
//       return ComServerGetClassObject(kClasses, 1, c, i, p);
//   }
//   STDAPI DllCanUnloadNow() { return ComServerCanUnloadNow(); }
#pragma once

#include "dshowbase/combase.h"

struct CComClassEntry {
    const CLSID* clsid;
    const WCHAR* name;        // also the filter's registered name
    LPFNNewCOMObject create;  // creates the object with a zero count
};

// IClassFactory over one entry. Counts towards DllCanUnloadNow while alive.
class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CComClassEntry* entry);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    static BOOL IsLocked();

private:
    const CComClassEntry* m_pEntry;
    LONG m_cRef;
    static LONG m_cLocked;
};

// Body of DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE for an unknown class.
HRESULT WINAPI ComServerGetClassObject(const CComClassEntry* table, int count, REFCLSID rclsid, REFIID riid,
                                       void** ppv);
// Body of DllCanUnloadNow: S_OK when no object of ours lives and no lock is held.
HRESULT WINAPI ComServerCanUnloadNow();

// Writes HKCR\CLSID\{clsid} (default value: name) and its InprocServer32
// (default value: the module's path, ThreadingModel: threadingModel). A NULL
// module means the module that contains this code.
HRESULT WINAPI ComServerRegisterClass(REFCLSID clsid, const WCHAR* name, HMODULE module = nullptr,
                                      const WCHAR* threadingModel = L"Both");
// Removes HKCR\CLSID\{clsid} and everything below it.
HRESULT WINAPI ComServerUnregisterClass(REFCLSID clsid);

// Registers the filter into a category with IFilterMapper2::RegisterFilter.
// With no filter description, one with the given merit and no pins is used.
// instance: the instance name within the category (nullptr: the CLSID string).
HRESULT WINAPI ComServerRegisterFilter(REFCLSID clsid, const WCHAR* name, const CLSID* category,
                                       DWORD merit = MERIT_DO_NOT_USE, const REGFILTER2* description = nullptr,
                                       const WCHAR* instance = nullptr);
HRESULT WINAPI ComServerUnregisterFilter(REFCLSID clsid, const CLSID* category, const WCHAR* instance = nullptr);

// Registers (bRegister TRUE) or unregisters every class of the table, and,
// with a category, every class as a filter in it. For DllRegisterServer.
HRESULT WINAPI ComServerRegisterAll(const CComClassEntry* table, int count, BOOL bRegister,
                                    const CLSID* category = nullptr, DWORD merit = MERIT_DO_NOT_USE,
                                    HMODULE module = nullptr);
