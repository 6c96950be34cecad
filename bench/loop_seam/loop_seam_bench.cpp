// Loop seam benchmark: how long the picture of a looping clip stands still
// between the last frame of one pass and the first frame of the next, and
// whether every pass shows every frame. The plug-in's exported channel on a
// real Direct3D 9 device, bound by a host about every millisecond, against
// the platform's own Video Renderer looping the same file the usual way
// (EC_COMPLETE, Stop, seek to 0, Run), measured in the same run.
// Usage: loop_seam_bench [--quick] [--loops N]
//
// The clips are ffmpeg's numbered fixtures (scripts/make-fixtures.sh):
// frame n is a flat grey of RGB level about 10.46 n, so the centre pixel of
// a picture tells which frame it is.
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tests/support/d3d_test_device.h"
#include "tools/mtplay/CountingDevice.h"
#include "tests/support/graph_events.h"

using bench::Format;
using bench::Max;
using bench::Min;
using bench::Now;
using bench::Row;

namespace {

const int kClipFrames = 25;
const int kWidth = 640, kHeight = 480;
const double kFrameMs = 40.0;
// A seamless loop: the last frame is up for one frame's time, as any other,
// and a pass lasts the clip's length.
const double kSeamMedianGoalMs = kFrameMs + 2.0;
const double kSeamMaxGoalMs = kFrameMs + 8.0;
const double kClipMs = kClipFrames * kFrameMs;
const double kPeriodGoalMs = 1.0;  // the mean pass, either side of the clip
// More than the host's polling period: an event this much before the last
// frame was seen still belongs to that frame.
const double kSeenLateMs = 10.0;
// The owner window's background: not a grey, so it is never taken for a
// frame of the clip.
const COLORREF kBackground = RGB(255, 0, 255);
CLSID kBaselineRenderer = CLSID_VideoRenderer;

struct Settings {
    int loops = 50;
};

bool IsGrey(int r, int g, int b) {
    return std::abs(r - g) <= 12 && std::abs(g - b) <= 12 && std::abs(r - b) <= 12;
}

int FrameOfLevel(int level) {
    return static_cast<int>(level / 10.46 + 0.5);
}

// A frame number and when it was first seen.
struct Sighting {
    double at;
    int frame;
};

// The pictures seen, one entry per change of frame. A pass begins where the
// number drops.
class Sightings {
public:
    void Note(double at, int frame) {
        if (!list_.empty() && list_.back().frame == frame)
            return;
        if (!list_.empty() && frame < list_.back().frame) {
            ++passesBegun_;
            inPass_ = 0;
        }
        list_.push_back({at, frame});
        ++inPass_;
    }
    // Passes begun after the first one.
    int PassesBegun() const { return passesBegun_; }
    // The given number of whole passes after the first one, and the first
    // two frames of the pass after them.
    bool Holds(int loops) const { return passesBegun_ > loops && inPass_ >= 2; }
    const std::vector<Sighting>& List() const { return list_; }

private:
    std::vector<Sighting> list_;
    int passesBegun_ = 0;
    int inPass_ = 0;
};

// A call of the host's thread into the player or the graph.
struct Span {
    double begin, end;
};

// Notes when a graph's event handle becomes signalled, that is, when the
// graph queues an event. The renderers of these graphs send no event but
// EC_COMPLETE, so this is when the end of each pass is known, however late
// the host then reads it. The host's own GetEvent calls reset the handle.
class EventWatch {
public:
    ~EventWatch() { Stop(); }

    bool Start(IMediaEvent* events) {
        OAEVENT handle = 0;
        if (FAILED(events->GetEventHandle(&handle)) || !handle)
            return false;
        handle_ = reinterpret_cast<HANDLE>(handle);
        stop_ = false;
        thread_ = CreateThread(nullptr, 0, &EventWatch::Main, this, 0, nullptr);
        return thread_ != nullptr;
    }

    // Must come before the graph that owns the handle goes.
    void Stop() {
        if (!thread_)
            return;
        stop_ = true;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }

    std::vector<double> Times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

private:
    static DWORD WINAPI Main(void* self) {
        static_cast<EventWatch*>(self)->Watch();
        return 0;
    }

    void Watch() {
        while (!stop_) {
            if (WaitForSingleObject(handle_, 20) != WAIT_OBJECT_0)
                continue;
            const double at = Now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                times_.push_back(at);
            }
            // The handle stays set until the host drains the queue.
            while (!stop_ && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) Sleep(1);
        }
    }

