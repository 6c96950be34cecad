// Graph construction: file and URL graphs, capture graphs, and the search
// for a capture device by its position in the enumeration.
#include "player/MediaGraphPlayer.h"

#include <string>
#include <vector>

#include "dshowbase/comptr.h"
#include "dshowbase/refclock.h"
#include "player/CaptureConnect.h"
#include "player/CaptureDevices.h"
#include "player/GraphRecipe.h"
#include "player/GraphStop.h"
#include "player/GraphWalk.h"
#include "player/http/HttpSource.h"
#include "player/MediaFileCheck.h"
#include "player/SoundRenderer.h"
#include "player/SourceKind.h"
#include "player/StreamDescription.h"
#include "player/SourceNames.h"
#include "renderer/TextureRenderer.h"

namespace {

const DWORD kInprocContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

const char kSourceFailureMessage[] = "Could not add source filter to graph!";
const char kRenderFailureMessage[] = "Could not render source output pin!";
const char kConnectFailureMessage[] = "Could not connect pins!";
const char kWhyPrefix[] = "MediaGraphPlayer: ";
const char kTooManyAbandonedMessage[] =
    "MediaGraphPlayer: too many graphs that did not stop are still held; no new graph is built";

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
        found = filter != ours && graphwalk::IsRenderer(filter);
        return !found;
    });
    return found;
}

// Whether the pin offers (or, connected, carries) a stream of this major type.
bool PinCarries(IPin* pin, REFGUID majortype) {
    AM_MEDIA_TYPE type = {};
    if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
        const bool match = type.majortype == majortype;
        if (type.cbFormat && type.pbFormat)
            CoTaskMemFree(type.pbFormat);
        if (type.pUnk)
            type.pUnk->Release();
        return match;
    }
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Put())) || !types)
        return false;
    bool match = false;
    AM_MEDIA_TYPE* offered = nullptr;
    while (!match && types->Next(1, &offered, nullptr) == S_OK && offered) {
        match = offered->majortype == majortype;
        if (offered->cbFormat && offered->pbFormat)
            CoTaskMemFree(offered->pbFormat);
        if (offered->pUnk)
            offered->pUnk->Release();
        CoTaskMemFree(offered);
        offered = nullptr;
    }
    return match;
}

bool IsPinConnected(IPin* pin) {
    ComPtr<IPin> peer;
    return SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
}

// The filter on the other side of the filter's first connected input pin.
ComPtr<IBaseFilter> UpstreamOf(IBaseFilter* filter, int* inputs, int* outputs) {
    ComPtr<IBaseFilter> upstream;
    *inputs = *outputs = 0;
    graphwalk::ForEachPin(filter, [&](IPin* pin) {
        if (graphwalk::IsOutputPin(pin)) {
            ++*outputs;
            return true;
        }
        ++*inputs;
        ComPtr<IPin> peer;
        PIN_INFO info = {};
        if (!upstream && SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer && SUCCEEDED(peer->QueryPinInfo(&info)))
            upstream = ComPtr<IBaseFilter>(info.pFilter);  // takes the reference the info holds
        return true;
    });
    return upstream;
}

// The sound renderers of the graph that a stream reached: filters with no
// output pin (this platform's sound renderer does not say it is one) whose
// input carries sound.
std::vector<ComPtr<IBaseFilter>> FedSoundRenderers(IGraphBuilder* graph, IBaseFilter* ours) {
    std::vector<ComPtr<IBaseFilter>> found;
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        if (filter == ours)
            return true;
        bool output = false;
        bool fed = false;
        graphwalk::ForEachPin(filter, [&](IPin* pin) {
            if (graphwalk::IsOutputPin(pin))
                output = true;
            else if (IsPinConnected(pin) && PinCarries(pin, MEDIATYPE_Audio))
                fed = true;
            return true;
        });
        if (fed && !output) {
            filter->AddRef();
            found.push_back(ComPtr<IBaseFilter>(filter));
        }
        return true;
    });
    return found;
}

