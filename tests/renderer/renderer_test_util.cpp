#include "tests/renderer/renderer_test_util.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tools/common/SourcePinHelpers.h"

HRESULT TextureRendererTestAccess::UseStagingTexture(TextureRenderer* r, IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc;
    HRESULT hr = texture->GetLevelDesc(0, &desc);
    if (FAILED(hr))
        return hr;
    CAutoLock lock(r->GetFrameLock());
    r->ReleaseStagingTexture();
    texture->AddRef();
    r->pStagingTexture_ = texture;
    r->eTextureFormat_ = desc.Format;
    r->uLevelWidth_ = desc.Width;
    r->uLevelHeight_ = desc.Height;
    return S_OK;
}

IDirect3DDevice9* SharedDevice() {
    static D3DTestDevice device;
    static bool tried = false;
    if (!tried) {
        tried = true;
        device.Create();
    }
    return device.Device();
}

RendererRef::RendererRef() {
    HRESULT hr = E_FAIL;
    r_ = new TextureRenderer(nullptr, &hr);
    r_->AddRef();
    r_->SetDevice(SharedDevice());
}

RendererRef::~RendererRef() {
    r_->Release();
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
    CMediaType mt = RawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
    // Sizes of absurd test formats are meant to wrap here, not to be right.
    long long h = height < 0 ? -static_cast<long long>(height) : height;
    sourcepins::SetRgb24Header(&vih->bmiHeader, BI_RGB, width, height,
                               static_cast<DWORD>(((static_cast<long long>(width) * 3 + 3) & ~3LL) * h));
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

STDMETHODIMP FakeSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP FakeSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer)
        return E_POINTER;
    if (failPointer_) {
        *ppBuffer = nullptr;
        return E_UNEXPECTED;
    }
    *ppBuffer = data_;
    return S_OK;
}

STDMETHODIMP FakeSample::SetActualDataLength(LONG actual) {
    if (actual < 0 || actual > size_)
        return VFW_E_BUFFER_OVERFLOW;
    actual_ = actual;
    return S_OK;
}

STDMETHODIMP FakeSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType)
        return E_POINTER;
    *ppMediaType = nullptr;
    return S_FALSE;
}

D3DXVECTOR3 PixelValue(BYTE blue, BYTE green, BYTE red) {
    const float k = 1.0f / 255.0f;
    return D3DXVECTOR3(red * k, green * k, blue * k);
}

TempDir::TempDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (unsigned n = GetCurrentProcessId() * 131u + GetTickCount();; ++n) {
        std::string candidate = std::string(base) + "mt_renderer_" + std::to_string(n);
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
}

TempDir::~TempDir() {
    if (path_.empty())
        return;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileA((path_ + "\\" + fd.cFileName).c_str());
            }
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    RemoveDirectoryA(path_.c_str());
}

std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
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