    HANDLE handle_ = nullptr;  // the graph's; not ours to close
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> times_;
};

// Everything one side recorded while looping a clip.
struct Recording {
    Sightings seen;
    std::vector<double> ended;  // event handle signalled
    std::vector<Span> calls;    // the host calls that may handle an end
};

// Per measured pass, in ms: the seam at its end, the hold of its first
// frame, and the standstill from its last frame to the second frame of the
// next pass (the seam plus the next first-frame hold; two frame intervals
// in the clip's own time). The seam is split into its parts: last frame
// shown -> EC_COMPLETE queued -> the host call that handles it begins ->
// that call ends -> first frame of the next pass shown.
struct PassFigures {
    std::vector<double> seam, hold, standstill, period;
    std::vector<double> frames;
    std::vector<double> toEnd, toHandled, handling, toShown;

    int Loops() const { return static_cast<int>(frames.size()); }
};

// Passes 1..loops: pass 0 began with the graph's first Run, not at a seam.
PassFigures Analyse(const Recording& r, int loops) {
    std::vector<std::vector<Sighting>> passes(1);
    const std::vector<Sighting>& seen = r.seen.List();
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0 && seen[i].frame < seen[i - 1].frame)
            passes.emplace_back();
        passes.back().push_back(seen[i]);
    }
    PassFigures f;
    for (int k = 1; k <= loops && k + 1 < static_cast<int>(passes.size()); ++k) {
        const std::vector<Sighting>& pass = passes[k];
        const double lastShown = pass.back().at;
        const double nextShown = passes[k + 1].front().at;
        f.frames.push_back(static_cast<double>(pass.size()));
        f.seam.push_back((nextShown - lastShown) * 1e3);
        f.period.push_back((nextShown - pass.front().at) * 1e3);
        if (pass.size() >= 2)
            f.hold.push_back((pass[1].at - pass[0].at) * 1e3);
        if (passes[k + 1].size() >= 2)
            f.standstill.push_back((passes[k + 1][1].at - lastShown) * 1e3);

        // A picture polled from a window is seen up to a poll period after
        // it was drawn, so the end may come before the last frame was seen.
        double ended = -1.0;
        for (double t : r.ended)
            if (t >= lastShown - kSeenLateMs / 1e3 && t <= nextShown) {
                ended = t;
                break;
            }
        if (ended < 0)
            continue;
        const Span* handler = nullptr;
        for (const Span& s : r.calls)
            if (s.begin >= ended) {
                handler = &s;
                break;
            }
        if (!handler || handler->end > nextShown)
            continue;
        f.toEnd.push_back((ended - lastShown) * 1e3);
        f.toHandled.push_back((handler->begin - ended) * 1e3);
        f.handling.push_back((handler->end - handler->begin) * 1e3);
        f.toShown.push_back((nextShown - handler->end) * 1e3);
    }
    return f;
}

// Every copy into a device texture notes the frame it copied: the centre
// pixel of the staging texture it copies from.
class SeamDevice : public CountingDevice {
public:
    using CountingDevice::CountingDevice;

    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* rect, IDirect3DSurface9* target,
                                            const POINT* point) override {
        const double at = Now();
        int frame = -1;
        D3DSURFACE_DESC desc;
        D3DLOCKED_RECT locked;
        if (recording && source && SUCCEEDED(source->GetDesc(&desc)) &&
            SUCCEEDED(source->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            const BYTE* row = static_cast<const BYTE*>(locked.pBits) + (desc.Height / 2) * locked.Pitch;
            const BYTE* px = row + (desc.Width / 2) * 4;  // B, G, R, X
            if (IsGrey(px[2], px[1], px[0]))
                frame = FrameOfLevel(px[1]);
            source->UnlockRect();
        }
        const HRESULT hr = CountingDevice::UpdateSurface(source, rect, target, point);
        if (recording && frame >= 0 && SUCCEEDED(hr))
            seen.Note(at, frame);
        return hr;
    }

    bool recording = false;
    Sightings seen;
};

struct Context {
    Settings settings;
    bench::GraphCatch graphs;
    D3DTestDevice device;
    SeamDevice* seam = nullptr;  // one reference
    HWND owner = nullptr;
};

Context* g = nullptr;

double TimeLimit(int loops) {
    return 10.0 + 3.0 * (loops + 2);
}

