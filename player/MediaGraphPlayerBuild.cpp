// Graph construction: file and URL graphs, capture graphs, and the search
// for a capture device by its position in the enumeration.
#include "player/MediaGraphPlayer.h"

#include <string.h>

#include <string>

#include "dshowbase/refclock.h"
#include "player/GraphStop.h"
#include "player/HttpSource.h"
#include "player/MediaFileCheck.h"
#include "player/SoundRenderer.h"
#include "renderer/TextureRenderer.h"
#include "dshowbase/comptr.h"

namespace {

const DWORD kInprocContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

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

enum SourceShape { kSingleOutput, kRawStreams, kNumberedStreams };

bool IsHttpAddress(const char* path) {
    return _strnicmp(path, "http://", 7) == 0 || _strnicmp(path, "https://", 8) == 0;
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
    IBaseFilter* base = nullptr;
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base));
    HRESULT hr = graph->AddFilter(base, L"SOURCE");
    if (FAILED(hr)) {
        *why = "HttpSource: could not be added to the graph";
        ReleaseAndNull(base);
        return hr;
    }
    hr = filter->Load(url, nullptr);
    if (FAILED(hr)) {
        *why = filter->LoadMessage();
        graph->RemoveFilter(base);
        ReleaseAndNull(base);
        return hr;
    }
    *source = base;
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
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || !filters)
        return false;
    bool found = false;
    IBaseFilter* filter = nullptr;
    while (!found && filters->Next(1, &filter, nullptr) == S_OK && filter) {
        IAMFilterMiscFlags* flags = nullptr;
        if (filter != ours &&
            SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags))) && flags)
            found = (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
        ReleaseAndNull(flags);
        ReleaseAndNull(filter);
    }
    ReleaseAndNull(filters);
    return found;
}

}  // namespace

// The four control interfaces come from the graph manager together at the
// end of every build; positions cross them in 100 ns units.
HRESULT MediaGraphPlayer::TakeControlInterfaces() {
    UseOwnClock(pGraphBuilder_);
    graphstop::CollectStreamPins(pGraphBuilder_, &streamPins_);
    QueryInto(pGraphBuilder_, IID_IMediaControl, pMediaControl_);
    QueryInto(pGraphBuilder_, IID_IMediaPosition, pMediaPosition_);
    QueryInto(pGraphBuilder_, IID_IMediaEvent, pMediaEvent_);
    QueryInto(pGraphBuilder_, IID_IMediaSeeking, pMediaSeeking_);
    if (!pMediaSeeking_ || FAILED(pMediaSeeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)))
        return E_FAIL;
    return S_OK;
}

// Whether the graph manager would open an address of this protocol with a
// source filter of its own.
static bool HasRegisteredProtocolSource(const std::string& protocol) {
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
    if (const char* schemeEnd = strstr(path, "://")) {
        // http and https have a source of our own besides (see BuildFileGraph).
        if (HasRegisteredProtocolSource(std::string(path, schemeEnd)) || IsHttpAddress(path))
            return S_OK;
        if (!g_bSourceFailureReported) {
            ShowMessage("Could not add source filter to graph!");
            g_bSourceFailureReported = true;
        }
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        HRESULT hr = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
        if (!g_bSourceFailureReported) {
            ShowMessage("Could not add source filter to graph!");
            g_bSourceFailureReported = true;
        }
        return hr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!g_bSourceFailureReported) {
            ShowMessage("Could not add source filter to graph!");
            g_bSourceFailureReported = true;
        }
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    // The platform's splitter would wait for ever for the missing first
    // sample of a download cut short: such a file cannot be rendered.
    if (mediafile::IsCutIsoMedia(path)) {
        ShowMessage("Could not render source output pin!");
        return VFW_E_INVALID_FILE_FORMAT;
    }
    return S_OK;
}

