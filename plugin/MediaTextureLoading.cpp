// Source loading: every load starts from a fresh player and a fresh graph,
// then creates the device texture at the size the renderer negotiated.
#include "plugin/Qor_DX8_MediaTexture.h"

#include <windows.h>
#include <string.h>
#include <new>

#include "dshowbase/comptr.h"
#include "host/FilePathFind.h"
#include "host/HostContext.h"
#include "host/Tvm_ChannelGroup.h"
#include "player/MediaGraphPlayer.h"
#include "player/SourceKind.h"
#include "renderer/TextureRenderer.h"
#include "plugin/CaptureDeviceIdentity.h"
#include "plugin/ChannelState.h"
#include "plugin/MediaTypeKinds.h"

using mediatexture::kNoCaptureDevice;
using mediatexture::kPathChars;
using mtchannel::ChannelState;
using mtchannel::ReportTo;

namespace {

// Copies at most kPathChars - 1 characters and always terminates.
void CopyPath(char (&dest)[kPathChars], const char* src) {
    size_t n = 0;
    if (src) {
        while (n < kPathChars - 1 && src[n] != '\0') ++n;
        memmove(dest, src, n);
    }
    dest[n] = '\0';
}

// What a failed build leaves: no file and the URL back at its default.
void ForgetSource(char* fileName, char* mediaUrl) {
    fileName[0] = '\0';
    memcpy(mediaUrl, mediatexture::kDefaultUrl, sizeof(mediatexture::kDefaultUrl));
}

// Relative media paths are relative to the project. Resolving moves the
// process's current directory for the duration, so put it back always.
void ResolveInProject(Tvm_ChannelGroup* group, char (&path)[kPathChars]) {
    char savedDirectory[kPathChars];
    const DWORD savedLength = GetCurrentDirectoryA(kPathChars, savedDirectory);
    const char* projectDirectory = group ? group->GetProjectDirectory() : nullptr;
    // A group without a project directory leaves the path as given, and an
    // address is no name in the project's folder.
    if (projectDirectory && projectDirectory[0] != '\0' && !sourcekind::IsAddress(path)) {
        SetCurrentDirectoryA(projectDirectory);
        FilePathFind finder;
        finder.SetSourcePath(projectDirectory);
        const char* resolved = finder.GetCorrectFilePath(path);
        if (resolved)
            CopyPath(path, resolved);
    }
    if (savedLength > 0 && savedLength < kPathChars)
        SetCurrentDirectoryA(savedDirectory);
}

// The builder of the load's kind; a type outside the three builds nothing.
HRESULT BuildGraph(MediaGraphPlayer* player, Qor_DX8_MediaTexture::eMediaType type, const char* path,
                   IDirect3DDevice9* device) {
    SourceKind kind = SourceKind::LocalFile;
    if (!mtkinds::KindOfLoad(type, path, &kind))
        return E_FAIL;
    return player->Build(kind, path, device);
}

// A device found by its identity at another position is taken from there;
// one that is gone leaves the index as it is.
void ChooseCaptureDevice(ChannelState& s, HostContext* context) {
    if (!mtkinds::OpensCaptureDevice(s.eMediaType_) || s.szCaptureDeviceIdentity_[0] == '\0')
        return;
    const long position = mtcapture::PositionOf(s.szCaptureDeviceIdentity_);
    if (position < 0) {
        ReportTo(context, "Qor_DX8_MediaTexture: capture device not found, its saved index is used",
                 static_cast<int>(s.settings_.ulCaptureDeviceIndex_));
    } else if (static_cast<unsigned long>(position) != s.settings_.ulCaptureDeviceIndex_) {
        ReportTo(context, "Qor_DX8_MediaTexture: capture device found at another index", static_cast<int>(position));
        s.settings_.ulCaptureDeviceIndex_ = static_cast<unsigned long>(position);
    }
}

// A capture channel that knows no identity yet (an older project, an index
// set before the device existed) learns the one of the device it opened.
void RememberCaptureDevice(ChannelState& s) {
    if (!mtkinds::OpensCaptureDevice(s.eMediaType_) || s.szCaptureDeviceIdentity_[0] != '\0')
        return;
    mtcapture::IdentityAt(s.settings_.ulCaptureDeviceIndex_, s.szCaptureDeviceIdentity_,
                          sizeof(s.szCaptureDeviceIdentity_));
}

// The channel's status as the player's own; anything neither playing nor
// paused is stopped.
MediaGraphPlayer::Status PlayerStatusOf(Qor_DX8_MediaTexture::ePlayBackStatus status) {
    switch (status) {
    case Qor_DX8_MediaTexture::PlaybackPlaying:
        return MediaGraphPlayer::Status::Playing;
    case Qor_DX8_MediaTexture::PlaybackPaused:
        return MediaGraphPlayer::Status::Paused;
    default:
        return MediaGraphPlayer::Status::Stopped;
    }
}

// A fresh player with the channel's sound setting and capture device.
bool MakePlayer(Qor_DX8_MediaTexture& channel, ChannelState& s, HostContext* context) {
    delete s.pPlayer_;
    s.pPlayer_ = new (std::nothrow) MediaGraphPlayer();
    if (!s.pPlayer_) {
        ReportTo(context, "Error loading texture");
        return false;
    }
    s.pPlayer_->SetOwner(&channel);
    s.pPlayer_->SetNoSound(s.settings_.bNoSound_);
    ChooseCaptureDevice(s, context);
    if (s.settings_.ulCaptureDeviceIndex_ != kNoCaptureDevice)
        s.pPlayer_->SelectCaptureDeviceByIndex(static_cast<int>(s.settings_.ulCaptureDeviceIndex_));
    if (mtkinds::OpensCaptureDevice(s.eMediaType_) &&
        static_cast<unsigned long>(s.pPlayer_->GetSelectedCaptureDeviceIndex()) == kNoCaptureDevice) {
        ReportTo(context, "GetSelectedCaptureDeviceIndex", -1);
        return false;
    }
    return true;
}

// The staging and the device texture at the size the renderer negotiated; a
// graph without our renderer has none to make.
bool MakeTexture(ChannelState& s, IDirect3DTexture9*& texture, IDirect3DDevice9* device, HostContext* context) {
    TextureRenderer* renderer = s.pPlayer_->GetRenderer();
    if (!renderer)
        return true;
    HRESULT hr = E_FAIL;
    {
        // The streaming thread may change the size already.
        CAutoLock frameLock(renderer->GetFrameLock());
        const LONG width = renderer->GetVideoWidth();
        const LONG height = renderer->GetVideoHeight();
        if (width <= 0 || height <= 0)
            return false;
        hr = mtchannel::MakeTextures(s, texture, device, width, height);
    }
    if (FAILED(hr)) {
        ReportTo(context, "Error loading texture");
        s.pPlayer_->Detach();
        ForgetSource(s.szFileName_, s.szMediaURL_);
        return false;
    }
    return true;
}

// The graph for the source.
bool BuildSource(ChannelState& s, const char* path, IDirect3DDevice9* device, HostContext* context) {
    if (BuildGraph(s.pPlayer_, s.eMediaType_, path, device) != S_OK) {
        ReportTo(context, "Error loading texture");
        ForgetSource(s.szFileName_, s.szMediaURL_);
        return false;
    }
    return true;
}

// A file or address that loaded becomes the channel's source.
void TakeSource(ChannelState& s, const char (&path)[kPathChars]) {
    if (mtkinds::KeepsSourceIn(s.eMediaType_, mtkinds::SourceText::FileName)) {
        memcpy(s.szFileName_, path, sizeof(path));
        // Only a backslash separates: the host's paths are Windows paths.
        const char* slash = strrchr(s.szFileName_, '\\');
        CopyPath(s.szTruncatedFileName_, slash ? slash + 1 : s.szFileName_);
    } else if (mtkinds::KeepsSourceIn(s.eMediaType_, mtkinds::SourceText::MediaUrl)) {
        memcpy(s.szMediaURL_, path, sizeof(path));
    }
}

// The channel's settings go to the new player whole; a reload in place puts
// back where the last player stood.
void HandOverSettings(ChannelState& s, bool resume) {
    MediaGraphPlayer* player = s.pPlayer_;
    // Play-on-load starts before the settings arrive, so that run begins at
    // the new player's own start of 0 ms.
    if (s.settings_.bPlayLoad_ && !resume)
        player->StartPlayback();
    player->TakeSettings(s.settings_);
    // A rate the player refused is not kept.
    s.settings_.fPlaybackRate_ = player->GetRateSetting();
    const ChannelState::KeptPlace& kept = s.keptPlace_;
    if (resume) {
        // The range and looping as the last player had them, clamped or not.
        player->SetLoopingEnabled(kept.looping);
        player->SetStartPosition(kept.startMs, MediaGraphPlayer::kAsGiven);
        player->SetEndPosition(kept.endMs, MediaGraphPlayer::kAsGiven);
        player->ResumeAt(kept.positionMs, PlayerStatusOf(kept.status));
    } else if (!s.settings_.bPlayLoad_) {
        // A channel that does not play yet shows the frame it would start at.
        player->ResumeAt(player->GetStartPosition(), MediaGraphPlayer::Status::Stopped);
    }
}

}  // namespace

