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

int Report(const char* what, HRESULT hr) {
    if (FAILED(hr)) {
        std::fprintf(stderr, "mtcamreg: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}

int List() {
    CoInitialize(nullptr);
    ICreateDevEnum* devEnum = nullptr;
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devEnum));
    if (SUCCEEDED(hr))
        hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    if (devEnum)
        devEnum->Release();
    int position = 0;
    IMoniker* moniker = nullptr;
    while (monikers && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        char name[512] = "(no readable name)";
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
                WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, name, sizeof(name), nullptr, nullptr);
            VariantClear(&v);
            v.vt = VT_BSTR;
            if (SUCCEEDED(bag->Read(testcam::kDevicePathValue, &v, nullptr)) && v.vt == VT_BSTR) {
                size_t used = std::strlen(name);
                std::snprintf(name + used, sizeof(name) - used, "  (device path ");
                used = std::strlen(name);
                WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, name + used, static_cast<int>(sizeof(name) - used - 1),
                                    nullptr, nullptr);
                name[sizeof(name) - 2] = '\0';
                std::strcat(name, ")");
            }
            VariantClear(&v);
            bag->Release();
        }
        std::printf("%d: %s\n", position++, name);
        moniker->Release();
    }
    if (monikers)
        monikers->Release();
    if (position == 0)
        std::printf("no video input devices\n");
    CoUninitialize();
    return 0;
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
    int result = 2;
    if ((std::strcmp(command, "add") == 0 || std::strcmp(command, "add-unnamed") == 0) && (argc == 3 || argc == 6)) {
        int width = testcam::kDefaultWidth, height = testcam::kDefaultHeight, fps = testcam::kDefaultFps;
        if (argc == 6) {
            width = std::atoi(argv[3]);
            height = std::atoi(argv[4]);
            fps = std::atoi(argv[5]);
        }
        const char* fn = command[3] ? "RegisterUnnamedCameraInstance" : "RegisterCameraInstance";
        auto reg = reinterpret_cast<testcam::RegisterInstanceFn>(reinterpret_cast<void*>(GetProcAddress(dll, fn)));
        result = reg ? Report(command, reg(argv[2], width, height, fps)) : 1;
    } else if (std::strcmp(command, "add-path") == 0 && (argc == 4 || argc == 7)) {
        int width = testcam::kDefaultWidth, height = testcam::kDefaultHeight, fps = testcam::kDefaultFps;
        if (argc == 7) {
            width = std::atoi(argv[4]);
            height = std::atoi(argv[5]);
            fps = std::atoi(argv[6]);
        }
        auto reg = reinterpret_cast<testcam::RegisterInstanceWithPathFn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "RegisterCameraInstanceWithPath")));
        result = reg ? Report(command, reg(argv[2], argv[3], width, height, fps)) : 1;
    } else if (std::strcmp(command, "remove") == 0 && argc == 3) {
        auto unreg = reinterpret_cast<testcam::UnregisterInstanceFn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "UnregisterCameraInstance")));
        result = unreg ? Report(command, unreg(argv[2])) : 1;
    } else if (std::strcmp(command, "clear") == 0 && argc == 2) {
        auto clear = reinterpret_cast<testcam::UnregisterAllFn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "UnregisterAllCameraInstances")));
        result = clear ? Report(command, clear()) : 1;
    } else {
        result = Usage();
    }
    FreeLibrary(dll);
    return result;
}
