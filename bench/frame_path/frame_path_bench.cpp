// End-to-end frame path benchmarks: the plug-in's exported channel on real
// filter graphs, real AVI clips written at run time and a real Direct3D 9
// device, each figure set against a platform baseline measured in the same
// run. Usage: frame_path_bench [--quick] [--only=NAMES]
// (--project-figures=PATH is first-frame's own: one opening of its project
// in a process of its own)
// (NAMES e.g. throughput,idle-bind)
//   throughput        graph throughput without a clock: TextureRenderer +
//                     host loop vs the platform's Null Renderer, 1080p and 4K
//   new-frame-bind    new-frame SetTexture (upload, UpdateSurface, bind) vs
//                     the same with D3DXLoadSurfaceFromMemory, 640x480, 1080p
//                     and 4K
//   idle-bind         SetTexture with no new frame vs a bare
//                     IDirect3DDevice9::SetTexture
//   steady-memory     handles and private bytes after 10,000 frames vs
//                     after 100
//   sixteen-channels  a scene of 16 channels (8 AVI, 8 H.264) drawn at 60 fps
//                     vs 16 times one channel alone: SetTexture and process
//                     CPU per drawn frame, new frames a second per channel,
//                     memory per channel
//   first-frame       time to the first frame vs the same file cued in the
//                     Null Renderer
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/HostContext.h"
#include "host/TvmFileLoader.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "renderer/TextureRenderer.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/test_access.h"
#include "tools/avigen/avigen.h"
#include "tools/mtplay/CountingDevice.h"
#include "tests/support/graph_events.h"
#include "tools/common/ProjectBytes.h"

using bench::Format;
using bench::Max;
using bench::Min;
using bench::Now;
using bench::Row;
using bench::UseDevice;

namespace {

// The platform's Null Renderer (qedit.dll); the installed qedit.h lacks it.
const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

struct Settings {
    bool quick = false;
    // The benchmarks to run, by name; empty for all.
    std::set<std::string> only;
    // Where first-frame's own process of a project opening writes its
    // figures; it runs nothing else.
    std::string projectFigures;
};

struct Context {
    Settings settings;
    bench::GraphCatch graphs;
    D3DTestDevice device;
    CountingDevice* counting = nullptr;  // one reference
    bench::TempFolder* folder = nullptr;
};

Context* g = nullptr;

bool WriteClip(const std::string& path, int width, int height, int frames, int fps = 25) {
    avigen::Options o;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.fps = fps;
    std::string error;
    if (!avigen::WriteAvi(path, o, &error)) {
        std::printf("cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

std::string SizeText(int w, int h) {
    return Format("%dx%d", w, h);
}

// The subtype and frame size on a connected input pin, or false.
bool ConnectedVideo(IBaseFilter* filter, GUID* subtype, LONG* width, LONG* height) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return false;
    bool found = false;
    IPin* pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        AM_MEDIA_TYPE mt;
        ZeroMemory(&mt, sizeof(mt));
        if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
            *subtype = mt.subtype;
            if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
                const BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
                *width = bmi.biWidth;
                *height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
                found = true;
            }
            if (mt.pbFormat)
                CoTaskMemFree(mt.pbFormat);
            ReleaseAndNull(mt.pUnk);
        }
        ReleaseAndNull(pin);
    }
    ReleaseAndNull(pins);
    return found;
}

// A channel loaded from a clip, with its graph and renderer at hand. The
// renderer is the plug-in's own object, found in the graph by its name.

class LoadedChannel {
public:
    ~LoadedChannel() {
        ReleaseAndNull(rendererFilter_);
        renderer_ = nullptr;
        ReleaseAndNull(graph_);
    }

    bool Open(const std::string& path, bool withoutClock) {
        channel.SetPlayLoad(false);
        channel.SetLoopingEnabled(false);
        g->graphs.Forget();
        std::vector<char> text(path.begin(), path.end());
        text.push_back('\0');
        if (!channel.LoadTextureFromFile(text.data())) {
            std::printf("the channel did not load %s\n", path.c_str());
            return false;
        }
        graph_ = g->graphs.Take();
        if (!graph_) {
            std::printf("the channel's graph was not seen\n");
            return false;
        }
        if (withoutClock) {
            IMediaFilter* mf = nullptr;
            HRESULT hr = graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
            if (SUCCEEDED(hr))
                hr = mf->SetSyncSource(nullptr);
            ReleaseAndNull(mf);
            if (FAILED(hr)) {
                std::printf("SetSyncSource(NULL) failed: 0x%08lx\n", static_cast<unsigned long>(hr));
                return false;
            }
        }
        if (FAILED(graph_->FindFilterByName(L"TEXTURERENDERER", &rendererFilter_)) || !rendererFilter_) {
            std::printf("no TEXTURERENDERER in the channel's graph\n");
            return false;
        }
        CLSID clsid = GUID_NULL;
        if (FAILED(rendererFilter_->GetClassID(&clsid)) || !IsEqualGUID(clsid, CLSID_TextureRenderer)) {
            std::printf("the filter named TEXTURERENDERER is not ours\n");
            return false;
        }
        // The plug-in and this program are built from the same sources by the
        // same compiler, so the renderer's own members work on its object.
        renderer_ = static_cast<TextureRenderer*>(static_cast<CBaseFilter*>(rendererFilter_));
        return true;
    }

    // Pauses and waits until the paused graph has handed the renderer its
    // first frame.
    bool PauseOnFirstFrame() {
        channel.PausePlayback();
        for (int i = 0; i < 2000 && !renderer_->IsFrameReady(); ++i) Sleep(5);
        if (!renderer_->IsFrameReady()) {
            std::printf("the paused graph delivered no frame\n");
            return false;
        }
        return true;
    }

    IGraphBuilder* Graph() const { return graph_; }
    IBaseFilter* RendererFilter() const { return rendererFilter_; }
    TextureRenderer* Renderer() const { return renderer_; }

    Qor_DX8_MediaTexture channel;

private:
    IGraphBuilder* graph_ = nullptr;         // one reference
    IBaseFilter* rendererFilter_ = nullptr;  // one reference
    TextureRenderer* renderer_ = nullptr;    // the same object as rendererFilter_
};

// Waits until the channel's player has stopped at the end of the clip,
// binding as fast as it can; false on a timeout.
bool BindUntilStopped(Qor_DX8_MediaTexture& channel, double timeout) {
    const double start = Now();
    while (channel.GetPlaybackStatus() != Qor_DX8_MediaTexture::PlaybackStopped) {
        channel.SetTexture(0);
        if (Now() - start > timeout)
            return false;
    }
    return true;
}

// The filter on the other end of a connected pin (one reference), or null.
IBaseFilter* FilterBehind(IPin* pin) {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer)
        return nullptr;
    PIN_INFO info;
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(peer->QueryPinInfo(&info)))
        filter = info.pFilter;
    ReleaseAndNull(peer);
    return filter;
}

CLSID ClassOf(IBaseFilter* filter) {
    CLSID clsid = GUID_NULL;
    if (filter)
        filter->GetClassID(&clsid);
    return clsid;
}

// The class of the filter that feeds the given renderer.
CLSID UpstreamOf(IBaseFilter* renderer) {
    CLSID clsid = GUID_NULL;
    IEnumPins* pins = nullptr;
    IPin* in = nullptr;
    if (SUCCEEDED(renderer->EnumPins(&pins)) && pins && pins->Next(1, &in, nullptr) == S_OK && in) {
        IBaseFilter* up = FilterBehind(in);
        clsid = ClassOf(up);
        ReleaseAndNull(up);
    }
    ReleaseAndNull(in);
    ReleaseAndNull(pins);
    return clsid;
}

