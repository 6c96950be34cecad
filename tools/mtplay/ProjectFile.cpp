// Placeholder until project files land.
#include "ProjectFile.h"

bool SaveProjectFile(Qor_DX8_MediaTexture*, Tvm_ChannelGroup*, const char*) { return false; }
bool LoadProjectFile(Qor_DX8_MediaTexture*, Tvm_ChannelGroup*, const char*) { return false; }
