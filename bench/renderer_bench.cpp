// Times the renderer's two byte movers against baselines measured in the
// same run: the streaming thread's sample copy and the host's upload against
// memcpy of the same output bytes, and the upload against D3DX converting
// the same 24-bit frame into the same staging texture.
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/bench_util.h"
#include "renderer/FrameCopy.h"
#include "renderer/TextureRenderer.h"
#include "tests/renderer/renderer_test_util.h"
#include "tests/support/d3d_test_device.h"

namespace {

// Runs both operations in alternation, rounds times, after a warm-up, and
// gives the median time of one call of each in milliseconds.
void Compare(const std::function<void()>& ours, const std::function<void()>& baseline, int rounds, double* oursMs,
             double* baseMs) {
    // The two untimed calls of each operation come first so that page faults and cold caches of a
    // first use stay out of the medians.
    for (int i = 0; i < 2; ++i) {
        ours();
        baseline();
    }
    std::vector<double> a, b;
    // One call of each per round means that a slow spell of the machine falls on both sides alike,
    // and t1 is both the end of one timing and the start of the next. The callers pass odd round
    // counts, so the median is a single middle sample and a few interrupted calls don't move it.
    for (int i = 0; i < rounds; ++i) {
        double t0 = bench::Now();
        ours();
        double t1 = bench::Now();
        baseline();
        double t2 = bench::Now();
        a.push_back((t1 - t0) * 1000.0);
        b.push_back((t2 - t1) * 1000.0);
    }
    *oursMs = bench::Median(a);
    *baseMs = bench::Median(b);
}

// The ratio is ours over base, so 0.50 ms against 0.25 ms prints 2.00. The column widths must
// match those of the heading printed in main.
void Row(const char* size, const char* what, double ours, double base, const char* baseline) {
    std::printf("%-10s %-26s %10.3f %10.3f %8.2f   %s\n", size, what, ours, base, ours / base, baseline);
}

// A picture turned on its way into the texture (a phone clip's track
// matrix), against the plain renderer r and its staging texture, for a
// quarter and a half turn: the upload alone, and a frame's whole way from
// the sample into the texture. False when the turned format is refused.
bool TurnedRows(IDirect3DDevice9* device, const char* sizeName, LONG width, LONG height, int rounds,
                const CMediaType& mt, FakeSample& sample, TextureRenderer* r, IDirect3DTexture9* staging) {
    // The plain renderer must already hold a frame, since its upload is timed below before any
    // sample is delivered to it here; main's sample copy timing leaves one.
    for (int turn : {90, 180}) {
        HRESULT hr = E_FAIL;
        TextureRenderer* turned = new TextureRenderer(nullptr, &hr);
        // This reference is given back by Release on both ways out of the loop body; nothing
        // deletes the renderer directly.
        turned->AddRef();
        turned->SetTurn(turn);
        // A quarter turn swaps the sides: 640x480 needs a texture of 480x640, while a half turn
        // keeps 640x480.
        const UINT turnedWidth = static_cast<UINT>(turn == 90 ? height : width);
        const UINT turnedHeight = static_cast<UINT>(turn == 90 ? width : height);
        IDirect3DTexture9* turnedStaging = nullptr;
        // The texture is only tried once the type is accepted, so on either failure there is no
        // texture to free, just the renderer. The sample, r and staging stay the caller's.
        if (turned->SetMediaType(&mt) != S_OK ||
            FAILED(D3DXCreateTexture(device, turnedWidth, turnedHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                     &turnedStaging))) {
            std::fprintf(stderr, "renderer_bench: turned format %s refused\n", sizeName);
            turned->Release();
            return false;
        }
        // One frame has to be delivered before the upload alone can be timed; that comparison then
        // uploads this same frame over and over.
        turned->SetFrameReady(false);
        turned->DoRenderSample(&sample);
        // A quarter turn goes by AVX2 where the processor has it; its SSSE3
        // code is timed too then, as on processors without.
        const bool bothPaths = turn == 90 && framecopy::HasAvx2();
        for (bool avx2 : bothPaths ? std::vector<bool>{true, false} : std::vector<bool>{true}) {
            // The switch is not tied to one renderer, so the plain baseline runs under the same
            // setting and is timed anew for each path.
            framecopy::AllowAvx2(avx2);
            const char* path = !bothPaths ? "" : avx2 ? ", AVX2" : ", SSSE3";
            char what[64];
            double ours, base;
            Compare([&] { turned->UploadFrame(turnedStaging); }, [&] { r->UploadFrame(staging); }, rounds, &ours,
                    &base);
            std::snprintf(what, sizeof what, "turned upload, %d%s", turn, path);
            Row(sizeName, what, ours, base, "the plain upload");
            // Copy and upload are timed as one, so the cost of turning counts whichever of the two
            // steps does it.
            Compare(
                [&] {
                    turned->SetFrameReady(false);
                    turned->DoRenderSample(&sample);
                    turned->UploadFrame(turnedStaging);
                },
                [&] {
                    r->SetFrameReady(false);
                    r->DoRenderSample(&sample);
                    r->UploadFrame(staging);
                },
                rounds, &ours, &base);
            std::snprintf(what, sizeof what, "turned frame, %d%s", turn, path);
            Row(sizeName, what, ours, base, "the plain frame (sample copy and upload)");
        }
        // Allowed again before the next turn and before main's later conversion timing, which
        // would otherwise inherit the last setting of the loop.
        framecopy::AllowAvx2(true);
        turnedStaging->Release();
        turned->Release();
    }
    return true;
}

}  // namespace