HRESULT MediaGraphPlayer::BuildFileGraph(const char* path, IDirect3DDevice9* device) {
    char szPath[260];
    lstrcpynA(szPath, path ? path : "", sizeof(szPath));
    HRESULT hr = CheckLocalSource(szPath);
    if (FAILED(hr))
        return hr;

    IGraphBuilder* graph = nullptr;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, kInprocContext, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) {
        ShowMessage("CoCreateInstance");
        return E_FAIL;
    }
    ReleaseAndNull(pGraphBuilder_);
    pGraphBuilder_ = graph;
    bLiveSource_ = false;
    bOtherRenderers_ = false;

    HRESULT hrRenderer = S_OK;
    pCTR = new TextureRenderer(nullptr, &hrRenderer);
    pCTR->SetDevice(device);
    IBaseFilter* rendererFilter = nullptr;
    pCTR->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&rendererFilter));
    ReleaseAndNull(pRendererFilter_);
    pRendererFilter_ = rendererFilter;
    // A renderer that could not set itself up must not end in a graph that
    // reports success; pRendererFilter_ keeps it until ReleaseGraph.
    if (FAILED(hrRenderer))
        return hrRenderer;
    if (!pRendererFilter_)
        return E_NOINTERFACE;

    hr = pGraphBuilder_->AddFilter(pRendererFilter_, L"TEXTURERENDERER");
    if (FAILED(hr)) {
        ShowMessage("Could not add source filter to graph!");
        return hr;
    }

    WCHAR wszPath[260];
    MultiByteToWideChar(CP_ACP, 0, szPath, -1, wszPath, 260);

    // An http or https address goes to the graph manager when a source is
    // registered for its protocol (Windows' URL source), and to ours when
    // there is none or it fails. Without one the graph manager would take the
    // address for a file and fail, keeping a reader thread for nothing; the
    // result of such a failure is kept when ours fails too.
    IBaseFilter* source = nullptr;
    const bool http = IsHttpAddress(szPath);
    const char* schemeEnd = strstr(szPath, "://");
    if (!http || HasRegisteredProtocolSource(std::string(static_cast<const char*>(szPath), schemeEnd)))
        hr = pGraphBuilder_->AddSourceFilter(wszPath, L"SOURCE", &source);
    else
        hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    if (FAILED(hr) && http) {
        ReleaseAndNull(source);
        std::string why;
        if (SUCCEEDED(AddHttpSource(pGraphBuilder_, wszPath, &source, &why)))
            hr = S_OK;
        else if (!why.empty())
            ShowMessage(why.c_str());
    }
    if (FAILED(hr)) {
        if (!g_bSourceFailureReported) {
            ShowMessage("Could not add source filter to graph!");
            g_bSourceFailureReported = true;
        }
        ReleaseAndNull(source);
        return hr;
    }

    bEventPumpDisabled_ = false;
    SourceShape shape = kSingleOutput;
    IPin* videoPin = nullptr;
    hr = source->FindPin(L"Output", &videoPin);
    if (FAILED(hr)) {
        shape = kRawStreams;
        hr = source->FindPin(L"Raw Video 1", &videoPin);
    }
    if (FAILED(hr)) {
        shape = kNumberedStreams;
        hr = source->FindPin(L"Stream 2", &videoPin);
        if (SUCCEEDED(hr))
            bEventPumpDisabled_ = true;
    }
    if (FAILED(hr)) {
        ShowMessage("Could not find output pin!");
        ReleaseAndNull(videoPin);
        ReleaseAndNull(source);
        return hr;
    }

    if (bNoSound_) {
        IPin* inputPin = nullptr;
        hr = pRendererFilter_->FindPin(L"In", &inputPin);
        if (FAILED(hr)) {
            ShowMessage("Could not find input pin!");
            ReleaseAndNull(inputPin);
            ReleaseAndNull(videoPin);
            ReleaseAndNull(source);
            return hr;
        }
        hr = pGraphBuilder_->Connect(videoPin, inputPin);
        ReleaseAndNull(inputPin);
        if (FAILED(hr)) {
            // An http source says why the splitter could not read it.
            ForwardHttpSourceMessages(pGraphBuilder_, pHostContext_);
            ShowMessage("Could not connect pins!");
            ReleaseAndNull(videoPin);
            ReleaseAndNull(source);
            return hr;
        }
    } else {
        IBaseFilter* soundRenderer = soundrenderer::AddToGraph(pGraphBuilder_);
        hr = pGraphBuilder_->Render(videoPin);
        if (FAILED(hr)) {
            ForwardHttpSourceMessages(pGraphBuilder_, pHostContext_);
            ShowMessage("Could not render source output pin!");
            ReleaseAndNull(soundRenderer);
            ReleaseAndNull(videoPin);
            ReleaseAndNull(source);
            return hr;
        }
        const wchar_t* soundPinName = nullptr;
        if (shape == kRawStreams)
            soundPinName = L"Raw Audio 0";
        else if (shape == kNumberedStreams)
            soundPinName = L"Stream 1";
        if (soundPinName) {
            IPin* soundPin = nullptr;
            if (SUCCEEDED(source->FindPin(soundPinName, &soundPin)) && soundPin) {
                hr = pGraphBuilder_->Render(soundPin);
                ReleaseAndNull(soundPin);
                if (FAILED(hr)) {
                    ShowMessage("Could not render source output pin!");
                    ReleaseAndNull(soundRenderer);
                    ReleaseAndNull(videoPin);
                    ReleaseAndNull(source);
                    return hr;
                }
            }
        }
        soundrenderer::RemoveIfUnused(pGraphBuilder_, soundRenderer);
    }
    ReleaseAndNull(videoPin);
    ReleaseAndNull(source);

    if (FAILED(TakeControlInterfaces()))
        return E_FAIL;

    bOtherRenderers_ = HasOtherRenderers(pGraphBuilder_, pRendererFilter_);
    fEndPosition_ = GetDuration();
    return S_OK;
}

