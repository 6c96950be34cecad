// The host's scalar value channel: a channel carrying one float
// (Scenecore.dll). Its type record names SCALAR_VALUE_CHANNEL_TYPE as both
// its own and its parent type.
#pragma once
#include "host/HostApi.h"
#include "host/Tvm_Channel.h"

class SCENECORE_API Tvm_ScalarValueChannel : public Tvm_Channel {
public:
    Tvm_ScalarValueChannel();
    ~Tvm_ScalarValueChannel() override;

    // The first virtual after those of Tvm_Channel: the channel's value.
    virtual float GetValue() const;
    void SetValue(float value);

private:
    float fValue_;
};
