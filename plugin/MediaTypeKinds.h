// What each of the channel's media types is to its loads: the kind of
// source a load builds (player/SourceKind.h), and which of the channel's
// texts keeps the source for its reloads.
#pragma once
#include "player/SourceKind.h"
#include "plugin/Qor_DX8_MediaTexture.h"

namespace mtkinds {

using MediaType = Qor_DX8_MediaTexture::eMediaType;

// The text a load of the type records its source in once it succeeded, and
// the one a reload loads again.
enum class SourceText {
    FileName,       // szFileName_, with its last element in szTruncatedFileName_
    MediaUrl,       // szMediaURL_
    CaptureMarker,  // none: a reload is given "__cap__"
};

struct MediaTypeRole {
    MediaType type;
    bool opensCaptureDevice;  // the selected device, whatever text the load is given
    SourceText text;
};

// The type's role; null for a value outside the three, which loads nothing.
const MediaTypeRole* RoleOf(MediaType type);

bool OpensCaptureDevice(MediaType type);

// Whether a load of the type keeps its source in that text; false for a type
// without a role.
bool KeepsSourceIn(MediaType type, SourceText text);

// The kind of source a load of the type builds from the text it is given;
// false for a type without a role.
bool KindOfLoad(MediaType type, const char* text, SourceKind* kind);

}  // namespace mtkinds
