// Source filters with fixed pin shapes, for graph-building tests. One DLL,
// one class per shape; each opens files that start with its own 8-byte
// magic, so IGraphBuilder::AddSourceFilter picks it by the file's first
// bytes once the DLL is registered.
//
// File layout: the magic, then optionally ASCII "width height frames fps".
// Video pins deliver bottom-up RGB24 frames of avigen's numbered pattern
// (avigen::ExpectedPixel); sound pins deliver 16-bit mono PCM of avigen's
// tone at 22050 Hz.
#pragma once
#include <windows.h>
#include <cstdio>

namespace testsources {

struct Shape {
    const char* key;    // short name, used in test names
    const char* magic;  // exactly 8 characters
    CLSID clsid;
    GUID subtype;  // the byte pattern's subtype, MEDIATYPE_Stream
    const wchar_t* videoPin;
    const wchar_t* soundPin;  // may be null
    const wchar_t* extraPin;  // a second video pin at half size, may be null
    bool oddSubtype;          // video of a made-up subtype nothing converts
    bool changesSize;         // from the middle frame on, video at twice the size
};

// {5A7B0C10-6D2E-4F3A-9B41-7C8D9E0F1A01} and following
constexpr Shape kShapes[] = {
    {"RawStreams",
     "MTSRCRAW",
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x01}},
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x2a, 0x01}},
     L"Raw Video 1",
     L"Raw Audio 0",
     nullptr,
     false,
     false},
    {"RawVideoOnly",
     "MTSRCRVO",
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x02}},
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x2a, 0x02}},
     L"Raw Video 1",
     nullptr,
     nullptr,
     false,
     false},
    {"NumberedStreams",
     "MTSRCNUM",
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x03}},
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x2a, 0x03}},
     L"Stream 2",
     L"Stream 1",
     nullptr,
     false,
     false},
    {"OutputAndStream2",
     "MTSRCOS2",
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x04}},
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x2a, 0x04}},
     L"Output",
     nullptr,
     L"Stream 2",
     false,
     false},
    {"OddSubtype",
     "MTSRCODD",
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x05}},
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x2a, 0x05}},
     L"Raw Video 1",
     nullptr,
     nullptr,
     true,
     false},
    {"UnknownPin",
     "MTSRCUNK",
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x06}},
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x2a, 0x06}},
     L"Video",
     nullptr,
     nullptr,
     false,
     false},
    {"SizeChange",
     "MTSRCSZC",
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x07}},
     {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x2a, 0x07}},
     L"Output",
     nullptr,
     nullptr,
     false,
     true},
};
constexpr int kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

// The FOURCC of the made-up subtype ('MTXX'), as a video subtype GUID.
constexpr GUID kOddVideoSubtype = {0x5858544d, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr int kSoundRate = 22050;

// Writes a file that the filter of shape opens. False if it cannot.
inline bool WriteSourceFile(const char* path, const Shape& shape, int width, int height, int frames, int fps) {
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fprintf(f, "%.8s %d %d %d %d\n", shape.magic, width, height, frames, fps) > 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace testsources
