// TextureRenderer driven directly: media types, format setup, the sample
// copy, the upload into a staging texture made as the host makes it, and
// pixel reads, on a real Direct3D device.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dshowbase/comptr.h"
#include "tests/renderer/renderer_test_util.h"

namespace {

class Renderer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, SharedDevice()) << "no Direct3D device"; }

    // Sets an RGB24 format and feeds one sample with the given pixels.
    template <typename Colour>
    void Feed(LONG width, LONG height, bool topDown, Colour colour) {
        CMediaType mt = Rgb24Type(width, topDown ? -height : height);
        ASSERT_EQ(S_OK, r->SetMediaType(&mt));
        std::vector<BYTE> dib = MakeDib(width, height, topDown, colour);
        FakeSample sample(dib.data(), static_cast<LONG>(dib.size()));
        ASSERT_EQ(S_OK, r->DoRenderSample(&sample));
        ASSERT_TRUE(r->IsFrameReady());
    }

    RendererRef r;
};

// Colour of pixel (x, y) in the tests below: every pixel different.
uint32_t Coded(LONG x, LONG y) {
    return static_cast<uint32_t>((x * 7 + 1) & 0xFF) | static_cast<uint32_t>((y * 13 + 2) & 0xFF) << 8 |
           static_cast<uint32_t>(((x + y) * 3 + 5) & 0xFF) << 16;
}

void ExpectPixel(const D3DXVECTOR3& want, const D3DXVECTOR3& got) {
    // Exact: the value is a defined single-precision product.
    EXPECT_EQ(want.x, got.x);
    EXPECT_EQ(want.y, got.y);
    EXPECT_EQ(want.z, got.z);
}

D3DXVECTOR3 CodedValue(LONG x, LONG y) {
    uint32_t c = Coded(x, y);
    return PixelValue(static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16));
}

TEST(TextureRendererIdentity, ClassIdAndPin) {
    RendererRef r;
    CLSID clsid;
    ASSERT_EQ(S_OK, r->GetClassID(&clsid));
    const GUID want = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
    EXPECT_TRUE(clsid == want);
    ComPtr<IPin> pin;
    ASSERT_EQ(S_OK, r->FindPin(L"In", pin.Put()));
    EXPECT_EQ(nullptr, r->GetFrameBuffer());
    EXPECT_FALSE(r->IsFrameReady());
}

// The headers here lack VIDEOINFOHEADER2; this is its size.
const ULONG kVideoInfo2Bytes = 112;

// A media type offered to the renderer and what it must answer.
struct TypeCase {
    const char* what;
    CMediaType type;
    HRESULT want;
};

TEST(TextureRendererTypes, CheckMediaTypeTable) {
    const TypeCase cases[] = {
        {.what = "rgb24", .type = Rgb24Type(640, 480), .want = S_OK},
        {.what = "top-down rgb24", .type = Rgb24Type(640, -480), .want = S_OK},
        {.what = "rgb32",
         .type = RawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)),
         .want = E_FAIL},
        {.what = "audio with a wave block",
         .type = RawType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX)),
         .want = E_INVALIDARG},
        {.what = "rgb24 in a VideoInfo2 block",
         .type = RawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2, kVideoInfo2Bytes),
         .want = E_INVALIDARG},
        {.what = "audio major type with a video info block",
         .type = RawType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)),
         .want = E_FAIL},
        {.what = "no format block",
         .type = RawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 0),
         .want = E_INVALIDARG},
        {.what = "short format block",
         .type = RawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1),
         .want = E_INVALIDARG},
    };
    RendererRef r;
    for (const TypeCase& c : cases) EXPECT_EQ(c.want, r->CheckMediaType(&c.type)) << c.what;
}

