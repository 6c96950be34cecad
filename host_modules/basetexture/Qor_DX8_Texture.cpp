/*
 * Loads Direct3D 9 textures from a file or from memory for a channel and holds the result until it
 * is replaced or released. A load takes the device from the device source, creates the new
 * texture, then releases the old one and raises lTextureState_. Locking and description need a
 * held texture and report failure without one. The option setters only store values, which copying
 * and assignment carry over.
 */
#include "host/Qor_DX8_Texture.h"
#include "dshowbase/comptr.h"

// The base texture keeps no image of its own beyond the device texture; the
// operations a derived channel does not override are plain defaults.

namespace {

// Looked up again at each use, because the host can change or clear the source's device between
// calls.
IDirect3DDevice9* DeviceOf(Qor_DX8_DeviceSource* source) {
    return source ? source->GetDirect3dDevice() : nullptr;
}

// create makes the texture on the device; only a texture made takes the
// place of the one held, and counts as a load.
template <class Create>
bool ReplaceTexture(Qor_DX8_Texture* channel, IDirect3DTexture9** held, long* loads, IDirect3DDevice9* device,
                    Create create) {
    // The new texture goes into a local first, so a failed load leaves the held texture and the
    // count as they were.
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(create(device, &texture)))
        return false;
    // Release is virtual, so a derived override runs here too. It must give up the held reference,
    // since the pointer is overwritten right after.
    channel->Release();
    *held = texture;
    // Two successful loads with a failed one between them raise the count by 2.
    ++*loads;
    return true;
}

}  // namespace

Qor_DX8_Texture::Qor_DX8_Texture()
    : pTexture_(nullptr), lTextureState_(0), iMipMapLevels_(1), iDesiredWidth_(0), iDesiredHeight_(0),
      iNormalMapType_(0), bPublicTexture_(false), bForceARGB_(false), bNormalMap_(false), bTextureCompression_(false),
      bUseBufferAlpha_(false), bAlphaOnMipmap_(false), bCorrectGamma_(false) {}

// A copied pointer would let two destructors release a single reference, so the copy starts at
// null with a count of 0. A new option field must be added both here and in the assignment
// operator.
Qor_DX8_Texture::Qor_DX8_Texture(const Qor_DX8_Texture& other)
    : Qor_DX8_D3DDeviceUse(other), pTexture_(nullptr), lTextureState_(0), iMipMapLevels_(other.iMipMapLevels_),
      iDesiredWidth_(other.iDesiredWidth_), iDesiredHeight_(other.iDesiredHeight_),
      iNormalMapType_(other.iNormalMapType_), bPublicTexture_(other.bPublicTexture_), bForceARGB_(other.bForceARGB_),
      bNormalMap_(other.bNormalMap_), bTextureCompression_(other.bTextureCompression_),
      bUseBufferAlpha_(other.bUseBufferAlpha_), bAlphaOnMipmap_(other.bAlphaOnMipmap_),
      bCorrectGamma_(other.bCorrectGamma_) {}

Qor_DX8_Texture& Qor_DX8_Texture::operator=(const Qor_DX8_Texture& other) {
    if (this != &other) {
        Qor_DX8_D3DDeviceUse::operator=(other);
        // pTexture_ and lTextureState_ are absent from this list, so the target keeps its texture
        // together with its own load count.
        iMipMapLevels_ = other.iMipMapLevels_;
        iDesiredWidth_ = other.iDesiredWidth_;
        iDesiredHeight_ = other.iDesiredHeight_;
        iNormalMapType_ = other.iNormalMapType_;
        bPublicTexture_ = other.bPublicTexture_;
        bForceARGB_ = other.bForceARGB_;
        bNormalMap_ = other.bNormalMap_;
        bTextureCompression_ = other.bTextureCompression_;
        bUseBufferAlpha_ = other.bUseBufferAlpha_;
        bAlphaOnMipmap_ = other.bAlphaOnMipmap_;
        bCorrectGamma_ = other.bCorrectGamma_;
    }
    return *this;
}

// During destruction a virtual call stops at this class, so a derived override of Release does not
// run here.
Qor_DX8_Texture::~Qor_DX8_Texture() {
    Release();
}

void Qor_DX8_Texture::DoDependencyInit(Tvm_List*) {}

void Qor_DX8_Texture::Release() {
    ReleaseAndNull(pTexture_);
}

// With no texture held this passes null, which unbinds the stage.
void Qor_DX8_Texture::SetTexture(int stage) {
    IDirect3DDevice9* device = DeviceOf(pDeviceSource_);
    if (device)
        device->SetTexture(stage, pTexture_);
}

bool Qor_DX8_Texture::LoadTextureFromFile(char* path) {
    IDirect3DDevice9* device = DeviceOf(pDeviceSource_);
    if (!device || !path)
        return false;
    return ReplaceTexture(
        this, &pTexture_, &lTextureState_, device,
        [path](IDirect3DDevice9* d, IDirect3DTexture9** t) { return D3DXCreateTextureFromFileA(d, path, t); });
}

bool Qor_DX8_Texture::LoadTextureFromMemory(char* data, int size) {
    IDirect3DDevice9* device = DeviceOf(pDeviceSource_);
    // The size becomes unsigned in the D3DX call, where -1 would read as 4294967295 bytes, so zero
    // and negative sizes are turned away first.
    if (!device || !data || size <= 0)
        return false;
    return ReplaceTexture(this, &pTexture_, &lTextureState_, device,
                          [data, size](IDirect3DDevice9* d, IDirect3DTexture9** t) {
                              return D3DXCreateTextureFromFileInMemory(d, data, size, t);
                          });
}