// Connects a splitter's video pin straight to the renderer with the pin's
// own RGB24 type, the type TextureRenderer accepts.
HRESULT ConnectRgb24(IGraphBuilder* graph, IPin* video, IBaseFilter* renderer) {
    IEnumPins* pins = nullptr;
    IPin* in = nullptr;
    HRESULT hr = renderer->EnumPins(&pins);
    if (SUCCEEDED(hr) && (pins->Next(1, &in, nullptr) != S_OK || !in))
        hr = E_FAIL;
    ReleaseAndNull(pins);
    IEnumMediaTypes* types = nullptr;
    if (SUCCEEDED(hr))
        hr = video->EnumMediaTypes(&types);
    bool connected = false;
    AM_MEDIA_TYPE* mt = nullptr;
    while (SUCCEEDED(hr) && !connected && types->Next(1, &mt, nullptr) == S_OK && mt) {
        if (IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24) &&
            IsEqualGUID(mt->formattype, FORMAT_VideoInfo))
            connected = SUCCEEDED(graph->ConnectDirect(video, in, mt));
        if (mt->pbFormat)
            CoTaskMemFree(mt->pbFormat);
        ReleaseAndNull(mt->pUnk);
        CoTaskMemFree(mt);
        mt = nullptr;
    }
    ReleaseAndNull(types);
    ReleaseAndNull(in);
    if (SUCCEEDED(hr) && !connected)
        hr = VFW_E_NO_ACCEPTABLE_TYPES;
    return hr;
}

// Adds the clip's source filter as "SOURCE", as the player does, and finds
// its output pin (one reference each).
HRESULT AddSource(IGraphBuilder* graph, const std::wstring& path, IBaseFilter** source, IPin** output) {
    HRESULT hr = graph->AddSourceFilter(path.c_str(), L"SOURCE", source);
    if (SUCCEEDED(hr))
        hr = (*source)->FindPin(L"Output", output);
    return hr;
}

// The splitter that the platform's graph manager picks for a clip: the
// filter it puts behind the source when it renders the source's output.
CLSID PlatformSplitterFor(const std::wstring& path) {
    CLSID clsid = GUID_NULL;
    IGraphBuilder* graph = nullptr;
    IBaseFilter* source = nullptr;
    IPin* output = nullptr;
    HRESULT hr = g->graphs.NewGraph(&graph);
    if (SUCCEEDED(hr))
        hr = AddSource(graph, path, &source, &output);
    if (SUCCEEDED(hr))
        hr = graph->Render(output);
    if (SUCCEEDED(hr)) {
        IBaseFilter* splitter = FilterBehind(output);
        clsid = ClassOf(splitter);
        ReleaseAndNull(splitter);
    }
    ReleaseAndNull(output);
    ReleaseAndNull(source);
    ReleaseAndNull(graph);
    return clsid;
}

// The graph that the player builds for the clip (source "SOURCE" and the
// splitter the graph manager picks), ending in the platform's Null Renderer
// on the splitter's RGB24 type. It is wired by hand: the Null Renderer
// takes any type, so Render would hand it the source's raw byte stream, and
// rendering to the platform's Video Renderer first and swapping it out
// costs this Wine about 12 MB and 75 handles that it never gives back.
struct NullGraph {
    ~NullGraph() {
        ReleaseAndNull(events);
        ReleaseAndNull(control);
        ReleaseAndNull(nullRenderer);
        ReleaseAndNull(graph);
    }

    HRESULT Build(const std::string& path) {
        const std::wstring wide(path.begin(), path.end());
        // Asked once for each kind of file, by its extension.
        static std::map<std::string, CLSID> splitterFor;
        const std::string kind = path.substr(path.find_last_of('.') + 1);
        if (!splitterFor.count(kind))
            splitterFor[kind] = PlatformSplitterFor(wide);
        splitterClass = splitterFor[kind];
        IBaseFilter* source = nullptr;
        IPin* output = nullptr;
        IBaseFilter* splitter = nullptr;
        IEnumPins* pins = nullptr;
        IPin* splitterIn = nullptr;
        IPin* video = nullptr;
        HRESULT hr = g->graphs.NewGraph(&graph);
        if (SUCCEEDED(hr))
            hr = AddSource(graph, wide, &source, &output);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(splitterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&splitter));
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(splitter, L"SPLITTER");
        if (SUCCEEDED(hr))
            hr = splitter->EnumPins(&pins);
        if (SUCCEEDED(hr) && (pins->Next(1, &splitterIn, nullptr) != S_OK || !splitterIn))
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(output, splitterIn, nullptr);
        // The splitter's pins exist once its input is connected.
        if (SUCCEEDED(hr)) {
            IEnumPins* outs = nullptr;
            IPin* pin = nullptr;
            if (SUCCEEDED(splitter->EnumPins(&outs)) && outs) {
                while (!video && outs->Next(1, &pin, nullptr) == S_OK) {
                    PIN_DIRECTION dir;
                    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) {
                        video = pin;
                        pin = nullptr;
                    }
                    ReleaseAndNull(pin);
                }
                ReleaseAndNull(outs);
            }
            if (!video)
                hr = VFW_E_NOT_FOUND;
        }
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&nullRenderer));
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(nullRenderer, L"NULL");
        if (SUCCEEDED(hr))
            hr = ConnectRgb24(graph, video, nullRenderer);
        IMediaFilter* mf = nullptr;
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
        if (SUCCEEDED(hr))
            hr = mf->SetSyncSource(nullptr);
        ReleaseAndNull(mf);
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        ReleaseAndNull(video);
        ReleaseAndNull(splitterIn);
        ReleaseAndNull(pins);
        ReleaseAndNull(splitter);
        ReleaseAndNull(output);
        ReleaseAndNull(source);
        return hr;
    }

    // Seconds from Run to EC_COMPLETE, polling the events as a host loop
    // would; negative on a failure or a timeout.
    double Run(double timeout) {
        const double start = Now();
        HRESULT hr = control->Run();
        bool complete = false;
        while (SUCCEEDED(hr) && !complete && Now() - start < timeout)
            complete = TakeGraphEvent(events, 0) == EC_COMPLETE;
        const double seconds = Now() - start;
        control->Stop();
        return complete ? seconds : -1.0;
    }

    IGraphBuilder* graph = nullptr;
    IBaseFilter* nullRenderer = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    CLSID splitterClass = GUID_NULL;
};

// throughput: frames per second through a real graph with the clock off.
bool GraphThroughput() {
    struct Size {
        int w, h, frames;
    };
    const bool quick = g->settings.quick;
    const Size sizes[] = {{1920, 1080, quick ? 40 : 120}, {3840, 2160, quick ? 12 : 30}};
    const int repeats = quick ? 3 : 5;
    std::vector<Row> rows;
    std::vector<std::string> notes;
    UseDevice(g->counting);
    for (const Size& s : sizes) {
        const std::string path = g->folder->File(Format("throughput_%d.avi", s.w).c_str());
        if (!WriteClip(path, s.w, s.h, s.frames))
            return false;
        std::vector<double> ours, theirs, shown;
        bool sameType = true;
        CLSID oursUpstream = GUID_NULL;
        for (int r = 0; r < repeats; ++r) {
            {
                LoadedChannel c;
                if (!c.Open(path, true))
                    return false;
                if (r == 0) {
                    GUID subtype = GUID_NULL;
                    LONG w = 0, h = 0;
                    sameType = ConnectedVideo(c.RendererFilter(), &subtype, &w, &h) &&
                               IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) && w == s.w && h == s.h;
                    oursUpstream = UpstreamOf(c.RendererFilter());
                }
                g->counting->ResetCounts();
                const double start = Now();
                c.channel.StartPlayback();
                if (!BindUntilStopped(c.channel, 120.0)) {
                    std::printf("the channel did not reach the end of %s\n", path.c_str());
                    return false;
                }
                const double seconds = Now() - start;
                ours.push_back(s.frames / seconds);
                shown.push_back(g->counting->GetUpdateSurfaceCalls() / seconds);
            }
            NullGraph n;
            HRESULT hr = n.Build(path);
            if (FAILED(hr)) {
                std::printf("the Null Renderer graph failed: 0x%08lx\n", static_cast<unsigned long>(hr));
                return false;
            }
            GUID subtype = GUID_NULL;
            LONG w = 0, h = 0;
            sameType = sameType && ConnectedVideo(n.nullRenderer, &subtype, &w, &h) &&
                       IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) && w == s.w && h == s.h &&
                       IsEqualGUID(n.splitterClass, oursUpstream);
            const double seconds = n.Run(120.0);
            if (seconds <= 0.0) {
                std::printf("the Null Renderer graph did not reach its end\n");
                return false;
            }
            theirs.push_back(s.frames / seconds);
        }
        DeleteFileA(path.c_str());
        const double o = bench::Median(ours), t = bench::Median(theirs);
        rows.push_back(bench::GoalRow(Format("%s x%d", SizeText(s.w, s.h).c_str(), s.frames), Format("%.1f fps", o),
                                      Format("%.1f fps", t), Format("%.2f", o / t), ">= 0.9", o >= 0.9 * t));
        notes.push_back(Format(
            "%s: %.1f new frames a second reached the device texture; both "
            "renderers fed by the same splitter with RGB24 %s: %s",
            SizeText(s.w, s.h).c_str(), bench::Median(shown), SizeText(s.w, s.h).c_str(), sameType ? "yes" : "NO"));
    }
    bench::PrintTable("throughput: Graph throughput, no clock (frames of the clip per second)", "TextureRenderer",
                      "Null Renderer", rows);
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
    return true;
}

