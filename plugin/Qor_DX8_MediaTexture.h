// The MediaTexture channel: a texture channel whose image is a moving
// picture from a media file, a URL or a capture device.
#pragma once
#include <d3d9.h>
#include <d3dx9.h>
#include "plugin/MediaTextureApi.h"
#include "host/Qor_DX8_Texture.h"

class MediaGraphPlayer;
class TextureRenderer;
class TvmFileSaver;
class TvmFileLoader;
class Tvm_ChannelGroup;
namespace mtchannel {
struct ChannelState;
}

class MEDIATEXTURE_API Qor_DX8_MediaTexture : public Qor_DX8_Texture {
public:
    enum eMediaType { MediaFile = 0, MediaCaptureDevice = 1, MediaURL = 2 };
    enum ePlayBackStatus { PlaybackPlaying = 0, PlaybackPaused = 1, PlaybackStopped = 2 };

    Qor_DX8_MediaTexture();
    Qor_DX8_MediaTexture(const Qor_DX8_MediaTexture& other);
    Qor_DX8_MediaTexture& operator=(const Qor_DX8_MediaTexture& other);
    ~Qor_DX8_MediaTexture() override;

    // Overrides of the base classes.
    bool SaveChannel(TvmFileSaver& saver) override;
    bool LoadChannel(TvmFileLoader& loader, Tvm_ChannelGroup* group) override;
    void InvalidateDeviceObjects() override;
    void SetTexture(int stage) override;
    bool LoadTextureFromFile(char* source) override;
    bool LoadTextureFromMemory(char* data, int size) override;

    // The class's own virtual operations, in table order.
    virtual void SetTexturePointer(IDirect3DTexture9* texture);
    virtual bool GetIsRenderReady() const;
    virtual void SetPlaybackRate(float rate);
    virtual float GetPlaybackRate() const;
    virtual float GetDuration() const;
    virtual char* GetFileName();
    virtual char* GetTruncatedFileName();
    virtual char* GetMediaURL();
    virtual void SetStartPosition(float ms);
    virtual void SetEndPosition(float ms);
    virtual float GetStartPosition() const;
    virtual float GetEndPosition() const;
    virtual void SeekToPosition(unsigned long ms);
    virtual void StartPlayback();
    virtual void StopPlayback();
    virtual void PausePlayback();
    virtual void RewindPlayback();
    virtual float GetCurrentPosition() const;
    virtual ePlayBackStatus GetPlaybackStatus() const;
    virtual void SetMediaType(eMediaType type);
    virtual eMediaType GetMediaType() const;
    virtual void SetLoopingEnabled(bool on);
    virtual bool GetIsLoopingEnabled() const;
    virtual void SetPlayLoad(bool on);
    virtual bool GetPlayLoad() const;
    virtual int GetCaptureDevicesCount();
    virtual char* GetCaptureDeviceName(unsigned long index);
    virtual void SelectCaptureDeviceByIndex(unsigned long index);
    virtual unsigned long GetSelectedCaptureDeviceIndex() const;
    virtual void CacheCaptureDeviceList();
    virtual void SetIncludeMediaFile(bool on);
    virtual bool GetIsIncludeMediaFile() const;
    virtual void SetNoSound(bool on);
    virtual bool GetIsNoSound() const;
    virtual void ReCreateTexture();
    virtual D3DXVECTOR3 GetPixelValue(int x, int y);

protected:
    float GetChannelValue(int index);

private:
    friend class MediaTextureTestAccess;  // tests look at the renderer

    // All the channel holds besides its base part (plugin/ChannelState.h),
    // in a struct of its own: the module exports every member function of
    // this class, so the steps of its operations are functions of the state.
    // Made with the channel and deleted with it.
    mtchannel::ChannelState* const state_;
};

static_assert(sizeof(Qor_DX8_MediaTexture::eMediaType) == 4, "32-bit media type");
static_assert(sizeof(Qor_DX8_MediaTexture::ePlayBackStatus) == 4, "32-bit status");
