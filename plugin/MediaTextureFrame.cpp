// Per-frame update: a waiting frame goes frame buffer -> staging texture ->
// device texture once, however many draws bind the texture in between.
#include "Qor_DX8_MediaTexture.h"

#include <string.h>

#include "host/ChannelType.h"
#include "host/HostContext.h"
#include "host/ScalarValueChannel.h"
#include "player/MediaGraphPlayer.h"
#include "renderer/TextureRenderer.h"

void Qor_DX8_MediaTexture::SetTexture(int stage)
{
    if (!pTexture_) {
        ReCreateTexture();
        if (!pTexture_) return;
    }
    if (!bLoaded_) return;

    Qor_DX8_DeviceSource* deviceSource = GetDeviceSource();
    IDirect3DDevice9* device = deviceSource ? deviceSource->GetDirect3dDevice() : nullptr;
    if (!device) return;

    if (pPlayer_) pPlayer_->PumpEvents();

    TextureRenderer* renderer = pPlayer_ ? pPlayer_->GetRenderer() : nullptr;
    if (!renderer || !renderer->IsFrameReady()) {
        device->SetTexture(static_cast<DWORD>(stage), pTexture_);
        return;
    }

    // Held across the upload and the copy: a format change on the streaming
    // thread replaces the frame buffer and the staging texture.
    CAutoLock frameLock(renderer->GetFrameLock());

    if (FAILED(renderer->UploadFrame())) {
        if (HostContext* context = GetHostContext()) context->MessageSink("Failed updating");
    }

    // On a failed copy the flag stays set, so the next bind tries again.
    IDirect3DTexture9* staging = renderer->GetStagingTexture();
    if (!staging) return;
    IDirect3DSurface9* source = nullptr;
    if (FAILED(staging->GetSurfaceLevel(0, &source)) || !source) return;
    IDirect3DSurface9* target = nullptr;
    if (FAILED(pTexture_->GetSurfaceLevel(0, &target)) || !target) {
        source->Release();
        return;
    }
    HRESULT copied = device->UpdateSurface(source, nullptr, target, nullptr);
    target->Release();
    source->Release();
    if (FAILED(copied)) return;

    device->SetTexture(static_cast<DWORD>(stage), pTexture_);
    renderer->SetFrameReady(false);
}

D3DXVECTOR3 Qor_DX8_MediaTexture::GetPixelValue(int x, int y)
{
    TextureRenderer* renderer = pPlayer_ ? pPlayer_->GetRenderer() : nullptr;
    if (!renderer) return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    CAutoLock frameLock(renderer->GetFrameLock());
    return renderer->GetPixel(x, y);
}

float Qor_DX8_MediaTexture::GetChannelValue(int index)
{
    Tvm_Channel* child = GetChild(index);
    if (!child) return 0.0f;
    const ChannelType type = child->GetChannelType();
    if (memcmp(&type.parentTypeGuid_, &SCALAR_VALUE_CHANNEL_TYPE, sizeof(GUID)) != 0) return 0.0f;
    return static_cast<Tvm_ScalarValueChannel*>(child)->GetValue();
}
