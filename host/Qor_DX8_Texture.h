// Base texture channel (D15ACBE4-4B76-4F21-8DF8-39F8A747CC50.dll).
#pragma once
#include <d3d9.h>
#include <d3dx9.h>
#include "host/HostApi.h"
#include "host/Qor_DX8_D3DDeviceUse.h"

// The device texture pTexture_ holds one reference while it is not null; the
// destructor releases it. A copy starts without a device texture, and an
// assignment keeps the target's own: a texture is never shared between
// channels. lTextureState_ is the further field that a derived channel resets
// after each load: the number of texture loads since that reset.
class QOR_TEXTURE_API Qor_DX8_Texture : public Qor_DX8_D3DDeviceUse {
public:
    Qor_DX8_Texture();
    Qor_DX8_Texture(const Qor_DX8_Texture& other);
    Qor_DX8_Texture& operator=(const Qor_DX8_Texture& other);
    ~Qor_DX8_Texture() override;

    void DoDependencyInit(Tvm_List* dependencies) override;

    // Virtual table after Qor_DX8_D3DDeviceUse, in this slot order.
    virtual void Release();
    virtual void SetTexture(int stage);
    virtual bool LoadTextureFromFile(char* path);
    virtual bool LoadTextureFromMemory(char* data, int size);
    virtual bool LoadTextureFromMemoryAndCopyBuffer(char* data, int size);
    virtual void SetMipMapLevels(int levels);
    virtual int GetMipMapLevels() const;
    virtual bool GetTextureDescription(D3DSURFACE_DESC* description);
    virtual void* LockTexture(int* pitch);
    virtual void UnlockTexture();
    virtual bool GetIfValidTexture() const;
    virtual void SetDesiredHeight(int height);
    virtual void SetDesiredWidth(int width);
    virtual int GetDesiredHeight() const;
    virtual int GetDesiredWidth() const;
    virtual bool RestoreTexture();
    virtual bool CreateTumbNailTexture(int width, int height);
    virtual bool AddAlphaTexture(char* path);
    virtual bool CopyOurselvesIntoTexture(IDirect3DTexture9* target);
    virtual void CheckAplhaRefresh();
    virtual bool GetIfPublicTexture() const;
    virtual void SetIfPublicTexture(bool isPublic);
    virtual void SetForceARGB(bool force);
    virtual IDirect3DTexture9* GetTexture();
    virtual void SetIsNormalMap(bool isNormalMap);
    virtual bool GetIsNormalMap() const;
    virtual void SetNormalMapType(int type);
    virtual int GetNormalMapType() const;
    virtual bool CreateNormalMap();
    virtual unsigned char* GetTextureBuffer();
    virtual int GetBufferSize() const;
    virtual void SetUseTextureCompression(bool on);
    virtual bool GetUseTextureCompression() const;
    virtual bool LoadALphaFromFile(char* path);
    virtual bool AddAlphaFromInternalBuffer();
    virtual bool GetIfUseBufferAlpha() const;
    virtual void ClearUseBufferAlpha();
    virtual void SetUseAlphaOnMipmap(bool on);
    virtual bool GetUseAlphaOnMipmap() const;
    virtual bool CheckBufferUpdate();
    virtual bool GetOriginalImageInfo(D3DXIMAGE_INFO* info);
    virtual bool ReloadTexture();
    virtual void SetUseCorrectGamma(bool on);
    virtual bool GetUseCorrectGamma() const;

protected:
    IDirect3DTexture9* pTexture_;  // the device texture
    long lTextureState_;           // the further field
    int iMipMapLevels_;
    int iDesiredWidth_;
    int iDesiredHeight_;
    int iNormalMapType_;
    bool bPublicTexture_;
    bool bForceARGB_;
    bool bNormalMap_;
    bool bTextureCompression_;
    bool bUseBufferAlpha_;
    bool bAlphaOnMipmap_;
    bool bCorrectGamma_;
};
