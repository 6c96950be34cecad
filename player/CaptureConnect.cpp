/*
 * Tries one way after another to join a capture device to a renderer, and stops at the first that
 * works. Connect begins with the device as it stands; if that fails, Candidates collects one
 * format per subtype, and each is set on the device before the next attempt, first with the graph
 * builder alone and then with the decoder filter in between. A failed attempt is cleared away
 * before the next, because leftover filters and connected pins would get in its way.
 */
#include "player/CaptureConnect.h"

#include <vector>

#include "dshowbase/comptr.h"
#include "dshowbase/mtype.h"
#include "player/CaptureDecoder.h"

namespace captureconnect {
namespace {

HRESULT Render(ICaptureGraphBuilder2* builder, IBaseFilter* device, IBaseFilter* through, IBaseFilter* renderer) {
    return builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device, through, renderer);
}

void DisconnectPins(IGraphBuilder* graph, IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) {
            // Disconnect on the graph breaks just the end it is given, so both pins of a
            // connection need the call.
            graph->Disconnect(peer.Get());
            graph->Disconnect(pin.Get());
        }
    }
}

// What a failed attempt left in the graph (a Smart Tee, a converter) goes,
// so the next one starts from the device and the renderer alone.
void ClearAttempt(IGraphBuilder* graph, IBaseFilter* device, IBaseFilter* renderer) {
    // Filters are collected first and removed afterwards, since a change to the graph puts its
    // enumerator out of step. Whatever is neither device nor renderer goes, so a caller must not
    // keep filters of its own in this graph.
    std::vector<ComPtr<IBaseFilter>> others;
    ComPtr<IEnumFilters> filters;
    if (SUCCEEDED(graph->EnumFilters(filters.Put()))) {
        ComPtr<IBaseFilter> filter;
        while (filters->Next(1, filter.Put(), nullptr) == S_OK)
            if (filter.Get() != device && filter.Get() != renderer)
                others.push_back(filter);
    }
    for (const ComPtr<IBaseFilter>& filter : others) graph->RemoveFilter(filter.Get());
    // A direct link between the two remaining filters is not undone by the removals above.
    DisconnectPins(graph, device);
    DisconnectPins(graph, renderer);
}

HRESULT RenderThroughDecoder(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* device,
                             IBaseFilter* renderer) {
    ComPtr<IBaseFilter> decoder(capturedecoder::Create());
    if (!decoder || FAILED(graph->AddFilter(decoder.Get(), L"Capture Decoder")))
        return E_FAIL;
    HRESULT hr = Render(builder, device, decoder.Get(), renderer);
    // This also takes the decoder itself out of the graph again.
    if (FAILED(hr))
        ClearAttempt(graph, device, renderer);
    return hr;
}

// Gives the picture header of a VIDEOINFOHEADER format, or null for other format types, whose
// header may lie at another offset; Candidates passes over those.
const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE* mt) {
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    return nullptr;
}

// One format of each subtype the device lists, in its order, the device's
// current one first; of a subtype's sizes the current size where it has it.
std::vector<CMediaType> Candidates(IAMStreamConfig* config) {
    std::vector<CMediaType> found;
    AM_MEDIA_TYPE* current = nullptr;
    LONG width = 0, height = 0;
    if (SUCCEEDED(config->GetFormat(&current)) && current) {
        if (const BITMAPINFOHEADER* bmi = Header(current)) {
            width = bmi->biWidth;
            height = bmi->biHeight;
            found.push_back(CMediaType(*current));
        }
        // GetFormat and GetStreamCaps hand over allocated media types, which the caller has to
        // free.
        DeleteMediaType(current);
    }
    int count = 0, size = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &size)) ||
        size < static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
        return found;
    // The device says how many bytes GetStreamCaps writes, which may be more than the structure
    // known here.
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        if (config->GetStreamCaps(i, &mt, caps.data()) != S_OK || !mt)
            continue;
        const BITMAPINFOHEADER* bmi = Header(mt);
        if (bmi && mt->majortype == MEDIATYPE_Video) {
            // With 640x480 current and MJPG listed at 1280x720 and then 640x480, the first makes
            // the MJPG entry and the second replaces it in the same place.
            const bool currentSize = bmi->biWidth == width && bmi->biHeight == height;
            bool known = false;
            for (CMediaType& f : found) {
                if (f.subtype != mt->subtype)
                    continue;
                known = true;
                // A later entry of the current size takes the place of one
                // of another size.
                const BITMAPINFOHEADER* had = Header(&f);
                if (currentSize && had && (had->biWidth != width || had->biHeight != height))
                    f = *mt;
            }
            if (!known)
                found.push_back(CMediaType(*mt));
        }
        DeleteMediaType(mt);
    }
    return found;
}

