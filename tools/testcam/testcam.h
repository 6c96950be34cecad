// MediaTextureTestCamera.dll: a capture source filter that shows up as a
// video input device, for machines without a webcam and for tests.
//
// Every instance is a device in the video input category with its own
// friendly name, formats (YUY2, MJPG, RGB24, NV12), picture sizes and frame-rate
// ranges. The picture is a moving test pattern; the top-left kCounterBlock x
// kCounterBlock pixels carry the frame counter: blue = counter & 0xFF,
// green = (counter >> 8) & 0xFF, red = kCounterMarkRed. Those colours
// survive only the RGB24 format exactly; for every format the row of cells
// below the block carries the counter's bits in black and white, and the
// bottom quarter shows kFixedBars colour bars that never move.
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
// Strings: the formats offered, in order ("YUY2,MJPG"), and the picture
// sizes with their frame-rate ranges ("640x480@5-30,320x240@5-30"). A device
// without them offers RGB24 alone at Width x Height and FrameRate, as the
// first test cameras did.
constexpr const wchar_t* kFormatsValue = L"Formats";
constexpr const wchar_t* kSizesValue = L"Sizes";
// The device's instance key name; the filter watches that key to notice
// that its device was unplugged.
constexpr const wchar_t* kInstanceValue = L"Instance";

// What `mtcamreg add` and DllRegisterServer give a device, as most webcams.
constexpr const char* kWebcamFormats = "YUY2,MJPG";

// The counter's bits, lowest first, as cells kStripCell pixels square in
// the row below the counter block: white = 1, black = 0. As many bits as
// the width holds, at most kStripBits.
constexpr int kStripTop = 8;
constexpr int kStripCell = 8;
constexpr int kStripBits = 16;

inline int StripBits(int width) {
    const int fit = width / kStripCell;
    return fit < kStripBits ? fit : kStripBits;
}

// luma(x, y) gives a pixel's brightness 0..255, top row first.
template <class Luma>
unsigned CounterFromStrip(int width, Luma luma) {
    unsigned counter = 0;
    for (int bit = 0; bit < StripBits(width); ++bit)
        if (luma(bit * kStripCell + kStripCell / 2, kStripTop + kStripCell / 2) >= 128)
            counter |= 1u << bit;
    return counter;
}

// The fixed bars: kFixedBars of equal width across the bottom quarter of the
// picture (from row height * 3 / 4), in B, G, R: white, yellow, cyan, green,
// magenta, red, blue, black. IAMVideoProcAmp's brightness, contrast and
// saturation change them; the counter marks stay as they are.
constexpr int kFixedBars = 8;
constexpr unsigned char kBarColours[kFixedBars][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                                      {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
inline int FixedBarsTop(int height) {
    return height * 3 / 4;
}

// Exports (undecorated names). Each returns S_OK or the failing call's
// result. The name is the device's instance key and friendly name.
//   RegisterCameraInstance(name, width, height, fps)
//   RegisterCameraInstanceWithPath(name, devicePath, width, height, fps): the
//     device also has this DevicePath, a stable identity beside its position
//   RegisterUnnamedCameraInstance(name, width, height, fps): the device has
//     no FriendlyName value, so listings cannot read a name for it
//   RegisterCameraDevice(name, devicePath or null, formats, sizes): the
//     formats and sizes as the Formats and Sizes values hold them; the first
//     size at its highest rate is the device's default
//   UnregisterCameraInstance(name)
//   UnregisterAllCameraInstances(): every device of this class
//   UnplugCameraInstance(name): the device leaves the category as a camera
//     pulled out does; a filter capturing from it reports EC_DEVICE_LOST
//     and delivers no more. Its settings are kept for
//   ReplugCameraInstance(name): the device is back, as it was
typedef HRESULT(WINAPI* RegisterInstanceFn)(const char* name, int width, int height, int fps);
typedef HRESULT(WINAPI* RegisterInstanceWithPathFn)(const char* name, const char* devicePath, int width, int height,
                                                    int fps);
typedef HRESULT(WINAPI* RegisterDeviceFn)(const char* name, const char* devicePath, const char* formats,
                                          const char* sizes);
typedef HRESULT(WINAPI* UnregisterInstanceFn)(const char* name);
typedef HRESULT(WINAPI* UnregisterAllFn)();

inline unsigned CounterFromPixel(unsigned char blue, unsigned char green) {
    return blue | (static_cast<unsigned>(green) << 8);
}

}  // namespace testcam
