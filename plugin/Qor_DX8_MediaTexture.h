// The MediaTexture channel: a texture channel whose image is a moving
// picture from a media file, a URL or a capture device.
#pragma once
#include <d3d9.h>
#include <d3dx9.h>
#include "plugin/MediaTextureApi.h"
#include "plugin/CaptureDeviceIdentity.h"
#include "player/PlaybackSettings.h"
#include "host/Qor_DX8_Texture.h"

class MediaGraphPlayer;
class TextureRenderer;
class TvmFileSaver;
class TvmFileLoader;
class Tvm_ChannelGroup;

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
    friend class ChannelSteps;            // the steps of loads, binds and chunks (ChannelSteps.h)

    void CopySettingsFrom(const Qor_DX8_MediaTexture& other);
    void ResetPlaybackState();
    void KeepPlace();
    void ChooseCaptureDevice();
    void RememberCaptureDevice();
    bool FitTexturesToFrame(IDirect3DDevice9* device, TextureRenderer* renderer);
    bool UploadAndBind(IDirect3DDevice9* device, int stage, TextureRenderer* renderer, bool waiting);
    void ReleaseTextures();
    bool SaveEmbeddedMedia(TvmFileSaver& saver);

    char szFileName_[mediatexture::kPathChars];
    char szMediaURL_[mediatexture::kUrlChars];
    bool bIncludeMediaFile_;
    char szTruncatedFileName_[mediatexture::kPathChars];
    MediaGraphPlayer* pPlayer_;
    eMediaType eMediaType_;
    // What is saved and what each new player is handed (the player's own
    // are what is in effect).
    PlaybackSettings settings_;
    bool bLoaded_;

    // The reload a bind makes while there is no device texture backs off
    // after failing: at once the first time, then after 1, 2, 4, 8 and at
    // most every 10 seconds (see SetTexture).
    int iFailedReloads_;
    DWORD dwLastReloadTick_;
    // The frame size a device texture could not be made for, so that a
    // failure is reported once per size.
    UINT uUnfittedWidth_;
    UINT uUnfittedHeight_;

    // The system-memory texture each frame is converted into before
    // UpdateSurface takes it to the device texture. Both are the host
    // thread's alone; the frame size they were made for (0 while there are
    // none) tells when a format change calls for new ones.
    IDirect3DTexture9* pStagingTexture_;
    LONG lTexturesFrameWidth_;
    LONG lTexturesFrameHeight_;
    // Textures made anew while the graph played on (a device loss) show the
    // frame the renderer holds, even if it was taken before.
    bool bUploadHeldFrame_;

    // Where playback stood when a device loss or the sound switch let the
    // graph go; the reload of the same source puts it back there.
    struct KeptPlace {
        bool valid;
        eMediaType type;
        float positionMs;
        ePlayBackStatus status;
        float startMs;
        float endMs;
        bool looping;
    };
    KeptPlace keptPlace_;
    bool bReloadingInPlace_;  // the load under way is such a reload

    // The chosen capture device's stable identity (UTF-8), empty when not
    // known: a device found by it wins over the index, whose device may have
    // moved.
    char szCaptureDeviceIdentity_[mtcapture::kIdentityCapacity];
};

static_assert(sizeof(Qor_DX8_MediaTexture::eMediaType) == 4, "32-bit media type");
static_assert(sizeof(Qor_DX8_MediaTexture::ePlayBackStatus) == 4, "32-bit status");
static_assert(PlaybackSettings::kNoCaptureDevice == mediatexture::kNoCaptureDevice, "one value for no device");
