// Makes the platform's DirectSound renderer once, and lets it go.
//
// scripts/prefix.sh runs it in a new Wine prefix before any test. Wine
// registers a prefix's audio endpoints at their first use, and programs that
// make that first use at the same moment can lose the race: the loser finds
// no device for the rest of its life (creating CLSID_DSoundRender fails with
// AUDCLNT_E_DEVICE_INVALIDATED), and every graph with sound in it fails.
// Once one program has registered them, parallel programs find them.
//
// Then it makes the platform's GStreamer splitter once, so that GStreamer
// builds its plugin registry (under HOME) here, alone, rather than in every
// test program that starts at the same moment on a fresh HOME: on a busy
// 2-core machine one of those was left unable to make the elements of an
// MPEG transport stream ("GST_IS_ELEMENT" over and over) and hung in its
// graph's Render.
#include <windows.h>
#include <dshow.h>
#include <stdio.h>

#include "dshowbase/comptr.h"

namespace {

// The platform's GStreamer splitter ("decodebin parser").
const CLSID kGStreamerSplitter = {0xf9d8d64e, 0xa144, 0x47dc, {0x8e, 0xe0, 0xf5, 0x34, 0x98, 0x37, 0x2c, 0x29}};

}  // namespace

int main() {
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    HRESULT hr;
    {
        ComPtr<IBaseFilter> renderer;
        hr = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
        // Without GStreamer there is no registry to build; nothing fails here.
        ComPtr<IBaseFilter> splitter;
        CoCreateInstance(kGStreamerSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid());
    }
    CoUninitialize();
    if (FAILED(hr)) {
        fprintf(stderr, "mtaudioinit: no DirectSound renderer (0x%08lx)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}