TEST_F(Renderer, SetMediaTypeSizesTable) {
    struct Case {
        LONG width, height, pitch;
    };
    for (const Case& c :
         {Case{.width = 640, .height = 480, .pitch = 1920}, Case{.width = 641, .height = 3, .pitch = 1924},
          Case{.width = 1, .height = 1, .pitch = 4}, Case{.width = 5, .height = -7, .pitch = 16}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        CMediaType mt = Rgb24Type(c.width, c.height);
        ASSERT_EQ(S_OK, r->SetMediaType(&mt));
        LONG height = c.height < 0 ? -c.height : c.height;
        EXPECT_EQ(c.width, r->GetVideoWidth());
        EXPECT_EQ(height, r->GetVideoHeight());
        EXPECT_EQ(c.pitch, r->GetVideoPitch());
        EXPECT_NE(nullptr, r->GetFrameBuffer());
        EXPECT_FALSE(r->IsFrameReady());
    }
}

TEST_F(Renderer, RefusedFormatsKeepTheBuffers) {
    CMediaType good = Rgb24Type(8, 4);
    ASSERT_EQ(S_OK, r->SetMediaType(&good));
    const BYTE* buffer = r->GetFrameBuffer();

    const TypeCase cases[] = {
        {.what = "zero width", .type = Rgb24Type(0, 4), .want = E_INVALIDARG},
        {.what = "zero height", .type = Rgb24Type(8, 0), .want = E_INVALIDARG},
        {.what = "negative width", .type = Rgb24Type(-8, 4), .want = E_INVALIDARG},
        {.what = "no format block",
         .type = RawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 0),
         .want = E_INVALIDARG},
        {.what = "short format block",
         .type = RawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 20),
         .want = E_INVALIDARG},
        // Samples longer than a LONG can hold.
        {.what = "sample past 31 bits", .type = Rgb24Type(1, 0x20000000), .want = VFW_E_TYPE_NOT_ACCEPTED},
        {.what = "wide sample past 31 bits", .type = Rgb24Type(0x2AAAAAAB, 1), .want = VFW_E_TYPE_NOT_ACCEPTED},
        {.what = "most negative height", .type = Rgb24Type(1, LONG(0x80000000)), .want = VFW_E_TYPE_NOT_ACCEPTED},
        {.what = "frame past 32 bits", .type = Rgb24Type(0x10000, 0x10000), .want = VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(c.want, r->SetMediaType(&c.type)) << c.what;
        EXPECT_EQ(buffer, r->GetFrameBuffer()) << c.what;
        EXPECT_EQ(8, r->GetVideoWidth()) << c.what;
        EXPECT_EQ(4, r->GetVideoHeight()) << c.what;
    }
}

TEST_F(Renderer, FailedAllocationIsRefused) {
    // Fits a sample length (1.875 GB) but not a 32-bit process.
    CMediaType huge = Rgb24Type(25000, 25000);
    EXPECT_EQ(E_OUTOFMEMORY, r->SetMediaType(&huge));
    EXPECT_EQ(nullptr, r->GetFrameBuffer());
    BYTE byte = 0;
    FakeSample sample(&byte, 1);
    EXPECT_EQ(E_FAIL, r->DoRenderSample(&sample));
    EXPECT_FALSE(r->IsFrameReady());
    ComPtr<IDirect3DTexture9> staging(MakeStagingTexture(4, 4));
    ASSERT_NE(nullptr, staging.Get());
    EXPECT_EQ(E_FAIL, r->UploadFrame(staging.Get()));
    EXPECT_EQ(E_FAIL, r->UploadHeldFrame(staging.Get()));
    staging.Reset();
    ExpectPixel(D3DXVECTOR3(0, 0, 0), r->GetPixel(0, 0));
    // A later format recovers.
    Feed(3, 2, false, Coded);
}

// The renderer never touches a device: a format is set, and a frame taken,
// without one; an upload needs the host's texture.
TEST(TextureRendererNoDevice, FormatAndFramesNeedNoDevice) {
    HRESULT hr = E_FAIL;
    // Made with no reference; the holder takes the first.
    ComPtr<TextureRenderer> r(new TextureRenderer(nullptr, &hr));
    EXPECT_EQ(S_OK, hr);
    r->AddRef();
    CMediaType mt = Rgb24Type(4, 4);
    EXPECT_EQ(S_OK, r->SetMediaType(&mt));
    std::vector<BYTE> dib = MakeDib(4, 4, false, Coded);
    FakeSample sample(dib.data(), static_cast<LONG>(dib.size()));
    EXPECT_EQ(S_OK, r->DoRenderSample(&sample));
    EXPECT_TRUE(r->IsFrameReady());
    ExpectPixel(CodedValue(3, 3), r->GetPixel(3, 3));
    EXPECT_EQ(E_FAIL, r->UploadFrame(nullptr));
    EXPECT_EQ(E_FAIL, r->UploadHeldFrame(nullptr));
}

