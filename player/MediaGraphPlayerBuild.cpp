// Graph construction: file and URL graphs, capture graphs, and the search
// for a capture device by its position in the enumeration.
#include "player/MediaGraphPlayer.h"

#include <string.h>

#include <string>

#include "dshowbase/comptr.h"
#include "dshowbase/refclock.h"
#include "player/CaptureDevices.h"
#include "player/GraphStop.h"
#include "player/GraphWalk.h"
#include "player/HttpSource.h"
#include "player/MediaFileCheck.h"
#include "player/SoundRenderer.h"
#include "plugin/MediaTextureApi.h"
#include "renderer/TextureRenderer.h"

namespace {

const DWORD kInprocContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

const char kSourceFailureMessage[] = "Could not add source filter to graph!";
const char kRenderFailureMessage[] = "Could not render source output pin!";

// A missing source is reported once per process: a project full of broken
// links would otherwise bury the user in identical messages.
bool g_bSourceFailureReported = false;

// Queries graph for riid into member, dropping whatever member held.
template <class T>
void QueryInto(IGraphBuilder* graph, REFIID riid, T*& member) {
    T* fresh = nullptr;
    graph->QueryInterface(riid, reinterpret_cast<void**>(&fresh));
    ReleaseAndNull(member);
    member = fresh;
}

// The shapes of source a file or URL graph is built on, told apart by the
// first of these video pins the source has, in this order.
struct SourceShape {
    const wchar_t* videoPin;
    const wchar_t* soundPin;  // rendered as well when sound is on, if there
    bool pumpDisabled;        // the pump leaves the graph alone
};

const SourceShape kSourceShapes[] = {
    // The platform's File Source (Async.) and our http source: the video
    // pin's path carries every stream, so rendering it renders the sound.
    {L"Output", nullptr, false},
    // Sources that split the media themselves, one pin per stream, such as
    // the tests' shape sources (tools/testsources).
    {L"Raw Video 1", L"Raw Audio 0", false},
    // The same with numbered pins: the shape of stream readers that pace
    // and end the stream themselves, such as a network broadcast that has
    // no end and stalls while it buffers. The pump leaves such a graph to its
    // source: no end, loop or stall handling that would cut the stream off
    // or restart it, and its events stay queued (tests/graphs, EventPump).
    {L"Stream 2", L"Stream 1", true},
};

bool IsHttpAddress(const char* path) {
    using mediatexture::kHttpPrefix;
    using mediatexture::kHttpsPrefix;
    return _strnicmp(path, kHttpPrefix, sizeof(kHttpPrefix) - 1) == 0 ||
           _strnicmp(path, kHttpsPrefix, sizeof(kHttpsPrefix) - 1) == 0;
}

// Our own source for an http or https address, added to the graph as
// "SOURCE" and loaded: for a graph manager without a URL source (Wine's
// treats the address as a path). The filter is made directly, not through
// COM, as nothing else needs to find it. On failure, why.
HRESULT AddHttpSource(IGraphBuilder* graph, const WCHAR* url, IBaseFilter** source, std::string* why) {
    *source = nullptr;
    HttpSourceFilter* filter = HttpSourceFilter::Create();
    if (!filter) {
        *why = "HttpSource: out of memory";
        return E_OUTOFMEMORY;
    }
    ComPtr<IBaseFilter> base;
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, base.PutVoid());
    HRESULT hr = graph->AddFilter(base.Get(), L"SOURCE");
    if (FAILED(hr)) {
        *why = "HttpSource: could not be added to the graph";
        return hr;
    }
    hr = filter->Load(url, nullptr);
    if (FAILED(hr)) {
        *why = filter->LoadMessage();
        graph->RemoveFilter(base.Get());
        return hr;
    }
    *source = base.Detach();
    return S_OK;
}

// The graph runs on a clock of ours: this platform's own clock objects can
// lose the wake-up that ends their thread, and the graph's last Release then
// waits for that thread for ever; and its sound renderer never lets go of
// the clock inside it, whose thread (about 3 MB) then stays behind after
// every graph with sound. The clock goes in once every filter is added: the
// graph manager gives it to the filters it holds. Without ours the graph
// keeps its default.
void UseOwnClock(IGraphBuilder* graph) {
    CPerformanceCounterClock::SetAsSyncSource(graph);
}