// Waits until every copy queued from the staging texture is done.
void Settle(IDirect3DTexture9* staging) {
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(staging->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        staging->UnlockRect(0);
}

std::vector<BYTE> StagingBytes(IDirect3DTexture9* staging, int width, int height) {
    std::vector<BYTE> bytes;
    D3DLOCKED_RECT locked;
    if (FAILED(staging->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return bytes;
    bytes.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(&bytes[static_cast<size_t>(y) * width * 4],
                    static_cast<const BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                    static_cast<size_t>(width) * 4);
    staging->UnlockRect(0);
    return bytes;
}

// The baseline's conversion of the frame buffer into the staging texture.
HRESULT LoadWithD3DX(IDirect3DSurface9* target, const BYTE* frame, int width, int height) {
    RECT rect = {0, 0, width, height};
    return D3DXLoadSurfaceFromMemory(target, nullptr, nullptr, frame, D3DFMT_R8G8B8, static_cast<UINT>(width) * 3,
                                     nullptr, &rect, D3DX_FILTER_NONE, 0);
}

// One new frame the baseline's way: D3DX conversion, then the same copy and
// bind as the channel (the bind through the channel, which adds the same
// event pump to both sides).
bool BaselineNewFrame(LoadedChannel& c, IDirect3DDevice9* device) {
    IDirect3DTexture9* staging = MediaTextureTestAccess::Staging(c.channel);
    IDirect3DSurface9* source = nullptr;
    IDirect3DSurface9* target = nullptr;
    bool ok = SUCCEEDED(staging->GetSurfaceLevel(0, &source)) &&
              SUCCEEDED(LoadWithD3DX(source, c.Renderer()->GetFrameBuffer(), c.Renderer()->GetVideoWidth(),
                                     c.Renderer()->GetVideoHeight())) &&
              SUCCEEDED(c.channel.GetTexture()->GetSurfaceLevel(0, &target)) &&
              SUCCEEDED(device->UpdateSurface(source, nullptr, target, nullptr));
    ReleaseAndNull(target);
    ReleaseAndNull(source);
    c.channel.SetTexture(0);
    return ok;
}

// new-frame-bind: the new-frame path of SetTexture.
bool NewFramePath() {
    struct Size {
        int w, h, batch;
    };
    const bool quick = g->settings.quick;
    const Size sizes[] = {{640, 480, quick ? 40 : 100}, {1920, 1080, quick ? 8 : 20}, {3840, 2160, quick ? 3 : 6}};
    const int repeats = quick ? 3 : 5;
    IDirect3DDevice9* device = g->device.Device();
    UseDevice(device);
    std::vector<Row> rows, parts;
    for (const Size& s : sizes) {
        const std::string path = g->folder->File(Format("newframe_%d.avi", s.w).c_str());
        if (!WriteClip(path, s.w, s.h, 2))
            return false;
        LoadedChannel c;
        if (!c.Open(path, false) || !c.PauseOnFirstFrame())
            return false;
        TextureRenderer* renderer = c.Renderer();
        c.channel.SetTexture(0);
        IDirect3DTexture9* staging = MediaTextureTestAccess::Staging(c.channel);

        // Both ways must leave the same bytes in the staging texture.
        renderer->SetFrameReady(true);
        c.channel.SetTexture(0);
        const std::vector<BYTE> oursBytes = StagingBytes(staging, s.w, s.h);
        if (!BaselineNewFrame(c, device)) {
            std::printf("the D3DX baseline failed at %s\n", SizeText(s.w, s.h).c_str());
            return false;
        }
        const bool same = !oursBytes.empty() && oursBytes == StagingBytes(staging, s.w, s.h);

        std::vector<double> ours, theirs, upload, d3dx, copy;
        for (int r = 0; r < repeats; ++r) {
            Settle(staging);
            double start = Now();
            for (int i = 0; i < s.batch; ++i) {
                renderer->SetFrameReady(true);
                c.channel.SetTexture(0);
            }
            Settle(staging);
            ours.push_back((Now() - start) / s.batch);
            if (renderer->IsFrameReady()) {
                std::printf("a new-frame SetTexture left the frame pending\n");
                return false;
            }

            start = Now();
            for (int i = 0; i < s.batch; ++i) BaselineNewFrame(c, device);
            Settle(staging);
            theirs.push_back((Now() - start) / s.batch);

            // The parts on their own, to show what bounds the two.
            start = Now();
            for (int i = 0; i < s.batch; ++i) renderer->UploadFrame(staging);
            upload.push_back((Now() - start) / s.batch);
            IDirect3DSurface9* source = nullptr;
            IDirect3DSurface9* target = nullptr;
            staging->GetSurfaceLevel(0, &source);
            c.channel.GetTexture()->GetSurfaceLevel(0, &target);
            start = Now();
            for (int i = 0; i < s.batch; ++i) LoadWithD3DX(source, renderer->GetFrameBuffer(), s.w, s.h);
            d3dx.push_back((Now() - start) / s.batch);
            Settle(staging);
            start = Now();
            for (int i = 0; i < s.batch; ++i) device->UpdateSurface(source, nullptr, target, nullptr);
            Settle(staging);
            copy.push_back((Now() - start) / s.batch);
            ReleaseAndNull(target);
            ReleaseAndNull(source);
        }
        const double o = bench::Median(ours) * 1e3, t = bench::Median(theirs) * 1e3;
        Row row;
        row.size = SizeText(s.w, s.h) + (same ? "" : " (bytes DIFFER)");
        row.ours = Format("%.3f ms", o);
        row.baseline = Format("%.3f ms", t);
        row.ratio = Format("%.2fx", t / o);
        row.goal = ">= 3x";
        row.hasGoal = true;
        row.met = t >= 3.0 * o && same;
        rows.push_back(row);

        const double u = bench::Median(upload) * 1e3, x = bench::Median(d3dx) * 1e3, k = bench::Median(copy) * 1e3;
        Row part;
        part.size = SizeText(s.w, s.h);
        part.ours = Format("%.3f ms", u);
        part.baseline = Format("%.3f ms", x);
        part.ratio = Format("%.2fx", x / u);
        part.goal = Format("%.3f ms", k);
        parts.push_back(part);
        DeleteFileA(path.c_str());
    }
    bench::PrintTable("new-frame-bind: New-frame SetTexture: upload, UpdateSurface, bind (per frame)", "SetTexture",
                      "D3DX load path", rows);
    bench::PrintTable("new-frame-bind parts (per frame); last column: UpdateSurface alone", "UploadFrame",
                      "D3DXLoadSurface", parts);
    return true;
}

// idle-bind: SetTexture with no new frame.
Row BindRow(const char* what, double oursUs, double deviceUs) {
    Row row;
    row.size = what;
    row.ours = Format("%.3f us", oursUs);
    row.baseline = Format("%.3f us", deviceUs);
    row.ratio = Format("%.1fx", oursUs / deviceUs);
    row.goal = "<= 20x";
    row.hasGoal = true;
    row.met = oursUs <= 20.0 * deviceUs;
    return row;
}

// Binds of a playing channel between its frames: batches in which no frame
// reached the texture, against the same device's bare bind.
bool PlayingBinds(int batch, int repeats, double* oursUs, double* deviceUs) {
    UseDevice(g->counting);
    const std::string path = g->folder->File("bind_playing.avi");
    // 6 s at 25 fps: long enough for every batch to end before the clip does.
    if (!WriteClip(path, 640, 480, 150))
        return false;
    std::vector<double> ours, theirs;
    {
        LoadedChannel c;
        if (!c.Open(path, false))
            return false;
        c.channel.StartPlayback();
        const double start = Now();
        while (g->counting->GetUpdateSurfaceCalls() == 0 && Now() - start < 10.0) c.channel.SetTexture(0);
        IDirect3DTexture9* texture = c.channel.GetTexture();
        for (int r = 0; r < repeats * 20 && static_cast<int>(ours.size()) < repeats * 5 && Now() - start < 5.0; ++r) {
            const long before = g->counting->GetUpdateSurfaceCalls();
            const double t0 = Now();
            for (int i = 0; i < batch; ++i) c.channel.SetTexture(0);
            const double t1 = Now();
            for (int i = 0; i < batch; ++i) g->counting->SetTexture(0, texture);
            const double t2 = Now();
            if (g->counting->GetUpdateSurfaceCalls() != before)
                continue;
            ours.push_back((t1 - t0) / batch);
            theirs.push_back((t2 - t1) / batch);
        }
        c.channel.StopPlayback();
    }
    DeleteFileA(path.c_str());
    if (ours.empty()) {
        std::printf("no batch of binds went without a new frame\n");
        return false;
    }
    *oursUs = bench::Median(ours) * 1e6;
    *deviceUs = bench::Median(theirs) * 1e6;
    return true;
}

bool BindOnly() {
    const bool quick = g->settings.quick;
    const int batch = quick ? 5000 : 20000;
    const int repeats = quick ? 3 : 7;
    IDirect3DDevice9* device = g->device.Device();
    UseDevice(device);
    const std::string path = g->folder->File("bind.avi");
    if (!WriteClip(path, 640, 480, 2))
        return false;
    std::vector<Row> rows;
    {
        LoadedChannel c;
        if (!c.Open(path, false) || !c.PauseOnFirstFrame())
            return false;
        c.channel.SetTexture(0);
        IDirect3DTexture9* texture = c.channel.GetTexture();
        // The platform calls the pump can make, for comparison.
        IMediaSeeking* seeking = nullptr;
        IMediaEvent* events = nullptr;
        c.Graph()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        c.Graph()->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        OAEVENT handle = 0;
        if (!seeking || !events || FAILED(events->GetEventHandle(&handle)) || !handle) {
            ReleaseAndNull(seeking);
            ReleaseAndNull(events);
            return false;
        }
        std::vector<double> ours, theirs, position, event, wait;
        for (int r = 0; r < repeats; ++r) {
            double start = Now();
            for (int i = 0; i < batch; ++i) c.channel.SetTexture(0);
            ours.push_back((Now() - start) / batch);
            start = Now();
            for (int i = 0; i < batch; ++i) device->SetTexture(0, texture);
            theirs.push_back((Now() - start) / batch);
            // Each platform call is a server round trip here, so they are
            // timed over a tenth as many calls.
            const int calls = batch / 10;
            start = Now();
            for (int i = 0; i < calls; ++i) {
                LONGLONG at = 0;
                seeking->GetCurrentPosition(&at);
            }
            position.push_back((Now() - start) / calls);
            start = Now();
            for (int i = 0; i < calls; ++i) {
                long code = 0;
                LONG_PTR p1 = 0, p2 = 0;
                if (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0)))
                    events->FreeEventParams(code, p1, p2);
            }
            event.push_back((Now() - start) / calls);
            start = Now();
            for (int i = 0; i < calls; ++i) WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0);
            wait.push_back((Now() - start) / calls);
        }
        ReleaseAndNull(events);
        ReleaseAndNull(seeking);
        if (c.Renderer()->IsFrameReady())
            std::printf("  (a frame arrived during the bind loop)\n");
        const double o = bench::Median(ours) * 1e6, t = bench::Median(theirs) * 1e6;
        rows.push_back(BindRow("640x480, paused graph", o, t));
        const struct {
            const char* name;
            double us;
        } calls[] = {
            {"  IMediaSeeking::GetCurrentPos.", bench::Median(position) * 1e6},
            {"  IMediaEvent::GetEvent(0)", bench::Median(event) * 1e6},
            {"  wait on its event handle (0)", bench::Median(wait) * 1e6},
        };
        for (const auto& call : calls) {
            Row part;
            part.size = call.name;
            part.ours = Format("%.3f us", call.us);
            part.baseline = Format("%.3f us", t);
            part.ratio = Format("%.1fx", call.us / t);
            part.goal = "(alone)";
            rows.push_back(part);
        }
    }
    DeleteFileA(path.c_str());
    double playing = 0.0, playingDevice = 0.0;
    if (!PlayingBinds(quick ? 200 : 500, repeats, &playing, &playingDevice))
        return false;
    rows.push_back(BindRow("640x480 25 fps, playing", playing, playingDevice));
    UseDevice(device);
    bench::PrintTable("idle-bind: SetTexture with no new frame (per call)", "SetTexture", "device bind", rows);
    return true;
}

