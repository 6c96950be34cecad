/*
 * Helpers that graph tests use to find fixtures, share a Direct3D device, wait for a frame, check
 * its pixels and inspect a graph's pins and filters. A frame has to be waited for before its
 * pixels are read.
 */
#include "tests/graphs/graph_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "dshowbase/comptr.h"
#include "tests/support/d3d_test_device.h"
#include "tools/avigen/avigen.h"

namespace graphtest {

namespace {

// A path of the build machine as this program sees it: under Wine the
// machine's root is drive Z:.
std::string HostPath(std::string path) {
    // Only a path from the root gets the drive: "/tmp/a" becomes "Z:\tmp\a", while "tmp/a" just
    // becomes "tmp\a".
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

}  // namespace

// Inside the build tree rather than the shared temporary folder, which
// tests running beside us may watch.
TempDir::TempDir() : TempFolder(HostPath(MT_WORK_DIR), "work-") {}

IDirect3DDevice9* TestDevice() {
    static D3DTestDevice device;
    HRESULT hr = device.Create();
    EXPECT_EQ(S_OK, hr) << "no Direct3D 9 device";
    return device.Device();
}

std::string FixturePath(const char* name) {
    return HostPath(MT_FIXTURE_DIR) + "\\" + name;
}

bool WaitForFrame(TextureRenderer* renderer, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!renderer->IsFrameReady()) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(5);
    }
    return true;
}

Rgb PixelAt(TextureRenderer* renderer, int x, int y) {
    D3DXVECTOR3 v = renderer->GetPixel(x, y);
    // Rounds rather than truncates, so a channel that comes back slightly under its whole value,
    // say 126.99, still reads as 127.
    return Rgb{static_cast<int>(std::lround(v.x * 255.0f)), static_cast<int>(std::lround(v.y * 255.0f)),
               static_cast<int>(std::lround(v.z * 255.0f))};
}

void ExpectNumberedFrame(TextureRenderer* renderer, int width, int height, int stepX, int stepY) {
    // Any frame number passes, as long as the other sampled pixels agree with it.
    const int n = PixelAt(renderer, 0, 0).b;
    for (int y = 0; y < height; y += stepY) {
        for (int x = 0; x < width; x += stepX) {
            avigen::Pixel want = avigen::ExpectedPixel(n, x, y);
            Rgb got = PixelAt(renderer, x, y);
            ASSERT_TRUE(want.r == got.r && want.g == got.g && want.b == got.b)
                << "frame " << n << " pixel " << x << "," << y << ": " << got.r << " " << got.g << " " << got.b;
        }
    }
}

// FindPin matches the pin's identifier, the one QueryId gives, and the caller must release the pin
// returned.
IPin* FindPin(IBaseFilter* filter, const wchar_t* name) {
    IPin* pin = nullptr;
    if (!filter || FAILED(filter->FindPin(name, &pin)))
        return nullptr;
    return pin;
}

bool IsConnected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin && SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer;
}

int CountFiltersOfClass(IGraphBuilder* graph, REFCLSID clsid) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.Put())))
        return 0;
    int count = 0;
    ComPtr<IBaseFilter> filter;
    // The fetched count may be null only because one filter is asked for at a time.
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
        CLSID id;
        if (SUCCEEDED(filter->GetClassID(&id)) && id == clsid)
            ++count;
    }
    return count;
}

}  // namespace graphtest
