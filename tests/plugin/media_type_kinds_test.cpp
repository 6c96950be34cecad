// What each media type of the channel is to its loads, straight from the
// core: the kind of source a load builds and the text that keeps it.
#include <gtest/gtest.h>
#include <string>
#include "plugin/MediaTypeKinds.h"

namespace {

using Channel = Qor_DX8_MediaTexture;
using mtkinds::SourceText;

TEST(MediaTypeKinds, EachTypeLoadsItsKindAndKeepsItsText) {
    struct Row {
        int type;
        const char* text;
        bool known;
        SourceKind kind;
        SourceText keptIn;
    };
    const Row rows[] = {
        {Channel::MediaFile, "C:\\media\\clip.avi", true, SourceKind::LocalFile, SourceText::FileName},
        // A file channel given an address plays it as the address it is.
        {Channel::MediaFile, "http://127.0.0.1:8080/clip.mp4", true, SourceKind::HttpSource, SourceText::FileName},
        {Channel::MediaURL, "http://127.0.0.1:8080/clip.mp4", true, SourceKind::HttpSource, SourceText::MediaUrl},
        {Channel::MediaURL, "rtsp://127.0.0.1:9/clip.mpg", true, SourceKind::UnsourcedAddress, SourceText::MediaUrl},
        {Channel::MediaURL, "C:\\media\\clip.avi", true, SourceKind::LocalFile, SourceText::MediaUrl},
        // A capture channel opens its device, whatever the text.
        {Channel::MediaCaptureDevice, "__cap__", true, SourceKind::CaptureDevice, SourceText::CaptureMarker},
        {Channel::MediaCaptureDevice, "http://127.0.0.1:8080/clip.mp4", true, SourceKind::CaptureDevice,
         SourceText::CaptureMarker},
        {3, "C:\\media\\clip.avi", false, SourceKind::LocalFile, SourceText::CaptureMarker},
        {-1, "C:\\media\\clip.avi", false, SourceKind::LocalFile, SourceText::CaptureMarker},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type) + ", " + row.text);
        const mtkinds::MediaType type = static_cast<mtkinds::MediaType>(row.type);
        SourceKind kind = SourceKind::LocalFile;
        EXPECT_EQ(row.known, mtkinds::KindOfLoad(type, row.text, &kind));
        EXPECT_EQ(row.kind, kind);
        const mtkinds::MediaTypeRole* role = mtkinds::RoleOf(type);
        ASSERT_EQ(row.known, role != nullptr);
        EXPECT_EQ(row.kind == SourceKind::CaptureDevice, mtkinds::OpensCaptureDevice(type));
        if (role) {
            EXPECT_EQ(type, role->type);
            EXPECT_EQ(row.keptIn, role->text);
        }
        for (SourceText text : {SourceText::FileName, SourceText::MediaUrl, SourceText::CaptureMarker})
            EXPECT_EQ(row.known && text == row.keptIn, mtkinds::KeepsSourceIn(type, text));
    }
}

}  // namespace
