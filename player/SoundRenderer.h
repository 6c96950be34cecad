// The platform's DirectSound renderer, put into a graph before its streams
// are rendered, so that intelligent connect, which tries the filters already
// in the graph first, hands it the sound.
//
// Left to find one itself, the graph manager asks the device enumerator for
// the audio renderer category. Wine's enumerator rewrites that category's
// registry entries on every enumeration, so a program enumerating while
// another one rewrites them finds no renderer and leaves the sound stream
// unrendered (RenderFile: VFW_S_PARTIAL_RENDER). On Windows the renderer
// added here is the one the graph manager would pick, the default device's.
//
// Lifecycle: AddToGraph before rendering; RemoveIfUnused after the streams
// are rendered, which drops the reference either way.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "dshowbase/comptr.h"
#include "player/GraphWalk.h"

namespace soundrenderer {

// nullptr when the platform has no sound renderer to give, or the graph took
// none; rendering then goes on as without it.
inline IBaseFilter* AddToGraph(IGraphBuilder* graph) {
    ComPtr<IBaseFilter> renderer;
    if (FAILED(
            CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid())) ||
        !renderer)
        return nullptr;
    if (FAILED(graph->AddFilter(renderer.Get(), L"Default DirectSound Device")))
        return nullptr;
    return renderer.Detach();
}

// Whether a stream reached the renderer's input.
inline bool IsConnected(IBaseFilter* renderer) {
    bool connected = false;
    graphwalk::ForEachPin(renderer, [&](IPin* pin) {
        ComPtr<IPin> peer;
        connected = SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
        return !connected;
    });
    return connected;
}

// A renderer with nothing to play would keep the graph from ever completing
// (it counts every renderer's end of stream), so one that no stream reached
// leaves the graph again. Releases and nulls renderer.
inline void RemoveIfUnused(IGraphBuilder* graph, IBaseFilter*& renderer) {
    if (!renderer)
        return;
    if (!IsConnected(renderer))
        graph->RemoveFilter(renderer);
    ReleaseAndNull(renderer);
}

}  // namespace soundrenderer
