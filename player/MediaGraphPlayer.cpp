// Playback control, settings and the capture device list of the graph
// player. The graph builds live in MediaGraphPlayerBuild.cpp.
#include "MediaGraphPlayer.h"

#include <string.h>
#include <oleauto.h>

#include "../host/HostContext.h"
#include "../host/ShowDebugMessage.h"
#include "../plugin/Qor_DX8_MediaTexture.h"

namespace {

const int kDeviceNameBufferSize = 1024;
const int kConvertedNameSize = 260;
const float kReferenceTimeToMs = 0.0001f;

template <class T>
void ReleaseAndClear(T*& pointer)
{
    if (pointer) {
        pointer->Release();
        pointer = NULL;
    }
}

// Truncates toward zero and wraps modulo 2^32, so -1.0 becomes 0xFFFFFFFF.
// Values a 64-bit integer cannot hold (NaN, huge) would be undefined in a
// plain cast; they go to 0.
unsigned long MsFromFloat(float ms)
{
    if (!(ms > -9.2e18f && ms < 9.2e18f))
        return 0;
    return static_cast<unsigned long>(static_cast<long long>(ms));
}

// Converts a device's friendly name to ANSI into out (outSize bytes, always
// terminated). A name that does not fit is cut after the last whole
// character that fits, so a double-byte character is never split.
void ConvertFriendlyName(const wchar_t* name, char* out, int outSize)
{
    out[0] = '\0';
    if (!name)
        return;
    int needed = WideCharToMultiByte(CP_ACP, 0, name, -1, NULL, 0, NULL, NULL);
    if (needed > 0 && needed <= outSize) {
        if (WideCharToMultiByte(CP_ACP, 0, name, -1, out, outSize, NULL, NULL) <= 0)
            out[0] = '\0';
        return;
    }
    // Every character gives at least one byte (a surrogate pair at least
    // one), which bounds where the search for the cut has to begin.
    int chars = static_cast<int>(wcslen(name));
    if (chars > 2 * (outSize - 1))
        chars = 2 * (outSize - 1);
    while (chars > 0) {
        // Never end between the halves of a surrogate pair.
        if (name[chars - 1] >= 0xD800 && name[chars - 1] <= 0xDBFF) {
            --chars;
            continue;
        }
        int bytes = WideCharToMultiByte(CP_ACP, 0, name, chars, NULL, 0, NULL, NULL);
        if (bytes > 0 && bytes < outSize) {
            bytes = WideCharToMultiByte(CP_ACP, 0, name, chars, out, outSize - 1, NULL, NULL);
            out[bytes > 0 ? bytes : 0] = '\0';
            return;
        }
        --chars;
    }
}

}  // namespace

MediaGraphPlayer::MediaGraphPlayer()
    : pGraphBuilder_(NULL),
      pMediaControl_(NULL),
      pMediaSeeking_(NULL),
      pMediaPosition_(NULL),
      pMediaEvent_(NULL),
      pRendererFilter_(NULL),
      pCaptureGraphBuilder_(NULL),
      pCTR(NULL),
      fStartPosition_(0.0f),
      fEndPosition_(0.0f),
      ePlaybackStatus_(Qor_DX8_MediaTexture::PlaybackStopped),
      iCaptureDeviceIndex_(-1),
      bLoopingEnabled_(true),
      bNoSound_(false),
      bPlayLoad_(true),
      bEventPumpDisabled_(false),
      pOwner_(NULL),
      pHostContext_(NULL),
      fPlaybackRate_(1.0f)
{
    // Each player adds one initialisation on this thread and never undoes
    // it: the graphs it builds may outlive any single balanced pair.
    CoInitialize(NULL);
    CacheCaptureDeviceList();
    bEventPumpDisabled_ = false;
}

MediaGraphPlayer::~MediaGraphPlayer()
{
    ReleaseGraph();
    pOwner_ = NULL;
    FreeCaptureDeviceNames();
    ReleaseAndClear(pCaptureGraphBuilder_);
}

void MediaGraphPlayer::FreeCaptureDeviceNames()
{
    for (int i = 0; i < CaptureDeviceNames_.GetItemCount(); ++i)
        delete[] static_cast<char*>(CaptureDeviceNames_.GetItem(i));
    CaptureDeviceNames_.ReleaseItems();
}

void MediaGraphPlayer::ShowMessage(const char* text)
{
    if (pHostContext_)
        pHostContext_->MessageSink(text);
}

void MediaGraphPlayer::SetTexturePointer(IDirect3DTexture9* texture)
{
    if (!pOwner_)
        return;
    pOwner_->SetTexturePointer(texture);
    pHostContext_ = pOwner_->GetHostContext();
}

