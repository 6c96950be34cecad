// MediaTextureTestCamera.dll: a capture source filter that shows up as a
// video input device, for machines without a webcam and for tests.
//
// Every instance is a device in the video input category with its own
// friendly name, picture size and frame rate. The picture is a moving test
// pattern in 24-bit RGB (bottom-up DIB); the top-left kCounterBlock x
// kCounterBlock pixels carry the frame counter: blue = counter & 0xFF,
// green = (counter >> 8) & 0xFF, red = kCounterMarkRed.
#pragma once
#include <windows.h>

namespace testcam {

// {3C6E8A52-91D4-4B7F-A2E3-5F6071829304}
constexpr CLSID kClsid = {0x3c6e8a52, 0x91d4, 0x4b7f, {0xa2, 0xe3, 0x5f, 0x60, 0x71, 0x82, 0x93, 0x04}};

constexpr const char* kDllName = "MediaTextureTestCamera.dll";
constexpr const char* kDefaultName = "MediaTexture Test Camera";
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;
constexpr int kDefaultFps = 30;

constexpr int kCounterBlock = 8;
constexpr int kCounterMarkRed = 200;

// Property bag values of an instance (DWORD), read when the device binds.
constexpr const wchar_t* kWidthValue = L"Width";
constexpr const wchar_t* kHeightValue = L"Height";
constexpr const wchar_t* kFrameRateValue = L"FrameRate";
// A string value, as plug-and-play cameras have it; set only on request.
constexpr const wchar_t* kDevicePathValue = L"DevicePath";

// Exports (undecorated names). Each returns S_OK or the failing call's
// result. The name is the device's instance key and friendly name.
//   RegisterCameraInstance(name, width, height, fps)
//   RegisterCameraInstanceWithPath(name, devicePath, width, height, fps): the
//     device also has this DevicePath, a stable identity beside its position
//   RegisterUnnamedCameraInstance(name, width, height, fps): the device has
//     no FriendlyName value, so listings cannot read a name for it
//   UnregisterCameraInstance(name)
//   UnregisterAllCameraInstances(): every device of this class
typedef HRESULT(WINAPI* RegisterInstanceFn)(const char* name, int width, int height, int fps);
typedef HRESULT(WINAPI* RegisterInstanceWithPathFn)(const char* name, const char* devicePath, int width, int height,
                                                    int fps);
typedef HRESULT(WINAPI* UnregisterInstanceFn)(const char* name);
typedef HRESULT(WINAPI* UnregisterAllFn)();

inline unsigned CounterFromPixel(unsigned char blue, unsigned char green) {
    return blue | (static_cast<unsigned>(green) << 8);
}

}  // namespace testcam
