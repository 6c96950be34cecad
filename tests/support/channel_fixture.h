// Helpers for tests that drive the plug-in's exported channel on a real
// Direct3D 9 device: loading a source, binding until a frame arrives, and
// reading back what the device texture shows.
#pragma once
#include <windows.h>
#include <d3d9.h>

#include <string>
#include <vector>

#include "host/ShowDebugMessage.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tools/avigen/avigen.h"
#include "tools/mtplay/CountingDevice.h"
#include "tools/common/StatusName.h"

namespace channeltest {

// The messages of the current host context.
ShowDebugMessage& Sink();
// Every message text of a sink, in order.
std::vector<std::string> MessageTexts(const ShowDebugMessage& sink);

// A copy of a source the channel may modify in place, with its terminator.
std::vector<char> Text(const std::string& s);
bool Load(Qor_DX8_MediaTexture& channel, const std::string& source);

// Binds until a bind copies a new frame; false if none comes in ~10 s.
// The device is the one the channel draws on.
bool BindUntilUpload(Qor_DX8_MediaTexture& channel, const CountingDevice& device);

// Waits until the paused graph has put a frame into the frame buffer.
bool WaitForPixels(Qor_DX8_MediaTexture& channel);

DWORD Rgb(const avigen::Pixel& p);

// The shown picture is one whole numbered avigen frame; returns its number.
int ExpectWholeFrame(Qor_DX8_MediaTexture& channel, IDirect3DDevice9* device, const avigen::Options& o);

// The listed position of the capture device of that name, or -1.
int CaptureDevicePosition(Qor_DX8_MediaTexture& channel, const std::string& name);
// Makes the channel a capture channel on the listed device of that name.
bool SelectCaptureDevice(Qor_DX8_MediaTexture& channel, const std::string& name);
// The frame counter of the test camera picture the channel holds.
unsigned CameraCounter(Qor_DX8_MediaTexture& channel);

using playback::StatusName;

}  // namespace channeltest
