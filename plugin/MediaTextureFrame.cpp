// Per-frame update: a waiting frame goes frame buffer -> staging texture ->
// device texture once, however many draws bind the texture in between.
#include "plugin/Qor_DX8_MediaTexture.h"

#include <string.h>

#include "host/ChannelType.h"
#include "host/HostContext.h"
#include "host/ScalarValueChannel.h"
#include "player/MediaGraphPlayer.h"
#include "player/TickSource.h"
#include "renderer/TextureRenderer.h"
#include "dshowbase/comptr.h"
#include "plugin/ChannelState.h"

using mtchannel::ChannelState;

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

HRESULT mtchannel::CreateFrameTextures(IDirect3DDevice9* device, LONG width, LONG height, IDirect3DTexture9** staging,
                                       IDirect3DTexture9** texture) {
    *staging = nullptr;
    *texture = nullptr;
    if (!device || width <= 0 || height <= 0)
        return E_INVALIDARG;
    ComPtr<IDirect3DTexture9> madeStaging;
    HRESULT hr = D3DXCreateTexture(device, static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8R8G8B8,
                                   D3DPOOL_SYSTEMMEM, madeStaging.Put());
    if (FAILED(hr) || !madeStaging)
        return FAILED(hr) ? hr : E_FAIL;
    // D3DX may pick another format, or a smaller level on a small device;
    // the device texture takes the level's size so that one copy fits.
    D3DSURFACE_DESC level;
    hr = madeStaging->GetLevelDesc(0, &level);
    if (FAILED(hr))
        return hr;
    if (level.Format != D3DFMT_A8R8G8B8 && level.Format != D3DFMT_A1R5G5B5)
        return VFW_E_TYPE_NOT_ACCEPTED;
    ComPtr<IDirect3DTexture9> madeTexture;
    hr = CreateFrameTexture(device, level.Width, level.Height, madeTexture.Put());
    if (FAILED(hr) || !madeTexture)
        return FAILED(hr) ? hr : E_FAIL;
    *staging = madeStaging.Detach();
    *texture = madeTexture.Detach();
    return S_OK;
}

HRESULT mtchannel::MakeTextures(ChannelState& s, IDirect3DTexture9*& texture, IDirect3DDevice9* device, LONG width,
                                LONG height) {
    ComPtr<IDirect3DTexture9> staging;
    ComPtr<IDirect3DTexture9> made;
    const HRESULT hr = CreateFrameTextures(device, width, height, staging.Put(), made.Put());
    if (FAILED(hr))
        return hr;
    ReleaseTextures(s, texture);
    s.pStagingTexture_ = staging.Detach();
    texture = made.Detach();
    s.lTexturesFrameWidth_ = width;
    s.lTexturesFrameHeight_ = height;
    return S_OK;
}

void mtchannel::ReleaseTextures(ChannelState& s, IDirect3DTexture9*& texture) {
    ReleaseAndNull(texture);
    ReleaseAndNull(s.pStagingTexture_);
    s.lTexturesFrameWidth_ = 0;
    s.lTexturesFrameHeight_ = 0;
    s.bUploadHeldFrame_ = false;
}