TEST_F(Renderer, SampleBeforeAnyFormatIsRefused) {
    BYTE bytes[16] = {};
    FakeSample sample(bytes, sizeof bytes);
    EXPECT_EQ(E_FAIL, r->DoRenderSample(&sample));
    EXPECT_FALSE(r->IsFrameReady());
    ExpectPixel(D3DXVECTOR3(0, 0, 0), r->GetPixel(0, 0));
}

TEST_F(Renderer, FrameBufferIsTopDownAndGapFree) {
    struct Case {
        LONG width, height;
        bool topDown;
    };
    for (const Case& c :
         {Case{.width = 641, .height = 5, .topDown = false}, Case{.width = 641, .height = 5, .topDown = true},
          Case{.width = 1, .height = 3, .topDown = false}, Case{.width = 1, .height = 3, .topDown = true},
          Case{.width = 640, .height = 2, .topDown = false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.topDown ? " top-down" : ""));
        r->SetFrameReady(false);
        Feed(c.width, c.height, c.topDown, Coded);
        const BYTE* fb = r->GetFrameBuffer();
        for (LONG y = 0; y < c.height; ++y) {
            for (LONG x = 0; x < c.width; ++x) {
                uint32_t want = Coded(x, y);
                const BYTE* p = fb + 3 * (y * c.width + x);
                ASSERT_EQ(want, static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16)) << x << "," << y;
            }
        }
        // Corners, a column past the row's end, a row past the bottom.
        ExpectPixel(CodedValue(0, 0), r->GetPixel(0, 0));
        ExpectPixel(CodedValue(c.width - 1, c.height - 1), r->GetPixel(c.width - 1, c.height - 1));
        ExpectPixel(CodedValue(0, 1), r->GetPixel(c.width, 0));
        ExpectPixel(CodedValue(c.width - 1, 0), r->GetPixel(-1, 1));
        ExpectPixel(D3DXVECTOR3(0, 0, 0), r->GetPixel(0, c.height));
        ExpectPixel(D3DXVECTOR3(0, 0, 0), r->GetPixel(-1, 0));
        ExpectPixel(D3DXVECTOR3(0, 0, 0), r->GetPixel(0, -1));
        ExpectPixel(D3DXVECTOR3(0, 0, 0), r->GetPixel(0x7FFFFFFF, 0x7FFFFFFF));
    }
}

TEST_F(Renderer, PixelValuesAreExact) {
    const float k = 1.0f / 255.0f;
    uint32_t bits;
    std::memcpy(&bits, &k, 4);
    EXPECT_EQ(0x3B808081u, bits);
    // Pixels: (b0 g128 r255), white, black.
    const uint32_t colours[3] = {0xFF8000, 0xFFFFFF, 0x000000};
    Feed(3, 1, false, [&](LONG x, LONG) { return colours[x]; });
    ExpectPixel(D3DXVECTOR3(1.0f, 0.50196081f, 0.0f), r->GetPixel(0, 0));
    ExpectPixel(D3DXVECTOR3(1.0f, 1.0f, 1.0f), r->GetPixel(1, 0));
    ExpectPixel(D3DXVECTOR3(0.0f, 0.0f, 0.0f), r->GetPixel(2, 0));
}

TEST_F(Renderer, SamplesWhileAFrameWaitsAreDropped) {
    Feed(4, 2, false, [](LONG, LONG) { return 0x112233u; });
    std::vector<BYTE> second = MakeDib(4, 2, false, [](LONG, LONG) { return 0x445566u; });
    FakeSample sample(second.data(), static_cast<LONG>(second.size()));
    EXPECT_EQ(S_OK, r->DoRenderSample(&sample));
    EXPECT_TRUE(r->IsFrameReady());
    ExpectPixel(PixelValue(0x33, 0x22, 0x11), r->GetPixel(3, 1));
    // Once taken, the next sample goes in; through the paused-graph entry too.
    r->SetFrameReady(false);
    r->OnReceiveFirstSample(&sample);
    EXPECT_TRUE(r->IsFrameReady());
    ExpectPixel(PixelValue(0x66, 0x55, 0x44), r->GetPixel(3, 1));
}

