// The channel object: construction, copying, device loss and the accessors
// that keep a setting on the channel and forward it to the player.
#include "plugin/Qor_DX8_MediaTexture.h"
#include <string.h>
#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/CaptureDeviceIdentity.h"
#include "dshowbase/comptr.h"

Qor_DX8_MediaTexture::Qor_DX8_MediaTexture() : Qor_DX8_Texture() {
    SetChannelName("MediaTexture");
    // Whole buffers go into project files: keep the bytes behind the texts
    // zero rather than leftover memory.
    memset(szFileName_, 0, sizeof(szFileName_));
    memset(szTruncatedFileName_, 0, sizeof(szTruncatedFileName_));
    memset(szMediaURL_, 0, sizeof(szMediaURL_));
    memcpy(szMediaURL_, mediatexture::kDefaultUrl, sizeof(mediatexture::kDefaultUrl));
    eMediaType_ = MediaFile;
    bIncludeMediaFile_ = true;
    SetChildCreationCount(0);
    pPlayer_ = new MediaGraphPlayer;
    pPlayer_->SetOwner(this);
    settings_ = PlaybackSettings::ForChannel();
    memset(szCaptureDeviceIdentity_, 0, sizeof(szCaptureDeviceIdentity_));
    bLoaded_ = false;
    pStagingTexture_ = nullptr;
    ResetPlaybackState();
}

Qor_DX8_MediaTexture::Qor_DX8_MediaTexture(const Qor_DX8_MediaTexture& other) : Qor_DX8_Texture(other) {
    CopySettingsFrom(other);
    pPlayer_ = new MediaGraphPlayer;
    pPlayer_->SetOwner(this);
    bLoaded_ = false;
    pStagingTexture_ = nullptr;
    ResetPlaybackState();
}

Qor_DX8_MediaTexture& Qor_DX8_MediaTexture::operator=(const Qor_DX8_MediaTexture& other) {
    Qor_DX8_Texture::operator=(other);
    if (this != &other) {
        CopySettingsFrom(other);
    }
    return *this;
}

// What a copy takes over: the source and the settings, the text buffers
// whole; never the player or the loaded state.
void Qor_DX8_MediaTexture::CopySettingsFrom(const Qor_DX8_MediaTexture& other) {
    memcpy(szFileName_, other.szFileName_, sizeof(szFileName_));
    memcpy(szMediaURL_, other.szMediaURL_, sizeof(szMediaURL_));
    bIncludeMediaFile_ = other.bIncludeMediaFile_;
    memcpy(szTruncatedFileName_, other.szTruncatedFileName_, sizeof(szTruncatedFileName_));
    eMediaType_ = other.eMediaType_;
    settings_ = other.settings_;
    memcpy(szCaptureDeviceIdentity_, other.szCaptureDeviceIdentity_, sizeof(szCaptureDeviceIdentity_));
}

Qor_DX8_MediaTexture::~Qor_DX8_MediaTexture() {
    if (pPlayer_) {
        delete pPlayer_;
        pPlayer_ = nullptr;
    }
    // The device texture is the base part's to release.
    ReleaseAndNull(pStagingTexture_);
}

bool Qor_DX8_MediaTexture::LoadTextureFromMemory(char*, int) {
    return true;
}

void Qor_DX8_MediaTexture::SetTexturePointer(IDirect3DTexture9* texture) {
    pTexture_ = texture;
    if (!texture)
        GetHostContext()->SecondMessageSink("Invalid media texture set");
}

void Qor_DX8_MediaTexture::ResetPlaybackState() {
    iFailedReloads_ = 0;
    dwLastReloadTick_ = 0;
    uUnfittedWidth_ = 0;
    uUnfittedHeight_ = 0;
    lTexturesFrameWidth_ = 0;
    lTexturesFrameHeight_ = 0;
    bUploadHeldFrame_ = false;
    memset(&keptPlace_, 0, sizeof(keptPlace_));
    keptPlace_.valid = false;
    bReloadingInPlace_ = false;
}

// Notes where a loaded player stands before its graph goes. A player
// without a graph has nothing to tell: a place kept earlier stays.
void Qor_DX8_MediaTexture::KeepPlace() {
    if (!bLoaded_ || !pPlayer_ || !pPlayer_->GetRenderer())
        return;
    keptPlace_.valid = true;
    keptPlace_.type = eMediaType_;
    keptPlace_.positionMs = pPlayer_->GetCurrentPosition();
    keptPlace_.status = GetPlaybackStatus();
    keptPlace_.startMs = pPlayer_->GetStartPosition();
    keptPlace_.endMs = pPlayer_->GetEndPosition();
    keptPlace_.looping = pPlayer_->GetIsLoopingEnabled();
}

// Every Direct3D object of the channel goes, so the host may reset or
// destroy its device; the graph plays on. The next bind makes the textures
// again on the device the host gives then.
void Qor_DX8_MediaTexture::InvalidateDeviceObjects() {
    if (!pTexture_ && !pStagingTexture_)
        return;
    // A reload the next bind may still need goes ahead at once.
    iFailedReloads_ = 0;
    ReleaseTextures();
}

bool Qor_DX8_MediaTexture::GetIsRenderReady() const {
    return pTexture_ != nullptr;
}

void Qor_DX8_MediaTexture::SetPlaybackRate(float rate) {
    if (!pPlayer_)
        return;
    // A rate the player refuses leaves the setting as it was.
    pPlayer_->SetPlaybackRate(rate);
    settings_.fPlaybackRate_ = pPlayer_->GetRateSetting();
}

