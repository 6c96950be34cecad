// Device-use base class (1A58C061-79B5-40DC-BE45-8DEAE251BF8E.dll).
#pragma once
#include <d3d9.h>
#include "host/HostApi.h"
#include "host/Tvm_Channel.h"

// Gives channels the host's Direct3D device. The device is borrowed: the
// source takes no reference.
class QOR_DEVICEUSE_API Qor_DX8_DeviceSource {
public:
    Qor_DX8_DeviceSource();
    virtual ~Qor_DX8_DeviceSource();

    // The device to draw with, or null while there is none.
    virtual IDirect3DDevice9* GetDirect3dDevice();
    void SetDirect3dDevice(IDirect3DDevice9* device);

    // The process-wide source that new channels are given.
    static Qor_DX8_DeviceSource* GetDefault();

private:
    IDirect3DDevice9* pDevice_;
};

class QOR_DEVICEUSE_API Qor_DX8_D3DDeviceUse : public Tvm_Channel {
public:
    // Takes Qor_DX8_DeviceSource::GetDefault() as its device source.
    Qor_DX8_D3DDeviceUse();
    Qor_DX8_D3DDeviceUse(const Qor_DX8_D3DDeviceUse& other);
    Qor_DX8_D3DDeviceUse& operator=(const Qor_DX8_D3DDeviceUse& other);
    ~Qor_DX8_D3DDeviceUse() override;

    virtual void InvalidateDeviceObjects();
    virtual void InvalidateDirectGraphics();

    Qor_DX8_DeviceSource* GetDeviceSource() const;
    void SetDeviceSource(Qor_DX8_DeviceSource* source);

protected:
    Qor_DX8_DeviceSource* pDeviceSource_;
};