// A sample that arrives while the graph is paused is copied as the pause's
// still frame, and the base renderer renders it again once the graph runs.
// The host has taken it by then: the same picture is not offered again,
// stamped or not (a live camera without a graph clock stamps none). Any
// other sample, or the same one after a seek or a stop, is a frame of its
// own.
TEST_F(Renderer, APausesStillFrameIsNotOfferedAgainWhenTheGraphRuns) {
    enum class Between { Nothing, Seek, Stop };
    struct Case {
        const char* what;
        bool sameSample;
        Between between;
        bool offered;
    };
    const Case cases[] = {
        {.what = "the still frame, rendered as the graph runs",
         .sameSample = true,
         .between = Between::Nothing,
         .offered = false},
        {.what = "the next sample", .sameSample = false, .between = Between::Nothing, .offered = true},
        {.what = "the same sample after a seek", .sameSample = true, .between = Between::Seek, .offered = true},
        {.what = "the same address after a stop", .sameSample = true, .between = Between::Stop, .offered = true},
    };
    for (bool stamped : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (stamped ? ", stamped" : ", unstamped"));
            CMediaType mt = Rgb24Type(4, 2);
            ASSERT_EQ(S_OK, r->SetMediaType(&mt));
            std::vector<BYTE> first = MakeDib(4, 2, false, [](LONG, LONG) { return 0x112233u; });
            std::vector<BYTE> second = MakeDib(4, 2, false, [](LONG, LONG) { return 0x445566u; });
            FakeSample still(first.data(), static_cast<LONG>(first.size()));
            FakeSample next(second.data(), static_cast<LONG>(second.size()));
            if (stamped) {
                still.SetTimes(0, 400000);
                next.SetTimes(400000, 800000);
            }

            r->OnReceiveFirstSample(&still);
            ASSERT_TRUE(r->IsFrameReady());
            r->SetFrameReady(false);  // the host took it
            if (c.between == Between::Seek)
                r->BeginSegment(0);
            else if (c.between == Between::Stop)
                r->Inactive();
            EXPECT_EQ(S_OK, r->DoRenderSample(c.sameSample ? &still : &next));
            EXPECT_EQ(c.offered, r->IsFrameReady());
            r->SetFrameReady(false);
        }
    }
}

TEST_F(Renderer, UnreadableOrShortSamplesAreSkipped) {
    CMediaType mt = Rgb24Type(5, 3);  // pitch 16, 48 bytes
    ASSERT_EQ(S_OK, r->SetMediaType(&mt));
    std::vector<BYTE> dib = MakeDib(5, 3, false, Coded);
    FakeSample noPointer(dib.data(), 48);
    noPointer.FailPointer(true);
    EXPECT_TRUE(FAILED(r->DoRenderSample(&noPointer)));
    EXPECT_FALSE(r->IsFrameReady());
    FakeSample shortSample(dib.data(), 48);
    shortSample.SetLength(47);
    EXPECT_TRUE(FAILED(r->DoRenderSample(&shortSample)));
    EXPECT_FALSE(r->IsFrameReady());
    shortSample.SetLength(48);
    EXPECT_EQ(S_OK, r->DoRenderSample(&shortSample));
    EXPECT_TRUE(r->IsFrameReady());
}

// Reads level 0 of a texture as rows of 32-bit texels.
std::vector<uint32_t> ReadTexels(IDirect3DTexture9* texture, UINT width, UINT height, UINT bytesPerTexel) {
    std::vector<uint32_t> out;
    D3DLOCKED_RECT lr;
    if (FAILED(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY)))
        return out;
    for (UINT y = 0; y < height; ++y) {
        const BYTE* row = static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch;
        for (UINT x = 0; x < width; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, row + x * bytesPerTexel, bytesPerTexel);
            out.push_back(v);
        }
    }
    texture->UnlockRect(0);
    return out;
}

void FillTexture(IDirect3DTexture9* texture, BYTE value) {
    D3DLOCKED_RECT lr;
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    ASSERT_EQ(S_OK, texture->LockRect(0, &lr, nullptr, 0));
    for (UINT y = 0; y < desc.Height; ++y) std::memset(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, value, lr.Pitch);
    texture->UnlockRect(0);
}

