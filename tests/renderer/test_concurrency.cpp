// A streaming thread delivering as fast as it can against the host thread
// taking frames: every upload is one whole frame, pixel reads are never torn,
// and format changes in the middle break neither.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dshowbase/comptr.h"
#include "tests/renderer/renderer_test_util.h"

namespace {

struct Size {
    LONG width, height;  // a negative height is a top-down format
};

// Frames carry their number in all three bytes of every pixel.
uint32_t FrameColour(uint32_t n) {
    return n & 0xFFFFFFu;
}

TEST(RendererConcurrency, HandoffNeverShowsAMixedOrTornFrame) {
    ASSERT_NE(nullptr, SharedDevice());
    // Distinct widths, so the host can tell the formats apart.
    const Size formats[] = {{.width = 320, .height = 240}, {.width = 161, .height = 97}, {.width = 64, .height = -48}};
    const int kUploadsPerFormat = 120;

    RendererRef r;
    CMediaType first = Rgb24Type(formats[0].width, formats[0].height);
    ASSERT_EQ(S_OK, r->SetMediaType(&first));

    std::atomic<int> wantFormat{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> delivered{0};
    std::atomic<int> formatFailures{0};

    // Stops and joins the streaming thread however the test body ends.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread thread;
        ~Joiner() {
            stop.store(true);
            if (thread.joinable())
                thread.join();
        }
    } streaming{stop, std::thread([&] {
                    int format = 0;
                    std::vector<BYTE> dib;
                    for (uint32_t n = 1; !stop.load(); ++n) {
                        int want = wantFormat.load();
                        if (want != format) {
                            CMediaType mt = Rgb24Type(formats[want].width, formats[want].height);
                            if (r->SetMediaType(&mt) != S_OK)
                                formatFailures.fetch_add(1);
                            format = want;
                        }
                        const Size& s = formats[format];
                        const LONG height = s.height < 0 ? -s.height : s.height;
                        const LONG pitch = (s.width * 3 + 3) & ~3;
                        dib.resize(static_cast<size_t>(pitch) * height);
                        const uint32_t c = FrameColour(n);
                        for (LONG y = 0; y < height; ++y) {
                            BYTE* row = &dib[static_cast<size_t>(y) * pitch];
                            for (LONG x = 0; x < s.width; ++x) std::memcpy(row + 3 * x, &c, 3);
                        }
                        delivered.store(n);
                        FakeSample sample(dib.data(), static_cast<LONG>(dib.size()));
                        r->DoRenderSample(&sample);
                    }
                })};

    ComPtr<IDirect3DTexture9> staging;
    LONG stagingWidth = 0;
    int uploads = 0, pixelReads = 0, blankUploads = 0;
    LONG lastWidth = 0;
    uint32_t lastUploaded = 0, lastPixel = 0;
    unsigned seed = 12345;
    const DWORD deadline = GetTickCount() + 60000;  // only against a hang
    while (uploads < kUploadsPerFormat * 3 && GetTickCount() < deadline && !HasFatalFailure()) {
        wantFormat.store(uploads / kUploadsPerFormat);
        if (!r->IsFrameReady()) {
            // Reads while the streaming thread may be writing.
            CAutoLock lock(r->GetFrameLock());
            const LONG w = r->GetVideoWidth(), h = r->GetVideoHeight();
            if (w != lastWidth) {
                lastWidth = w;
                lastUploaded = lastPixel = 0;
            }
            seed = seed * 1103515245u + 12345u;
            const int x = static_cast<int>((seed >> 8) % static_cast<unsigned>(w));
            const int y = static_cast<int>((seed >> 20) % static_cast<unsigned>(h));
            D3DXVECTOR3 v = r->GetPixel(x, y);
            const uint32_t n = static_cast<uint32_t>(v.z * 255.0f + 0.5f) |
                               static_cast<uint32_t>(v.y * 255.0f + 0.5f) << 8 |
                               static_cast<uint32_t>(v.x * 255.0f + 0.5f) << 16;
            ASSERT_GE(n, lastPixel) << "a pixel read went back in time (torn?)";
            ASSERT_LE(n, FrameColour(delivered.load()));
            lastPixel = n;
            ++pixelReads;
            continue;
        }
        {
            CAutoLock lock(r->GetFrameLock());
            const LONG w = r->GetVideoWidth(), h = r->GetVideoHeight();
            if (w != lastWidth) {
                lastWidth = w;
                lastUploaded = lastPixel = 0;
            }
            // The host's staging texture follows the frame size, as the
            // channel's does.
            if (w != stagingWidth) {
                staging.Reset();
                ASSERT_EQ(S_OK,
                          SharedDevice()->CreateTexture(static_cast<UINT>(w), static_cast<UINT>(h), 1, 0,
                                                        D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, staging.Put(), nullptr));
                stagingWidth = w;
            }
            ASSERT_EQ(S_OK, r->UploadFrame(staging.Get()));
            IDirect3DTexture9* t = staging.Get();
            D3DLOCKED_RECT lr;
            ASSERT_EQ(S_OK, t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
            const uint32_t first = *static_cast<const uint32_t*>(lr.pBits);
            bool uniform = true;
            for (LONG y = 0; y < h && uniform; ++y) {
                const uint32_t* row =
                    reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
                for (LONG x = 0; x < w; ++x) uniform = uniform && row[x] == first;
            }
            t->UnlockRect(0);
            ASSERT_TRUE(uniform) << "an upload mixed two frames";
            // While the flag is set the buffer must stay put: it still holds
            // the frame just uploaded, at both ends.
            const BYTE* fb = r->GetFrameBuffer();
            const size_t last = (static_cast<size_t>(w) * h - 1) * 3;
            for (size_t at : {size_t{0}, last}) {
                const uint32_t held = fb[at] | fb[at + 1] << 8 | fb[at + 2] << 16;
                ASSERT_EQ(first & 0xFFFFFFu, held) << "the frame changed while the flag was set";
            }
            ASSERT_EQ(0xFF000000u, first & 0xFF000000u);
            const uint32_t n = first & 0xFFFFFFu;
            if (n == 0) {
                ++blankUploads;  // the zeroed buffer of a new format
            } else {
                ASSERT_GT(n, lastUploaded) << "an upload repeated or went back";
                lastUploaded = lastPixel = n;
            }
            ++uploads;
        }
        r->SetFrameReady(false);
    }
    stop.store(true);
    streaming.thread.join();

    EXPECT_EQ(kUploadsPerFormat * 3, uploads);
    EXPECT_EQ(0, formatFailures.load());
    EXPECT_LE(blankUploads, 2);
    EXPECT_GT(pixelReads, 0);
    // Far more frames were delivered than taken: the rest were dropped.
    EXPECT_GT(delivered.load(), static_cast<uint32_t>(uploads));
}

}  // namespace
