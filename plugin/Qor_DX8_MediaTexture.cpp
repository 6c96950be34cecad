// The channel object: construction, copying, device loss and the accessors
// that keep a setting on the channel and forward it to the player.
#include "plugin/Qor_DX8_MediaTexture.h"
#include <string.h>
#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/CaptureDeviceIdentity.h"
#include "plugin/ChannelState.h"
#include "dshowbase/comptr.h"

using mtchannel::ChannelState;

namespace {

// What a copy takes over: the source and the settings, the text buffers
// whole; never the player or the loaded state.
void CopySettings(ChannelState& s, const ChannelState& other) {
    memcpy(s.szFileName_, other.szFileName_, sizeof(s.szFileName_));
    memcpy(s.szMediaURL_, other.szMediaURL_, sizeof(s.szMediaURL_));
    s.bIncludeMediaFile_ = other.bIncludeMediaFile_;
    memcpy(s.szTruncatedFileName_, other.szTruncatedFileName_, sizeof(s.szTruncatedFileName_));
    s.eMediaType_ = other.eMediaType_;
    s.settings_ = other.settings_;
    memcpy(s.szCaptureDeviceIdentity_, other.szCaptureDeviceIdentity_, sizeof(s.szCaptureDeviceIdentity_));
}

}  // namespace

Qor_DX8_MediaTexture::Qor_DX8_MediaTexture() : Qor_DX8_Texture(), state_(new ChannelState) {
    SetChannelName("MediaTexture");
    memcpy(state_->szMediaURL_, mediatexture::kDefaultUrl, sizeof(mediatexture::kDefaultUrl));
    SetChildCreationCount(0);
    state_->pPlayer_ = new MediaGraphPlayer;
    state_->pPlayer_->SetOwner(this);
}

Qor_DX8_MediaTexture::Qor_DX8_MediaTexture(const Qor_DX8_MediaTexture& other)
    : Qor_DX8_Texture(other), state_(new ChannelState) {
    CopySettings(*state_, *other.state_);
    state_->pPlayer_ = new MediaGraphPlayer;
    state_->pPlayer_->SetOwner(this);
}

Qor_DX8_MediaTexture& Qor_DX8_MediaTexture::operator=(const Qor_DX8_MediaTexture& other) {
    Qor_DX8_Texture::operator=(other);
    if (this != &other) {
        CopySettings(*state_, *other.state_);
    }
    return *this;
}

Qor_DX8_MediaTexture::~Qor_DX8_MediaTexture() {
    delete state_->pPlayer_;
    state_->pPlayer_ = nullptr;
    // The device texture is the base part's to release.
    ReleaseAndNull(state_->pStagingTexture_);
    delete state_;
}

bool Qor_DX8_MediaTexture::LoadTextureFromMemory(char*, int) {
    return true;
}

void Qor_DX8_MediaTexture::SetTexturePointer(IDirect3DTexture9* texture) {
    pTexture_ = texture;
    if (!texture)
        GetHostContext()->SecondMessageSink("Invalid media texture set");
}

// Notes where a loaded player stands before its graph goes. A player
// without a graph has nothing to tell: a place kept earlier stays.
void mtchannel::KeepPlace(ChannelState& s, const Qor_DX8_MediaTexture& channel) {
    if (!s.bLoaded_ || !s.pPlayer_ || !s.pPlayer_->GetRenderer())
        return;
    s.keptPlace_.valid = true;
    s.keptPlace_.type = s.eMediaType_;
    s.keptPlace_.positionMs = s.pPlayer_->GetCurrentPosition();
    s.keptPlace_.status = channel.GetPlaybackStatus();
    s.keptPlace_.startMs = s.pPlayer_->GetStartPosition();
    s.keptPlace_.endMs = s.pPlayer_->GetEndPosition();
    s.keptPlace_.looping = s.pPlayer_->GetIsLoopingEnabled();
}

// Every Direct3D object of the channel goes, so the host may reset or
// destroy its device; the graph plays on. The next bind makes the textures
// again on the device the host gives then.
void Qor_DX8_MediaTexture::InvalidateDeviceObjects() {
    if (!pTexture_ && !state_->pStagingTexture_)
        return;
    // A reload the next bind may still need goes ahead at once.
    state_->iFailedReloads_ = 0;
    mtchannel::ReleaseTextures(*state_, pTexture_);
}

bool Qor_DX8_MediaTexture::GetIsRenderReady() const {
    return pTexture_ != nullptr;
}

void Qor_DX8_MediaTexture::SetPlaybackRate(float rate) {
    if (!state_->pPlayer_)
        return;
    // A rate the player refuses leaves the setting as it was.
    state_->pPlayer_->SetPlaybackRate(rate);
    state_->settings_.fPlaybackRate_ = state_->pPlayer_->GetRateSetting();
}

float Qor_DX8_MediaTexture::GetPlaybackRate() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetPlaybackRate() : 1.0f;
}

float Qor_DX8_MediaTexture::GetDuration() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetDuration() : 1.0f;
}

