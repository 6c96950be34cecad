// Connecting a capture device's video to the texture renderer in a picture
// format this platform can show.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <string>

namespace captureconnect {

// Connects the device's preview (or its capture output split for preview)
// to the renderer, both already in the graph. First as the device comes,
// through whatever converters the capture graph builder finds; where that
// fails, the device's other formats the same way; then each of its formats
// through the capture decoder (player/CaptureDecoder.h). S_OK once one
// works; else E_FAIL with offered set to the formats the device offers
// ("YUY2, MJPG"), and nothing left of the attempts but the two filters.
HRESULT Connect(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* device, IBaseFilter* renderer,
                std::string* offered);

// A picture format's short name: its FOURCC or "RGB24" and the like.
std::string SubtypeName(REFGUID subtype);

}  // namespace captureconnect