void MediaGraphPlayer::SetOwner(Qor_DX8_MediaTexture* owner)
{
    pOwner_ = owner;
    if (owner)
        pHostContext_ = owner->GetHostContext();
}

void MediaGraphPlayer::ReleaseGraph()
{
    if (pMediaControl_)
        pMediaControl_->Stop();
    ReleaseAndClear(pMediaControl_);
    ReleaseAndClear(pMediaEvent_);
    ReleaseAndClear(pMediaPosition_);
    ReleaseAndClear(pMediaSeeking_);
    // The graph manager's last reference takes its filters, the renderer
    // among them, with it.
    ReleaseAndClear(pGraphBuilder_);
    ReleaseAndClear(pRendererFilter_);
    pCTR = NULL;
}

void MediaGraphPlayer::Detach()
{
    ReleaseGraph();
    pOwner_ = NULL;
}

TextureRenderer* MediaGraphPlayer::GetRenderer()
{
    return pCTR;
}

void MediaGraphPlayer::SeekToPosition(unsigned long ms)
{
    if (!pMediaSeeking_)
        return;
    LONGLONG target = static_cast<LONGLONG>(static_cast<unsigned long long>(ms) * 10000ULL);
    LONGLONG duration = 0;
    // A graph that cannot tell its duration is asked for the target as it
    // is and may refuse it itself.
    if (SUCCEEDED(pMediaSeeking_->GetDuration(&duration))) {
        if (target > duration)
            target = duration;
    } else {
        duration = 0;
    }
    pMediaSeeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning,
                                 &duration, AM_SEEKING_NoPositioning);
}

HRESULT MediaGraphPlayer::StartPlayback()
{
    if (!pMediaControl_)
        return E_FAIL;
    // Every start, even after a pause, begins at the start position.
    SeekToPosition(MsFromFloat(fStartPosition_));
    if (FAILED(pMediaControl_->Run()))
        return E_FAIL;
    // A graph falls back to normal speed when it runs again.
    if (fPlaybackRate_ != 1.0f)
        SetPlaybackRate(fPlaybackRate_);
    ePlaybackStatus_ = Qor_DX8_MediaTexture::PlaybackPlaying;
    return S_OK;
}

HRESULT MediaGraphPlayer::StopPlayback()
{
    if (!pMediaControl_)
        return E_FAIL;
    // StopWhenReady lets the filters queue data in a pause before stopping.
    if (FAILED(pMediaControl_->StopWhenReady()))
        return E_FAIL;
    ePlaybackStatus_ = Qor_DX8_MediaTexture::PlaybackStopped;
    return S_OK;
}

HRESULT MediaGraphPlayer::PausePlayback()
{
    if (!pMediaControl_)
        return E_FAIL;
    if (FAILED(pMediaControl_->Pause()))
        return E_FAIL;
    ePlaybackStatus_ = Qor_DX8_MediaTexture::PlaybackPaused;
    return S_OK;
}

void MediaGraphPlayer::SetPlaybackRate(float rate)
{
    fPlaybackRate_ = rate;
    if (pMediaPosition_)
        pMediaPosition_->put_Rate(static_cast<double>(rate));
}

float MediaGraphPlayer::GetPlaybackRate()
{
    if (!pMediaPosition_)
        return 1.0f;
    double rate = 0.0;
    // A graph that cannot report its rate is taken to run at the last one set.
    if (FAILED(pMediaPosition_->get_Rate(&rate)))
        return fPlaybackRate_;
    return static_cast<float>(rate);
}

float MediaGraphPlayer::GetDuration()
{
    if (!pMediaSeeking_)
        return 0.0f;
    LONGLONG duration = 0;
    if (FAILED(pMediaSeeking_->GetDuration(&duration)))
        return 0.0f;
    return static_cast<float>(duration) * kReferenceTimeToMs;
}

float MediaGraphPlayer::GetCurrentPosition()
{
    if (!pMediaSeeking_)
        return 0.0f;
    LONGLONG current = 0;
    LONGLONG stop = 0;
    if (FAILED(pMediaSeeking_->GetPositions(&current, &stop)))
        return 0.0f;
    return static_cast<float>(current) * kReferenceTimeToMs;
}

void MediaGraphPlayer::SetStartPosition(float ms, bool clamp)
{
    fStartPosition_ = ms;
    if (clamp && ms > fEndPosition_)
        fStartPosition_ = fEndPosition_;
}

void MediaGraphPlayer::SetEndPosition(float ms, bool clamp)
{
    fEndPosition_ = ms;
    if (clamp) {
        float duration = GetDuration();
        if (duration < ms)
            fEndPosition_ = duration;
    }
}