bool Qor_DX8_Texture::LoadTextureFromMemoryAndCopyBuffer(char* data, int size) {
    return LoadTextureFromMemory(data, size);
}

void Qor_DX8_Texture::SetMipMapLevels(int levels) {
    iMipMapLevels_ = levels;
}
int Qor_DX8_Texture::GetMipMapLevels() const {
    return iMipMapLevels_;
}

bool Qor_DX8_Texture::GetTextureDescription(D3DSURFACE_DESC* description) {
    return pTexture_ && description && SUCCEEDED(pTexture_->GetLevelDesc(0, description));
}

// Locks the whole of level 0. In an uncompressed format row y starts y times the pitch after the
// returned address: with a pitch of 1024, row 3 is at byte 3072. On failure pitch is not written.
// A successful lock must be followed by UnlockTexture.
void* Qor_DX8_Texture::LockTexture(int* pitch) {
    D3DLOCKED_RECT locked;
    if (!pTexture_ || FAILED(pTexture_->LockRect(0, &locked, nullptr, 0)))
        return nullptr;
    if (pitch)
        *pitch = locked.Pitch;
    return locked.pBits;
}

void Qor_DX8_Texture::UnlockTexture() {
    if (pTexture_)
        pTexture_->UnlockRect(0);
}

bool Qor_DX8_Texture::GetIfValidTexture() const {
    return pTexture_ != nullptr;
}
void Qor_DX8_Texture::SetDesiredHeight(int height) {
    iDesiredHeight_ = height;
}
void Qor_DX8_Texture::SetDesiredWidth(int width) {
    iDesiredWidth_ = width;
}
int Qor_DX8_Texture::GetDesiredHeight() const {
    return iDesiredHeight_;
}
int Qor_DX8_Texture::GetDesiredWidth() const {
    return iDesiredWidth_;
}
bool Qor_DX8_Texture::RestoreTexture() {
    return pTexture_ != nullptr;
}
bool Qor_DX8_Texture::CreateTumbNailTexture(int, int) {
    return false;
}
bool Qor_DX8_Texture::AddAlphaTexture(char*) {
    return false;
}
bool Qor_DX8_Texture::CopyOurselvesIntoTexture(IDirect3DTexture9*) {
    return false;
}
void Qor_DX8_Texture::CheckAplhaRefresh() {}
bool Qor_DX8_Texture::GetIfPublicTexture() const {
    return bPublicTexture_;
}
void Qor_DX8_Texture::SetIfPublicTexture(bool isPublic) {
    bPublicTexture_ = isPublic;
}
void Qor_DX8_Texture::SetForceARGB(bool force) {
    bForceARGB_ = force;
}
// The pointer is borrowed: no reference is added, so it must not be used after the next successful
// load or Release unless the caller adds its own.
IDirect3DTexture9* Qor_DX8_Texture::GetTexture() {
    return pTexture_;
}
void Qor_DX8_Texture::SetIsNormalMap(bool isNormalMap) {
    bNormalMap_ = isNormalMap;
}
bool Qor_DX8_Texture::GetIsNormalMap() const {
    return bNormalMap_;
}
void Qor_DX8_Texture::SetNormalMapType(int type) {
    iNormalMapType_ = type;
}
int Qor_DX8_Texture::GetNormalMapType() const {
    return iNormalMapType_;
}
bool Qor_DX8_Texture::CreateNormalMap() {
    return false;
}
unsigned char* Qor_DX8_Texture::GetTextureBuffer() {
    return nullptr;
}
int Qor_DX8_Texture::GetBufferSize() const {
    return 0;
}
void Qor_DX8_Texture::SetUseTextureCompression(bool on) {
    bTextureCompression_ = on;
}
bool Qor_DX8_Texture::GetUseTextureCompression() const {
    return bTextureCompression_;
}
bool Qor_DX8_Texture::LoadALphaFromFile(char*) {
    return false;
}
bool Qor_DX8_Texture::AddAlphaFromInternalBuffer() {
    return false;
}
bool Qor_DX8_Texture::GetIfUseBufferAlpha() const {
    return bUseBufferAlpha_;
}
// This class only clears or copies the flag; turning it on is left to derived channels, which can
// reach the field.
void Qor_DX8_Texture::ClearUseBufferAlpha() {
    bUseBufferAlpha_ = false;
}
void Qor_DX8_Texture::SetUseAlphaOnMipmap(bool on) {
    bAlphaOnMipmap_ = on;
}
bool Qor_DX8_Texture::GetUseAlphaOnMipmap() const {
    return bAlphaOnMipmap_;
}
bool Qor_DX8_Texture::CheckBufferUpdate() {
    return false;
}
// Nothing is written to the info structure, so a caller must not read it after the false result.
bool Qor_DX8_Texture::GetOriginalImageInfo(D3DXIMAGE_INFO*) {
    return false;
}
bool Qor_DX8_Texture::ReloadTexture() {
    return false;
}
void Qor_DX8_Texture::SetUseCorrectGamma(bool on) {
    bCorrectGamma_ = on;
}
bool Qor_DX8_Texture::GetUseCorrectGamma() const {
    return bCorrectGamma_;
}