// Whether the graph holds a renderer besides ours, such as a sound renderer
// that playback has to keep in step with the picture.
bool HasOtherRenderers(IGraphBuilder* graph, IBaseFilter* ours) {
    bool found = false;
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        bool renderer = false;
        found = filter != ours && graphwalk::TellsIfRenderer(filter, &renderer) && renderer;
        return !found;
    });
    return found;
}

// Whether the graph manager would open an address of this protocol with a
// source filter of its own.
bool HasRegisteredProtocolSource(const std::string& protocol) {
    if (protocol.empty() || protocol.find_first_of("\\/") != std::string::npos)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, protocol.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char clsid[64];
    DWORD size = sizeof(clsid);
    DWORD type = 0;
    const LONG result = RegQueryValueExA(key, "Source Filter", nullptr, &type, reinterpret_cast<BYTE*>(clsid), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ && size > 1;
}

// The same for the protocol of an address ("scheme://..."); false for a path.
bool HasRegisteredSourceFor(const char* address) {
    const char* schemeEnd = strstr(address, "://");
    return schemeEnd && HasRegisteredProtocolSource(std::string(address, schemeEnd));
}

}  // namespace

// The four control interfaces come from the graph manager together at the
// end of every build; positions cross them in 100 ns units.
HRESULT MediaGraphPlayer::TakeControlInterfaces() {
    UseOwnClock(pGraphBuilder_);
    graphstop::CollectStreamPins(pGraphBuilder_, &streamPins_);
    ReleaseAndNull(pHttpSourceStatus_);
    pHttpSourceStatus_ = FindHttpSourceStatus(pGraphBuilder_);
    QueryInto(pGraphBuilder_, IID_IMediaControl, pMediaControl_);
    QueryInto(pGraphBuilder_, IID_IMediaPosition, pMediaPosition_);
    QueryInto(pGraphBuilder_, IID_IMediaEvent, pMediaEvent_);
    QueryInto(pGraphBuilder_, IID_IMediaSeeking, pMediaSeeking_);
    if (!pMediaSeeking_ || FAILED(pMediaSeeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)))
        return E_FAIL;
    return S_OK;
}

void MediaGraphPlayer::ReportSourceFailure() {
    if (!g_bSourceFailureReported) {
        ShowMessage(kSourceFailureMessage);
        g_bSourceFailureReported = true;
    }
}

// A local file that is not there, or a folder, fails as the graph manager
// would fail it, without a graph: this platform keeps the source filter and
// its reading thread (about 3 MB) for every source it could not open, and an
// event for every graph it made, while a broken channel retries its load for
// as long as it is bound. An address goes to the graph manager only when a
// source filter is registered for its protocol (HKCR\<protocol>, "Source
// Filter", which the graph manager reads on Windows); without one the graph
// manager can only try it as a file, which fails and costs the same reader.
// S_OK for anything else.
HRESULT MediaGraphPlayer::CheckLocalSource(const char* path) {
    HRESULT hr = S_OK;
    if (strstr(path, "://")) {
        // http and https have a source of our own besides (see AddFileSource).
        if (HasRegisteredSourceFor(path) || IsHttpAddress(path))
            return S_OK;
        hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    } else {
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            hr = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        }
    }
    if (FAILED(hr)) {
        ReportSourceFailure();
        return hr;
    }
    // The platform's splitter would wait for ever for the missing first
    // sample of a download cut short: such a file cannot be rendered.
    if (mediafile::IsCutIsoMedia(path)) {
        ShowMessage(kRenderFailureMessage);
        return VFW_E_INVALID_FILE_FORMAT;
    }
    return S_OK;
}

// A fresh graph manager in pGraphBuilder_.
HRESULT MediaGraphPlayer::CreateGraph() {
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, kInprocContext, IID_IGraphBuilder, graph.PutVoid())) ||
        !graph)
        return E_FAIL;
    ReleaseAndNull(pGraphBuilder_);
    pGraphBuilder_ = graph.Detach();
    return S_OK;
}

// The renderer becomes pCTR, and its filter interface is held in
// pRendererFilter_ (null when it gives none). The renderer never sees the
// device: the channel makes its textures on the host thread.
void MediaGraphPlayer::HoldRenderer(TextureRenderer* renderer, IDirect3DDevice9* device) {
    (void)device;
    pCTR = renderer;
    ComPtr<IBaseFilter> filter;
    pCTR->QueryInterface(IID_IBaseFilter, filter.PutVoid());
    ReleaseAndNull(pRendererFilter_);
    pRendererFilter_ = filter.Detach();
}

