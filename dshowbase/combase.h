// COM object basics for our filters: delegating/non-delegating IUnknown,
// aggregation support and a live-object count for DllCanUnloadNow.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <dshow.h>

#ifndef NAME
#define NAME(x) (x)
#endif

#ifndef CheckPointer
#define CheckPointer(p, ret) \
    do {                     \
        if ((p) == nullptr)  \
            return (ret);    \
    } while (0)
#endif

// The inner IUnknown of an aggregatable object. Declared as an interface so
// its slots sit where a COM client expects IUnknown's.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Counts every live object of ours, so a DLL can tell when it may unload.
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR pName);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();
    static LONG ObjectsActive();

private:
    LPCTSTR m_pName;
};

// A reference-counted COM object whose count starts at zero. With no outer
// owner the object is its own owner; with one, the public IUnknown forwards
// to the owner and only the non-delegating one counts here.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
    ~CUnknown() override;

    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

protected:
    volatile LONG m_cRef;

private:
    LPUNKNOWN const m_pUnknown;
};

// Hands out an interface pointer with one added reference.
HRESULT WINAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// Signature of the creation functions that class factories call.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);

// The public IUnknown of a class that derives from CUnknown and one or more
// interfaces: every call goes to the owner.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
