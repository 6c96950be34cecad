// The host side of bench_util.h, apart so that a benchmark without the host
// modules (renderer_bench) does not load them.
#include "bench/bench_util.h"

#include <cstdio>

#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"

namespace bench {

void UseDevice(IDirect3DDevice9* device) {
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(device);
}

void PrintHostMessages() {
    ShowDebugMessage& sink = HostContext::GetCurrent()->MessageSink;
    for (int i = 0; i < sink.GetCount() && i < 5; ++i) std::printf("host message: %s\n", sink.GetText(i));
}

}  // namespace bench