float Qor_DX8_MediaTexture::GetPlaybackRate() const {
    return pPlayer_ ? pPlayer_->GetPlaybackRate() : 1.0f;
}

float Qor_DX8_MediaTexture::GetDuration() const {
    return pPlayer_ ? pPlayer_->GetDuration() : 1.0f;
}

char* Qor_DX8_MediaTexture::GetFileName() {
    return szFileName_;
}
char* Qor_DX8_MediaTexture::GetTruncatedFileName() {
    return szTruncatedFileName_;
}
char* Qor_DX8_MediaTexture::GetMediaURL() {
    return szMediaURL_;
}

void Qor_DX8_MediaTexture::SetStartPosition(float ms) {
    settings_.fStartPosition_ = ms;
    if (pPlayer_)
        pPlayer_->SetStartPosition(ms, true);
}

void Qor_DX8_MediaTexture::SetEndPosition(float ms) {
    settings_.fEndPosition_ = ms;
    if (pPlayer_)
        pPlayer_->SetEndPosition(ms, true);
}

float Qor_DX8_MediaTexture::GetStartPosition() const {
    return pPlayer_ ? pPlayer_->GetStartPosition() : 0.0f;
}

float Qor_DX8_MediaTexture::GetEndPosition() const {
    return pPlayer_ ? pPlayer_->GetEndPosition() : 0.0f;
}

void Qor_DX8_MediaTexture::SeekToPosition(unsigned long ms) {
    if (pPlayer_)
        pPlayer_->SeekToPosition(ms);
}

void Qor_DX8_MediaTexture::StartPlayback() {
    if (pPlayer_)
        pPlayer_->StartPlayback();
}

void Qor_DX8_MediaTexture::StopPlayback() {
    if (pPlayer_)
        pPlayer_->StopPlayback();
}

void Qor_DX8_MediaTexture::PausePlayback() {
    if (pPlayer_)
        pPlayer_->PausePlayback();
}

void Qor_DX8_MediaTexture::RewindPlayback() {
    if (pPlayer_)
        pPlayer_->SeekToPosition(0);
}

float Qor_DX8_MediaTexture::GetCurrentPosition() const {
    return pPlayer_ ? pPlayer_->GetCurrentPosition() : 0.0f;
}

Qor_DX8_MediaTexture::ePlayBackStatus Qor_DX8_MediaTexture::GetPlaybackStatus() const {
    if (!pPlayer_)
        return PlaybackStopped;
    if (pPlayer_->GetIsPlaying())
        return PlaybackPlaying;
    if (pPlayer_->GetIsPaused())
        return PlaybackPaused;
    return PlaybackStopped;
}

void Qor_DX8_MediaTexture::SetMediaType(eMediaType type) {
    eMediaType_ = type;
}
Qor_DX8_MediaTexture::eMediaType Qor_DX8_MediaTexture::GetMediaType() const {
    return eMediaType_;
}

void Qor_DX8_MediaTexture::SetLoopingEnabled(bool on) {
    settings_.bLoopingEnabled_ = on;
    if (pPlayer_)
        pPlayer_->SetLoopingEnabled(on);
}

bool Qor_DX8_MediaTexture::GetIsLoopingEnabled() const {
    return pPlayer_ ? pPlayer_->GetIsLoopingEnabled() : false;
}

void Qor_DX8_MediaTexture::SetPlayLoad(bool on) {
    if (!pPlayer_)
        return;
    pPlayer_->SetPlayLoad(on);
    settings_.bPlayLoad_ = on;
}

bool Qor_DX8_MediaTexture::GetPlayLoad() const {
    return pPlayer_ ? pPlayer_->GetPlayLoad() : false;
}

bool Qor_DX8_MediaTexture::GetIsNoSound() const {
    return pPlayer_ ? pPlayer_->GetIsNoSound() : false;
}

int Qor_DX8_MediaTexture::GetCaptureDevicesCount() {
    return pPlayer_ ? pPlayer_->GetCaptureDevicesCount() : 0;
}

char* Qor_DX8_MediaTexture::GetCaptureDeviceName(unsigned long index) {
    // The player takes a signed index: values past INT_MAX arrive negative
    // and are refused there like any other index outside the list.
    return pPlayer_ ? pPlayer_->GetCaptureDeviceName(static_cast<int>(index)) : nullptr;
}

void Qor_DX8_MediaTexture::SelectCaptureDeviceByIndex(unsigned long index) {
    settings_.ulCaptureDeviceIndex_ = index;
    mtcapture::IdentityAt(index, szCaptureDeviceIdentity_, sizeof(szCaptureDeviceIdentity_));
    if (pPlayer_)
        pPlayer_->SelectCaptureDeviceByIndex(static_cast<int>(index));
}

unsigned long Qor_DX8_MediaTexture::GetSelectedCaptureDeviceIndex() const {
    return pPlayer_ ? static_cast<unsigned long>(pPlayer_->GetSelectedCaptureDeviceIndex()) : 0;
}

void Qor_DX8_MediaTexture::CacheCaptureDeviceList() {
    if (pPlayer_)
        pPlayer_->CacheCaptureDeviceList();
}

void Qor_DX8_MediaTexture::SetIncludeMediaFile(bool on) {
    bIncludeMediaFile_ = on;
}
bool Qor_DX8_MediaTexture::GetIsIncludeMediaFile() const {
    return bIncludeMediaFile_;
}
