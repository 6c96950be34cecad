// Why a file's picture could not reach the renderer, in words a user
// understands: the container and the video stream's codec, read from the
// file's own header and index where this code knows the container, and from
// the media types the graph's splitter offers otherwise.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <string>

namespace streamdesc {

// What a local file's first bytes and index tell of it. Empty texts and
// kUnknown where the file does not say or cannot be read.
struct FileFacts {
    enum Listed { kUnknown, kNone, kPresent };
    std::string container;    // "AVI", "MP4", "Matroska", ...
    Listed video = kUnknown;  // whether the index lists a video stream
    Listed sound = kUnknown;  // and whether it lists a sound stream
    std::string videoCodec;   // "H264", "VP9", ...
    bool soundOnly = false;   // a container that holds sound only (WAV, MP3)
    int rotation = 0;         // clockwise turn the first video track's matrix gives it: 0, 90, 180, 270
};
FileFacts ReadFileFacts(const char* path);

// The codec a media type carries, for messages: its FOURCC, or a name for
// the few subtypes that have none; empty when there is nothing to name.
std::string CodecName(const AM_MEDIA_TYPE& type);

// The sentence (without a prefix) that says why the picture of the file at
// path could not reach the renderer, from the file and from what the graph
// holds after the failed build: streams its filters offer that nothing took.
// ours is our renderer, left out of the walk.
std::string WhyNoVideo(const char* path, IGraphBuilder* graph, IBaseFilter* ours);

}  // namespace streamdesc
