#include "host/ChannelType.h"
#include <string.h>

const GUID SCALAR_VALUE_CHANNEL_TYPE = {0x6008FB7D, 0x23DC, 0x43F3, {0x81, 0x42, 0x00, 0x4E, 0xCC, 0x8F, 0x6B, 0x9A}};

ChannelType::ChannelType() {
    memset(this, 0, sizeof(*this));
    // The host's own bytes carry a marker, so a plug-in that writes outside
    // its fields is caught.
    memset(hostData0_, 0xA5, sizeof(hostData0_));
    memset(hostData1_, 0xA5, sizeof(hostData1_));
    memset(hostData2_, 0xA5, sizeof(hostData2_));
}