TEST_F(Renderer, UploadWritesBgraWithOpaqueAlpha) {
    for (LONG width : {641L, 17L, 1L}) {
        SCOPED_TRACE(width);
        r->SetFrameReady(false);
        Feed(width, 3, false, Coded);
        ComPtr<IDirect3DTexture9> staging(MakeStagingTexture(static_cast<UINT>(width), 3));
        ASSERT_NE(nullptr, staging.Get());
        FillTexture(staging.Get(), 0x77);
        ASSERT_EQ(S_OK, r->UploadFrame(staging.Get()));
        std::vector<uint32_t> texels = ReadTexels(staging.Get(), width, 3, 4);
        staging.Reset();
        ASSERT_EQ(static_cast<size_t>(width * 3), texels.size());
        for (LONG y = 0; y < 3; ++y) {
            for (LONG x = 0; x < width; ++x) {
                ASSERT_EQ(0xFF000000u | Coded(x, y), texels[y * width + x]) << x << "," << y;
            }
        }
        // The upload leaves the flag to the host.
        EXPECT_TRUE(r->IsFrameReady());
    }
}

// A renderer told the picture's turn gives the turned size, and the texture
// and the pixel reads both show the turned picture, for bottom-up and
// top-down samples.
TEST_F(Renderer, TurnedPictureReachesTextureAndPixelReads) {
    const LONG width = 7, height = 5;
    for (int turn : {90, 180, 270}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "turn " << turn << (topDown ? " top-down" : " bottom-up"));
            r->SetFrameReady(false);
            r->SetTurn(turn);
            Feed(width, height, topDown, Coded);
            const bool sideways = turn != 180;
            const LONG turnedWidth = sideways ? height : width, turnedHeight = sideways ? width : height;
            ASSERT_EQ(turnedWidth, r->GetVideoWidth());
            ASSERT_EQ(turnedHeight, r->GetVideoHeight());
            ComPtr<IDirect3DTexture9> staging(
                MakeStagingTexture(static_cast<UINT>(turnedWidth), static_cast<UINT>(turnedHeight)));
            ASSERT_NE(nullptr, staging.Get());
            ASSERT_EQ(S_OK, r->UploadFrame(staging.Get()));
            std::vector<uint32_t> texels = ReadTexels(staging.Get(), turnedWidth, turnedHeight, 4);
            staging.Reset();
            for (LONG oy = 0; oy < turnedHeight; ++oy) {
                for (LONG ox = 0; ox < turnedWidth; ++ox) {
                    // The picture pixel the clockwise turn puts at (ox, oy).
                    const LONG x = turn == 90 ? oy : turn == 180 ? width - 1 - ox : width - 1 - oy;
                    const LONG y = turn == 90 ? height - 1 - ox : turn == 180 ? height - 1 - oy : ox;
                    ASSERT_EQ(0xFF000000u | Coded(x, y), texels[oy * turnedWidth + ox]) << ox << "," << oy;
                    ExpectPixel(CodedValue(x, y), r->GetPixel(ox, oy));
                }
            }
        }
    }
}

// The frame last taken (flag clear, no copy under way) goes into a texture
// made anew; with the flag set it is the waiting frame, as UploadFrame takes
// it. Either way the flag stays as it was.
TEST_F(Renderer, HeldFrameGoesIntoANewTexture) {
    Feed(6, 4, false, Coded);
    r->SetFrameReady(false);
    ComPtr<IDirect3DTexture9> staging(MakeStagingTexture(6, 4));
    ASSERT_NE(nullptr, staging.Get());
    FillTexture(staging.Get(), 0x77);
    ASSERT_EQ(S_OK, r->UploadHeldFrame(staging.Get()));
    std::vector<uint32_t> texels = ReadTexels(staging.Get(), 6, 4, 4);
    for (LONG y = 0; y < 4; ++y) {
        for (LONG x = 0; x < 6; ++x) ASSERT_EQ(0xFF000000u | Coded(x, y), texels[y * 6 + x]) << x << "," << y;
    }
    EXPECT_FALSE(r->IsFrameReady());

    std::vector<BYTE> next = MakeDib(6, 4, false, [](LONG, LONG) { return 0x445566u; });
    FakeSample sample(next.data(), static_cast<LONG>(next.size()));
    ASSERT_EQ(S_OK, r->DoRenderSample(&sample));
    ASSERT_EQ(S_OK, r->UploadHeldFrame(staging.Get()));
    EXPECT_EQ(0xFF445566u, ReadTexels(staging.Get(), 1, 1, 4).at(0));
    EXPECT_TRUE(r->IsFrameReady());
}

