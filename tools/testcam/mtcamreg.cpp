// mtcamreg: adds, removes and lists test camera devices.
//   mtcamreg add NAME [WIDTH HEIGHT FPS]
//   mtcamreg add-path NAME DEVICEPATH [WIDTH HEIGHT FPS]
//   mtcamreg add-unnamed NAME [WIDTH HEIGHT FPS]   (device without a readable name)
//   mtcamreg remove NAME
//   mtcamreg clear                                 (every test camera device)
//   mtcamreg list                                  (every video input device)
// MediaTextureTestCamera.dll is loaded from this program's folder.
#include <windows.h>
#include <dshow.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dshowbase/comptr.h"
#include "tools/testcam/testcam.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: mtcamreg add NAME [WIDTH HEIGHT FPS]\n"
                 "       mtcamreg add-path NAME DEVICEPATH [WIDTH HEIGHT FPS]\n"
                 "       mtcamreg add-unnamed NAME [WIDTH HEIGHT FPS]\n"
                 "       mtcamreg remove NAME\n"
                 "       mtcamreg clear\n"
                 "       mtcamreg list\n");
    return 2;
}

HMODULE LoadCameraDll() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    char* slash = std::strrchr(path, '\\');
    if (!slash)
        slash = std::strrchr(path, '/');
    if (!slash || static_cast<size_t>(slash + 1 - path) + std::strlen(testcam::kDllName) >= MAX_PATH)
        return nullptr;
    std::strcpy(slash + 1, testcam::kDllName);
    return LoadLibraryA(path);
}

// A string value of the bag, in the program's code page.
bool ReadString(IPropertyBag* bag, const wchar_t* name, std::string* out) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    bool read = SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR;
    if (read) {
        int n = WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, &text[0], n, nullptr, nullptr);
        text.resize(std::strlen(text.c_str()));
        *out = text;
    }
    VariantClear(&v);
    return read;
}

int Report(const char* what, HRESULT hr) {
    if (FAILED(hr)) {
        std::fprintf(stderr, "mtcamreg: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}

// A line of the listing: the device's FriendlyName, and its DevicePath
// where it has one.
std::string DeviceLabel(IMoniker* moniker) {
    std::string label = "(no readable name)";
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())))
        return label;
    std::string text;
    if (ReadString(bag.Get(), L"FriendlyName", &text))
        label = text;
    if (ReadString(bag.Get(), testcam::kDevicePathValue, &text))
        label += "  (device path " + text + ")";
    return label;
}

int List() {
    CoInitialize(nullptr);
    int position = 0;
    {
        ComPtr<ICreateDevEnum> devEnum;
        ComPtr<IEnumMoniker> monikers;
        HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                      devEnum.PutVoid());
        if (SUCCEEDED(hr))
            hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
        ComPtr<IMoniker> moniker;
        while (monikers && monikers->Next(1, moniker.Put(), nullptr) == S_OK)
            std::printf("%d: %s\n", position++, DeviceLabel(moniker.Get()).c_str());
    }
    if (position == 0)
        std::printf("no video input devices\n");
    CoUninitialize();
    return 0;
}

// WIDTH HEIGHT FPS from argv[first] on when the command has them, else the
// defaults.
void ReadSettings(int argc, char** argv, int first, int* width, int* height, int* fps) {
    *width = testcam::kDefaultWidth;
    *height = testcam::kDefaultHeight;
    *fps = testcam::kDefaultFps;
    if (argc == first + 3) {
        *width = std::atoi(argv[first]);
        *height = std::atoi(argv[first + 1]);
        *fps = std::atoi(argv[first + 2]);
    }
}

template <class Fn>
Fn Export(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

int RunCommand(HMODULE dll, const char* command, int argc, char** argv) {
    int width, height, fps;
    if ((std::strcmp(command, "add") == 0 || std::strcmp(command, "add-unnamed") == 0) && (argc == 3 || argc == 6)) {
        ReadSettings(argc, argv, 3, &width, &height, &fps);
        const char* fn = command[3] ? "RegisterUnnamedCameraInstance" : "RegisterCameraInstance";
        auto reg = Export<testcam::RegisterInstanceFn>(dll, fn);
        return reg ? Report(command, reg(argv[2], width, height, fps)) : 1;
    }
    if (std::strcmp(command, "add-path") == 0 && (argc == 4 || argc == 7)) {
        ReadSettings(argc, argv, 4, &width, &height, &fps);
        auto reg = Export<testcam::RegisterInstanceWithPathFn>(dll, "RegisterCameraInstanceWithPath");
        return reg ? Report(command, reg(argv[2], argv[3], width, height, fps)) : 1;
    }
    if (std::strcmp(command, "remove") == 0 && argc == 3) {
        auto unreg = Export<testcam::UnregisterInstanceFn>(dll, "UnregisterCameraInstance");
        return unreg ? Report(command, unreg(argv[2])) : 1;
    }
    if (std::strcmp(command, "clear") == 0 && argc == 2) {
        auto clear = Export<testcam::UnregisterAllFn>(dll, "UnregisterAllCameraInstances");
        return clear ? Report(command, clear()) : 1;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const char* command = argv[1];
    if (std::strcmp(command, "list") == 0)
        return List();

    HMODULE dll = LoadCameraDll();
    if (!dll) {
        std::fprintf(stderr, "mtcamreg: cannot load %s\n", testcam::kDllName);
        return 1;
    }
    int result = RunCommand(dll, command, argc, argv);
    FreeLibrary(dll);
    return result;
}
