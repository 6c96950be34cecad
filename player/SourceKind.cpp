#include "player/SourceKind.h"

#include <windows.h>
#include <string.h>

#include "player/SourceNames.h"

namespace sourcekind {

namespace {

const SourceShape kSourceShapes[] = {
    // The platform's File Source (Async.) and our http source: the video
    // pin's path carries every stream, so rendering it renders the sound.
    {L"Output", nullptr, false},
    // Sources that split the media themselves, one pin per stream, such as
    // the tests' shape sources (tools/testsources).
    {L"Raw Video 1", L"Raw Audio 0", false},
    // The same with numbered pins: the shape of stream readers that pace
    // and end the stream themselves, such as a network broadcast that has
    // no end and stalls while it buffers. The pump leaves such a graph to its
    // source: no end, loop or stall handling that would cut the stream off
    // or restart it, and its events stay queued (tests/graphs, EventPump).
    {L"Stream 2", L"Stream 1", true},
};

bool IsHttpAddress(const char* text) {
    using mediatexture::kHttpPrefix;
    using mediatexture::kHttpsPrefix;
    return _strnicmp(text, kHttpPrefix, sizeof(kHttpPrefix) - 1) == 0 ||
           _strnicmp(text, kHttpsPrefix, sizeof(kHttpsPrefix) - 1) == 0;
}

}  // namespace

bool HasRegisteredSource(const std::string& protocol) {
    if (protocol.empty() || protocol.find_first_of("\\/") != std::string::npos)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, protocol.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char clsid[64];
    DWORD size = sizeof(clsid);
    DWORD type = 0;
    const LONG result = RegQueryValueExA(key, "Source Filter", nullptr, &type, reinterpret_cast<BYTE*>(clsid), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ && size > 1;
}

bool IsAddress(const char* text) {
    return text && strstr(text, "://") != nullptr;
}

SourceClass OfText(const char* text, ProtocolLookup registered) {
    if (!IsAddress(text))
        return {SourceKind::LocalFile, false};
    const char* schemeEnd = strstr(text, "://");
    const bool http = IsHttpAddress(text);
    if (registered(std::string(text, schemeEnd)))
        return {SourceKind::RegisteredProtocol, http};
    return {http ? SourceKind::HttpSource : SourceKind::UnsourcedAddress, http};
}

SourceClass OfCaptureDevice() {
    return {SourceKind::CaptureDevice, false};
}

const SourceShape* ShapeOf(IBaseFilter* source, IPin** videoPin, HRESULT* hr) {
    *hr = E_FAIL;
    for (const SourceShape& shape : kSourceShapes) {
        *hr = source->FindPin(shape.videoPin, videoPin);
        if (SUCCEEDED(*hr))
            return &shape;
    }
    return nullptr;
}

}  // namespace sourcekind
