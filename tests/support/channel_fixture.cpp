/*
 * Drives a channel through its public calls and turns what comes back into test results. A source
 * is loaded or a capture device chosen first, then one of the two polling loops waits for a
 * picture, and the checks read it through the device texture or the channel's own pixels. Both
 * loops give up after 2000 tries with 5 ms sleeps, about 10 s.
 */
#include "tests/support/channel_fixture.h"

#include <gtest/gtest.h>

#include "host/HostContext.h"
#include "tests/support/d3d_test_device.h"
#include "tools/testcam/testcam.h"

namespace channeltest {

ShowDebugMessage& Sink() {
    return HostContext::GetCurrent()->MessageSink;
}

std::vector<std::string> MessageTexts(const ShowDebugMessage& sink) {
    std::vector<std::string> texts;
    for (int i = 0; i < sink.GetCount(); ++i) texts.push_back(sink.GetText(i));
    return texts;
}

std::vector<char> Text(const std::string& s) {
    // The terminator is part of the vector, so an empty source still yields one element to point
    // at.
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

bool Load(Qor_DX8_MediaTexture& channel, const std::string& source) {
    std::vector<char> text = Text(source);
    return channel.LoadTextureFromFile(text.data());
}

bool BindUntilUpload(Qor_DX8_MediaTexture& channel, const CountingDevice& device) {
    for (int i = 0; i < 2000; ++i) {
        // Read afresh before the bind, so that an upload is credited to the bind that made it.
        const long before = device.GetUpdateSurfaceCalls();
        channel.SetTexture(0);
        if (device.GetUpdateSurfaceCalls() != before)
            return true;
        Sleep(5);
    }
    return false;
}

bool WaitForPixels(Qor_DX8_MediaTexture& channel) {
    for (int i = 0; i < 2000; ++i) {
        D3DXVECTOR3 p = channel.GetPixelValue(0, 0);
        // Black counts as no frame yet, so the source needs a pixel at 0,0 that is not black.
        if (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f)
            return true;
        Sleep(5);
    }
    return false;
}

DWORD Rgb(const avigen::Pixel& p) {
    return (DWORD(p.r) << 16) | (DWORD(p.g) << 8) | p.b;
}

int ExpectWholeFrame(Qor_DX8_MediaTexture& channel, IDirect3DDevice9* device, const avigen::Options& o) {
    std::vector<DWORD> px = DrawAndReadBack(device, channel.GetTexture(), o.width, o.height);
    if (px.empty()) {
        ADD_FAILURE() << "no read-back";
        return -1;
    }
    // The low byte of the first pixel names the frame the others are compared with: 0xFF102A gives
    // frame 42.
    const int n = static_cast<int>(px[0] & 0xFF);
    int wrong = 0;
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            if (px[y * o.width + x] != Rgb(avigen::ExpectedPixel(n, x, y)) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << px[y * o.width + x] << " not "
                              << Rgb(avigen::ExpectedPixel(n, x, y)) << " of frame " << std::dec << n;
    EXPECT_EQ(0, wrong);
    return n;
}

int CaptureDevicePosition(Qor_DX8_MediaTexture& channel, const std::string& name) {
    channel.CacheCaptureDeviceList();
    for (int i = 0; i < channel.GetCaptureDevicesCount(); ++i)
        if (name == channel.GetCaptureDeviceName(static_cast<unsigned long>(i)))
            return i;
    return -1;
}

bool SelectCaptureDevice(Qor_DX8_MediaTexture& channel, const std::string& name) {
    // Looked up before the media type changes; an unknown name leaves the type as it was.
    const int position = CaptureDevicePosition(channel, name);
    if (position < 0)
        return false;
    channel.SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice);
    channel.SelectCaptureDeviceByIndex(static_cast<unsigned long>(position));
    return true;
}

unsigned CameraCounter(Qor_DX8_MediaTexture& channel) {
    D3DXVECTOR3 p = channel.GetPixelValue(0, 0);
    // Adding 0.5 rounds to nearest: 17.9999 becomes 18, where a bare cast would give 17.
    return testcam::CounterFromPixel(static_cast<unsigned char>(p.z * 255.0f + 0.5f),
                                     static_cast<unsigned char>(p.y * 255.0f + 0.5f));
}

}  // namespace channeltest
