// Saving a channel into a project file and loading it back, as the host does.
#pragma once

class Qor_DX8_MediaTexture;
class Tvm_ChannelGroup;

// Writes a project file holding the channel; false when the channel reports
// that its part could not be written completely or the file cannot be made.
bool SaveProjectFile(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup* group, const char* path);
// Reads the first channel of a project file into the channel (which reloads
// its source); false when the file or its channel data cannot be read.
bool LoadProjectFile(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup* group, const char* path);