float MediaGraphPlayer::GetStartPosition() { return fStartPosition_; }
float MediaGraphPlayer::GetEndPosition() { return fEndPosition_; }

bool MediaGraphPlayer::GetIsPlaying()
{
    return ePlaybackStatus_ == Qor_DX8_MediaTexture::PlaybackPlaying;
}

bool MediaGraphPlayer::GetIsStopped()
{
    return ePlaybackStatus_ == Qor_DX8_MediaTexture::PlaybackStopped;
}

bool MediaGraphPlayer::GetIsPaused()
{
    return ePlaybackStatus_ == Qor_DX8_MediaTexture::PlaybackPaused;
}

void MediaGraphPlayer::SetLoopingEnabled(bool on) { bLoopingEnabled_ = on; }
bool MediaGraphPlayer::GetIsLoopingEnabled() { return bLoopingEnabled_; }
void MediaGraphPlayer::SetNoSound(bool on) { bNoSound_ = on; }
bool MediaGraphPlayer::GetIsNoSound() { return bNoSound_; }
void MediaGraphPlayer::SetPlayLoad(bool on) { bPlayLoad_ = on; }
bool MediaGraphPlayer::GetPlayLoad() { return bPlayLoad_; }

void MediaGraphPlayer::SelectCaptureDeviceByIndex(int index)
{
    iCaptureDeviceIndex_ = index;
}

int MediaGraphPlayer::GetSelectedCaptureDeviceIndex()
{
    return iCaptureDeviceIndex_;
}

void MediaGraphPlayer::OnEndReached()
{
    if (bLoopingEnabled_)
        SeekToPosition(MsFromFloat(fStartPosition_));
    else
        StopPlayback();
}

void MediaGraphPlayer::PumpEvents()
{
    if (bEventPumpDisabled_)
        return;
    if (!pMediaSeeking_ || !pMediaEvent_)
        return;

    // Without a position (a live source may have none) the end cannot have
    // been reached; the rate and the events are still handled.
    LONGLONG current = 0;
    if (SUCCEEDED(pMediaSeeking_->GetCurrentPosition(&current))) {
        if (static_cast<double>(current) >= static_cast<double>(fEndPosition_) * 10000.0)
            OnEndReached();
    }

    if (fPlaybackRate_ != 1.0f)
        SetPlaybackRate(fPlaybackRate_);

    for (;;) {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        if (FAILED(pMediaEvent_->GetEvent(&code, &param1, &param2, 0)))
            return;
        pMediaEvent_->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE)
            OnEndReached();
    }
}

HRESULT MediaGraphPlayer::CacheCaptureDeviceList()
{
    FreeCaptureDeviceNames();

    ICreateDevEnum* devEnum = NULL;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, NULL,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devEnum))) ||
        !devEnum)
        return E_FAIL;

    IEnumMoniker* monikers = NULL;
    HRESULT hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    // An empty category succeeds without an enumerator.
    if (FAILED(hr) || !monikers) {
        ReleaseAndClear(monikers);
        ReleaseAndClear(devEnum);
        return E_FAIL;
    }

    IMoniker* moniker = NULL;
    while (monikers->Next(1, &moniker, NULL) == S_OK) {
        if (!moniker)
            break;
        IPropertyBag* bag = NULL;
        if (SUCCEEDED(moniker->BindToStorage(NULL, NULL, IID_IPropertyBag,
                                             reinterpret_cast<void**>(&bag))) && bag) {
            VARIANT name;
            VariantInit(&name);
            name.vt = VT_BSTR;
            if (SUCCEEDED(bag->Read(L"FriendlyName", &name, NULL))) {
                if (name.vt == VT_BSTR) {
                    char converted[kConvertedNameSize];
                    ConvertFriendlyName(name.bstrVal, converted, kConvertedNameSize);
                    char* buffer = new char[kDeviceNameBufferSize];
                    memcpy(buffer, converted, strlen(converted) + 1);
                    CaptureDeviceNames_.AddItem(buffer);
                    SysFreeString(name.bstrVal);
                } else {
                    // A bag that answers with another type: no readable name.
                    VariantClear(&name);
                }
            }
        }
        ReleaseAndClear(bag);
        ReleaseAndClear(moniker);
    }

    ReleaseAndClear(monikers);
    ReleaseAndClear(devEnum);
    return hr;
}

int MediaGraphPlayer::GetCaptureDevicesCount()
{
    return CaptureDeviceNames_.GetItemCount();
}

char* MediaGraphPlayer::GetCaptureDeviceName(int index)
{
    if (index < 0 || index >= CaptureDeviceNames_.GetItemCount())
        return NULL;
    return static_cast<char*>(CaptureDeviceNames_.GetItem(index));
}