namespace {

// Without a device texture a bind reloads, backing off after failures. True
// when there is a device texture now.
bool ReloadIfDue(Qor_DX8_MediaTexture& channel, ChannelState& s, IDirect3DTexture9*& texture) {
    const DWORD now = ticksource::Now();
    if (s.iFailedReloads_ > 0 && now - s.dwLastReloadTick_ < ReloadDelayMs(s.iFailedReloads_))
        return false;
    s.dwLastReloadTick_ = now;
    channel.ReCreateTexture();
    if (!texture) {
        ++s.iFailedReloads_;
        return false;
    }
    s.iFailedReloads_ = 0;
    return true;
}

// After a device loss the graph played on: new textures on the device the
// source gives now take its frames again. Where none can be made there (no
// device, a format it cannot make), the source is loaded again where it
// stood. True when there is a device texture now.
bool RestoreTextures(Qor_DX8_MediaTexture& channel, ChannelState& s, IDirect3DTexture9*& texture) {
    TextureRenderer* renderer = s.bLoaded_ && s.pPlayer_ ? s.pPlayer_->GetRenderer() : nullptr;
    if (renderer) {
        IDirect3DDevice9* device = mtchannel::DeviceOf(channel);
        HRESULT hr = E_FAIL;
        if (device) {
            // The size must not change under the making.
            CAutoLock frameLock(renderer->GetFrameLock());
            hr = mtchannel::MakeTextures(s, texture, device, renderer->GetVideoWidth(), renderer->GetVideoHeight());
        }
        if (SUCCEEDED(hr)) {
            s.bUploadHeldFrame_ = true;
            return true;
        }
        mtchannel::KeepPlace(s, channel);
    }
    return ReloadIfDue(channel, s, texture);
}

// A stream may change its frame size in mid-play; the renderer then only
// notes the new size, and both textures follow here, on the host thread.
// Called with the frame lock held.
bool FitTexturesToFrame(ChannelState& s, IDirect3DTexture9*& texture, IDirect3DDevice9* device,
                        TextureRenderer* renderer, HostContext* context) {
    const LONG width = renderer->GetVideoWidth();
    const LONG height = renderer->GetVideoHeight();
    if (texture && s.pStagingTexture_ && width == s.lTexturesFrameWidth_ && height == s.lTexturesFrameHeight_)
        return true;
    if (FAILED(mtchannel::MakeTextures(s, texture, device, width, height))) {
        if (static_cast<UINT>(width) != s.uUnfittedWidth_ || static_cast<UINT>(height) != s.uUnfittedHeight_) {
            s.uUnfittedWidth_ = static_cast<UINT>(width);
            s.uUnfittedHeight_ = static_cast<UINT>(height);
            mtchannel::ReportTo(context, "Failed updating");
        }
        return false;
    }
    s.uUnfittedWidth_ = s.uUnfittedHeight_ = 0;
    return true;
}

// True when the texture took a frame and is bound.
bool UploadAndBind(ChannelState& s, IDirect3DTexture9*& texture, IDirect3DDevice9* device, int stage,
                   TextureRenderer* renderer, bool waiting, HostContext* context) {
    // Held across the upload and the copy: a format change on the streaming
    // thread replaces the frame buffer and its size. Under it a set flag
    // means a whole frame that stays put.
    CAutoLock frameLock(renderer->GetFrameLock());
    waiting = waiting && renderer->IsFrameReady();
    if (!waiting && !s.bUploadHeldFrame_) {
        // A type change took the frame away meanwhile.
        device->SetTexture(static_cast<DWORD>(stage), texture);
        return false;
    }
    if (!FitTexturesToFrame(s, texture, device, renderer, context))
        return false;

    HRESULT uploaded = S_OK;
    if (waiting) {
        uploaded = renderer->UploadFrame(s.pStagingTexture_);
        if (FAILED(uploaded))
            mtchannel::ReportTo(context, "Failed updating");
    } else {
        // The picture the last textures had; a frame being written now comes
        // with the flag instead.
        uploaded = renderer->UploadHeldFrame(s.pStagingTexture_);
        if (uploaded != S_OK)
            return false;
    }

    // On a failed copy the flag stays set, so the next bind tries again.
    if (!CopyFrame(device, s.pStagingTexture_, texture))
        return false;

    device->SetTexture(static_cast<DWORD>(stage), texture);
    s.bUploadHeldFrame_ = false;
    if (waiting)
        renderer->SetFrameReady(false);
    return SUCCEEDED(uploaded);
}

}  // namespace

void Qor_DX8_MediaTexture::SetTexture(int stage) {
    ChannelState& s = *state_;
    if (!pTexture_ && !RestoreTextures(*this, s, pTexture_))
        return;
    if (!s.bLoaded_)
        return;

    IDirect3DDevice9* device = mtchannel::DeviceOf(*this);
    if (!device)
        return;

    if (s.pPlayer_)
        s.pPlayer_->PumpEvents();

    TextureRenderer* renderer = s.pPlayer_ ? s.pPlayer_->GetRenderer() : nullptr;
    // A frame beyond the end of the played range is let go, not shown.
    bool waiting = renderer && renderer->IsFrameReady() && s.pPlayer_->TakeWaitingFrame();
    if (!waiting && !(renderer && s.bUploadHeldFrame_)) {
        device->SetTexture(static_cast<DWORD>(stage), pTexture_);
        return;
    }

    if (UploadAndBind(s, pTexture_, device, stage, renderer, waiting, GetHostContext()) && waiting)
        // Outside the frame lock: the player may restart the graph now.
        s.pPlayer_->OnFrameShown();
}

D3DXVECTOR3 Qor_DX8_MediaTexture::GetPixelValue(int x, int y) {
    TextureRenderer* renderer = state_->pPlayer_ ? state_->pPlayer_->GetRenderer() : nullptr;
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