Row UsageRow(const char* what, const bench::Usage& early, const bench::Usage& late) {
    // Fewer handles late on is teardown of earlier graphs finishing.
    const bool same = late.handles <= early.handles && late.privateBytes <= early.privateBytes;
    Row row;
    row.size = what;
    row.ours = Format("%lu h, %lu KB", static_cast<unsigned long>(late.handles),
                      static_cast<unsigned long>(late.privateBytes / 1024));
    row.baseline = Format("%lu h, %lu KB", static_cast<unsigned long>(early.handles),
                          static_cast<unsigned long>(early.privateBytes / 1024));
    row.ratio = Format("%+ld h, %+ld B", static_cast<long>(late.handles) - static_cast<long>(early.handles),
                       static_cast<long>(late.privateBytes) - static_cast<long>(early.privateBytes));
    row.goal = "no growth";
    row.hasGoal = true;
    row.met = same;
    return row;
}

// steady-memory: nothing per frame: the same handles and private bytes
// after 10,000 frames as after 100.
bool SteadyMemory() {
    const int early = 100, late = 10000;
    std::vector<Row> rows;
    UseDevice(g->counting);
    const std::string path = g->folder->File("memory.avi");
    if (!WriteClip(path, 32, 24, 40000))
        return false;

    // The host's side alone: the graph stays paused and the host marks the
    // frame pending itself, so every call takes the new-frame path.
    {
        LoadedChannel c;
        if (!c.Open(path, false) || !c.PauseOnFirstFrame())
            return false;
        bench::Usage a, b;
        for (int i = 1; i <= late; ++i) {
            c.Renderer()->SetFrameReady(true);
            c.channel.SetTexture(0);
            if (i == early)
                a = bench::MeasureUsage();
        }
        b = bench::MeasureUsage();
        rows.push_back(UsageRow("new-frame SetTexture", a, b));
    }

    // The whole road: a long clip through a graph without a clock feeds the
    // renderer as fast as it can while the host binds; frames are counted as
    // they reach the device texture. (Not looping: without a clock the
    // platform's graph reports the end position from the first end of stream
    // on, so a looping player would seek again at every bind.)
    {
        LoadedChannel c;
        if (!c.Open(path, true))
            return false;
        g->counting->ResetCounts();
        c.channel.StartPlayback();
        bench::Usage a, b;
        const double start = Now();
        bool tookEarly = false;
        while (g->counting->GetUpdateSurfaceCalls() < late && Now() - start < 120.0) {
            c.channel.SetTexture(0);
            if (!tookEarly && g->counting->GetUpdateSurfaceCalls() >= early) {
                a = bench::MeasureUsage();
                tookEarly = true;
            }
        }
        b = bench::MeasureUsage();
        const long frames = g->counting->GetUpdateSurfaceCalls();
        c.channel.StopPlayback();
        if (frames < late) {
            std::printf("only %ld frames reached the texture in time\n", frames);
            return false;
        }
        rows.push_back(UsageRow("whole road, 32x24, no clock", a, b));
    }
    DeleteFileA(path.c_str());
    bench::PrintTable("steady-memory: Steady state: handles and private bytes after 10,000 frames vs after 100",
                      "after 10,000", "after 100", rows);
    return true;
}

// The ffmpeg clips of scripts/make-fixtures.sh, or "" (with a message) if
// one is missing.
std::string FixturePath(const char* name) {
    std::string path = std::string(MT_FIXTURE_DIR) + "\\" + name;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("missing fixture %s (scripts/make-fixtures.sh <dir> bench makes it)\n", path.c_str());
        return std::string();
    }
    return path;
}

