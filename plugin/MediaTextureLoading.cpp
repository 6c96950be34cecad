// Source loading: every load starts from a fresh player and a fresh graph,
// then creates the device texture at the size the renderer negotiated.
#include "plugin/Qor_DX8_MediaTexture.h"

#include <windows.h>
#include <string.h>
#include <new>

#include "host/FilePathFind.h"
#include "host/HostContext.h"
#include "host/Tvm_ChannelGroup.h"
#include "player/MediaGraphPlayer.h"
#include "renderer/TextureRenderer.h"
#include "plugin/CaptureDeviceIdentity.h"

namespace {

const unsigned long kNoCaptureDevice = 0xFFFFFFFFul;
const size_t kPathChars = 260;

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
    static const char kDefaultUrl[] = "http://";
    fileName[0] = '\0';
    memcpy(mediaUrl, kDefaultUrl, sizeof(kDefaultUrl));
}

void ReportTo(HostContext* context, const char* text) {
    if (context)
        context->MessageSink(text);
}

void ReportTo(HostContext* context, const char* text, int value) {
    if (context)
        context->MessageSink(text, value);
}

}  // namespace

// A device found by its identity at another position is taken from there;
// one that is gone leaves the index as it is.
void Qor_DX8_MediaTexture::ChooseCaptureDevice() {
    if (eMediaType_ != MediaCaptureDevice || szCaptureDeviceIdentity_[0] == '\0')
        return;
    HostContext* context = GetHostContext();
    const long position = mtcapture::PositionOf(szCaptureDeviceIdentity_);
    if (position < 0) {
        ReportTo(context, "Qor_DX8_MediaTexture: capture device not found, its saved index is used",
                 static_cast<int>(ulCaptureDeviceIndex_));
    } else if (static_cast<unsigned long>(position) != ulCaptureDeviceIndex_) {
        ReportTo(context, "Qor_DX8_MediaTexture: capture device found at another index", static_cast<int>(position));
        ulCaptureDeviceIndex_ = static_cast<unsigned long>(position);
    }
}

// A capture channel that knows no identity yet (an older project, an index
// set before the device existed) learns the one of the device it opened.
void Qor_DX8_MediaTexture::RememberCaptureDevice() {
    if (eMediaType_ != MediaCaptureDevice || szCaptureDeviceIdentity_[0] != '\0')
        return;
    mtcapture::IdentityAt(ulCaptureDeviceIndex_, szCaptureDeviceIdentity_, sizeof(szCaptureDeviceIdentity_));
}

