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

constexpr int kMagicLength = 8;

struct Shape {
    const char* key;    // short name, used in test names
    const char* magic;  // exactly kMagicLength characters
    CLSID clsid;
    GUID subtype;  // the byte pattern's subtype, MEDIATYPE_Stream
    const wchar_t* videoPin;
    const wchar_t* soundPin;       // may be null
    const wchar_t* extraPin;       // a second video pin at half size, may be null
    bool oddSubtype;               // video of a made-up subtype nothing converts
    bool changesSize;              // from the middle frame on, video at twice the size
    const wchar_t* className;      // the registered name of the class
    bool unknownDuration = false;  // seeking says 0: not known
    bool neverDelivers = false;    // the video worker waits for kReleaseEventName
};

// Our GUIDs are {5A7B0C10-6D2E-4F3A-9B41-7C8D9E0F1Ann} for the classes and
// {5A7B0C10-6D2E-4F3A-9B41-7C8D9E0F2Ann} for their patterns' subtypes, nn
// the shape's number from 01 on.
constexpr GUID ShapeGuid(unsigned char family, unsigned char number) {
    return {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, family, number}};
}
constexpr CLSID ShapeClsid(unsigned char number) {
    return ShapeGuid(0x1a, number);
}
constexpr GUID ShapeSubtype(unsigned char number) {
    return ShapeGuid(0x2a, number);
}

// key, magic, class, subtype, video pin, sound pin, extra pin, odd subtype,
// changes size, class name[, unknown duration, never delivers]
constexpr Shape kShapes[] = {
    {"RawStreams", "MTSRCRAW", ShapeClsid(1), ShapeSubtype(1), L"Raw Video 1", L"Raw Audio 0", nullptr, false, false,
     L"MediaTexture Test Source (Raw Video 1 + Raw Audio 0)"},
    {"RawVideoOnly", "MTSRCRVO", ShapeClsid(2), ShapeSubtype(2), L"Raw Video 1", nullptr, nullptr, false, false,
     L"MediaTexture Test Source (Raw Video 1)"},
    {"NumberedStreams", "MTSRCNUM", ShapeClsid(3), ShapeSubtype(3), L"Stream 2", L"Stream 1", nullptr, false, false,
     L"MediaTexture Test Source (Stream 1 + Stream 2)"},
    {"OutputAndStream2", "MTSRCOS2", ShapeClsid(4), ShapeSubtype(4), L"Output", nullptr, L"Stream 2", false, false,
     L"MediaTexture Test Source (Output + Stream 2)"},
    {"OddSubtype", "MTSRCODD", ShapeClsid(5), ShapeSubtype(5), L"Raw Video 1", nullptr, nullptr, true, false,
     L"MediaTexture Test Source (unconvertible video)"},
    {"UnknownPin", "MTSRCUNK", ShapeClsid(6), ShapeSubtype(6), L"Video", nullptr, nullptr, false, false,
     L"MediaTexture Test Source (no known pin)"},
    {"UnknownDuration", "MTSRCUDR", ShapeClsid(8), ShapeSubtype(8), L"Raw Video 1", nullptr, nullptr, false, false,
     L"MediaTexture Test Source (duration unknown)", true, false},
    {"NeverDelivers", "MTSRCNVD", ShapeClsid(9), ShapeSubtype(9), L"Raw Video 1", nullptr, nullptr, false, false,
     L"MediaTexture Test Source (never delivers; Stop hangs)", false, true},
    // The size-change shape stays last: the loading tests take it from there.
    {"SizeChange", "MTSRCSZC", ShapeClsid(7), ShapeSubtype(7), L"Output", nullptr, nullptr, false, true,
     L"MediaTexture Test Source (frame size changes midway)"},
};
constexpr int kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

// The FOURCC of the made-up subtype ('MTXX'), as a video subtype GUID.
constexpr GUID kOddVideoSubtype = {0x5858544d, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr int kSoundRate = 22050;

// The manual-reset event, by name, that lets a never-delivering worker go:
// until it is set, its filter's Stop does not return (at most two minutes).
constexpr wchar_t kReleaseEventName[] = L"MediaTextureTestSources.ReleaseStalled";

// Writes a file that the filter of shape opens. False if it cannot.
inline bool WriteSourceFile(const char* path, const Shape& shape, int width, int height, int frames, int fps) {
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fprintf(f, "%.8s %d %d %d %d\n", shape.magic, width, height, frames, fps) > 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace testsources
