// What a player asks of the one that owns it (the channel): the host
// context its messages go to, and where MediaGraphPlayer::SetTexturePointer
// forwards. Any owner with those two members will do, so the player knows
// nothing of the channel's class.
#pragma once
#include <cstddef>
#include <d3d9.h>

class HostContext;

class PlayerOwner {
public:
    PlayerOwner() = default;
    PlayerOwner(std::nullptr_t) {}
    template <class Owner>
    PlayerOwner(Owner* owner)
        : owner_(owner), hostContext_(owner ? &HostContextOf<Owner> : nullptr),
          setTexturePointer_(owner ? &SetTexturePointerOf<Owner> : nullptr) {}

    explicit operator bool() const { return owner_ != nullptr; }
    // The owner itself, to compare with.
    const void* Identity() const { return owner_; }
    HostContext* GetHostContext() const { return hostContext_(owner_); }
    void SetTexturePointer(IDirect3DTexture9* texture) const { setTexturePointer_(owner_, texture); }

private:
    template <class Owner>
    static HostContext* HostContextOf(void* owner) {
        return static_cast<Owner*>(owner)->GetHostContext();
    }
    template <class Owner>
    static void SetTexturePointerOf(void* owner, IDirect3DTexture9* texture) {
        static_cast<Owner*>(owner)->SetTexturePointer(texture);
    }

    void* owner_ = nullptr;
    HostContext* (*hostContext_)(void* owner) = nullptr;
    void (*setTexturePointer_)(void* owner, IDirect3DTexture9* texture) = nullptr;
};
