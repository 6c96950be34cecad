// The host's channel type record (Scenecore.dll).
#pragma once
#include <windows.h>
#include <stddef.h>
#include "host/HostApi.h"

// A plug-in module fills the name, its own type GUID, its parent's type GUID
// and the integer at offset 120; the remaining bytes belong to the host.
// The layout is fixed: 132 bytes, offsets as the static_asserts below say.
class SCENECORE_API ChannelType {
public:
    // Zeroes the record and stamps the host's marker into its host data.
    ChannelType();

    char szTypeName_[13];
    unsigned char hostData0_[67];
    GUID ownTypeGuid_;
    GUID parentTypeGuid_;
    unsigned char hostData1_[8];
    int iTypeFlags_;
    unsigned char hostData2_[8];
};

static_assert(sizeof(ChannelType) == 132, "ChannelType is 132 bytes");
static_assert(offsetof(ChannelType, ownTypeGuid_) == 80, "own type GUID at 80");
static_assert(offsetof(ChannelType, parentTypeGuid_) == 96, "parent type GUID at 96");
static_assert(offsetof(ChannelType, iTypeFlags_) == 120, "type flags at 120");

// Type GUID of the host's scalar value channel type {6008FB7D-23DC-43F3-8142-004ECC8F6B9A}.
extern SCENECORE_API const GUID SCALAR_VALUE_CHANNEL_TYPE;
