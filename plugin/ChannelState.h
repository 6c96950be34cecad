// Everything a media texture channel holds of its own, in one struct, and
// the steps that more than one of the channel's source files take on it.
// The channel class is exported whole, every member function a name of the
// module (tests/spine/plugin_exports.txt), so its helpers are functions of
// this state instead: file-local where one file needs them, declared here
// otherwise.
#pragma once
#include <d3d9.h>
#include <d3dx9.h>

#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "player/PlaybackSettings.h"
#include "plugin/CaptureDeviceIdentity.h"
#include "plugin/MediaTextureApi.h"
#include "plugin/Qor_DX8_MediaTexture.h"

class MediaGraphPlayer;

namespace mtchannel {

// The members keep the names the channel gave them.
struct ChannelState {
    // The source and the settings: what a copy of the channel takes over and
    // a project keeps. Whole buffers go into project files, so the bytes
    // behind the texts stay zero rather than leftover memory.
    char szFileName_[mediatexture::kPathChars] = {};
    char szMediaURL_[mediatexture::kUrlChars] = {};
    bool bIncludeMediaFile_ = true;
    char szTruncatedFileName_[mediatexture::kPathChars] = {};
    Qor_DX8_MediaTexture::eMediaType eMediaType_ = Qor_DX8_MediaTexture::MediaFile;
    // What is saved and what each new player is handed (the player's own
    // are what is in effect).
    PlaybackSettings settings_ = PlaybackSettings::ForChannel();
    // The chosen capture device's stable identity (UTF-8), empty when not
    // known: a device found by it wins over the index, whose device may have
    // moved.
    char szCaptureDeviceIdentity_[mtcapture::kIdentityCapacity] = {};

    MediaGraphPlayer* pPlayer_ = nullptr;
    bool bLoaded_ = false;

    // The reload a bind makes while there is no device texture backs off
    // after failing: at once the first time, then after 1, 2, 4, 8 and at
    // most every 10 seconds (see SetTexture).
    int iFailedReloads_ = 0;
    DWORD dwLastReloadTick_ = 0;
    // The frame size a device texture could not be made for, so that a
    // failure is reported once per size.
    UINT uUnfittedWidth_ = 0;
    UINT uUnfittedHeight_ = 0;

    // The system-memory texture each frame is converted into before
    // UpdateSurface takes it to the device texture (the base part's
    // pTexture_). Both are the host thread's alone; the frame size they were
    // made for (0 while there are none) tells when a format change calls for
    // new ones.
    IDirect3DTexture9* pStagingTexture_ = nullptr;
    LONG lTexturesFrameWidth_ = 0;
    LONG lTexturesFrameHeight_ = 0;
    // Textures made anew while the graph played on (a device loss) show the
    // frame the renderer holds, even if it was taken before.
    bool bUploadHeldFrame_ = false;

    // Where playback stood when a device loss or the sound switch let the
    // graph go; the reload of the same source puts it back there.
    struct KeptPlace {
        bool valid;
        Qor_DX8_MediaTexture::eMediaType type;
        float positionMs;
        Qor_DX8_MediaTexture::ePlayBackStatus status;
        float startMs;
        float endMs;
        bool looping;
    };
    KeptPlace keptPlace_ = {};
    bool bReloadingInPlace_ = false;  // the load under way is such a reload
};

static_assert(PlaybackSettings::kNoCaptureDevice == mediatexture::kNoCaptureDevice, "one value for no device");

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

// The device texture is the base part's member, handed in as texture.

// Both textures for frames of that size, in place of the ones held. A
// failure keeps what the channel held (MediaTextureFrame.cpp).
HRESULT MakeTextures(ChannelState& s, IDirect3DTexture9*& texture, IDirect3DDevice9* device, LONG width, LONG height);
// Lets both textures go (MediaTextureFrame.cpp).
void ReleaseTextures(ChannelState& s, IDirect3DTexture9*& texture);
// Notes where a loaded player stands before its graph goes
// (Qor_DX8_MediaTexture.cpp).
void KeepPlace(ChannelState& s, const Qor_DX8_MediaTexture& channel);

}  // namespace mtchannel