// Counts the frames copied into each watched device texture, so every
// channel of a scene has its own count.
class SceneDevice : public CountingDevice {
public:
    using CountingDevice::CountingDevice;

    // Watches copies into the texture's top level; returns the index for Copies.
    size_t Watch(IDirect3DTexture9* texture) {
        IDirect3DSurface9* surface = nullptr;
        if (texture && SUCCEEDED(texture->GetSurfaceLevel(0, &surface)) && surface)
            surface->Release();
        targets_.push_back(surface);
        copies_.push_back(0);
        return targets_.size() - 1;
    }
    long Copies(size_t i) const { return copies_[i]; }
    // Seconds the callers spent in UpdateSurface.
    double CopySeconds() const { return copySeconds_; }

    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* rect, IDirect3DSurface9* target,
                                            const POINT* point) override {
        const double start = Now();
        const HRESULT hr = CountingDevice::UpdateSurface(source, rect, target, point);
        copySeconds_ += Now() - start;
        if (SUCCEEDED(hr))
            for (size_t i = 0; i < targets_.size(); ++i)
                if (targets_[i] == target)
                    ++copies_[i];
        return hr;
    }

private:
    std::vector<IDirect3DSurface9*> targets_;  // not held: each channel keeps its texture
    std::vector<long> copies_;
    double copySeconds_ = 0.0;
};

struct TileVertex {
    float x, y, z, rhw, u, v;
};

// One tile of an n-tile grid on the device's back buffer, with the texture
// bound to stage 0.
void DrawTile(IDirect3DDevice9* device, size_t index, size_t count) {
    size_t side = 1;
    while (side * side < count) ++side;
    D3DVIEWPORT9 view;
    device->GetViewport(&view);
    const float w = static_cast<float>(view.Width) / side, h = static_cast<float>(view.Height) / side;
    const float x = (index % side) * w, y = (index / side) * h;
    const TileVertex quad[4] = {
        {x, y, 0.5f, 1.0f, 0.0f, 0.0f},
        {x + w, y, 0.5f, 1.0f, 1.0f, 0.0f},
        {x, y + h, 0.5f, 1.0f, 0.0f, 1.0f},
        {x + w, y + h, 0.5f, 1.0f, 1.0f, 1.0f},
    };
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TileVertex));
}

struct SceneFigures {
    int framesDrawn = 0;
    double seconds = 0.0;
    double bindSeconds = 0.0;        // the host thread in SetTexture
    double copySeconds = 0.0;        // of which in the device's UpdateSurface
    double cpuSeconds = 0.0;         // every thread of the process
    std::vector<double> fps;         // new frames a second, per channel
    double bytesPerChannel = 0.0;    // committed private memory
    double addressPerChannel = 0.0;  // address space in use, the platform's own mappings too

    double BindMsPerFrame() const { return framesDrawn ? bindSeconds * 1e3 / framesDrawn : 0.0; }
    double CopyMsPerFrame() const { return framesDrawn ? copySeconds * 1e3 / framesDrawn : 0.0; }
    double CpuMsPerFrame() const { return framesDrawn ? cpuSeconds * 1e3 / framesDrawn : 0.0; }
};

// The host's frame loop at 60 fps: every frame binds each channel's texture
// and draws its tile, then presents. Adds the time spent in SetTexture.
// Without channels it draws `tiles` tiles with no texture.
int DrawScene(std::vector<Qor_DX8_MediaTexture*>& channels, IDirect3DDevice9* device, double seconds,
              double* bindSeconds, size_t tiles = 0) {
    if (!channels.empty())
        tiles = channels.size();
    const double period = 1.0 / 60.0;
    const double start = Now();
    double next = start;
    int frames = 0;
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    while (Now() - start < seconds) {
        device->BeginScene();
        for (size_t i = 0; i < tiles; ++i) {
            if (i < channels.size()) {
                const double before = Now();
                channels[i]->SetTexture(0);
                *bindSeconds += Now() - before;
            } else {
                device->SetTexture(0, nullptr);
            }
            DrawTile(device, i, tiles);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        ++frames;
        next += period;
        const double wait = next - Now();
        if (wait > 0.0)
            Sleep(static_cast<DWORD>(wait * 1000.0));
        else if (wait < -period)
            next = Now();  // behind by a whole frame: no burst to catch up
    }
    return frames;
}

ULONGLONG AddressSpaceInUse() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullTotalVirtual - status.ullAvailVirtual;
}

// Process CPU per drawn frame of the host's loop with no channel at all.
double EmptySceneCpuMs(size_t tiles, double seconds) {
    std::vector<Qor_DX8_MediaTexture*> none;
    IDirect3DDevice9* device = g->device.Device();
    double bind = 0.0;
    DrawScene(none, device, 0.5, &bind, tiles);
    const double cpu = bench::ProcessCpuSeconds();
    const int frames = DrawScene(none, device, seconds, &bind, tiles);
    return frames ? (bench::ProcessCpuSeconds() - cpu) * 1e3 / frames : 0.0;
}

// Loads every clip into a channel of its own (looping, playing on load),
// lets the scene run for a second, then draws it for `seconds`.
bool RunScene(const std::vector<std::string>& clips, double seconds, SceneFigures* out) {
    SceneDevice* device = new SceneDevice(g->device.Device());
    UseDevice(device);
    bool ok = true;
    {
        std::vector<Qor_DX8_MediaTexture*> channels;
        const bench::Usage before = bench::MeasureUsage();
        const ULONGLONG addressBefore = AddressSpaceInUse();
        for (const std::string& path : clips) {
            Qor_DX8_MediaTexture* channel = new Qor_DX8_MediaTexture;
            channels.push_back(channel);
            std::vector<char> text(path.begin(), path.end());
            text.push_back('\0');
            if (!channel->LoadTextureFromFile(text.data())) {
                std::printf("the channel did not load %s\n", path.c_str());
                ok = false;
                break;
            }
            device->Watch(channel->GetTexture());
        }
        g->graphs.Forget();
        if (ok) {
            double warmBind = 0.0;
            DrawScene(channels, device, 1.0, &warmBind);
            const bench::Usage loaded = bench::MeasureUsage();
            out->bytesPerChannel =
                (static_cast<double>(loaded.privateBytes) - static_cast<double>(before.privateBytes)) / clips.size();
            out->addressPerChannel =
                (static_cast<double>(AddressSpaceInUse()) - static_cast<double>(addressBefore)) / clips.size();
            std::vector<long> copies;
            for (size_t i = 0; i < channels.size(); ++i) copies.push_back(device->Copies(i));
            const double cpu = bench::ProcessCpuSeconds();
            const double copy = device->CopySeconds();
            const double start = Now();
            out->framesDrawn = DrawScene(channels, device, seconds, &out->bindSeconds);
            out->seconds = Now() - start;
            out->copySeconds = device->CopySeconds() - copy;
            out->cpuSeconds = bench::ProcessCpuSeconds() - cpu;
            for (size_t i = 0; i < channels.size(); ++i)
                out->fps.push_back((device->Copies(i) - copies[i]) / out->seconds);
        }
        for (Qor_DX8_MediaTexture*& channel : channels) {
            delete channel;
            channel = nullptr;
        }
    }
    UseDevice(nullptr);
    device->Release();
    return ok;
}