TEST_F(Renderer, UploadStaysInsideALevelSmallerThanTheFrame) {
    Feed(16, 8, false, Coded);
    ComPtr<IDirect3DTexture9> small(MakeStagingTexture(8, 4));
    ASSERT_NE(nullptr, small.Get());
    ASSERT_EQ(S_OK, r->UploadFrame(small.Get()));
    std::vector<uint32_t> texels = ReadTexels(small.Get(), 8, 4, 4);
    ASSERT_EQ(32u, texels.size());
    for (LONG y = 0; y < 4; ++y) {
        for (LONG x = 0; x < 8; ++x) ASSERT_EQ(0xFF000000u | Coded(x, y), texels[y * 8 + x]) << x << "," << y;
    }
}

TEST_F(Renderer, UploadFillsOnlyTheFramePartOfALargerLevel) {
    Feed(5, 3, false, Coded);
    ComPtr<IDirect3DTexture9> big(MakeStagingTexture(8, 4));
    ASSERT_NE(nullptr, big.Get());
    FillTexture(big.Get(), 0x77);
    ASSERT_EQ(S_OK, r->UploadFrame(big.Get()));
    std::vector<uint32_t> texels = ReadTexels(big.Get(), 8, 4, 4);
    for (LONG y = 0; y < 4; ++y) {
        for (LONG x = 0; x < 8; ++x) {
            uint32_t want = x < 5 && y < 3 ? 0xFF000000u | Coded(x, y) : 0x77777777u;
            ASSERT_EQ(want, texels[y * 8 + x]) << x << "," << y;
        }
    }
}

// Before the first sample the texture shows opaque black, turned or not;
// the 16-bit format takes the top five bits of each colour, of the plain
// picture and of a turned one alike; any other format is left alone.
TEST_F(Renderer, UploadIntoOtherLevelFormats) {
    for (int turn : {0, 90}) {
        SCOPED_TRACE(::testing::Message() << "turn " << turn);
        r->SetFrameReady(false);
        r->SetTurn(turn);
        const LONG width = turn ? 2 : 3, height = turn ? 3 : 2;  // as the texture shows it
        CMediaType mt = Rgb24Type(3, 2);
        ASSERT_EQ(S_OK, r->SetMediaType(&mt));
        ComPtr<IDirect3DTexture9> t32(MakeStagingTexture(static_cast<UINT>(width), static_cast<UINT>(height)));
        ASSERT_NE(nullptr, t32.Get());
        FillTexture(t32.Get(), 0x77);
        ASSERT_EQ(S_OK, r->UploadFrame(t32.Get()));
        for (uint32_t v : ReadTexels(t32.Get(), width, height, 4)) ASSERT_EQ(0xFF000000u, v);
        t32.Reset();

        Feed(3, 2, false, Coded);
        ComPtr<IDirect3DTexture9> t16(
            MakeStagingTexture(static_cast<UINT>(width), static_cast<UINT>(height), D3DFMT_A1R5G5B5));
        ASSERT_NE(nullptr, t16.Get());
        ASSERT_EQ(S_OK, r->UploadFrame(t16.Get()));
        std::vector<uint32_t> texels = ReadTexels(t16.Get(), width, height, 2);
        for (LONG oy = 0; oy < height; ++oy) {
            for (LONG ox = 0; ox < width; ++ox) {
                // Turned clockwise, texel (ox, oy) is picture pixel (oy, 1 - ox).
                const uint32_t c = turn ? Coded(oy, 1 - ox) : Coded(ox, oy);
                const uint32_t want = 0x8000u | ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
                ASSERT_EQ(want, texels[oy * width + ox]) << ox << "," << oy;
            }
        }
        t16.Reset();
        ComPtr<IDirect3DTexture9> other(
            MakeStagingTexture(static_cast<UINT>(width), static_cast<UINT>(height), D3DFMT_X8R8G8B8));
        ASSERT_NE(nullptr, other.Get());
        FillTexture(other.Get(), 0x77);
        ASSERT_EQ(S_OK, r->UploadFrame(other.Get()));
        for (uint32_t v : ReadTexels(other.Get(), width, height, 4)) ASSERT_EQ(0x77777777u, v);
    }
}

}  // namespace