HRESULT MediaGraphPlayer::FindCaptureDevice(IBaseFilter** filter, int index) {
    if (!filter)
        return E_FAIL;
    *filter = nullptr;

    ICreateDevEnum* devEnum = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, kInprocContext, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devEnum));
    if (FAILED(hr) || !devEnum)
        return E_FAIL;

    IEnumMoniker* monikers = nullptr;
    hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    ReleaseAndNull(devEnum);
    if (FAILED(hr) || !monikers) {
        ReleaseAndNull(monikers);
        return E_FAIL;
    }

    IMoniker* moniker = nullptr;
    if (monikers->Next(1, &moniker, nullptr) != S_OK || !moniker) {
        ReleaseAndNull(moniker);
        ReleaseAndNull(monikers);
        return E_FAIL;
    }
    // Positions count every device, named or not, so they can differ from
    // the positions in the cached name list.
    for (int remaining = index; remaining != 0; --remaining) {
        ReleaseAndNull(moniker);
        if (monikers->Next(1, &moniker, nullptr) != S_OK || !moniker) {
            ReleaseAndNull(moniker);
            ReleaseAndNull(monikers);
            return E_FAIL;
        }
    }
    ReleaseAndNull(monikers);

    IBaseFilter* device = nullptr;
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&device));
    ReleaseAndNull(moniker);
    if (FAILED(hr) || !device) {
        ReleaseAndNull(device);
        return E_FAIL;
    }
    *filter = device;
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

    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, kInprocContext, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))) ||
        !graph)
        return E_FAIL;
    ReleaseAndNull(pGraphBuilder_);
    pGraphBuilder_ = graph;
    // A capture device plays live: it has no end and no positions.
    bLiveSource_ = true;

    ICaptureGraphBuilder2* builder = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInprocContext, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&builder))) ||
        !builder)
        return E_FAIL;
    ReleaseAndNull(pCaptureGraphBuilder_);
    pCaptureGraphBuilder_ = builder;

    if (FAILED(pCaptureGraphBuilder_->SetFiltergraph(pGraphBuilder_)))
        return E_FAIL;

    HRESULT hrRenderer = S_OK;
    TextureRenderer* renderer = new TextureRenderer(nullptr, &hrRenderer);
    if (FAILED(hrRenderer)) {
        delete renderer;  // nobody holds a reference yet
        return E_FAIL;
    }
    pCTR = renderer;
    pCTR->SetDevice(device);

    // The renderer is held from here on: the graph takes it over only once
    // it is added, and a build failing before or at that point must neither
    // leak it nor leave pCTR dangling. On failure the reference stays in
    // pRendererFilter_ so ReleaseGraph lets it go together with pCTR.
    IBaseFilter* rendererFilter = nullptr;
    pCTR->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&rendererFilter));
    if (!rendererFilter)
        return E_FAIL;
    ReleaseAndNull(pRendererFilter_);
    pRendererFilter_ = rendererFilter;

    IBaseFilter* captureFilter = nullptr;
    if (FAILED(FindCaptureDevice(&captureFilter, iCaptureDeviceIndex_)) || !captureFilter)
        return E_FAIL;

    if (FAILED(pGraphBuilder_->AddFilter(captureFilter, L"Video Capture"))) {
        ReleaseAndNull(captureFilter);
        return E_FAIL;
    }
    if (FAILED(pGraphBuilder_->AddFilter(pRendererFilter_, L"TEXTURERENDERER"))) {
        ReleaseAndNull(captureFilter);
        return E_FAIL;
    }

    HRESULT hr = pCaptureGraphBuilder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, captureFilter, nullptr,
                                                     pRendererFilter_);
    ReleaseAndNull(captureFilter);
    if (FAILED(hr))
        return E_FAIL;

    if (FAILED(TakeControlInterfaces()))
        return E_FAIL;

    // The graph holds the renderer now; a capture graph keeps no reference
    // of its own.
    ReleaseAndNull(pRendererFilter_);
    return S_OK;
}
