// Broken channel benchmark: a host that draws every frame at 60 fps on a
// channel whose source cannot be loaded. Every bind of such a channel asks
// for a reload (its texture is missing), and the reloads back off, so the
// process's memory, handles and threads must stay where they were after the
// first seconds. The baseline is the same process's figures after a warm-up
// of the same run; the ratio is the end against it.
// Usage: broken_channel_bench [--seconds S] [--kind garbage|missing|folder]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tests/support/d3d_test_device.h"

using bench::Format;
using bench::Row;

namespace {

const DWORD kFrameMs = 16;  // a host drawing at about 60 fps
const double kWarmUpSeconds = 10.0;

// The sources a project can leave a channel with that never load.
struct Kind {
    const char* name;
    const char* what;
};
const Kind kKinds[] = {
    {"garbage", "a file of 64 KiB of noise named .avi (the graph manager tries it)"},
    {"missing", "a file that is not there"},
    {"folder", "a folder"},
};

struct Settings {
    double seconds = 30.0;  // of binding after the warm-up, per kind
    const char* only = nullptr;
};

struct Reading {
    bench::Usage usage;
    int reloads = 0;  // "Error loading texture" messages so far
};

int CountReloads() {
    ShowDebugMessage& sink = HostContext::GetCurrent()->MessageSink;
    int n = 0;
    for (int i = 0; i < sink.GetCount(); ++i)
        if (std::strstr(sink.GetText(i), "Error loading texture"))
            ++n;
    return n;
}

Reading Read() {
    Reading r;
    r.usage = bench::MeasureUsage();
    r.reloads = CountReloads();
    return r;
}

void BindFor(Qor_DX8_MediaTexture& channel, double seconds) {
    const double end = bench::Now() + seconds;
    while (bench::Now() < end) {
        channel.SetTexture(0);
        Sleep(kFrameMs);
    }
}

std::string Source(const Kind& kind, bench::TempFolder& folder) {
    if (std::strcmp(kind.name, "missing") == 0)
        return folder.Path() + "\\missing.avi";
    if (std::strcmp(kind.name, "folder") == 0)
        return folder.Path();
    const std::string path = folder.File("garbage.avi");
    std::vector<char> bytes(64 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
    return path;
}

double Mib(SIZE_T bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

Row RatioRow(const std::string& what, double ours, double baseline, const char* unit, double goal) {
    return bench::GoalRow(what, Format("%.1f %s", ours, unit), Format("%.1f %s", baseline, unit),
                          baseline > 0 ? Format("%.3f", ours / baseline) : "-", Format("<= %.2fx", goal).c_str(),
                          ours <= baseline * goal);
}

void Measure(const Kind& kind, const Settings& settings, std::vector<Row>* rows) {
    bench::TempFolder folder("broken_channel_bench");
    const std::string path = Source(kind, folder);
    HostContext::GetCurrent()->MessageSink.Clear();
    Qor_DX8_MediaTexture channel;
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    if (channel.LoadTextureFromFile(text.data()))
        std::printf("  %s: loaded, which it should not\n", kind.name);
    BindFor(channel, kWarmUpSeconds);
    const Reading start = Read();
    BindFor(channel, settings.seconds);
    const Reading end = Read();
    std::printf("  %s (%s): %.0f s at 60 fps after %.0f s; reloads tried %d in the warm-up, %d after\n", kind.name,
                kind.what, settings.seconds, kWarmUpSeconds, start.reloads, end.reloads - start.reloads);
    const std::string l = std::string(kind.name) + ": ";
    rows->push_back(
        RatioRow(l + "private memory", Mib(end.usage.privateBytes), Mib(start.usage.privateBytes), "MiB", 1.05));
    rows->push_back(RatioRow(l + "handles", end.usage.handles, start.usage.handles, "", 1.02));
    rows->push_back(RatioRow(l + "threads", end.usage.threads, start.usage.threads, "", 1.0));
}

bench::Program Options(Settings* s) {
    return {"broken_channel_bench",
            {{"--seconds", "S", [s](const char* v) { return (s->seconds = std::atof(v)) > 0; }},
             {"--kind", "garbage|missing|folder", [s](const char* v) { return (s->only = v) != nullptr; }}}};
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    D3DTestDevice device;
    if (const int failed = bench::StartUp(argc, argv, Options(&settings), &device, nullptr))
        return failed;
    bench::UseDevice(device.Device());
    std::vector<Row> rows;
    for (const Kind& kind : kKinds)
        if (!settings.only || std::strcmp(settings.only, kind.name) == 0)
            Measure(kind, settings, &rows);
    const std::string title = Format("A broken channel bound at 60 fps for %.0f s; ratio end / after %.0f s of warm-up",
                                     settings.seconds, kWarmUpSeconds);
    bench::PrintTable(title.c_str(), "end", "after warm-up", rows);
    bench::PrintVerdict(true, "");
    bench::UseDevice(nullptr);
    bench::ShutDown(&device, nullptr);
    return 0;
}
