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

namespace soundrenderer {

// nullptr when the platform has no sound renderer to give, or the graph took
// none; rendering then goes on as without it.
inline IBaseFilter* AddToGraph(IGraphBuilder* graph) {
    IBaseFilter* renderer = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&renderer))) ||
        !renderer)
        return nullptr;
    if (FAILED(graph->AddFilter(renderer, L"Default DirectSound Device"))) {
        renderer->Release();
        return nullptr;
    }
    return renderer;
}

// Whether a stream reached the renderer's input.
inline bool IsConnected(IBaseFilter* renderer) {
    bool connected = false;
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(renderer->EnumPins(&pins)) && pins) {
        IPin* pin = nullptr;
        while (!connected && pins->Next(1, &pin, nullptr) == S_OK) {
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                connected = true;
                peer->Release();
            }
            pin->Release();
        }
        pins->Release();
    }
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
    renderer->Release();
    renderer = nullptr;
}

}  // namespace soundrenderer