bool Qor_DX8_MediaTexture::LoadTextureFromFile(char* source) {
    bLoaded_ = false;
    // Only a reload of the same source goes back to where the last one was;
    // any other load starts afresh.
    const bool resume = bReloadingInPlace_ && keptPlace_.valid && keptPlace_.type == eMediaType_;
    if (!bReloadingInPlace_)
        keptPlace_.valid = false;

    // Work on a copy: the source may be one of our own buffers, which the
    // failure paths below overwrite.
    char path[kPathChars];
    CopyPath(path, source);

    // Relative media paths are relative to the project. Resolving moves the
    // process's current directory for the duration, so put it back always.
    Tvm_ChannelGroup* group = GetChannelGroup();
    char savedDirectory[kPathChars];
    DWORD savedLength = GetCurrentDirectoryA(kPathChars, savedDirectory);
    if (group) {
        const char* projectDirectory = group->GetProjectDirectory();
        // A group without a project directory leaves the path as given, and
        // an address is no name in the project's folder.
        if (projectDirectory && projectDirectory[0] != '\0' && !strstr(path, "://")) {
            SetCurrentDirectoryA(projectDirectory);
            FilePathFind finder;
            finder.SetSourcePath(projectDirectory);
            const char* resolved = finder.GetCorrectFilePath(path);
            if (resolved)
                CopyPath(path, resolved);
        }
    }
    if (savedLength > 0 && savedLength < kPathChars)
        SetCurrentDirectoryA(savedDirectory);

    HostContext* context = GetHostContext();

    delete pPlayer_;
    pPlayer_ = new (std::nothrow) MediaGraphPlayer();
    if (!pPlayer_) {
        ReportTo(context, "Error loading texture");
        return false;
    }
    pPlayer_->SetOwner(this);
    pPlayer_->SetNoSound(bNoSound_);
    ChooseCaptureDevice();
    if (ulCaptureDeviceIndex_ != kNoCaptureDevice)
        pPlayer_->SelectCaptureDeviceByIndex(static_cast<int>(ulCaptureDeviceIndex_));

    if (eMediaType_ == MediaCaptureDevice &&
        static_cast<unsigned long>(pPlayer_->GetSelectedCaptureDeviceIndex()) == kNoCaptureDevice) {
        ReportTo(context, "GetSelectedCaptureDeviceIndex", -1);
        return false;
    }

    if (pTexture_) {
        pTexture_->Release();
        pTexture_ = nullptr;
    }

    Qor_DX8_DeviceSource* deviceSource = GetDeviceSource();
    IDirect3DDevice9* device = deviceSource ? deviceSource->GetDirect3dDevice() : nullptr;
    if (!device) {
        ReportTo(context, "GetDirect3dDevice");
        return false;
    }

    HRESULT built = E_FAIL;
    switch (eMediaType_) {
    case MediaFile:
    case MediaURL:
        built = pPlayer_->BuildFileGraph(path, device);
        break;
    case MediaCaptureDevice:
        built = pPlayer_->BuildCaptureGraph(device);
        break;
    default:
        break;
    }
    if (built != S_OK) {
        ReportTo(context, "Error loading texture");
        ForgetSource(szFileName_, szMediaURL_);
        return false;
    }

    if (TextureRenderer* renderer = pPlayer_->GetRenderer()) {
        const LONG width = renderer->GetVideoWidth();
        const LONG height = renderer->GetVideoHeight();
        if (width <= 0 || height <= 0)
            return false;

        IDirect3DTexture9* texture = nullptr;
        HRESULT hr = D3DXCreateTexture(device, static_cast<UINT>(width), static_cast<UINT>(height), 1, 0,
                                       D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture);
        if (FAILED(hr) || !texture) {
            if (texture)
                texture->Release();
            ReportTo(context, "Error loading texture");
            pPlayer_->Detach();
            ForgetSource(szFileName_, szMediaURL_);
            return false;
        }
        pTexture_ = texture;
    }

    switch (eMediaType_) {
    case MediaFile: {
        memcpy(szFileName_, path, sizeof(path));
        // Only a backslash separates: the host's paths are Windows paths.
        const char* slash = strrchr(szFileName_, '\\');
        CopyPath(szTruncatedFileName_, slash ? slash + 1 : szFileName_);
        break;
    }
    case MediaURL:
        memcpy(szMediaURL_, path, sizeof(path));
        break;
    default:
        break;
    }

    lTextureState_ = 0;
    RememberCaptureDevice();

    // Play-on-load starts before the settings arrive, so that run begins at
    // the new player's own start of 0 ms.
    if (bPlayLoad_ && !resume)
        pPlayer_->StartPlayback();
    pPlayer_->SetPlaybackRate(fPlaybackRate_);
    fPlaybackRate_ = pPlayer_->GetRateSetting();
    pPlayer_->SetPlayLoad(bPlayLoad_);
    pPlayer_->SetLoopingEnabled(bLoopingEnabled_);
    if (fStartPosition_ != -1.0f)
        pPlayer_->SetStartPosition(fStartPosition_, false);
    if (fEndPosition_ != -1.0f)
        pPlayer_->SetEndPosition(fEndPosition_, false);

    if (resume) {
        // The range and looping as the last player had them, clamped or not.
        pPlayer_->SetLoopingEnabled(keptPlace_.looping);
        pPlayer_->SetStartPosition(keptPlace_.startMs, false);
        pPlayer_->SetEndPosition(keptPlace_.endMs, false);
        pPlayer_->ResumeAt(keptPlace_.positionMs, keptPlace_.status);
    } else if (!bPlayLoad_) {
        // A channel that does not play yet shows the frame it would start at.
        pPlayer_->ResumeAt(pPlayer_->GetStartPosition(), PlaybackStopped);
    }
    keptPlace_.valid = false;

    bLoaded_ = true;
    iFailedReloads_ = 0;
    uUnfittedWidth_ = uUnfittedHeight_ = 0;
    return true;
}

void Qor_DX8_MediaTexture::ReCreateTexture() {
    char captureMarker[] = "__cap__";
    // A place kept at a device loss or a sound switch is this reload's.
    bReloadingInPlace_ = keptPlace_.valid;
    switch (eMediaType_) {
    case MediaFile:
        LoadTextureFromFile(szFileName_);
        break;
    case MediaURL:
        LoadTextureFromFile(szMediaURL_);
        break;
    default:
        LoadTextureFromFile(captureMarker);
        break;
    }
    bReloadingInPlace_ = false;
}

void Qor_DX8_MediaTexture::SetNoSound(bool on) {
    bNoSound_ = on;
    if (!pPlayer_)
        return;
    pPlayer_->SetNoSound(on);
    KeepPlace();
    ReCreateTexture();
}
