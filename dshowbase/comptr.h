// The one COM holder of the tree. ComPtr<T> owns one reference to a COM
// object and releases it when it goes out of scope, so a function can return
// from anywhere without a release on every path. A pointer kept as a raw
// member goes with ReleaseAndNull instead.
//
//   ComPtr<IBaseFilter> filter;
//   HRESULT hr = graph->FindFilterByName(L"SOURCE", filter.Put());
//   if (FAILED(hr)) return hr;
//   ComPtr<IPin> pin;
//   hr = filter.As(IID_IPin, &pin);       // QueryInterface into another holder
//   *out = filter.Detach();               // hands the reference to the caller
#pragma once

#include <unknwn.h>

// Releases the reference pointer holds, if any, and leaves it null.
template <class T>
void ReleaseAndNull(T*& pointer) {
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller owns.
    explicit ComPtr(T* owned) : pointer_(owned) {}
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_)
            pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }
    ~ComPtr() { ReleaseAndNull(pointer_); }

    ComPtr& operator=(ComPtr other) noexcept {
        T* held = pointer_;
        pointer_ = other.pointer_;
        other.pointer_ = held;
        return *this;
    }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For an out parameter: drops what is held, then lends the slot.
    T** Put() {
        ReleaseAndNull(pointer_);
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Drops the reference held.
    void Reset() { ReleaseAndNull(pointer_); }
    // Hands the reference to the caller, who then owns it.
    T* Detach() {
        T* held = pointer_;
        pointer_ = nullptr;
        return held;
    }
    // A new reference for the caller, the holder keeping its own.
    T* AddRefed() const {
        if (pointer_)
            pointer_->AddRef();
        return pointer_;
    }

    // QueryInterface for iid into another holder.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>* other) const {
        if (!pointer_)
            return E_POINTER;
        return pointer_->QueryInterface(iid, other->PutVoid());
    }

private:
    T* pointer_ = nullptr;
};