HRESULT MediaGraphPlayer::BuildFileGraph(const char* path, IDirect3DDevice9* device) {
    char szPath[mediatexture::kPathChars];
    lstrcpynA(szPath, path ? path : "", sizeof(szPath));
    HRESULT hr = CheckLocalSource(szPath);
    if (FAILED(hr))
        return hr;

    if (FAILED(CreateGraph())) {
        ShowMessage("CoCreateInstance");
        return E_FAIL;
    }
    bLiveSource_ = false;
    bOtherRenderers_ = false;

    HRESULT hrRenderer = S_OK;
    HoldRenderer(new TextureRenderer(nullptr, &hrRenderer), device);
    // A renderer that could not set itself up must not end in a graph that
    // reports success; pRendererFilter_ keeps it until ReleaseGraph.
    if (FAILED(hrRenderer))
        return hrRenderer;
    if (!pRendererFilter_)
        return E_NOINTERFACE;

    hr = pGraphBuilder_->AddFilter(pRendererFilter_, L"TEXTURERENDERER");
    if (FAILED(hr)) {
        ShowMessage(kSourceFailureMessage);
        return hr;
    }

    ComPtr<IBaseFilter> source;
    hr = AddFileSource(szPath, &source);
    if (FAILED(hr))
        return hr;
    ComPtr<IPin> videoPin;
    const wchar_t* soundPin = nullptr;
    hr = FindVideoPin(source.Get(), &videoPin, &soundPin);
    if (FAILED(hr))
        return hr;
    hr = bNoSound_ ? ConnectToRenderer(videoPin.Get()) : RenderWithSound(source.Get(), videoPin.Get(), soundPin);
    if (FAILED(hr))
        return hr;
    videoPin.Reset();
    source.Reset();

    if (FAILED(TakeControlInterfaces()))
        return E_FAIL;
    bOtherRenderers_ = HasOtherRenderers(pGraphBuilder_, pRendererFilter_);
    fEndPosition_ = GetDuration();
    return S_OK;
}

// The source as "SOURCE". An http or https address goes to the graph manager
// when a source is registered for its protocol (Windows' URL source), and to
// ours when there is none or it fails. Without one the graph manager would
// take the address for a file and fail, keeping a reader thread for nothing;
// the result of such a failure is kept when ours fails too.
HRESULT MediaGraphPlayer::AddFileSource(const char* path, ComPtr<IBaseFilter>* source) {
    WCHAR wszPath[mediatexture::kPathChars];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wszPath, mediatexture::kPathChars);

    HRESULT hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const bool http = IsHttpAddress(path);
    if (!http || HasRegisteredSourceFor(path))
        hr = pGraphBuilder_->AddSourceFilter(wszPath, L"SOURCE", source->Put());
    if (FAILED(hr) && http) {
        std::string why;
        if (SUCCEEDED(AddHttpSource(pGraphBuilder_, wszPath, source->Put(), &why)))
            hr = S_OK;
        else if (!why.empty())
            ShowMessage(why.c_str());
    }
    if (FAILED(hr))
        ReportSourceFailure();
    return hr;
}

// The first video pin of kSourceShapes the source has, and the sound pin of
// its shape; the shape decides whether the pump watches the graph.
HRESULT MediaGraphPlayer::FindVideoPin(IBaseFilter* source, ComPtr<IPin>* pin, const wchar_t** soundPin) {
    bEventPumpDisabled_ = false;
    HRESULT hr = E_FAIL;
    for (const SourceShape& candidate : kSourceShapes) {
        hr = source->FindPin(candidate.videoPin, pin->Put());
        if (SUCCEEDED(hr)) {
            *soundPin = candidate.soundPin;
            bEventPumpDisabled_ = candidate.pumpDisabled;
            return hr;
        }
    }
    ShowMessage("Could not find output pin!");
    return hr;
}

// Without sound the video pin goes straight to the renderer's input, and no
// other stream is rendered.
HRESULT MediaGraphPlayer::ConnectToRenderer(IPin* videoPin) {
    ComPtr<IPin> inputPin;
    HRESULT hr = pRendererFilter_->FindPin(L"In", inputPin.Put());
    if (FAILED(hr)) {
        ShowMessage("Could not find input pin!");
        return hr;
    }
    hr = pGraphBuilder_->Connect(videoPin, inputPin.Get());
    if (FAILED(hr)) {
        // An http source says why the splitter could not read it.
        ForwardHttpSourceMessages(pGraphBuilder_, pHostContext_);
        ShowMessage("Could not connect pins!");
    }
    return hr;
}

