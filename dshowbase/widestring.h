// Name copies shared by the filter and pin classes; not for users of the
// base classes.
#pragma once

#include <windows.h>

// A new[] copy of s, or nullptr for a null s or when memory runs out.
WCHAR* DupWideString(LPCWSTR s);
// A CoTaskMemAlloc copy of s (of "" for a null s) into *out.
HRESULT CoTaskWideString(LPCWSTR s, LPWSTR* out);
// Copies src into a fixed array of capacity characters, cut to fit.
void CopyNameInto(WCHAR* dst, size_t capacity, LPCWSTR src);
