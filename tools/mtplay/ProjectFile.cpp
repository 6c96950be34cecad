// A one-channel project file, saved and loaded the way the host does it.
#include "tools/mtplay/ProjectFile.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "host/TvmFileSaver.h"
#include "host/TvmFileLoader.h"

bool SaveProjectFile(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup*, const char* path) {
    if (channel == nullptr || path == nullptr)
        return false;
    TvmFileSaver saver;
    if (!saver.OpenSaveFile(path, true))
        return false;
    bool saved = channel->SaveChannel(saver);
    // A file that fails to close may be cut short: not a saved project.
    bool closed = saver.CloseSaveFile() != 0;
    return saved && closed;
}

bool LoadProjectFile(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup* group, const char* path) {
    if (channel == nullptr || path == nullptr)
        return false;
    TvmFileLoader loader;
    if (!loader.OpenLoadFile(path))
        return false;
    // The channel's LoadChannel moves the loader to its own section.
    bool loaded = channel->LoadChannel(loader, group);
    loader.CloseLoadFile();
    return loaded;
}
