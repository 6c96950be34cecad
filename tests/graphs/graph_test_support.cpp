#include "tests/graphs/graph_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/support/d3d_test_device.h"

namespace graphtest {

namespace {

// A path of the build machine as this program sees it: under Wine the
// machine's root is drive Z:.
std::string HostPath(std::string path) {
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

}  // namespace

TempDir::TempDir() {
    // Inside the build tree rather than the shared temporary folder, which
    // tests running beside us may watch.
    static int serial = 0;
    char name[64];
    std::snprintf(name, sizeof(name), "\\work-%lu-%d", GetCurrentProcessId(), ++serial);
    dir_ = HostPath(MT_WORK_DIR) + name;
    CreateDirectoryA(HostPath(MT_WORK_DIR).c_str(), nullptr);
    CreateDirectoryA(dir_.c_str(), nullptr);
}

TempDir::~TempDir() {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir_ + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((dir_ + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(dir_.c_str());
}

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
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(5);
    }
    return true;
}

Rgb PixelAt(TextureRenderer* renderer, int x, int y) {
    D3DXVECTOR3 v = renderer->GetPixel(x, y);
    return Rgb{static_cast<int>(std::lround(v.x * 255.0f)), static_cast<int>(std::lround(v.y * 255.0f)),
               static_cast<int>(std::lround(v.z * 255.0f))};
}

IPin* FindPin(IBaseFilter* filter, const wchar_t* name) {
    IPin* pin = nullptr;
    if (!filter || FAILED(filter->FindPin(name, &pin)))
        return nullptr;
    return pin;
}

bool IsConnected(IPin* pin) {
    IPin* peer = nullptr;
    if (!pin || FAILED(pin->ConnectedTo(&peer)) || !peer)
        return false;
    peer->Release();
    return true;
}

int CountFiltersOfClass(IGraphBuilder* graph, REFCLSID clsid) {
    IEnumFilters* filters = nullptr;
    if (!graph || FAILED(graph->EnumFilters(&filters)))
        return 0;
    int count = 0;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        CLSID id;
        if (SUCCEEDED(filter->GetClassID(&id)) && id == clsid)
            ++count;
        filter->Release();
    }
    filters->Release();
    return count;
}

}  // namespace graphtest