// Ours: the channel loads the clip, looping and playing on load, and the
// host binds it about every millisecond.
bool RecordChannel(const std::string& path, int loops, Recording* out) {
    bench::UseDevice(g->seam);
    bool ok = false;
    {
        Qor_DX8_MediaTexture channel;
        channel.SetLoopingEnabled(true);
        channel.SetPlayLoad(true);
        g->graphs.Forget();
        std::vector<char> text(path.begin(), path.end());
        text.push_back('\0');
        g->seam->seen = Sightings();
        g->seam->recording = true;
        if (!channel.LoadTextureFromFile(text.data())) {
            std::printf("the channel did not load %s\n", path.c_str());
        } else {
            IGraphBuilder* graph = g->graphs.Take();
            IMediaEvent* events = nullptr;
            EventWatch watch;
            if (!graph || FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))) ||
                !watch.Start(events)) {
                std::printf("the channel's graph was not seen\n");
            } else {
                const double start = Now();
                while (!g->seam->seen.Holds(loops) && Now() - start < TimeLimit(loops)) {
                    const double begin = Now();
                    channel.SetTexture(0);
                    out->calls.push_back({begin, Now()});
                    Sleep(1);
                }
                watch.Stop();
                out->ended = watch.Times();
                ok = g->seam->seen.Holds(loops);
                if (!ok)
                    std::printf("only %d loops in %.0f s\n", g->seam->seen.PassesBegun(), Now() - start);
            }
            ReleaseAndNull(events);
            ReleaseAndNull(graph);
        }
        g->seam->recording = false;
        out->seen = g->seam->seen;
    }
    bench::UseDevice(nullptr);
    return ok;
}

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND CreateOwnerWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = CreateSolidBrush(kBackground);
    wc.lpszClassName = "LoopSeamOwner";
    RegisterClassA(&wc);
    RECT r = {0, 0, kWidth, kHeight};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowA("LoopSeamOwner", "loop seam", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                              r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd) {
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
    }
    return hwnd;
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

BOOL CALLBACK FirstChild(HWND hwnd, LPARAM found) {
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}

bool HasFilter(IGraphBuilder* graph, REFCLSID clsid, std::string* names) {
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || !filters)
        return false;
    bool found = false;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        CLSID id = GUID_NULL;
        if (SUCCEEDED(filter->GetClassID(&id)) && IsEqualGUID(id, clsid))
            found = true;
        FILTER_INFO info;
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            char name[128];
            WideCharToMultiByte(CP_ACP, 0, info.achName, -1, name, sizeof(name), nullptr, nullptr);
            *names += std::string(names->empty() ? "" : ", ") + name;
            *names += Format(" {%08lX-%04X}", static_cast<unsigned long>(id.Data1), id.Data2);
            ReleaseAndNull(info.pGraph);
        }
        ReleaseAndNull(filter);
    }
    ReleaseAndNull(filters);
    return found;
}

// The platform's side of one loop recording: the graph RenderFile builds,
// its video window in our owner window, read back with GetPixel.
struct PlatformGraph {
    ~PlatformGraph() {
        if (window) {
            window->put_Visible(OAFALSE);
            window->put_Owner(0);
        }
        ReleaseAndNull(window);
        ReleaseAndNull(events);
        ReleaseAndNull(seeking);
        ReleaseAndNull(control);
        ReleaseAndNull(graph);
    }

    bool Build(const std::string& path) {
        const std::wstring wide(path.begin(), path.end());
        HRESULT hr = g->graphs.NewGraph(&graph);
        // Left to itself, RenderFile here picks the default video renderer,
        // which this Wine makes a VMR-7 (also named "Video Renderer") that
        // presents through Direct3D. The plain Video Renderer, added first so
        // that RenderFile uses it, draws with GDI, where GetPixel reads it.
        IBaseFilter* renderer = nullptr;
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(kBaselineRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&renderer));
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(renderer, L"Video Renderer");
        ReleaseAndNull(renderer);
        if (SUCCEEDED(hr))
            hr = graph->RenderFile(wide.c_str(), nullptr);
        if (FAILED(hr)) {
            std::printf("RenderFile failed: 0x%08lx\n", static_cast<unsigned long>(hr));
            return false;
        }
        std::string names;
        if (!HasFilter(graph, kBaselineRenderer, &names)) {
            std::printf("no Video Renderer in the platform's graph (filters: %s)\n", names.c_str());
            return false;
        }
        hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window));
        if (SUCCEEDED(hr))
            hr = window->put_Owner(reinterpret_cast<OAHWND>(g->owner));
        if (SUCCEEDED(hr))
            hr = window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
        if (SUCCEEDED(hr))
            hr = window->SetWindowPosition(0, 0, kWidth, kHeight);
        if (SUCCEEDED(hr))
            hr = window->put_Visible(OATRUE);
        if (FAILED(hr)) {
            std::printf("the platform's video window could not be set up: 0x%08lx\n", static_cast<unsigned long>(hr));
            return false;
        }
        EnumChildWindows(g->owner, FirstChild, reinterpret_cast<LPARAM>(&video));
        if (!video) {
            std::printf("the video window is not a child of the owner window\n");
            return false;
        }
        return true;
    }

    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaSeeking* seeking = nullptr;
    IMediaEvent* events = nullptr;
    IVideoWindow* window = nullptr;
    HWND video = nullptr;
};