// A file with several sound tracks would play them all at once, mixed: one
// is kept, the one that reached the renderer we added (the graph manager
// hands the filters already in the graph the first stream it renders), or
// else the first found. The others leave the graph with the decoders
// between them and the splitter, whose pins stay unconnected.
void KeepOneSoundStream(IGraphBuilder* graph, IBaseFilter* ours, IBaseFilter* preferred) {
    std::vector<ComPtr<IBaseFilter>> renderers = FedSoundRenderers(graph, ours);
    if (renderers.size() < 2)
        return;
    IBaseFilter* kept = renderers.front().Get();
    for (const ComPtr<IBaseFilter>& r : renderers)
        if (r.Get() == preferred)
            kept = preferred;
    for (const ComPtr<IBaseFilter>& r : renderers) {
        if (r.Get() == kept)
            continue;
        int inputs = 0, outputs = 0;
        ComPtr<IBaseFilter> up = UpstreamOf(r.Get(), &inputs, &outputs);
        graph->RemoveFilter(r.Get());
        // Up the chain while it is one stream's own: one pin in, one out.
        for (int depth = 0; up && depth < 8; ++depth) {
            ComPtr<IBaseFilter> next = UpstreamOf(up.Get(), &inputs, &outputs);
            if (inputs != 1 || outputs != 1)
                break;
            graph->RemoveFilter(up.Get());
            up = std::move(next);
        }
    }
}

// Every filter but the ones kept leaves the graph, with its connections.
void RemoveAllBut(IGraphBuilder* graph, IBaseFilter* a, IBaseFilter* b, IBaseFilter* c) {
    std::vector<ComPtr<IBaseFilter>> leaving;
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        if (filter != a && filter != b && filter != c) {
            filter->AddRef();
            leaving.push_back(ComPtr<IBaseFilter>(filter));
        }
        return true;
    });
    for (const ComPtr<IBaseFilter>& filter : leaving) graph->RemoveFilter(filter.Get());
}

// Renders the first unconnected output pin in the graph that offers sound;
// a sound that cannot be rendered leaves the picture playing alone.
void RenderFirstSound(IGraphBuilder* graph, IBaseFilter* ours) {
    ComPtr<IPin> sound;
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        if (filter == ours)
            return true;
        graphwalk::ForEachPin(filter, [&](IPin* pin) {
            if (graphwalk::IsOutputPin(pin) && !IsPinConnected(pin) && PinCarries(pin, MEDIATYPE_Audio)) {
                pin->AddRef();
                sound = ComPtr<IPin>(pin);
            }
            return !sound;
        });
        return !sound;
    });
    if (sound)
        graph->Render(sound.Get());
}

// What each kind of source is built with, and what the player keeps of a
// built graph.
struct Builder {
    SourceKind kind;
    HRESULT (*build)(MediaGraphPlayer& player, const char* path, IDirect3DDevice9* device);
    bool live;           // no end and no positions: played as it comes
    bool keepsRenderer;  // the player keeps its reference to the renderer's filter
};

HRESULT BuildFromText(MediaGraphPlayer& player, const char* path, IDirect3DDevice9* device) {
    return player.BuildFileGraph(path, device);
}

HRESULT BuildFromDevice(MediaGraphPlayer& player, const char*, IDirect3DDevice9* device) {
    return player.BuildCaptureGraph(device);
}

// A file or URL graph's playback asks the renderer's filter again (its sound
// renderers, rates, the remembered build); a capture graph's does not, and
// leaves the renderer to the graph. An unsourced address is refused by the
// file build before any graph is made.
const Builder kBuilders[] = {
    {SourceKind::LocalFile, &BuildFromText, false, true},
    {SourceKind::RegisteredProtocol, &BuildFromText, false, true},
    {SourceKind::HttpSource, &BuildFromText, false, true},
    {SourceKind::UnsourcedAddress, &BuildFromText, false, true},
    {SourceKind::CaptureDevice, &BuildFromDevice, true, false},
};

