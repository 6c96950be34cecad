/*
 * Connects channels to the Direct3D device through a shared source object. Channels keep a pointer
 * to the source, not to the device, so a device set on the source reaches them at their next
 * query. Copied channels share the same source.
 */
#include "host/Qor_DX8_D3DDeviceUse.h"

Qor_DX8_DeviceSource::Qor_DX8_DeviceSource() : pDevice_(nullptr) {}
Qor_DX8_DeviceSource::~Qor_DX8_DeviceSource() {}

IDirect3DDevice9* Qor_DX8_DeviceSource::GetDirect3dDevice() {
    return pDevice_;
}

// No reference keeps the device alive, so the host must set null or another device before the old
// one is destroyed.
void Qor_DX8_DeviceSource::SetDirect3dDevice(IDirect3DDevice9* device) {
    pDevice_ = device;
}

Qor_DX8_DeviceSource* Qor_DX8_DeviceSource::GetDefault() {
    static Qor_DX8_DeviceSource processSource;
    return &processSource;
}

Qor_DX8_D3DDeviceUse::Qor_DX8_D3DDeviceUse() : pDeviceSource_(Qor_DX8_DeviceSource::GetDefault()) {}

Qor_DX8_D3DDeviceUse::Qor_DX8_D3DDeviceUse(const Qor_DX8_D3DDeviceUse& other)
    : Tvm_Channel(other), pDeviceSource_(other.pDeviceSource_) {}

Qor_DX8_D3DDeviceUse& Qor_DX8_D3DDeviceUse::operator=(const Qor_DX8_D3DDeviceUse& other) {
    Tvm_Channel::operator=(other);
    pDeviceSource_ = other.pDeviceSource_;
    return *this;
}

Qor_DX8_D3DDeviceUse::~Qor_DX8_D3DDeviceUse() {}

void Qor_DX8_D3DDeviceUse::InvalidateDeviceObjects() {}
void Qor_DX8_D3DDeviceUse::InvalidateDirectGraphics() {}

Qor_DX8_DeviceSource* Qor_DX8_D3DDeviceUse::GetDeviceSource() const {
    return pDeviceSource_;
}
void Qor_DX8_D3DDeviceUse::SetDeviceSource(Qor_DX8_DeviceSource* source) {
    pDeviceSource_ = source;
}