// The platform: poll the events and the picture about every millisecond;
// at EC_COMPLETE stop, seek to the start and run again.
bool RecordPlatform(const std::string& path, int loops, Recording* out) {
    PlatformGraph p;
    if (!p.Build(path))
        return false;
    EventWatch watch;
    if (!watch.Start(p.events))
        return false;
    HDC dc = GetDC(p.video);
    RECT client;
    GetClientRect(p.video, &client);
    const int cx = client.right / 2, cy = client.bottom / 2;
    bool ok = SUCCEEDED(p.control->Run());
    const double start = Now();
    while (ok && !out->seen.Holds(loops) && Now() - start < TimeLimit(loops)) {
        PumpMessages();
        const double at = Now();
        const COLORREF c = GetPixel(dc, cx, cy);
        if (c != CLR_INVALID && IsGrey(GetRValue(c), GetGValue(c), GetBValue(c)))
            out->seen.Note(at, FrameOfLevel(GetGValue(c)));
        for (long code; (code = TakeGraphEvent(p.events, 0)) != 0;) {
            if (code != EC_COMPLETE)
                continue;
            const double begin = Now();
            LONGLONG zero = 0;
            p.control->Stop();
            p.seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            p.control->Run();
            out->calls.push_back({begin, Now()});
        }
        Sleep(1);
    }
    watch.Stop();
    out->ended = watch.Times();
    p.control->Stop();
    ReleaseDC(p.video, dc);
    PumpMessages();
    if (out->seen.List().empty())
        std::printf("GetPixel saw no frame of the clip in the video window (%ldx%ld)\n", client.right, client.bottom);
    else if (!out->seen.Holds(loops))
        std::printf("only %d loops in %.0f s\n", out->seen.PassesBegun(), Now() - start);
    return ok && out->seen.Holds(loops);
}

std::string Ms(double ms) {
    return Format("%.1f ms", ms);
}
std::string Ratio(double ours, double theirs) {
    return theirs > 0 ? Format("%.2f", ours / theirs) : "-";
}

double Mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

Row MsRow(const std::string& what, double ours, double theirs) {
    Row row;
    row.size = what;
    row.ours = Ms(ours);
    row.baseline = Ms(theirs);
    row.ratio = Ratio(ours, theirs);
    return row;
}

Row FramesRow(const std::string& what, double ours, double theirs) {
    Row row;
    row.size = what;
    row.ours = Format("%.0f of %d", ours, kClipFrames);
    row.baseline = Format("%.0f of %d", theirs, kClipFrames);
    row.ratio = Ratio(ours, theirs);
    return row;
}

struct Clip {
    const char* label;
    const char* file;
};