// With sound the graph manager renders the video pin, ending the picture in
// our renderer, and the source's sound pin, if its shape has one.
HRESULT MediaGraphPlayer::RenderWithSound(IBaseFilter* source, IPin* videoPin, const wchar_t* soundPinName) {
    ComPtr<IBaseFilter> soundRenderer(soundrenderer::AddToGraph(pGraphBuilder_));
    HRESULT hr = pGraphBuilder_->Render(videoPin);
    if (FAILED(hr)) {
        ForwardHttpSourceMessages(pGraphBuilder_, pHostContext_);
        ShowMessage(kRenderFailureMessage);
        return hr;
    }
    ComPtr<IPin> soundPin;
    if (soundPinName && SUCCEEDED(source->FindPin(soundPinName, soundPin.Put())) && soundPin) {
        hr = pGraphBuilder_->Render(soundPin.Get());
        if (FAILED(hr)) {
            ShowMessage(kRenderFailureMessage);
            return hr;
        }
    }
    IBaseFilter* added = soundRenderer.Detach();
    soundrenderer::RemoveIfUnused(pGraphBuilder_, added);
    return S_OK;
}

HRESULT MediaGraphPlayer::FindCaptureDevice(IBaseFilter** filter, int index) {
    if (!filter)
        return E_FAIL;
    *filter = nullptr;

    // Positions count every device, named or not, so they can differ from
    // the positions in the cached name list.
    ComPtr<IMoniker> found;
    capturedevices::ForEach([&](long position, IMoniker* moniker) {
        if (position != index)
            return true;
        moniker->AddRef();
        found = ComPtr<IMoniker>(moniker);
        return false;
    });
    if (!found)
        return E_FAIL;

    ComPtr<IBaseFilter> device;
    if (FAILED(found->BindToObject(nullptr, nullptr, IID_IBaseFilter, device.PutVoid())) || !device)
        return E_FAIL;
    *filter = device.Detach();
    return S_OK;
}

HRESULT MediaGraphPlayer::BuildCaptureGraph(IDirect3DDevice9* device) {
    if (pCTR) {
        ShowMessage("pCTR");
        return E_FAIL;
    }
    if (iCaptureDeviceIndex_ == -1) {
        ShowMessage("iCaptureDeviceIndex_== -1");
        return E_FAIL;
    }

    if (FAILED(CreateGraph()))
        return E_FAIL;
    // A capture device plays live: it has no end and no positions.
    bLiveSource_ = true;

    ComPtr<ICaptureGraphBuilder2> builder;
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInprocContext, IID_ICaptureGraphBuilder2,
                                builder.PutVoid())) ||
        !builder)
        return E_FAIL;
    ReleaseAndNull(pCaptureGraphBuilder_);
    pCaptureGraphBuilder_ = builder.Detach();

    if (FAILED(pCaptureGraphBuilder_->SetFiltergraph(pGraphBuilder_)))
        return E_FAIL;

    HRESULT hrRenderer = S_OK;
    TextureRenderer* renderer = new TextureRenderer(nullptr, &hrRenderer);
    if (FAILED(hrRenderer)) {
        delete renderer;  // nobody holds a reference yet
        return E_FAIL;
    }
    // The renderer is held from here on: the graph takes it over only once
    // it is added, and a build failing before or at that point must neither
    // leak it nor leave pCTR dangling. On failure the reference stays in
    // pRendererFilter_ so ReleaseGraph lets it go together with pCTR.
    HoldRenderer(renderer, device);
    if (!pRendererFilter_)
        return E_FAIL;

    ComPtr<IBaseFilter> captureFilter;
    if (FAILED(FindCaptureDevice(captureFilter.Put(), iCaptureDeviceIndex_)) || !captureFilter)
        return E_FAIL;
    if (FAILED(pGraphBuilder_->AddFilter(captureFilter.Get(), L"Video Capture")) ||
        FAILED(pGraphBuilder_->AddFilter(pRendererFilter_, L"TEXTURERENDERER")))
        return E_FAIL;
    if (FAILED(pCaptureGraphBuilder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, captureFilter.Get(),
                                                   nullptr, pRendererFilter_)))
        return E_FAIL;
    captureFilter.Reset();

    if (FAILED(TakeControlInterfaces()))
        return E_FAIL;

    // The graph holds the renderer now; a capture graph keeps no reference
    // of its own.
    ReleaseAndNull(pRendererFilter_);
    return S_OK;
}