bool Qor_DX8_MediaTexture::LoadTextureFromFile(char* source) {
    ChannelState& s = *state_;
    s.bLoaded_ = false;
    // Only a reload of the same source goes back to where the last one was;
    // any other load starts afresh.
    const bool resume = s.bReloadingInPlace_ && s.keptPlace_.valid && s.keptPlace_.type == s.eMediaType_;
    if (!s.bReloadingInPlace_)
        s.keptPlace_.valid = false;

    // Work on a copy: the source may be one of our own buffers, which the
    // failure paths below overwrite.
    char path[kPathChars];
    CopyPath(path, source);
    ResolveInProject(GetChannelGroup(), path);

    HostContext* context = GetHostContext();
    if (!MakePlayer(*this, s, context))
        return false;
    mtchannel::ReleaseTextures(s, pTexture_);
    IDirect3DDevice9* device = mtchannel::DeviceOf(*this);
    if (!device) {
        ReportTo(context, "GetDirect3dDevice");
        return false;
    }
    if (!BuildSource(s, path, device, context))
        return false;
    TakeSource(s, path);

    lTextureState_ = 0;
    RememberCaptureDevice(s);
    HandOverSettings(s, resume);
    // The textures are made while the graph cues its first frame on its own
    // threads; a failure lets the graph go with the source.
    if (!MakeTexture(s, pTexture_, device, context))
        return false;
    s.keptPlace_.valid = false;

    s.bLoaded_ = true;
    s.iFailedReloads_ = 0;
    s.uUnfittedWidth_ = s.uUnfittedHeight_ = 0;
    return true;
}

void Qor_DX8_MediaTexture::ReCreateTexture() {
    char captureMarker[sizeof(mediatexture::kCaptureMarker)];
    memcpy(captureMarker, mediatexture::kCaptureMarker, sizeof(captureMarker));
    // A place kept at a device loss or a sound switch is this reload's.
    state_->bReloadingInPlace_ = state_->keptPlace_.valid;
    // A type without a role reloads the marker too, and fails at its build.
    char* source = captureMarker;
    if (mtkinds::KeepsSourceIn(state_->eMediaType_, mtkinds::SourceText::FileName))
        source = state_->szFileName_;
    else if (mtkinds::KeepsSourceIn(state_->eMediaType_, mtkinds::SourceText::MediaUrl))
        source = state_->szMediaURL_;
    LoadTextureFromFile(source);
    state_->bReloadingInPlace_ = false;
}

void Qor_DX8_MediaTexture::SetNoSound(bool on) {
    state_->settings_.bNoSound_ = on;
    if (!state_->pPlayer_)
        return;
    state_->pPlayer_->SetNoSound(on);
    mtchannel::KeepPlace(*state_, *this);
    ReCreateTexture();
}
