// Turns a capture device's YUY2 or MJPG frames into the RGB24 frames the
// texture renderer takes, for platforms that offer no converter or decoder
// for them to the capture graph builder. MJPG goes through the system's
// image decoder (WIC); YUY2 is converted here. Not registered: the capture
// build creates it when it needs it.
#pragma once
#include <windows.h>
#include <dshow.h>

namespace capturedecoder {

// Whether the decoder takes frames of that subtype.
bool Decodes(REFGUID subtype);

// A new decoder filter with one reference for the caller, or null.
IBaseFilter* Create();

}  // namespace capturedecoder
