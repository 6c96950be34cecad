// Per-frame update: a waiting frame goes frame buffer -> staging texture ->
// device texture once, however many draws bind the texture in between.
#include "plugin/Qor_DX8_MediaTexture.h"

#include <string.h>

#include "host/ChannelType.h"
#include "host/HostContext.h"
#include "host/ScalarValueChannel.h"
#include "player/MediaGraphPlayer.h"
#include "renderer/TextureRenderer.h"
#include "dshowbase/comptr.h"
#include "plugin/ChannelSteps.h"

namespace {

// How long a bind waits before reloading again after the given number of
// failed reloads in a row. Every failed graph build costs this platform a few
// megabytes it never gives back, so a broken channel bound every frame must
// not build a graph every frame.
DWORD ReloadDelayMs(int failures) {
    if (failures <= 0)
        return 0;
    if (failures >= 5)
        return 10000;
    return 1000u << (failures - 1);
}

// Copies the staging texture's frame into the device texture of the same
// size.
bool CopyFrame(IDirect3DDevice9* device, IDirect3DTexture9* staging, IDirect3DTexture9* texture) {
    ComPtr<IDirect3DSurface9> source;
    if (FAILED(staging->GetSurfaceLevel(0, source.Put())) || !source)
        return false;
    ComPtr<IDirect3DSurface9> target;
    if (FAILED(texture->GetSurfaceLevel(0, target.Put())) || !target)
        return false;
    return SUCCEEDED(device->UpdateSurface(source.Get(), nullptr, target.Get(), nullptr));
}

}  // namespace

// Without a device texture a bind reloads, backing off after failures. True
// when there is a device texture now.
bool ChannelSteps::ReloadIfDue(Channel& c) {
    const DWORD now = GetTickCount();
    if (c.iFailedReloads_ > 0 && now - c.dwLastReloadTick_ < ReloadDelayMs(c.iFailedReloads_))
        return false;
    c.dwLastReloadTick_ = now;
    c.ReCreateTexture();
    if (!c.pTexture_) {
        ++c.iFailedReloads_;
        return false;
    }
    c.iFailedReloads_ = 0;
    return true;
}

void Qor_DX8_MediaTexture::SetTexture(int stage) {
    if (!pTexture_ && !ChannelSteps::ReloadIfDue(*this))
        return;
    if (!bLoaded_)
        return;

    IDirect3DDevice9* device = mtchannel::DeviceOf(*this);
    if (!device)
        return;

    if (pPlayer_)
        pPlayer_->PumpEvents();

    TextureRenderer* renderer = pPlayer_ ? pPlayer_->GetRenderer() : nullptr;
    // A frame beyond the end of the played range is let go, not shown.
    if (!renderer || !renderer->IsFrameReady() || !pPlayer_->TakeWaitingFrame()) {
        device->SetTexture(static_cast<DWORD>(stage), pTexture_);
        return;
    }

    // Held across the upload and the copy: a format change on the streaming
    // thread replaces the frame buffer and the staging texture.
    CAutoLock frameLock(renderer->GetFrameLock());

    if (FAILED(renderer->UploadFrame()))
        mtchannel::ReportTo(GetHostContext(), "Failed updating");

    // On a failed copy the flag stays set, so the next bind tries again.
    IDirect3DTexture9* staging = renderer->GetStagingTexture();
    if (!staging || !FitTextureToFrame(device, staging) || !CopyFrame(device, staging, pTexture_))
        return;

    device->SetTexture(static_cast<DWORD>(stage), pTexture_);
    renderer->SetFrameReady(false);
}

// A stream may change its frame size in mid-play; the renderer then makes a
// staging texture of the new size, and the device texture follows here, since
// the copy between them needs the two of one size.
bool Qor_DX8_MediaTexture::FitTextureToFrame(IDirect3DDevice9* device, IDirect3DTexture9* staging) {
    D3DSURFACE_DESC want, have;
    if (FAILED(staging->GetLevelDesc(0, &want)) || FAILED(pTexture_->GetLevelDesc(0, &have)))
        return false;
    if (want.Width == have.Width && want.Height == have.Height)
        return true;

    ComPtr<IDirect3DTexture9> texture;
    const HRESULT hr = mtchannel::CreateFrameTexture(device, want.Width, want.Height, texture.Put());
    if (FAILED(hr) || !texture) {
        texture.Reset();
        if (want.Width != uUnfittedWidth_ || want.Height != uUnfittedHeight_) {
            uUnfittedWidth_ = want.Width;
            uUnfittedHeight_ = want.Height;
            mtchannel::ReportTo(GetHostContext(), "Failed updating");
        }
        return false;
    }
    uUnfittedWidth_ = uUnfittedHeight_ = 0;
    ReleaseAndNull(pTexture_);
    pTexture_ = texture.Detach();
    return true;
}

D3DXVECTOR3 Qor_DX8_MediaTexture::GetPixelValue(int x, int y) {
    TextureRenderer* renderer = pPlayer_ ? pPlayer_->GetRenderer() : nullptr;
    if (!renderer)
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    CAutoLock frameLock(renderer->GetFrameLock());
    return renderer->GetPixel(x, y);
}

float Qor_DX8_MediaTexture::GetChannelValue(int index) {
    Tvm_Channel* child = GetChild(index);
    if (!child)
        return 0.0f;
    const ChannelType type = child->GetChannelType();
    if (memcmp(&type.parentTypeGuid_, &SCALAR_VALUE_CHANNEL_TYPE, sizeof(GUID)) != 0)
        return 0.0f;
    return static_cast<Tvm_ScalarValueChannel*>(child)->GetValue();
}
