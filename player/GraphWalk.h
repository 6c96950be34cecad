// Walks over a graph's filters and a filter's pins, and what a filter says
// of itself. Each visit holds its own reference for the length of the call.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "dshowbase/comptr.h"

namespace graphwalk {

// Calls visit(item) for each Item the COM enumerator gives until it returns
// false.
template <class Item, class Enumerator, class Visit>
void ForEachOf(Enumerator* items, Visit visit) {
    ComPtr<Item> item;
    while (items->Next(1, item.Put(), nullptr) == S_OK && item) {
        if (!visit(item.Get()))
            break;
    }
}

// Calls visit(filter) for each filter of the graph until it returns false.
// False when the graph gives no enumerator.
template <class Visit>
bool ForEachFilter(IFilterGraph* graph, Visit visit) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.Put())) || !filters)
        return false;
    ForEachOf<IBaseFilter>(filters.Get(), visit);
    return true;
}

// Calls visit(pin) for each pin of the filter until it returns false. False
// when the filter gives no enumerator.
template <class Visit>
bool ForEachPin(IBaseFilter* filter, Visit visit) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins)
        return false;
    ForEachOf<IPin>(pins.Get(), visit);
    return true;
}

inline bool IsOutputPin(IPin* pin) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    return SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT;
}

// Whether the filter tells if it is a renderer (IAMFilterMiscFlags), and if
// so, *renderer what it tells.
inline bool TellsIfRenderer(IBaseFilter* filter, bool* renderer) {
    ComPtr<IAMFilterMiscFlags> flags;
    if (FAILED(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.PutVoid())) || !flags)
        return false;
    *renderer = (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
    return true;
}

// Whether the filter renders a stream: it says so, or, like this platform's
// sound renderer, which does not say, it has no output pin.
inline bool IsRenderer(IBaseFilter* filter) {
    bool renderer = false;
    if (TellsIfRenderer(filter, &renderer))
        return renderer;
    bool output = false;
    if (!ForEachPin(filter, [&](IPin* pin) {
            output = IsOutputPin(pin);
            return !output;
        }))
        return false;
    return !output;
}

// Whether a stream comes into the filter: one of its input pins is
// connected.
inline bool HasConnectedInput(IBaseFilter* filter) {
    bool connected = false;
    ForEachPin(filter, [&](IPin* pin) {
        ComPtr<IPin> peer;
        connected = !IsOutputPin(pin) && SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
        return !connected;
    });
    return connected;
}

}  // namespace graphwalk
