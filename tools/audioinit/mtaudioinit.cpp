// Makes the platform's DirectSound renderer once, and lets it go.
//
// scripts/prefix.sh runs it in a new Wine prefix before any test. Wine
// registers a prefix's audio endpoints at their first use, and programs that
// make that first use at the same moment can lose the race: the loser finds
// no device for the rest of its life (creating CLSID_DSoundRender fails with
// AUDCLNT_E_DEVICE_INVALIDATED), and every graph with sound in it fails.
// Once one program has registered them, parallel programs find them.
#include <windows.h>
#include <dshow.h>
#include <stdio.h>

#include "dshowbase/comptr.h"

int main() {
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    HRESULT hr;
    {
        ComPtr<IBaseFilter> renderer;
        hr = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
    }
    CoUninitialize();
    if (FAILED(hr)) {
        fprintf(stderr, "mtaudioinit: no DirectSound renderer (0x%08lx)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}