char* Qor_DX8_MediaTexture::GetFileName() {
    return state_->szFileName_;
}
char* Qor_DX8_MediaTexture::GetTruncatedFileName() {
    return state_->szTruncatedFileName_;
}
char* Qor_DX8_MediaTexture::GetMediaURL() {
    return state_->szMediaURL_;
}

void Qor_DX8_MediaTexture::SetStartPosition(float ms) {
    state_->settings_.fStartPosition_ = ms;
    if (state_->pPlayer_)
        state_->pPlayer_->SetStartPosition(ms, MediaGraphPlayer::kClamped);
}

void Qor_DX8_MediaTexture::SetEndPosition(float ms) {
    state_->settings_.fEndPosition_ = ms;
    if (state_->pPlayer_)
        state_->pPlayer_->SetEndPosition(ms, MediaGraphPlayer::kClamped);
}

float Qor_DX8_MediaTexture::GetStartPosition() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetStartPosition() : 0.0f;
}

float Qor_DX8_MediaTexture::GetEndPosition() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetEndPosition() : 0.0f;
}

void Qor_DX8_MediaTexture::SeekToPosition(unsigned long ms) {
    if (state_->pPlayer_)
        state_->pPlayer_->SeekToPosition(ms);
}

void Qor_DX8_MediaTexture::StartPlayback() {
    if (state_->pPlayer_)
        state_->pPlayer_->StartPlayback();
}

void Qor_DX8_MediaTexture::StopPlayback() {
    if (state_->pPlayer_)
        state_->pPlayer_->StopPlayback();
}

void Qor_DX8_MediaTexture::PausePlayback() {
    if (state_->pPlayer_)
        state_->pPlayer_->PausePlayback();
}

void Qor_DX8_MediaTexture::RewindPlayback() {
    if (state_->pPlayer_)
        state_->pPlayer_->SeekToPosition(0);
}

float Qor_DX8_MediaTexture::GetCurrentPosition() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetCurrentPosition() : 0.0f;
}

Qor_DX8_MediaTexture::ePlayBackStatus Qor_DX8_MediaTexture::GetPlaybackStatus() const {
    if (!state_->pPlayer_)
        return PlaybackStopped;
    if (state_->pPlayer_->GetIsPlaying())
        return PlaybackPlaying;
    if (state_->pPlayer_->GetIsPaused())
        return PlaybackPaused;
    return PlaybackStopped;
}

void Qor_DX8_MediaTexture::SetMediaType(eMediaType type) {
    state_->eMediaType_ = type;
}
Qor_DX8_MediaTexture::eMediaType Qor_DX8_MediaTexture::GetMediaType() const {
    return state_->eMediaType_;
}

void Qor_DX8_MediaTexture::SetLoopingEnabled(bool on) {
    state_->settings_.bLoopingEnabled_ = on;
    if (state_->pPlayer_)
        state_->pPlayer_->SetLoopingEnabled(on);
}

bool Qor_DX8_MediaTexture::GetIsLoopingEnabled() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetIsLoopingEnabled() : false;
}

void Qor_DX8_MediaTexture::SetPlayLoad(bool on) {
    if (!state_->pPlayer_)
        return;
    state_->pPlayer_->SetPlayLoad(on);
    state_->settings_.bPlayLoad_ = on;
}

bool Qor_DX8_MediaTexture::GetPlayLoad() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetPlayLoad() : false;
}

bool Qor_DX8_MediaTexture::GetIsNoSound() const {
    return state_->pPlayer_ ? state_->pPlayer_->GetIsNoSound() : false;
}

int Qor_DX8_MediaTexture::GetCaptureDevicesCount() {
    return state_->pPlayer_ ? state_->pPlayer_->GetCaptureDevicesCount() : 0;
}

char* Qor_DX8_MediaTexture::GetCaptureDeviceName(unsigned long index) {
    // The player takes a signed index: values past INT_MAX arrive negative
    // and are refused there like any other index outside the list.
    return state_->pPlayer_ ? state_->pPlayer_->GetCaptureDeviceName(static_cast<int>(index)) : nullptr;
}

void Qor_DX8_MediaTexture::SelectCaptureDeviceByIndex(unsigned long index) {
    state_->settings_.ulCaptureDeviceIndex_ = index;
    mtcapture::IdentityAt(index, state_->szCaptureDeviceIdentity_, sizeof(state_->szCaptureDeviceIdentity_));
    if (state_->pPlayer_)
        state_->pPlayer_->SelectCaptureDeviceByIndex(static_cast<int>(index));
}

unsigned long Qor_DX8_MediaTexture::GetSelectedCaptureDeviceIndex() const {
    return state_->pPlayer_ ? static_cast<unsigned long>(state_->pPlayer_->GetSelectedCaptureDeviceIndex()) : 0;
}

void Qor_DX8_MediaTexture::CacheCaptureDeviceList() {
    if (state_->pPlayer_)
        state_->pPlayer_->CacheCaptureDeviceList();
}

void Qor_DX8_MediaTexture::SetIncludeMediaFile(bool on) {
    state_->bIncludeMediaFile_ = on;
}
bool Qor_DX8_MediaTexture::GetIsIncludeMediaFile() const {
    return state_->bIncludeMediaFile_;
}