// sixteen-channels: a scene of 16 channels, each its own 640x480 25 fps
// clip, 8 of them uncompressed AVI and 8 H.264 MP4, against 16 times one
// channel alone.
bool ManyChannels() {
    const bool quick = g->settings.quick;
    const double seconds = quick ? 4.0 : 10.0, aloneSeconds = quick ? 3.0 : 5.0;
    const double clipFps = 25.0;
    std::vector<std::string> avis, mp4s;
    for (int i = 0; i < 8; ++i) {
        // 3 s and more, each its own length: a loop every few seconds.
        const std::string path = g->folder->File(Format("scene_%d.avi", i).c_str());
        if (!WriteClip(path, 640, 480, 75 + 5 * i))
            return false;
        avis.push_back(path);
        const std::string mp4 = FixturePath(Format("scene_%d.mp4", i).c_str());
        if (mp4.empty())
            return false;
        mp4s.push_back(mp4);
    }
    // The host's own drawing, the same loop without channels, is taken off
    // the process's CPU time: only the channels' part has to scale.
    const double emptyOne = EmptySceneCpuMs(1, aloneSeconds / 2), emptyAll = EmptySceneCpuMs(16, aloneSeconds / 2);
    SceneFigures aloneAvi, aloneMp4, scene;
    if (!RunScene({avis[0]}, aloneSeconds, &aloneAvi) || !RunScene({mp4s[0]}, aloneSeconds, &aloneMp4))
        return false;
    std::vector<std::string> all = avis;
    all.insert(all.end(), mp4s.begin(), mp4s.end());
    if (!RunScene(all, seconds, &scene))
        return false;
    for (const std::string& path : avis) DeleteFileA(path.c_str());

    std::vector<Row> rows;
    const auto ratioRow = [&](const char* what, double ours, double alone, const char* unit, double goal) {
        Row row;
        row.size = what;
        row.ours = Format("%.3f %s", ours, unit);
        row.baseline = Format("%.3f %s", alone, unit);
        row.ratio = Format("%.2fx", ours / alone);
        if (goal > 0.0) {
            row.goal = Format("<= %.1fx", goal);
            row.hasGoal = true;
            row.met = ours <= goal * alone;
        }
        rows.push_back(row);
    };
    ratioRow("SetTexture per drawn frame", scene.BindMsPerFrame(),
             8.0 * aloneAvi.BindMsPerFrame() + 8.0 * aloneMp4.BindMsPerFrame(), "ms", 1.1);
    ratioRow("  of which UpdateSurface", scene.CopyMsPerFrame(),
             8.0 * aloneAvi.CopyMsPerFrame() + 8.0 * aloneMp4.CopyMsPerFrame(), "ms", 0.0);
    ratioRow("process CPU per drawn frame, less host", scene.CpuMsPerFrame() - emptyAll,
             8.0 * (aloneAvi.CpuMsPerFrame() - emptyOne) + 8.0 * (aloneMp4.CpuMsPerFrame() - emptyOne), "ms", 1.1);
    const std::vector<double> aviFps(scene.fps.begin(), scene.fps.begin() + 8),
        mp4Fps(scene.fps.begin() + 8, scene.fps.end());
    for (const auto& kind : {std::make_pair("new frames/s per AVI channel, min", &aviFps),
                             std::make_pair("new frames/s per MP4 channel, min", &mp4Fps)}) {
        Row row;
        row.size = kind.first;
        row.ours = Format("%.2f fps", Min(*kind.second));
        row.baseline = Format("%.2f fps", clipFps);
        row.ratio = Format("%.3f", Min(*kind.second) / clipFps);
        row.goal = ">= 0.95";
        row.hasGoal = true;
        row.met = Min(*kind.second) >= 0.95 * clipFps;
        rows.push_back(row);
    }
    ratioRow("private memory per channel", scene.bytesPerChannel / 1048576.0,
             (aloneAvi.bytesPerChannel + aloneMp4.bytesPerChannel) / 2.0 / 1048576.0, "MB", 0.0);
    ratioRow("address space per channel", scene.addressPerChannel / 1048576.0,
             (aloneAvi.addressPerChannel + aloneMp4.addressPerChannel) / 2.0 / 1048576.0, "MB", 0.0);
    bench::PrintTable(
        "sixteen-channels: Scene of 16 channels at 60 fps for 10 s (8 AVI, 8 H.264, 640x480 25 fps) "
        "vs 16 x one channel",
        "16 channels", "16 x one", rows);
    std::printf("  drawn %d frames in %.1f s (%.1f fps); one AVI channel alone %.2f fps, one MP4 %.2f fps\n",
                scene.framesDrawn, scene.seconds, scene.framesDrawn / scene.seconds, aloneAvi.fps[0], aloneMp4.fps[0]);
    std::printf("  new frames/s per channel: AVI %.2f-%.2f, MP4 %.2f-%.2f; memory alone: AVI %.1f MB, MP4 %.1f MB\n",
                Min(aviFps), Max(aviFps), Min(mp4Fps), Max(mp4Fps), aloneAvi.bytesPerChannel / 1048576.0,
                aloneMp4.bytesPerChannel / 1048576.0);
    std::printf("  per drawn frame alone: SetTexture AVI %.3f ms, MP4 %.3f ms; CPU AVI %.3f ms, MP4 %.3f ms\n",
                aloneAvi.BindMsPerFrame(), aloneMp4.BindMsPerFrame(), aloneAvi.CpuMsPerFrame(),
                aloneMp4.CpuMsPerFrame());
    std::printf(
        "  process CPU per drawn frame: 16 channels %.3f ms; the host's loop alone %.3f ms (16 tiles), "
        "%.3f ms (1 tile)\n",
        scene.CpuMsPerFrame(), emptyAll, emptyOne);
    return true;
}

struct FirstFrameParts {
    double load = 0.0;    // LoadTextureFromFile
    double arrive = 0.0;  // from its return until the renderer holds a frame
};

// Seconds from LoadTextureFromFile to the first bind that uploads a frame
// (play on load, the host binding as fast as it can). Negative on a failure.
double ChannelFirstFrame(const std::string& path, FirstFrameParts* parts) {
    UseDevice(g->counting);
    g->counting->ResetCounts();
    g->graphs.Forget();
    double seconds = -1.0;
    {
        Qor_DX8_MediaTexture channel;
        std::vector<char> text(path.begin(), path.end());
        text.push_back('\0');
        const double start = Now();
        if (channel.LoadTextureFromFile(text.data())) {
            const double loaded = Now();
            parts->load = loaded - start;
            // The renderer, to see when the first frame reaches it.
            IGraphBuilder* graph = g->graphs.Take();
            IBaseFilter* filter = nullptr;
            if (graph)
                graph->FindFilterByName(L"TEXTURERENDERER", &filter);
            TextureRenderer* renderer =
                filter ? static_cast<TextureRenderer*>(static_cast<CBaseFilter*>(filter)) : nullptr;
            parts->arrive = -1.0;
            while (g->counting->GetUpdateSurfaceCalls() == 0 && Now() - start < 30.0) {
                if (parts->arrive < 0.0 && renderer && renderer->IsFrameReady())
                    parts->arrive = Now() - loaded;
                channel.SetTexture(0);
            }
            if (g->counting->GetUpdateSurfaceCalls() > 0)
                seconds = Now() - start;
            if (parts->arrive < 0.0)
                parts->arrive = seconds - parts->load;
            ReleaseAndNull(filter);
            ReleaseAndNull(graph);
        }
        g->graphs.Forget();
    }
    return seconds;
}

// Seconds the platform takes to list the video capture devices with their
// names, as every new player of a channel's load does.
double CaptureListSeconds() {
    const double start = Now();
    ICreateDevEnum* devices = nullptr;
    IEnumMoniker* monikers = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devices))) &&
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK && monikers) {
        IMoniker* moniker = nullptr;
        while (monikers->Next(1, &moniker, nullptr) == S_OK && moniker) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT name;
                VariantInit(&name);
                bag->Read(L"FriendlyName", &name, nullptr);
                VariantClear(&name);
            }
            ReleaseAndNull(bag);
            ReleaseAndNull(moniker);
        }
    }
    ReleaseAndNull(monikers);
    ReleaseAndNull(devices);
    return Now() - start;
}

// The platform's least: the same file's source and splitter wired by hand
// into the Null Renderer, from creating the graph to the renderer holding
// its first sample (a paused graph's state is complete once it does).
double PlatformFirstFrame(const std::string& path) {
    const double start = Now();
    NullGraph n;
    if (FAILED(n.Build(path)) || FAILED(n.control->Pause()))
        return -1.0;
    OAFilterState state = State_Stopped;
    while (n.control->GetState(0, &state) != S_OK)
        if (Now() - start > 30.0)
            return -1.0;
    const double seconds = Now() - start;
    n.control->Stop();
    return seconds;
}