std::string OfferedNames(const std::vector<CMediaType>& candidates) {
    std::string names;
    for (const CMediaType& f : candidates) names += (names.empty() ? "" : ", ") + SubtypeName(f.subtype);
    return names;
}

}  // namespace

std::string SubtypeName(REFGUID subtype) {
    const struct {
        const GUID* subtype;
        const char* name;
    } named[] = {{&MEDIASUBTYPE_RGB24, "RGB24"},
                 {&MEDIASUBTYPE_RGB32, "RGB32"},
                 {&MEDIASUBTYPE_RGB565, "RGB565"},
                 {&MEDIASUBTYPE_RGB555, "RGB555"},
                 {&MEDIASUBTYPE_ARGB32, "ARGB32"}};
    for (const auto& n : named)
        if (subtype == *n.subtype)
            return n.name;
    // The other video subtypes are a FOURCC in the base GUID's first field.
    std::string fourcc;
    // The first letter is in the lowest byte: 0x32595559 gives 59 55 59 32, which is "YUY2". Bytes
    // that are not printable ASCII become question marks.
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((subtype.Data1 >> (8 * i)) & 0xFF);
        fourcc += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return fourcc;
}

HRESULT Connect(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* device, IBaseFilter* renderer,
                std::string* offered) {
    // RenderStream may succeed with a code other than S_OK, for example when it splits the capture
    // pin to get a preview, hence SUCCEEDED here and a plain S_OK for the caller.
    if (SUCCEEDED(Render(builder, device, nullptr, renderer)))
        return S_OK;
    ClearAttempt(graph, device, renderer);

    ComPtr<IAMStreamConfig> config;
    // Without this interface the formats can be neither listed nor set, so the search ends here
    // and offered is left untouched.
    if (FAILED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, IID_IAMStreamConfig,
                                      config.PutVoid())) ||
        !config)
        return E_FAIL;
    std::vector<CMediaType> candidates = Candidates(config.Get());
    if (offered)
        *offered = OfferedNames(candidates);

    // The platform's own paths first, each format as the builder finds it
    // (the first is the one just tried); then the decoder.
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (FAILED(config->SetFormat(&candidates[i])))
            continue;
        if (SUCCEEDED(Render(builder, device, nullptr, renderer)))
            return S_OK;
        ClearAttempt(graph, device, renderer);
    }
    // This round starts at index 0, as the first format has not yet been tried with the decoder.
    for (CMediaType& candidate : candidates) {
        if (!capturedecoder::Decodes(candidate.subtype) || FAILED(config->SetFormat(&candidate)))
            continue;
        // RenderThroughDecoder clears up after its own failed render, so no ClearAttempt is needed
        // here.
        if (SUCCEEDED(RenderThroughDecoder(builder, graph, device, renderer)))
            return S_OK;
    }
    // Some devices take null as a request for their default format; the result is ignored because
    // the connection has failed anyway.
    config->SetFormat(nullptr);
    return E_FAIL;
}

}  // namespace captureconnect
