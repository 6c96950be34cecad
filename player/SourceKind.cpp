#include "player/SourceKind.h"

#include <windows.h>
#include <string.h>

#include "plugin/MediaTextureApi.h"

namespace sourcekind {

namespace {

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

}  // namespace sourcekind
