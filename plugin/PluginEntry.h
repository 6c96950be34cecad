// The plug-in's exported functions, as a host declares them.
#pragma once
#include "plugin/MediaTextureApi.h"

class ChannelType;
class Qor_DX8_MediaTexture;

extern "C" {
MEDIATEXTURE_API ChannelType* GetType();
MEDIATEXTURE_API Qor_DX8_MediaTexture* InitDLL();
}
