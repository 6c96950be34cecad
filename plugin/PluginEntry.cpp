// Module entry points and the channel type record.
#include <windows.h>
#include <string.h>
#include <new>
#include "plugin/PluginEntry.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "host/ChannelType.h"

namespace {
// {66E18000-4561-4C3E-BAD7-5BEFF41DCFB8}: this module's type, and its file name.
const GUID kMediaTextureType = {0x66E18000, 0x4561, 0x4C3E, {0xBA, 0xD7, 0x5B, 0xEF, 0xF4, 0x1D, 0xCF, 0xB8}};
// {D15ACBE4-4B76-4F21-8DF8-39F8A747CC50}: the base texture module's type.
const GUID kBaseTextureType = {0xD15ACBE4, 0x4B76, 0x4F21, {0x8D, 0xF8, 0x39, 0xF8, 0xA7, 0x47, 0xCC, 0x50}};

// Built by the host's constructor when the module loads; never destroyed,
// so it stays valid for as long as the module is mapped.
alignas(ChannelType) unsigned char g_typeStorage[sizeof(ChannelType)];
ChannelType* const g_type = new (g_typeStorage) ChannelType;
}  // namespace

extern "C" ChannelType* GetType() {
    memcpy(g_type->szTypeName_, "MediaTexture", sizeof("MediaTexture"));
    g_type->ownTypeGuid_ = kMediaTextureType;
    g_type->parentTypeGuid_ = kBaseTextureType;
    g_type->iTypeFlags_ = 1;
    return g_type;
}

extern "C" Qor_DX8_MediaTexture* InitDLL() {
    return new (std::nothrow) Qor_DX8_MediaTexture;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