// The graph a channel's load builds, done here by hand: TextureRenderer
// first, then the source, and the graph manager's Render of the source's pin
// finds the way to it; from creating the graph to the paused renderer
// holding its first sample.
double RenderedFirstFrame(const std::string& path) {
    const std::wstring wide(path.begin(), path.end());
    const double start = Now();
    IGraphBuilder* graph = nullptr;
    IBaseFilter* source = nullptr;
    IPin* output = nullptr;
    IBaseFilter* rendererFilter = nullptr;
    IMediaControl* control = nullptr;
    HRESULT hr = g->graphs.NewGraph(&graph);
    HRESULT made = S_OK;
    TextureRenderer* renderer = new TextureRenderer(nullptr, &made);
    renderer->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&rendererFilter));
    if (SUCCEEDED(hr))
        hr = made;
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(rendererFilter, L"TEXTURERENDERER");
    if (SUCCEEDED(hr))
        hr = AddSource(graph, wide, &source, &output);
    if (SUCCEEDED(hr))
        hr = graph->Render(output);
    if (SUCCEEDED(hr))
        hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(hr))
        hr = control->Pause();
    OAFilterState state = State_Stopped;
    while (SUCCEEDED(hr) && control->GetState(0, &state) != S_OK)
        if (Now() - start > 30.0)
            hr = E_FAIL;
    const double seconds = Now() - start;
    if (control)
        control->Stop();
    ReleaseAndNull(control);
    ReleaseAndNull(output);
    ReleaseAndNull(source);
    ReleaseAndNull(rendererFilter);
    ReleaseAndNull(graph);
    return SUCCEEDED(hr) ? seconds : -1.0;
}

// The file under a name whose extension no load of this process has had:
// a kind of file the player has not built a graph for yet (it remembers
// builds per extension and content), with the same bytes (a hard link, or
// a copy). "" on a failure.
std::string UnseenKind(const std::string& path, const char* stem) {
    static int next = 0;
    const std::string name = g->folder->File(Format("%s.k%d", stem, ++next).c_str());
    if (!CreateHardLinkA(name.c_str(), path.c_str(), nullptr) && !CopyFileA(path.c_str(), name.c_str(), FALSE)) {
        std::printf("cannot make %s\n", name.c_str());
        return std::string();
    }
    return name;
}

// Seconds from the first LoadChannel of a project of these clips (each its
// own channel, play on load, as the host reads a project) to the last of
// its channels uploading its first frame, the host binding each channel
// that has none yet. The channels are made beforehand. Negative on a
// failure.
double ProjectFirstFrames(const std::vector<std::string>& clips) {
    std::vector<persist::Chunk> chunks;
    for (const std::string& clip : clips) {
        persist::ChannelPart part;
        part.name = clip;
        part.looping = 0;
        const std::vector<persist::Chunk> one = persist::MakeChannelChunks(part);
        chunks.insert(chunks.end(), one.begin(), one.end());
    }
    const std::string project = g->folder->File("project.mtp");
    if (!persist::WriteFileBytes(project, persist::BuildProject(chunks))) {
        std::printf("cannot write %s\n", project.c_str());
        return -1.0;
    }
    SceneDevice* device = new SceneDevice(g->device.Device());
    UseDevice(device);
    double seconds = -1.0;
    {
        std::vector<Qor_DX8_MediaTexture*> channels;
        for (size_t i = 0; i < clips.size(); ++i) channels.push_back(new Qor_DX8_MediaTexture);
        const double start = Now();
        TvmFileLoader loader;
        bool ok = loader.OpenLoadFile(project.c_str());
        for (Qor_DX8_MediaTexture* channel : channels) {
            ok = ok && channel->LoadChannel(loader, nullptr);
            device->Watch(channel->GetTexture());
        }
        loader.CloseLoadFile();
        g->graphs.Forget();
        size_t shown = 0;
        std::vector<bool> done(channels.size(), false);
        while (ok && shown < channels.size() && Now() - start < 60.0) {
            for (size_t i = 0; i < channels.size(); ++i) {
                if (done[i])
                    continue;
                channels[i]->SetTexture(0);
                if (device->Copies(i) > 0) {
                    done[i] = true;
                    ++shown;
                }
            }
        }
        if (ok && shown == channels.size())
            seconds = Now() - start;
        else
            std::printf("the project showed %u of %u channels\n", static_cast<unsigned>(shown),
                        static_cast<unsigned>(channels.size()));
        for (Qor_DX8_MediaTexture*& channel : channels) {
            delete channel;
            channel = nullptr;
        }
    }
    UseDevice(nullptr);
    device->Release();
    DeleteFileA(project.c_str());
    return seconds;
}

// One opening of the project of 16 channels of two kinds, 8 uncompressed
// AVI and 8 H.264 MP4 at 640x480, as by a fresh process: after one untimed
// load of each kind (the libraries), under extensions not seen before.
// Then the same project opened again (both kinds remembered), and the same
// 16 clips each wired by hand into the Null Renderer and cued, one after
// the other. Seconds of each into figures; false on a failure.
bool ProjectOnce(double figures[3]) {
    std::vector<std::string> clips;
    for (int i = 0; i < 8; ++i) {
        const std::string avi = g->folder->File(Format("project_%d.avi", i).c_str());
        if (!WriteClip(avi, 640, 480, 10 + i))
            return false;
        clips.push_back(avi);
    }
    for (int i = 0; i < 8; ++i) {
        const std::string mp4 = FixturePath(Format("scene_%d.mp4", i).c_str());
        if (mp4.empty())
            return false;
        clips.push_back(mp4);
    }
    FirstFrameParts parts;
    if (ChannelFirstFrame(clips[0], &parts) < 0.0 || ChannelFirstFrame(clips[8], &parts) < 0.0 ||
        PlatformFirstFrame(clips[0]) < 0.0 || PlatformFirstFrame(clips[8]) < 0.0)
        return false;
    std::vector<std::string> unseen;
    for (size_t i = 0; i < clips.size(); ++i) {
        const std::string name =
            g->folder->File(Format("project_%u.%s", static_cast<unsigned>(i), i < 8 ? "pa" : "pm").c_str());
        if (!CreateHardLinkA(name.c_str(), clips[i].c_str(), nullptr) &&
            !CopyFileA(clips[i].c_str(), name.c_str(), FALSE))
            return false;
        unseen.push_back(name);
    }
    figures[0] = ProjectFirstFrames(unseen);
    figures[1] = ProjectFirstFrames(unseen);
    figures[2] = 0.0;
    for (const std::string& clip : clips) {
        const double one = PlatformFirstFrame(clip);
        if (one < 0.0)
            return false;
        figures[2] += one;
    }
    return figures[0] >= 0.0 && figures[1] >= 0.0;
}

// --project-figures=PATH: ProjectOnce, its figures written into PATH.
bool WriteProjectFigures(const std::string& path) {
    double figures[3] = {};
    if (!ProjectOnce(figures))
        return false;
    FILE* file = fopen(path.c_str(), "w");
    if (!file)
        return false;
    fprintf(file, "%.6f %.6f %.6f\n", figures[0], figures[1], figures[2]);
    return fclose(file) == 0;
}

// ProjectOnce in a process of its own, with its figures: each opening
// starts from a fresh process, as a project's does, and the 16 graphs at
// once get a 32-bit address space that earlier graphs (this platform's
// GStreamer side keeps several megabytes of every graph mapped) have not
// left in pieces.
bool ProjectInOwnProcess(double figures[3]) {
    char exe[MAX_PATH];
    if (!GetModuleFileNameA(nullptr, exe, MAX_PATH))
        return false;
    const std::string out = g->folder->File("project_figures.txt");
    DeleteFileA(out.c_str());
    std::string command = Format("\"%s\" --project-figures=%s", exe, out.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("cannot start %s\n", command.c_str());
        return false;
    }
    const bool ended = WaitForSingleObject(process.hProcess, 300000) == WAIT_OBJECT_0;
    DWORD code = 1;
    if (ended)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    FILE* file = ended && code == 0 ? fopen(out.c_str(), "r") : nullptr;
    const bool read = file && fscanf(file, "%lf %lf %lf", &figures[0], &figures[1], &figures[2]) == 3;
    if (file)
        fclose(file);
    DeleteFileA(out.c_str());
    if (!read)
        std::printf("the project's process gave no figures (exit code %lu)\n", static_cast<unsigned long>(code));
    return read;
}

