// The media file a project embeds, the block of "MTMF".
#pragma once
#include "plugin/MediaTextureApi.h"

class HostContext;
class TvmFileLoader;
class TvmFileSaver;

namespace mtchannel {

// The block of the file's bytes. The declared size is delivered whatever
// happens to the file meanwhile; the block is empty when the file cannot be
// opened or is too large for a block. False when the block does not hold
// the file whole; then why is reported, unless there was no file to open.
bool SaveEmbeddedMedia(TvmFileSaver& saver, const char* fileName, HostContext* host);

// Writes the current block of "MTMF" to the cache folder of the application
// directory. On success name becomes the cache path. Otherwise it is left a
// bare file name for the reload to find beside the project, or emptied when
// even that is not a safe file name or no cache file can take the bytes.
void WriteEmbeddedMedia(TvmFileLoader& loader, char (&name)[mediatexture::kPathChars], HostContext* host);

}  // namespace mtchannel
