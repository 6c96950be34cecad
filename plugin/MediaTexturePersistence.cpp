// Project persistence: placeholder until persistence lands.
#include "Qor_DX8_MediaTexture.h"
#include "../host/Tvm_ChannelGroup.h"

bool Qor_DX8_MediaTexture::SaveChannel(TvmFileSaver& saver) { return Qor_DX8_Texture::SaveChannel(saver); }
bool Qor_DX8_MediaTexture::LoadChannel(TvmFileLoader& loader, Tvm_ChannelGroup* group) { return Qor_DX8_Texture::LoadChannel(loader, group); }