bool ProjectRow(int repeats, std::vector<Row>* rows, std::vector<std::string>* notes) {
    std::vector<double> ours, again, theirs;
    for (int r = 0; r < repeats; ++r) {
        double figures[3];
        if (!ProjectInOwnProcess(figures))
            return false;
        ours.push_back(figures[0]);
        again.push_back(figures[1]);
        theirs.push_back(figures[2]);
    }
    const double o = bench::Median(ours) * 1e3, t = bench::Median(theirs) * 1e3, a = bench::Median(again) * 1e3;
    rows->push_back(bench::GoalRow("project of 16 channels (8 AVI, 8 MP4 640x480), LoadChannel", Format("%.1f ms", o),
                                   Format("%.1f ms", t), Format("%.2fx", o / t), "<= 1.3x", o <= 1.3 * t));
    notes->push_back(
        Format("project: 16 LoadChannel of two kinds not seen before, to every channel's first "
               "upload, vs 16 hand-wired graphs cued one after the other (each opening in a process "
               "of its own); the same project opened again, both kinds remembered: %.1f ms (%.2fx)",
               a, a / t));
    return true;
}

// first-frame: time to the first frame, for the first load of a kind of
// file and for the next ones.
bool FirstFrame() {
    const bool quick = g->settings.quick;
    // The platform's search alone scatters by a tenth from one graph to the
    // next on a busy machine; nine rounds keep the medians' ratio steady.
    const int repeats = quick ? 3 : 9;
    struct Clip {
        const char* label;
        std::string stem;
        std::string path;
    };
    std::vector<Clip> clips;
    for (const auto& size : {std::make_pair(640, 480), std::make_pair(1920, 1080)}) {
        const std::string avi = g->folder->File(Format("first_%d.avi", size.first).c_str());
        if (!WriteClip(avi, size.first, size.second, 10))
            return false;
        const std::string mp4 = FixturePath(size.first == 640 ? "scene_0.mp4" : "first_1080.mp4");
        if (mp4.empty())
            return false;
        clips.push_back({size.first == 640 ? "AVI 640x480" : "AVI 1920x1080", Format("first_avi_%d", size.first), avi});
        clips.push_back({size.first == 640 ? "MP4 640x480" : "MP4 1920x1080", Format("first_mp4_%d", size.first), mp4});
    }
    std::vector<Row> rows;
    std::vector<std::string> notes;
    if (!ProjectRow(quick ? 2 : 3, &rows, &notes))
        return false;
    for (const Clip& clip : clips) {
        // Once each untimed: the first graph of a kind loads its libraries.
        FirstFrameParts p;
        if (ChannelFirstFrame(clip.path, &p) < 0.0 || PlatformFirstFrame(clip.path) < 0.0) {
            std::printf("no first frame of %s\n", clip.path.c_str());
            return false;
        }
        std::vector<double> firsts, ours, theirs, loads, arrivals, creates, rendered;
        for (int r = 0; r < repeats; ++r) {
            const std::string unseen = UnseenKind(clip.path, clip.stem.c_str());
            if (unseen.empty())
                return false;
            // Each pair goes back to back, in turns first: the machine's own
            // drift from one moment to the next then falls on both alike.
            FirstFrameParts firstParts;
            double f = 0.0, rf = 0.0, o = 0.0, t = 0.0;
            if (r % 2 == 0) {
                f = ChannelFirstFrame(unseen, &firstParts);
                rf = RenderedFirstFrame(clip.path);
                o = ChannelFirstFrame(clip.path, &p);
                t = PlatformFirstFrame(clip.path);
            } else {
                rf = RenderedFirstFrame(clip.path);
                f = ChannelFirstFrame(unseen, &firstParts);
                t = PlatformFirstFrame(clip.path);
                o = ChannelFirstFrame(clip.path, &p);
            }
            DeleteFileA(unseen.c_str());
            if (f < 0.0 || o < 0.0 || t < 0.0 || rf < 0.0) {
                std::printf("no first frame of %s\n", clip.path.c_str());
                return false;
            }
            firsts.push_back(f);
            ours.push_back(o);
            theirs.push_back(t);
            loads.push_back(p.load);
            arrivals.push_back(p.arrive);
            creates.push_back(CaptureListSeconds());
            rendered.push_back(rf);
        }
        const double f = bench::Median(firsts) * 1e3, rf = bench::Median(rendered) * 1e3;
        const double o = bench::Median(ours) * 1e3, t = bench::Median(theirs) * 1e3;
        rows.push_back(bench::GoalRow(std::string(clip.label) + ", first load (vs Render)", Format("%.1f ms", f),
                                      Format("%.1f ms", rf), Format("%.2fx", f / rf), "<= 1.05x", f <= 1.05 * rf));
        rows.push_back(bench::GoalRow(std::string(clip.label) + ", second load (vs by hand)", Format("%.1f ms", o),
                                      Format("%.1f ms", t), Format("%.2fx", o / t), "<= 1.2x", o <= 1.2 * t));
        notes.push_back(
            Format("%s, second load: LoadTextureFromFile %.1f ms (of which listing the capture devices %.1f), "
                   "then %.1f ms until the renderer holds a frame and %.1f ms to its upload; first load %.2fx the "
                   "hand-wired graph",
                   clip.label, bench::Median(loads) * 1e3, bench::Median(creates) * 1e3, bench::Median(arrivals) * 1e3,
                   o - (bench::Median(loads) + bench::Median(arrivals)) * 1e3, f / t));
    }
    for (const Clip& clip : clips)
        if (clip.path.find("first_") != std::string::npos && clip.path.find(".avi") != std::string::npos)
            DeleteFileA(clip.path.c_str());
    bench::PrintTable(
        "first-frame: Time to the first frame: LoadTextureFromFile to the first upload; the first load of a kind vs "
        "the same graph built by the graph manager's Render and cued, later loads vs the file's source and splitter "
        "wired by hand and cued in the Null Renderer",
        "channel", "platform", rows);
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
    return true;
}

// The benchmarks in the order they run, by the names --only takes.
struct Benchmark {
    const char* name;
    bool (*run)();
};
const Benchmark kBenchmarks[] = {
    {"throughput", GraphThroughput}, {"new-frame-bind", NewFramePath},   {"idle-bind", BindOnly},
    {"steady-memory", SteadyMemory}, {"sixteen-channels", ManyChannels}, {"first-frame", FirstFrame},
};

bool IsBenchmark(const std::string& name) {
    for (const Benchmark& b : kBenchmarks)
        if (name == b.name)
            return true;
    return false;
}

// The names of a comma-separated list, each a benchmark's.
bool TakeNames(const char* list, std::set<std::string>* names) {
    const std::string text = std::string(list) + ",";
    for (size_t at = 0, comma; (comma = text.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string name = text.substr(at, comma - at);
        if (name.empty())
            continue;
        if (!IsBenchmark(name)) {
            std::printf("no benchmark named %s\n", name.c_str());
            return false;
        }
        names->insert(name);
    }
    return true;
}

bench::Program Options(Settings* s) {
    std::string names = "  names:";
    for (const Benchmark& b : kBenchmarks) names += std::string(" ") + b.name;
    return {"frame_path_bench",
            {bench::Flag("--quick", [s] { s->quick = true; }),
             {"--only=", "NAME,...", [s](const char* list) { return TakeNames(list, &s->only); }},
             {"--project-figures=", "PATH",
              [s](const char* path) {
                  s->projectFigures = path;
                  return true;
              }}},
            names + "\n"};
}

}  // namespace

int main(int argc, char** argv) {
    Context context;
    g = &context;
    if (const int failed = bench::StartUp(argc, argv, Options(&context.settings), &context.device, &context.graphs))
        return failed;
    context.counting = new CountingDevice(context.device.Device());
    bench::TempFolder folder("mt_frame_path");
    context.folder = &folder;

    bool ok = true;
    const std::set<std::string>& only = context.settings.only;
    if (!context.settings.projectFigures.empty()) {
        ok = WriteProjectFigures(context.settings.projectFigures);
    } else {
        for (const Benchmark& b : kBenchmarks)
            if ((only.empty() || only.count(b.name)) && !b.run()) {
                std::printf("benchmark %s could not run\n", b.name);
                ok = false;
            }
        bench::PrintHostMessages();
        bench::PrintVerdict(ok, "some benchmarks could not run");
    }

    UseDevice(nullptr);
    ReleaseAndNull(context.counting);
    bench::ShutDown(&context.device, &context.graphs);
    return ok ? 0 : 1;
}
