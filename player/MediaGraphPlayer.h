// Owns the DirectShow filter graph of one media texture channel: builds it
// for a file, a URL or a capture device, controls playback and keeps the
// list of video capture devices.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>
#include "../host/Tvm_List.h"

class Qor_DX8_MediaTexture;
class HostContext;
class TextureRenderer;

class MediaGraphPlayer {
public:
    MediaGraphPlayer();
    virtual ~MediaGraphPlayer();

    // Virtual table, after the destructor, in this order.
    virtual void SetTexturePointer(IDirect3DTexture9* texture);
    virtual void SetOwner(Qor_DX8_MediaTexture* owner);
    virtual void SetPlaybackRate(float rate);
    virtual float GetPlaybackRate();
    virtual float GetDuration();
    virtual HRESULT StartPlayback();
    virtual HRESULT StopPlayback();
    virtual HRESULT PausePlayback();
    virtual void SetStartPosition(float ms, bool clamp);
    virtual void SetEndPosition(float ms, bool clamp);
    virtual float GetStartPosition();
    virtual float GetEndPosition();
    virtual float GetCurrentPosition();
    virtual bool GetIsPlaying();
    virtual bool GetIsStopped();
    virtual bool GetIsPaused();
    virtual void SetLoopingEnabled(bool on);
    virtual bool GetIsLoopingEnabled();
    virtual void SetNoSound(bool on);
    virtual bool GetIsNoSound();
    virtual void SetPlayLoad(bool on);
    virtual bool GetPlayLoad();

    void SeekToPosition(unsigned long ms);
    void ReleaseGraph();
    void Detach();
    void PumpEvents();
    TextureRenderer* GetRenderer();
    void SelectCaptureDeviceByIndex(int index);
    int GetSelectedCaptureDeviceIndex();

    HRESULT BuildFileGraph(const char* path, IDirect3DDevice9* device);
    HRESULT FindCaptureDevice(IBaseFilter** filter, int index);
    HRESULT BuildCaptureGraph(IDirect3DDevice9* device);

    HRESULT CacheCaptureDeviceList();
    int GetCaptureDevicesCount();
    char* GetCaptureDeviceName(int index);

private:
    friend class MediaGraphPlayerTestAccess;   // tests put doubles in place

    MediaGraphPlayer(const MediaGraphPlayer&) = delete;
    MediaGraphPlayer& operator=(const MediaGraphPlayer&) = delete;

    void ShowMessage(const char* text);
    void FreeCaptureDeviceNames();
    void OnEndReached();
    HRESULT TakeControlInterfaces();

    IGraphBuilder* pGraphBuilder_;
    IMediaControl* pMediaControl_;
    IMediaSeeking* pMediaSeeking_;
    IMediaPosition* pMediaPosition_;
    IMediaEvent* pMediaEvent_;
    IBaseFilter* pRendererFilter_;
    ICaptureGraphBuilder2* pCaptureGraphBuilder_;
    TextureRenderer* pCTR;
    float fStartPosition_;
    float fEndPosition_;
    int ePlaybackStatus_;
    Tvm_List CaptureDeviceNames_;
    int iCaptureDeviceIndex_;
    bool bLoopingEnabled_;
    bool bNoSound_;
    bool bPlayLoad_;
    bool bEventPumpDisabled_;
    Qor_DX8_MediaTexture* pOwner_;
    HostContext* pHostContext_;
    float fPlaybackRate_;
};
