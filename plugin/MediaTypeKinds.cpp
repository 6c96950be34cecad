/*
 * Answers what a media type means for loading from one constant table; the other functions look
 * the type up through RoleOf and return false when it has no row.
 */
#include "plugin/MediaTypeKinds.h"

namespace mtkinds {

namespace {

const MediaTypeRole kRoles[] = {
    {Qor_DX8_MediaTexture::MediaFile, false, SourceText::FileName},
    {Qor_DX8_MediaTexture::MediaCaptureDevice, true, SourceText::CaptureMarker},
    {Qor_DX8_MediaTexture::MediaURL, false, SourceText::MediaUrl},
};

}  // namespace

// The result points into the static table, so callers may keep it and must not free it.
const MediaTypeRole* RoleOf(MediaType type) {
    for (const MediaTypeRole& role : kRoles)
        if (role.type == type)
            return &role;
    return nullptr;
}

bool OpensCaptureDevice(MediaType type) {
    const MediaTypeRole* role = RoleOf(type);
    return role && role->opensCaptureDevice;
}

bool KeepsSourceIn(MediaType type, SourceText text) {
    const MediaTypeRole* role = RoleOf(type);
    return role && role->text == text;
}

// For a capture type the text is ignored: "__cap__" never reaches OfText.
bool KindOfLoad(MediaType type, const char* text, SourceKind* kind) {
    const MediaTypeRole* role = RoleOf(type);
    // Here *kind stays unwritten, so check the result before reading it.
    if (!role)
        return false;
    *kind = (role->opensCaptureDevice ? sourcekind::OfCaptureDevice() : sourcekind::OfText(text)).kind;
    return true;
}

}  // namespace mtkinds
