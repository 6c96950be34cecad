/*
 * Turns a capture device's moniker into a UTF-8 text and finds a device again by comparing such
 * texts. Both public calls enumerate the devices afresh through Walk and read each moniker with
 * ReadIdentity, so a text saved from one can be matched by the other. No state is kept between
 * calls.
 */
#include "plugin/CaptureDeviceIdentity.h"

#include <windows.h>
#include <dshow.h>
#include <string.h>
#include "dshowbase/comptr.h"
#include "player/CaptureDevices.h"

namespace mtcapture {
namespace {

bool ToUtf8(const wchar_t* text, char* out, size_t capacity) {
    out[0] = '\0';
    if (!text || !text[0] || capacity == 0)
        return false;
    // A text that does not fit is no identity at all: cut, it could match
    // another device's.
    int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr);
    // Zero also covers a text too long for the buffer, which may already hold part of it, hence
    // the reset.
    if (written <= 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool ReadDevicePath(IMoniker* moniker, char* out, size_t capacity) {
    bool found = false;
    capturedevices::ReadText(moniker, L"DevicePath", [&](const wchar_t* path) { found = ToUtf8(path, out, capacity); });
    return found;
}

bool ReadDisplayName(IMoniker* moniker, char* out, size_t capacity) {
    ComPtr<IBindCtx> context;
    if (FAILED(CreateBindCtx(0, context.Put())) || !context)
        return false;
    LPOLESTR display = nullptr;
    bool found = false;
    if (SUCCEEDED(moniker->GetDisplayName(context.Get(), nullptr, &display)) && display) {
        found = ToUtf8(display, out, capacity);
        CoTaskMemFree(display);
    }
    return found;
}

// A path that is missing, empty or too long for the buffer falls through to the display name.
bool ReadIdentity(IMoniker* moniker, char* out, size_t capacity) {
    return ReadDevicePath(moniker, out, capacity) || ReadDisplayName(moniker, out, capacity);
}

// Calls visit(position, moniker) for every device in enumeration order until
// it returns true; returns that position, or -1.
template <class Visit>
long Walk(Visit visit) {
    long found = -1;
    capturedevices::ForEach([&](long position, IMoniker* moniker) {
        if (visit(position, moniker))
            found = position;
        return found < 0;
    });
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
        // Ends the walk even when the read failed: the position was reached, and out is then
        // empty.
        return true;
    });
    return read;
}

long PositionOf(const char* identity) {
    if (!identity || !identity[0])
        return -1;
    // The match is exact and case-sensitive, and the first of equal identities wins. An unreadable
    // device is passed over.
    return Walk([&](long, IMoniker* moniker) {
        char candidate[kIdentityCapacity];
        return ReadIdentity(moniker, candidate, sizeof(candidate)) && strcmp(candidate, identity) == 0;
    });
}

}  // namespace mtcapture
