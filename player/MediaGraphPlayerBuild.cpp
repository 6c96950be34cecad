// Graph construction: placeholder until the builds land.
#include "MediaGraphPlayer.h"

HRESULT MediaGraphPlayer::BuildFileGraph(const char*, IDirect3DDevice9*) { return E_NOTIMPL; }
HRESULT MediaGraphPlayer::FindCaptureDevice(IBaseFilter** filter, int) { if (filter) *filter = NULL; return E_FAIL; }
HRESULT MediaGraphPlayer::BuildCaptureGraph(IDirect3DDevice9*) { return E_NOTIMPL; }
