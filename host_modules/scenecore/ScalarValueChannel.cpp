/*
 * Implements a channel that holds one float, starting at 0, and describes itself through its type
 * record.
 */
#include "host/ScalarValueChannel.h"
#include <string.h>

Tvm_ScalarValueChannel::Tvm_ScalarValueChannel() : fValue_(0.0f) {
    SetChannelName("ScalarValue");
    ChannelType type;
    // sizeof counts the terminating zero, so 12 bytes are copied for 11 characters.
    memcpy(type.szTypeName_, "ScalarValue", sizeof("ScalarValue"));
    type.ownTypeGuid_ = SCALAR_VALUE_CHANNEL_TYPE;
    type.parentTypeGuid_ = SCALAR_VALUE_CHANNEL_TYPE;
    type.iTypeFlags_ = 1;
    SetChannelTypeRecord(type);
}

Tvm_ScalarValueChannel::~Tvm_ScalarValueChannel() {}

float Tvm_ScalarValueChannel::GetValue() const {
    return fValue_;
}
void Tvm_ScalarValueChannel::SetValue(float value) {
    fValue_ = value;
}
