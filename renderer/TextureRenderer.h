// DirectShow renderer that accepts 24-bit RGB video, keeps the newest frame
// in a top-down frame buffer and converts it into a Direct3D texture.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <atomic>
#include "../dshowbase/renderer.h"

// {71771540-2017-11CF-AE26-0020AFD79767}
extern const GUID CLSID_TextureRenderer;

class TextureRenderer : public CBaseVideoRenderer {
public:
    TextureRenderer(LPUNKNOWN owner, HRESULT* result);
    ~TextureRenderer() override;

    // Base class hooks.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    void OnReceiveFirstSample(IMediaSample* sample) override;

    // Host side.
    void SetDevice(IDirect3DDevice9* device);
    IDirect3DTexture9* GetStagingTexture();
    bool IsFrameReady();
    void SetFrameReady(bool ready);
    HRESULT UploadFrame();
    D3DXVECTOR3 GetPixel(int x, int y);
    // Held by the host around its use of the frame buffer and the staging
    // texture, so a format change on the streaming thread cannot meet it.
    // UploadFrame and GetPixel take it themselves as well (it is recursive).
    CCritSec* GetFrameLock();

    LONG GetVideoWidth() const { return lVideoWidth_; }
    LONG GetVideoHeight() const { return lVideoHeight_; }
    LONG GetVideoPitch() const { return lVideoPitch_; }
    D3DFORMAT GetTextureFormat() const { return eTextureFormat_; }
    // Frame buffer, gap-free BGR rows with the top row first; null before a
    // format is set. Read it only while the frame-ready flag is set.
    const BYTE* GetFrameBuffer() const { return pFrameBuffer_; }

private:
    friend class TextureRendererTestAccess;

    void ReleaseStagingTexture();

    LONG lVideoWidth_;
    LONG lVideoHeight_;
    LONG lVideoPitch_;
    IDirect3DTexture9* pStagingTexture_;
    IDirect3DDevice9* pDevice_;
    BYTE* pFrameBuffer_;
    D3DFORMAT eTextureFormat_;
    std::atomic<bool> bFrameReady_;

    bool bTopDown_;             // samples store the top row first
    UINT uLevelWidth_;          // size of level 0 as created, which may be
    UINT uLevelHeight_;         // smaller than the frame
    // Odd while the streaming thread writes the frame buffer, so a pixel read
    // can tell a finished frame from one in the making.
    std::atomic<unsigned> uWriteCount_;
    CCritSec frameLock_;
};
