/*
 * Supplies the renderer tests with media types, textures, expected pixel values and a scratch
 * folder. One Direct3D device serves every caller and is made on the first request, and staging
 * textures are created on it. A global test environment, registered while statics are initialised,
 * brackets all tests with COM setup and teardown.
 */
#include "tests/renderer/renderer_test_util.h"

#include <cstring>

#include <gtest/gtest.h>

#include "dshowbase/comptr.h"
#include "tools/common/SourcePinHelpers.h"

IDirect3DDevice9* SharedDevice() {
    static D3DTestDevice device;
    // Set before the attempt, so a failed creation is not tried again by later calls.
    static bool tried = false;
    if (!tried) {
        tried = true;
        device.Create();
    }
    return device.Device();
}

IDirect3DTexture9* MakeStagingTexture(UINT width, UINT height, D3DFORMAT format) {
    IDirect3DTexture9* t = nullptr;
    if (!SharedDevice() ||
        FAILED(SharedDevice()->CreateTexture(width, height, 1, 0, format, D3DPOOL_SYSTEMMEM, &t, nullptr)))
        return nullptr;
    return t;
}

RendererRef::RendererRef() {
    HRESULT hr = E_FAIL;
    r_ = new TextureRenderer(nullptr, &hr);
    r_->AddRef();
}

RendererRef::~RendererRef() {
    ReleaseAndNull(r_);
}

CMediaType RawType(const GUID& major, const GUID& sub, const GUID& format, ULONG formatBytes) {
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&format);
    if (formatBytes) {
        BYTE* block = mt.AllocFormatBuffer(formatBytes);
        if (block)
            std::memset(block, 0, formatBytes);
    }
    return mt;
}

CMediaType Rgb24Type(LONG width, LONG height) {
    // Sizes of absurd test formats are meant to wrap here, not to be right.
    long long h = height < 0 ? -static_cast<long long>(height) : height;
    // Rows are padded to four bytes: 161x97 gives (483 + 3) & ~3 = 484 bytes a row, 46948 in all.
    const DWORD imageSize = static_cast<DWORD>(((static_cast<long long>(width) * 3 + 3) & ~3LL) * h);
    CMediaType mt;
    sourcepins::SetVideoInfoType(&mt, MEDIASUBTYPE_RGB24, BI_RGB, width, height, 0, static_cast<long>(imageSize));
    return mt;
}

// Red lands in x and blue in z. Tests compare these floats for exact equality, so the rounding of
// this multiplication matters.
D3DXVECTOR3 PixelValue(BYTE blue, BYTE green, BYTE red) {
    const float k = 1.0f / 255.0f;
    return D3DXVECTOR3(red * k, green * k, blue * k);
}

namespace {

std::string TempPath() {
    char base[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, base);
    std::string path(base, length);
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

}  // namespace

TempDir::TempDir() : TempFolder(TempPath(), "mt_renderer_") {}

std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    // The count n includes the terminating null, as the length passed is -1: "abc" gives n = 4 and
    // three characters.
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    return w;
}

namespace {

// COM on the test thread for the whole program.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

::testing::Environment* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
