// URL source benchmark: time to the first frame and frames per second of
// the 1080p fixture (H.264/AAC, index at the end) played from nginx on
// 127.0.0.1 through the player's own http source, against the same file
// played from disk, in the same run. Picture only; the renderer counts the
// frames that reached their time. Run by scripts/bench.sh inside
// tests/http/with-servers.sh, which starts nginx and names its port.
// Usage: url_source_bench [--runs N] [--seconds S]
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "renderer/TextureRenderer.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/test_access.h"

using bench::Format;
using bench::Now;
using bench::Row;

namespace {

struct Result {
    bool ok = false;
    double firstFrameMs = 0;
    double framesPerSecond = 0;
};

// Builds, starts and plays one source for the given time.
Result PlayOnce(const std::string& source, IDirect3DDevice9* device, double seconds) {
    Result result;
    HostContext host;
    MediaGraphPlayer* player = new MediaGraphPlayer();
    MediaGraphPlayerTestAccess::SetContext(*player, &host);
    player->SetNoSound(true);
    player->SetLoopingEnabled(false);
    const double start = Now();
    if (player->BuildFileGraph(source.c_str(), device) == S_OK && player->StartPlayback() == S_OK) {
        TextureRenderer* renderer = player->GetRenderer();
        while (renderer && Now() - start < 30.0) {
            player->PumpEvents();
            if (renderer->IsFrameReady())
                break;
            Sleep(1);
        }
        if (renderer && renderer->IsFrameReady()) {
            result.firstFrameMs = (Now() - start) * 1000.0;
            const LONG first = renderer->GetSamplesRendered();
            const double from = Now();
            while (Now() - from < seconds && player->GetIsPlaying()) {
                player->PumpEvents();
                renderer->SetFrameReady(false);
                Sleep(2);
            }
            result.framesPerSecond = (renderer->GetSamplesRendered() - first) / (Now() - from);
            result.ok = true;
        }
    }
    for (int i = 0; i < host.MessageSink.GetCount(); ++i) std::printf("  message: %s\n", host.MessageSink.GetText(i));
    delete player;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double seconds = 4.0;
    if (!bench::ParseOptions(
            argc, argv,
            {"url_source_bench",
             {{"--runs", "N", [&runs](const char* n) { return (runs = std::atoi(n)) > 0; }},
              {"--seconds", "S", [&seconds](const char* s) { return (seconds = std::atof(s)) > 0; }}}}))
        return 2;
    char port[16] = {0};
    if (!GetEnvironmentVariableA("MT_HTTP_PORT", port, sizeof(port))) {
        std::printf("url_source_bench: no MT_HTTP_PORT; run it through tests/http/with-servers.sh\n");
        return 2;
    }
    CoInitialize(nullptr);
    D3DTestDevice device;
    if (FAILED(device.Create())) {
        std::printf("url_source_bench: no Direct3D 9 device\n");
        return 2;
    }
    const std::string file = std::string(MT_FIXTURE_DIR) + "\\hd_1080p.mp4";
    const std::string url = std::string("http://127.0.0.1:") + port + "/hd_1080p.mp4";

    // Alternating, so a busy moment of the machine falls on both alike.
    std::vector<double> fileFirst, urlFirst, fileRate, urlRate;
    for (int run = 0; run < runs; ++run) {
        const Result f = PlayOnce(file, device.Device(), seconds);
        const Result u = PlayOnce(url, device.Device(), seconds);
        if (!f.ok || !u.ok) {
            std::printf("url_source_bench: run %d did not play (file %d, url %d)\n", run, f.ok, u.ok);
            return 1;
        }
        fileFirst.push_back(f.firstFrameMs);
        urlFirst.push_back(u.firstFrameMs);
        fileRate.push_back(f.framesPerSecond);
        urlRate.push_back(u.framesPerSecond);
    }
    const double ff = bench::Median(fileFirst), uf = bench::Median(urlFirst);
    const double fr = bench::Median(fileRate), ur = bench::Median(urlRate);
    std::vector<Row> rows;
    rows.push_back(bench::GoalRow("time to first frame", Format("%.0f ms", uf), Format("%.0f ms", ff),
                                  Format("%.2fx", uf / ff), "<= 1.5x", uf <= 1.5 * ff));
    rows.push_back(bench::GoalRow("frames per second", Format("%.1f", ur), Format("%.1f", fr), Format("%.2fx", ur / fr),
                                  ">= 0.95x", ur >= 0.95 * fr));
    bench::PrintTable(Format("1080p H.264 clip, %d runs of %.0f s, medians", runs, seconds).c_str(), "http (nginx)",
                      "local file", rows);
    CoUninitialize();
    return bench::AllGoalsMet() ? 0 : 1;
}