const Builder* BuilderOf(SourceKind kind) {
    for (const Builder& builder : kBuilders)
        if (builder.kind == kind)
            return &builder;
    return nullptr;
}

}  // namespace

HRESULT MediaGraphPlayer::Build(SourceKind kind, const char* path, IDirect3DDevice9* device) {
    const Builder* builder = BuilderOf(kind);
    return builder ? builder->build(*this, path, device) : E_FAIL;
}

// The four control interfaces come from the graph manager together at the
// end of every build; positions cross them in 100 ns units.
HRESULT MediaGraphPlayer::TakeControlInterfaces() {
    UseOwnClock(pGraphBuilder_);
    graphstop::CollectStreamPins(pGraphBuilder_, &streamPins_);
    ReleaseAndNull(pHttpSourceStatus_);
    pHttpSourceStatus_ = FindHttpSourceStatus(pGraphBuilder_);
    lSourceBreaksSeen_ = 0;
    bSourceBroke_ = false;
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
HRESULT MediaGraphPlayer::CheckLocalSource(const char* path, const sourcekind::SourceClass& source) {
    // http and https have a source of our own besides (see AddFileSource).
    if (source.kind == SourceKind::RegisteredProtocol || source.kind == SourceKind::HttpSource)
        return S_OK;
    HRESULT hr = S_OK;
    if (source.kind == SourceKind::UnsourcedAddress) {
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

// Every build's renderer: a new one becomes pCTR, and the player holds its
// filter interface in pRendererFilter_ from here on. The graph takes a
// reference of its own only once the renderer is added, and a build failing
// before or at that point must neither leak it nor leave pCTR dangling: a
// failed build leaves the reference there for ReleaseGraph. A renderer that
// could not set itself up fails the build, so that it ends in no graph that
// reports success. The renderer never sees the device: the channel makes
// its textures on the host thread.
HRESULT MediaGraphPlayer::MakeRenderer(IDirect3DDevice9* device) {
    (void)device;
    HRESULT hr = S_OK;
    pCTR = new TextureRenderer(nullptr, &hr);
    ComPtr<IBaseFilter> filter;
    pCTR->QueryInterface(IID_IBaseFilter, filter.PutVoid());
    ReleaseAndNull(pRendererFilter_);
    pRendererFilter_ = filter.Detach();
    if (FAILED(hr))
        return hr;
    return pRendererFilter_ ? S_OK : E_NOINTERFACE;
}

// A built graph holds the renderer; the player keeps its own reference only
// where the kind's playback asks the filter again.
void MediaGraphPlayer::SettleRenderer(SourceKind kind) {
    const Builder* builder = BuilderOf(kind);
    if (builder && !builder->keepsRenderer)
        ReleaseAndNull(pRendererFilter_);
}

HRESULT MediaGraphPlayer::BuildFileGraph(const char* path, IDirect3DDevice9* device) {
    char szPath[mediatexture::kPathChars];
    lstrcpynA(szPath, path ? path : "", sizeof(szPath));
    const sourcekind::SourceClass sourceClass = sourcekind::OfText(szPath);
    HRESULT hr = CheckLocalSource(szPath, sourceClass);
    if (FAILED(hr))
        return hr;

    // Each graph given up on at its Stop still holds its filters and
    // threads; past a few, no more are made.
    if (graphstop::AbandonedGraphs() >= graphstop::kMaxAbandonedGraphs) {
        ShowMessage(kTooManyAbandonedMessage);
        return E_FAIL;
    }
    if (FAILED(CreateGraph())) {
        ShowMessage("CoCreateInstance");
        return E_FAIL;
    }
    bLiveSource_ = BuilderOf(sourceClass.kind)->live;
    bOtherRenderers_ = false;

    hr = MakeRenderer(device);
    if (FAILED(hr))
        return hr;
    // A picture the container records turned (an MP4 track's matrix) is
    // shown as a viewer sees it.
    const streamdesc::FileFacts facts = streamdesc::ReadFileFacts(szPath);
    pCTR->SetTurn(facts.rotation);

    hr = pGraphBuilder_->AddFilter(pRendererFilter_, L"TEXTURERENDERER");
    if (FAILED(hr)) {
        ShowMessage(kSourceFailureMessage);
        return hr;
    }

    // A kind of file built before is built again the same way, from the
    // source its build began with and without the graph manager's search;
    // the graph manager's own source and search are the way back if that
    // fails.
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> videoPin;
    const wchar_t* soundPin = nullptr;
    ComPtr<IBaseFilter> tried;
    bool rebuilt = RebuildFromRememberedSource(szPath, &source, &videoPin, &soundPin, &tried);
    if (!rebuilt) {
        hr = AddFileSource(szPath, sourceClass, &source);
        if (FAILED(hr))
            return hr;
        hr = FindVideoPin(source.Get(), &videoPin, &soundPin);
        if (FAILED(hr))
            return hr;
        // The same source as the one tried would fail the same way.
        rebuilt = !graphrecipe::SameSource(tried.Get(), source.Get()) &&
                  graphrecipe::Replay(pGraphBuilder_, source.Get(), pRendererFilter_, szPath, !settings_.bNoSound_);
        tried.Reset();
    }
    std::string why;
    if (rebuilt) {
        hr = S_OK;
    } else if (settings_.bNoSound_) {
        hr = ConnectToRenderer(videoPin.Get());
        if (SUCCEEDED(hr) && !VideoReachedRenderer()) {
            ShowMessage(kConnectFailureMessage);
            hr = VFW_E_CANNOT_CONNECT;
        }
        if (FAILED(hr))
            why = DescribeMissingVideo(szPath, videoPin.Get());
    } else {
        hr = RenderWithSound(szPath, source.Get(), videoPin.Get(), soundPin, facts.sound, &why);
    }
    if (FAILED(hr)) {
        // A load without its picture fails whole: no sound plays on, and
        // nothing of the graph (its duration among it) is left to report.
        if (!why.empty())
            ShowMessage((kWhyPrefix + why).c_str());
        videoPin.Reset();
        source.Reset();
        ReleaseGraph();
        return hr;
    }
    videoPin.Reset();

    if (FAILED(TakeControlInterfaces()))
        return E_FAIL;
    bOtherRenderers_ = HasOtherRenderers(pGraphBuilder_, pRendererFilter_);
    settings_.fEndPosition_ = GetDuration();
    if (!rebuilt)
        graphrecipe::Remember(pGraphBuilder_, source.Get(), pRendererFilter_, szPath, !settings_.bNoSound_);
    SettleRenderer(sourceClass.kind);
    return S_OK;
}

// The source as "SOURCE". An http or https address goes to the graph manager
// when a source is registered for its protocol (Windows' URL source), and to
// ours when there is none or it fails. Without one the graph manager would
// take the address for a file and fail, keeping a reader thread for nothing;
// the result of such a failure is kept when ours fails too.
HRESULT MediaGraphPlayer::AddFileSource(const char* path, const sourcekind::SourceClass& sourceClass,
                                        ComPtr<IBaseFilter>* source) {
    WCHAR wszPath[mediatexture::kPathChars];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wszPath, mediatexture::kPathChars);

    HRESULT hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    if (sourceClass.kind != SourceKind::HttpSource)
        hr = pGraphBuilder_->AddSourceFilter(wszPath, L"SOURCE", source->Put());
    if (FAILED(hr) && sourceClass.ownHttpSource) {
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

// The video pin of the source's shape, and its sound pin; a self-paced
// shape is left alone by the pump.
HRESULT MediaGraphPlayer::FindVideoPin(IBaseFilter* source, ComPtr<IPin>* pin, const wchar_t** soundPin, bool report) {
    bEventPumpDisabled_ = false;
    HRESULT hr = E_FAIL;
    const sourcekind::SourceShape* shape = sourcekind::ShapeOf(source, pin->Put(), &hr);
    if (shape) {
        *soundPin = shape->soundPin;
        bEventPumpDisabled_ = shape->selfPaced;
        return hr;
    }
    if (report)
        ShowMessage("Could not find output pin!");
    return hr;
}

// The graph built from a remembered build, its source made directly
// (graphrecipe::AddSource). When that fails the source is out of the graph
// again, kept in *tried when a rebuild from it was tried; nothing is said.
bool MediaGraphPlayer::RebuildFromRememberedSource(const char* path, ComPtr<IBaseFilter>* source,
                                                   ComPtr<IPin>* videoPin, const wchar_t** soundPin,
                                                   ComPtr<IBaseFilter>* tried) {
    const bool sound = !settings_.bNoSound_;
    if (FAILED(graphrecipe::AddSource(pGraphBuilder_, path, sound, source->Put())) || !*source)
        return false;
    if (SUCCEEDED(FindVideoPin(source->Get(), videoPin, soundPin, false))) {
        if (graphrecipe::Replay(pGraphBuilder_, source->Get(), pRendererFilter_, path, sound))
            return true;
        *tried = std::move(*source);
    }
    videoPin->Reset();
    *soundPin = nullptr;
    pGraphBuilder_->RemoveFilter(tried->Get() ? tried->Get() : source->Get());
    source->Reset();
    return false;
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
        ShowMessage(kConnectFailureMessage);
    }
    return hr;
}

// Whether the picture reached our renderer: its input connected, with a
// frame size.
bool MediaGraphPlayer::VideoReachedRenderer() {
    if (!pCTR || !pRendererFilter_)
        return false;
    ComPtr<IPin> input;
    if (FAILED(pRendererFilter_->FindPin(L"In", input.Put())) || !input)
        return false;
    return IsPinConnected(input.Get()) && pCTR->GetVideoWidth() > 0 && pCTR->GetVideoHeight() > 0;
}

// Why the picture of path did not reach the renderer. A local file's video
// pin whose path was not built is rendered first, so that the splitter the
// graph manager finds for it shows what streams it has; the graph goes
// afterwards in any case. Empty for an address whose graph shows nothing:
// its source says itself what went wrong.
std::string MediaGraphPlayer::DescribeMissingVideo(const char* path, IPin* videoPin) {
    const bool address = sourcekind::IsAddress(path);
    if (!address && videoPin && !IsPinConnected(videoPin) && PinCarries(videoPin, MEDIATYPE_Stream))
        pGraphBuilder_->Render(videoPin);
    std::string why = streamdesc::WhyNoVideo(path, pGraphBuilder_, pRendererFilter_);
    if (address && why.find("no decoder") == std::string::npos && why.find("only sound") == std::string::npos)
        return std::string();
    return why;
}

// With sound the graph manager renders the video pin, ending the picture in
// our renderer, and the source's sound pin, if its shape has one. On
// failure *why says why the picture could not be shown.
HRESULT MediaGraphPlayer::RenderWithSound(const char* path, IBaseFilter* source, IPin* videoPin,
                                          const wchar_t* soundPinName, streamdesc::FileFacts::Listed soundListed,
                                          std::string* why) {
    // A file whose index lists no sound stream gets no sound renderer: adding
    // one and taking it out again unused cost a first load 7-16 ms on Wine 8.
    ComPtr<IBaseFilter> soundRenderer(
        soundListed == streamdesc::FileFacts::kNone ? nullptr : soundrenderer::AddToGraph(pGraphBuilder_));
    HRESULT hr = pGraphBuilder_->Render(videoPin);
    if (SUCCEEDED(hr) && !VideoReachedRenderer()) {
        // The graph manager took a splitter whose picture nothing here turns
        // into RGB, rendered the rest and called it a partial success (Wine
        // 10's own AVI splitter offers MPEG-1 video as I420 only). Connected
        // to our renderer directly, the video pin makes the graph manager
        // try its other splitters, decoders and converters; the sound then
        // comes from the splitter that took the picture.
        *why = DescribeMissingVideo(path, videoPin);
        RemoveAllBut(pGraphBuilder_, source, pRendererFilter_, soundRenderer.Get());
        ComPtr<IPin> inputPin;
        hr = pRendererFilter_->FindPin(L"In", inputPin.Put());
        if (SUCCEEDED(hr))
            hr = pGraphBuilder_->Connect(videoPin, inputPin.Get());
        if (SUCCEEDED(hr) && !VideoReachedRenderer())
            hr = VFW_E_CANNOT_RENDER;
        if (SUCCEEDED(hr)) {
            why->clear();
            if (!soundPinName)
                RenderFirstSound(pGraphBuilder_, pRendererFilter_);
        }
    } else if (FAILED(hr)) {
        *why = DescribeMissingVideo(path, videoPin);
    }
    if (FAILED(hr)) {
        ForwardHttpSourceMessages(pGraphBuilder_, pHostContext_);
        ShowMessage(kRenderFailureMessage);
        return hr;
    }
    ComPtr<IPin> soundPin;
    if (soundPinName && SUCCEEDED(source->FindPin(soundPinName, soundPin.Put())) && soundPin &&
        !IsPinConnected(soundPin.Get())) {
        hr = pGraphBuilder_->Render(soundPin.Get());
        if (FAILED(hr)) {
            ShowMessage(kRenderFailureMessage);
            return hr;
        }
    }
    KeepOneSoundStream(pGraphBuilder_, pRendererFilter_, soundRenderer.Get());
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
    if (settings_.ulCaptureDeviceIndex_ == PlaybackSettings::kNoCaptureDevice) {
        ShowMessage("iCaptureDeviceIndex_== -1");
        return E_FAIL;
    }

    if (FAILED(CreateGraph()))
        return E_FAIL;
    // A capture device plays live: it has no end and no positions.
    bLiveSource_ = BuilderOf(SourceKind::CaptureDevice)->live;

    ComPtr<ICaptureGraphBuilder2> builder;
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInprocContext, IID_ICaptureGraphBuilder2,
                                builder.PutVoid())) ||
        !builder)
        return E_FAIL;
    ReleaseAndNull(pCaptureGraphBuilder_);
    pCaptureGraphBuilder_ = builder.Detach();

    if (FAILED(pCaptureGraphBuilder_->SetFiltergraph(pGraphBuilder_)))
        return E_FAIL;

    if (FAILED(MakeRenderer(device)))
        return E_FAIL;

    ComPtr<IBaseFilter> captureFilter;
    if (FAILED(FindCaptureDevice(captureFilter.Put(), GetSelectedCaptureDeviceIndex())) || !captureFilter)
        return E_FAIL;
    if (FAILED(pGraphBuilder_->AddFilter(captureFilter.Get(), L"Video Capture")) ||
        FAILED(pGraphBuilder_->AddFilter(pRendererFilter_, L"TEXTURERENDERER")))
        return E_FAIL;
    // A camera whose format this platform cannot convert is tried in its
    // other formats, then through our own decoder.
    std::string offered;
    if (FAILED(captureconnect::Connect(pCaptureGraphBuilder_, pGraphBuilder_, captureFilter.Get(), pRendererFilter_,
                                       &offered))) {
        if (!offered.empty())
            ShowMessage(("MediaGraphPlayer: no format of the capture device can be shown: " + offered).c_str());
        return E_FAIL;
    }
    captureFilter.Reset();

    if (FAILED(TakeControlInterfaces()))
        return E_FAIL;
    SettleRenderer(SourceKind::CaptureDevice);
    return S_OK;
}