int main() {
    CoInitialize(nullptr);
    D3DTestDevice device;
    HRESULT hr = device.Create();
    if (FAILED(hr)) {
        std::fprintf(stderr, "renderer_bench: no Direct3D device (0x%08lx)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    struct Size {
        const char* name;
        LONG width, height;
        int rounds;
    };
    // Rounds fall as frames grow, since 3840x2160 has 27 times the pixels of 640x480.
    const Size sizes[] = {{"640x480", 640, 480, 41}, {"1920x1080", 1920, 1080, 21}, {"3840x2160", 3840, 2160, 11}};

    std::printf("Median time of one call in ms; ratio = ours / baseline (lower is better).\n");
    std::printf("Fast conversion: %s\n\n", framecopy::HasSsse3()
                                               ? (framecopy::HasAvx2() ? "SSSE3, quarter turns AVX2" : "SSSE3")
                                               : "scalar (no SSSE3)");
    std::printf("%-10s %-26s %10s %10s %8s   %s\n", "size", "operation", "ours", "baseline", "ratio", "baseline is");

    for (const Size& s : sizes) {
        hr = E_FAIL;
        TextureRenderer* r = new TextureRenderer(nullptr, &hr);
        r->AddRef();
        CMediaType mt = Rgb24Type(s.width, s.height);
        IDirect3DTexture9* staging = nullptr;
        if (r->SetMediaType(&mt) != S_OK ||
            FAILED(D3DXCreateTexture(device.Device(), static_cast<UINT>(s.width), static_cast<UINT>(s.height), 1, 0,
                                     D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging))) {
            std::fprintf(stderr, "renderer_bench: format %s refused\n", s.name);
            r->Release();
            return 1;
        }
        // The pitch is asked for after the type is accepted, and it sizes the sample so that
        // padded rows would fit too. At 640x480 the memcpy baselines move 921600 bytes for the
        // frame and 1228800 for the texture.
        const size_t pitch = static_cast<size_t>(r->GetVideoPitch());
        const size_t frameBytes = static_cast<size_t>(s.width) * s.height * 3;
        const size_t texBytes = static_cast<size_t>(s.width) * s.height * 4;
        std::vector<BYTE> sampleBytes(pitch * s.height);
        // The low byte climbs by 7 and repeats every 256 bytes, but the shifted term moves the
        // pattern on by one every 2048 bytes: byte 0 is 0, byte 1 is 7, byte 2048 is 1.
        for (size_t i = 0; i < sampleBytes.size(); ++i) sampleBytes[i] = static_cast<BYTE>(i * 7 + (i >> 11));
        // Both buffers are filled on creation, so their pages are in use before memcpy is timed,
        // and the larger texture size serves both memcpy baselines.
        std::vector<BYTE> src(texBytes, 0x3C), dst(texBytes);
        FakeSample sample(sampleBytes.data(), static_cast<LONG>(sampleBytes.size()));
        double ours, base;

        // This comparison has to come first: it leaves in r the frame that the uploads, the D3DX
        // baseline and TurnedRows go on to read.
        Compare(
            [&] {
                r->SetFrameReady(false);
                r->DoRenderSample(&sample);
            },
            [&] { std::memcpy(dst.data(), src.data(), frameBytes); }, s.rounds, &ours, &base);
        Row(s.name, "sample copy", ours, base, "memcpy of the frame's bytes");

        Compare([&] { r->UploadFrame(staging); }, [&] { std::memcpy(dst.data(), src.data(), texBytes); }, s.rounds,
                &ours, &base);
        Row(s.name, "upload", ours, base, "memcpy of the texture's bytes");

        IDirect3DSurface9* surface = nullptr;
        staging->GetSurfaceLevel(0, &surface);
        // The pointer is borrowed from r and read again by the last comparison, after TurnedRows
        // has delivered more samples to r, so the buffer must stay in place across deliveries.
        const BYTE* frame = r->GetFrameBuffer();
        RECT rect = {0, 0, s.width, s.height};
        Compare([&] { r->UploadFrame(staging); },
                [&] {
                    // Rows are read as packed, 1920 bytes for a width of 640. Without a filter or
                    // a colour key, D3DX only converts the format, into the same level that the
                    // upload writes.
                    D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, frame, D3DFMT_R8G8B8,
                                              static_cast<UINT>(s.width * 3), nullptr, &rect, D3DX_FILTER_NONE, 0);
                },
                s.rounds, &ours, &base);
        Row(s.name, "upload", ours, base, "D3DXLoadSurfaceFromMemory R8G8B8");
        surface->Release();

        if (!TurnedRows(device.Device(), s.name, s.width, s.height, s.rounds, mt, sample, r, staging)) {
            staging->Release();
            r->Release();
            return 1;
        }

        // Both loops write to this plain memory, so the row compares the conversion alone, with no
        // texture involved.
        std::vector<BYTE> out(texBytes);
        Compare([&] { framecopy::BgrToBgraFast(frame, s.width * 3, s.width, s.height, out.data(), s.width * 4); },
                [&] { framecopy::BgrToBgraStraight(frame, s.width * 3, s.width, s.height, out.data(), s.width * 4); },
                s.rounds, &ours, &base);
        Row(s.name, "fast conversion", ours, base, "the straight loop");

        staging->Release();
        r->Release();
    }
    // The goals are only printed for the reader: an exit code of 0 means every size was measured,
    // not that the goals were met.
    std::printf("\nGoals: upload / D3DX <= 0.33, upload / memcpy <= 2, turned upload / plain upload <= 1.5.\n");
    CoUninitialize();
    return 0;
}
