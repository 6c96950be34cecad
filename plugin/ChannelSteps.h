// What the channel's source files share: the host's device, its message
// sink and the device texture frames are copied into; and the steps of the
// channel's longer operations, in a class of their own rather than more
// members of the channel, since its module exports every member it has.
#pragma once
#include <d3d9.h>
#include <d3dx9.h>

#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "plugin/Qor_DX8_MediaTexture.h"

class ShowDebugMessage;
class TvmFileLoader;

namespace mtchannel {

// The host's device, or null while there is none.
inline IDirect3DDevice9* DeviceOf(const Qor_DX8_D3DDeviceUse& channel) {
    Qor_DX8_DeviceSource* source = channel.GetDeviceSource();
    return source ? source->GetDirect3dDevice() : nullptr;
}

inline void ReportTo(HostContext* context, const char* text) {
    if (context)
        context->MessageSink(text);
}

inline void ReportTo(HostContext* context, const char* text, int value) {
    if (context)
        context->MessageSink(text, value);
}

// A device texture of the frame size, in the format of the staging
// texture, which UpdateSurface copies from.
inline HRESULT CreateFrameTexture(IDirect3DDevice9* device, UINT width, UINT height, IDirect3DTexture9** texture) {
    return D3DXCreateTexture(device, width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture);
}

// The staging texture for frames of that size, and the device texture of
// its level's size. On failure neither is made.
HRESULT CreateFrameTextures(IDirect3DDevice9* device, LONG width, LONG height, IDirect3DTexture9** staging,
                            IDirect3DTexture9** texture);

}  // namespace mtchannel

// Each step takes the channel it works on; the friend of the channel.
class ChannelSteps {
public:
    using Channel = Qor_DX8_MediaTexture;

    // A load (MediaTextureLoading.cpp).
    static bool MakePlayer(Channel& c, HostContext* context);
    static bool BuildSource(Channel& c, const char* path, IDirect3DDevice9* device, HostContext* context);
    static bool MakeTexture(Channel& c, IDirect3DDevice9* device, HostContext* context);
    static void TakeSource(Channel& c, const char (&path)[mediatexture::kPathChars]);
    static void HandOverSettings(Channel& c, bool resume);

    // The bind (MediaTextureFrame.cpp).
    static bool ReloadIfDue(Channel& c);
    static bool RestoreTextures(Channel& c);
    static HRESULT MakeTextures(Channel& c, IDirect3DDevice9* device, LONG width, LONG height);

    // The project chunks (MediaTexturePersistence.cpp).
    static void ReadFlagChunks(Channel& c, TvmFileLoader& loader, ShowDebugMessage& sink);
    static void ReadMediaChunk(Channel& c, TvmFileLoader& loader, ShowDebugMessage& sink);
    static void ReadRateChunk(Channel& c, TvmFileLoader& loader, ShowDebugMessage& sink);
};
