// Device reset benchmark: a host drawing at about 60 fps resets its device
// every so often while a clip with sound plays, as it does at every alt-tab
// out of full screen. The figure is how long the picture stands still at a
// reset: from the copy of the last new frame before the reset to the copy of
// the first new frame after it, over 20 resets. The baseline is one frame's
// duration of the clip; the picture stands still that long between any two
// frames. The host's own Reset call is part of the figure, as it is of what
// a user sees.
// Usage: device_reset_bench [--resets N]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "dshowbase/comptr.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tests/support/d3d_test_device.h"
#include "tools/avigen/avigen.h"
#include "tools/mtplay/CountingDevice.h"

using bench::Format;
using bench::Row;

namespace {

const DWORD kDrawMs = 16;  // a host drawing at about 60 fps
const int kFps = 25;
const double kFrameMs = 1000.0 / kFps;
const double kBetweenResetsMs = 700.0;

struct Settings {
    int resets = 20;
};

// Notes the number of each frame copied into a device texture (the blue of
// the top left pixel of avigen's numbered pattern) and when.
class FrameNotingDevice final : public CountingDevice {
public:
    using CountingDevice::CountingDevice;

    struct Copy {
        int frame;
        double ms;
    };

    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* rect, IDirect3DSurface9* target,
                                            const POINT* point) override {
        int frame = -1;
        D3DLOCKED_RECT locked;
        if (source && SUCCEEDED(source->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            frame = static_cast<const BYTE*>(locked.pBits)[0];
            source->UnlockRect();
        }
        const HRESULT hr = CountingDevice::UpdateSurface(source, rect, target, point);
        if (SUCCEEDED(hr) && (copies.empty() || copies.back().frame != frame))
            copies.push_back({frame, bench::Now() * 1000.0});
        return hr;
    }

    // New frames only: a texture made anew copies the frame on show again.
    std::vector<Copy> copies;

private:
    ~FrameNotingDevice() override = default;
};

struct Reset {
    double stillMs;  // from the last new frame before to the first after
    double callMs;   // the host's Reset call alone
    bool successor;  // the first frame after followed the last before
};

// Binds at the host's pace until ms have passed or until, with
// untilNewFrame, a new frame has been copied.
void Draw(Qor_DX8_MediaTexture& channel, FrameNotingDevice* device, double ms, bool untilNewFrame) {
    const size_t before = device->copies.size();
    const double end = bench::Now() * 1000.0 + ms;
    while (bench::Now() * 1000.0 < end && !(untilNewFrame && device->copies.size() > before)) {
        const double start = bench::Now() * 1000.0;
        channel.SetTexture(0);
        const double spent = bench::Now() * 1000.0 - start;
        if (spent < kDrawMs)
            Sleep(static_cast<DWORD>(kDrawMs - spent));
    }
}

bool Measure(const Settings& settings, D3DTestDevice& real, std::vector<Reset>* resets) {
    bench::TempFolder folder("device_reset_bench");
    avigen::Options clip;
    clip.width = 320;
    clip.height = 240;
    clip.fps = kFps;
    clip.frames = kFps * 20;
    clip.audio = true;
    const std::string path = folder.File("reset.avi");
    std::string error;
    if (!avigen::WriteAvi(path, clip, &error)) {
        std::printf("cannot write the clip: %s\n", error.c_str());
        return false;
    }
    ComPtr<FrameNotingDevice> device(new FrameNotingDevice(real.Device()));
    bench::UseDevice(device.Get());
    bool ok = true;
    {
        Qor_DX8_MediaTexture channel;
        channel.SetLoopingEnabled(true);
        std::vector<char> text(path.begin(), path.end());
        text.push_back('\0');
        if (!channel.LoadTextureFromFile(text.data())) {
            std::printf("the clip did not load\n");
            bench::PrintHostMessages();
            ok = false;
        }
        Draw(channel, device.Get(), 1000.0, false);
        for (int i = 0; ok && i < settings.resets; ++i) {
            // Reset at a random moment of a frame's time on show.
            Draw(channel, device.Get(), kBetweenResetsMs + (i * 7919 % 40), false);
            if (device->copies.empty()) {
                std::printf("no frame reached the texture\n");
                ok = false;
                break;
            }
            const FrameNotingDevice::Copy last = device->copies.back();
            const double begin = bench::Now() * 1000.0;
            channel.InvalidateDeviceObjects();
            D3DPRESENT_PARAMETERS pp = real.Params();
            const HRESULT hr = device->Reset(&pp);
            const double called = bench::Now() * 1000.0 - begin;
            if (FAILED(hr)) {
                std::printf("Reset failed: 0x%08lx\n", static_cast<unsigned long>(hr));
                ok = false;
                break;
            }
            const size_t before = device->copies.size();
            Draw(channel, device.Get(), 3000.0, true);
            // The frame on show may come again first, into the new texture.
            if (device->copies.size() > before && device->copies.back().frame == last.frame)
                Draw(channel, device.Get(), 3000.0, true);
            if (device->copies.size() == before) {
                std::printf("no frame after reset %d\n", i);
                ok = false;
                break;
            }
            const FrameNotingDevice::Copy next = device->copies.back();
            resets->push_back({next.ms - last.ms, called, next.frame == ((last.frame + 1) & 0xFF)});
        }
    }
    bench::UseDevice(nullptr);
    return ok;
}

bench::Program Options(Settings* s) {
    return {"device_reset_bench", {{"--resets", "N", [s](const char* v) { return (s->resets = std::atoi(v)) > 0; }}}};
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    // Made as most hosts make theirs: the plug-in calls it on the host
    // thread only.
    D3DTestDevice device;
    if (FAILED(device.Create(false))) {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    if (const int failed = bench::StartUp(argc, argv, Options(&settings), &device, nullptr))
        return failed;
    std::vector<Reset> resets;
    const bool ran = Measure(settings, device, &resets);
    std::vector<double> still, calls;
    int successors = 0;
    for (const Reset& r : resets) {
        still.push_back(r.stillMs);
        calls.push_back(r.callMs);
        successors += r.successor ? 1 : 0;
    }
    std::vector<Row> rows;
    if (!resets.empty()) {
        const double median = bench::Median(still), longest = bench::Max(still);
        rows.push_back(bench::GoalRow("median still at a reset", Format("%.1f ms", median), Format("%.1f ms", kFrameMs),
                                      Format("%.2f", median / kFrameMs), "<= 2x", median <= 2 * kFrameMs));
        rows.push_back(bench::GoalRow("longest still at a reset", Format("%.1f ms", longest),
                                      Format("%.1f ms", kFrameMs), Format("%.2f", longest / kFrameMs), "<= 2x",
                                      longest <= 2 * kFrameMs));
        std::printf(
            "%d resets: the first new frame was the next one at %d; the host's Reset call took %.1f ms "
            "(median), %.1f ms (longest)\n",
            static_cast<int>(resets.size()), successors, bench::Median(calls), bench::Max(calls));
    }
    const std::string title = Format(
        "The picture's still time at a device reset, %d resets, 320x240 at %d fps with "
        "sound; ratio = still / one frame",
        static_cast<int>(resets.size()), kFps);
    bench::PrintTable(title.c_str(), "still", "one frame", rows);
    bench::PrintVerdict(ran && !resets.empty(), "the resets could not be measured");
    bench::ShutDown(&device, nullptr);
    return ran ? 0 : 1;
}
