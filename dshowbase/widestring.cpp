/*
 * Copies wide strings for names, counting the terminator in each size; the two allocating copies
 * differ in how they are freed: delete[] for one, CoTaskMemFree for the other.
 */
#include "dshowbase/widestring.h"

#include "dshowbase/combase.h"

#include <cstring>
#include <cwchar>
#include <new>

WCHAR* DupWideString(LPCWSTR s) {
    if (s == nullptr) {
        return nullptr;
    }
    size_t n = wcslen(s) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[n];
    if (copy) {
        memcpy(copy, s, n * sizeof(WCHAR));
    }
    return copy;
}

HRESULT CoTaskWideString(LPCWSTR s, LPWSTR* out) {
    CheckPointer(out, E_POINTER);
    if (s == nullptr) {
        s = L"";
    }
    size_t n = wcslen(s) + 1;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    memcpy(*out, s, n * sizeof(WCHAR));
    return S_OK;
}

void CopyNameInto(WCHAR* dst, size_t capacity, LPCWSTR src) {
    if (src == nullptr) {
        dst[0] = 0;
        return;
    }
    size_t n = wcslen(src);
    // Leaves room for the terminator, so capacity must be at least 1: with capacity 4, "video" is
    // cut to "vid".
    if (n >= capacity) {
        n = capacity - 1;
    }
    memcpy(dst, src, n * sizeof(WCHAR));
    dst[n] = 0;
}