bool MeasureClip(const Clip& clip, std::vector<Row>* rows, std::vector<Row>* parts) {
    const int loops = g->settings.loops;
    std::string path = std::string(MT_FIXTURE_DIR) + "\\" + clip.file;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("missing fixture %s (scripts/make-fixtures.sh makes it)\n", path.c_str());
        return false;
    }
    Recording ours, theirs;
    if (!RecordChannel(path, loops, &ours))
        return false;
    if (!RecordPlatform(path, loops, &theirs))
        return false;
    const PassFigures o = Analyse(ours, loops), t = Analyse(theirs, loops);
    const std::string l = clip.label;

    Row seamMedian = MsRow(l + " seam median", bench::Median(o.seam), bench::Median(t.seam));
    seamMedian.goal = Format("<= %.0f ms", kSeamMedianGoalMs);
    seamMedian.hasGoal = true;
    seamMedian.met = o.Loops() == loops && bench::Median(o.seam) <= kSeamMedianGoalMs;
    rows->push_back(seamMedian);
    Row seamMax = MsRow(l + " seam max", Max(o.seam), Max(t.seam));
    seamMax.goal = Format("<= %.0f ms", kSeamMaxGoalMs);
    seamMax.hasGoal = true;
    seamMax.met = o.Loops() == loops && Max(o.seam) <= kSeamMaxGoalMs;
    rows->push_back(seamMax);
    Row period = MsRow(l + " loop period mean", Mean(o.period), Mean(t.period));
    period.goal = Format("%.0f +- %.0f ms", kClipMs, kPeriodGoalMs);
    period.hasGoal = true;
    period.met = o.Loops() == loops && std::fabs(Mean(o.period) - kClipMs) <= kPeriodGoalMs;
    rows->push_back(period);
    rows->push_back(MsRow(l + " first-frame hold median", bench::Median(o.hold), bench::Median(t.hold)));
    Row still = MsRow(l + " seam + next hold, median", bench::Median(o.standstill), bench::Median(t.standstill));
    still.goal = Format("clip: %.0f ms", 2 * kFrameMs);
    rows->push_back(still);
    rows->push_back(MsRow(l + " seam + next hold, max", Max(o.standstill), Max(t.standstill)));
    Row fewest = FramesRow(l + " frames per loop, min", Min(o.frames), Min(t.frames));
    fewest.goal = Format("%d of %d", kClipFrames, kClipFrames);
    fewest.hasGoal = true;
    fewest.met = o.Loops() == loops && Min(o.frames) >= kClipFrames;
    rows->push_back(fewest);
    rows->push_back(FramesRow(l + " frames per loop, median", bench::Median(o.frames), bench::Median(t.frames)));

    const struct {
        const char* what;
        const std::vector<double>& ours;
        const std::vector<double>& theirs;
    } steps[] = {
        {" last frame -> EC_COMPLETE", o.toEnd, t.toEnd},
        {" EC_COMPLETE -> handled", o.toHandled, t.toHandled},
        {" handling call", o.handling, t.handling},
        {" call end -> first frame", o.toShown, t.toShown},
    };
    for (const auto& s : steps) {
        Row part = MsRow(l + s.what, bench::Median(s.ours), bench::Median(s.theirs));
        part.goal = Format("max %.0f / %.0f", Max(s.ours), Max(s.theirs));
        parts->push_back(part);
    }
    std::printf("  %s: %d loops measured (ours), %d (platform); seams split into parts: %zu, %zu\n", clip.label,
                o.Loops(), t.Loops(), o.toEnd.size(), t.toEnd.size());
    return o.Loops() == loops && t.Loops() == loops;
}

bench::Program Options(Settings* s) {
    return {"loop_seam_bench",
            {bench::Flag("--quick", [s] { s->loops = 10; }),
             {"--loops", "N", [s](const char* n) { return (s->loops = std::atoi(n)) > 0; }}}};
}

}  // namespace

int main(int argc, char** argv) {
    Context context;
    g = &context;
    if (const int failed = bench::StartUp(argc, argv, Options(&context.settings), &context.device, &context.graphs))
        return failed;
    context.seam = new SeamDevice(context.device.Device());
    context.owner = CreateOwnerWindow();
    if (!context.owner) {
        std::printf("no owner window\n");
        return 1;
    }

    const Clip clips[] = {{"AVI", "numbered_640.avi"}, {"MP4", "numbered_640.mp4"}};
    std::vector<Row> rows, parts;
    bool ok = true;
    for (const Clip& clip : clips)
        if (!MeasureClip(clip, &rows, &parts)) {
            std::printf("the %s clip could not be measured in full\n", clip.label);
            ok = false;
        }
    const std::string title =
        Format("Loop seams, 640x480 25 fps 1 s clips, %d loops; ratio ours/platform", context.settings.loops);
    bench::PrintTable(title.c_str(), "channel", "Video Renderer", rows);
    bench::PrintTable("Parts of the seam, median (last column: maximum, ours / platform)", "channel", "Video Renderer",
                      parts);

    bench::PrintHostMessages();
    bench::PrintVerdict(ok, "some clips could not be measured");

    DestroyWindow(context.owner);
    PumpMessages();
    ReleaseAndNull(context.seam);
    bench::ShutDown(&context.device, &context.graphs);
    return ok ? 0 : 1;
}
