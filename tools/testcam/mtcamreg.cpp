// mtcamreg: adds, removes, unplugs and lists test camera devices.
//   mtcamreg add NAME [WIDTH HEIGHT FPS] [OPTIONS]
//   mtcamreg add-path NAME DEVICEPATH [WIDTH HEIGHT FPS] [OPTIONS]
//   mtcamreg add-unnamed NAME [WIDTH HEIGHT FPS]   (device without a readable name)
//   mtcamreg remove NAME
//   mtcamreg unplug NAME                           (as if pulled out while in use)
//   mtcamreg replug NAME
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

// Command line front end for the test camera DLL. The list command asks DirectShow for the video
// input devices and does not need the DLL; for the others main loads it, and RunCommand picks an
// exported function by name, calls it and turns its HRESULT into the exit code. The add commands
// first gather size, rate and options in an AddRequest. The exit code is 0 for success, 1 when the
// DLL, the export or the call fails, and 2 from here for a command line that does not fit.
int Usage() {
    std::fprintf(stderr,
                 "usage: mtcamreg add NAME [WIDTH HEIGHT FPS] [OPTIONS]\n"
                 "       mtcamreg add-path NAME DEVICEPATH [WIDTH HEIGHT FPS] [OPTIONS]\n"
                 "       mtcamreg add-unnamed NAME [WIDTH HEIGHT FPS]\n"
                 "       mtcamreg remove NAME\n"
                 "       mtcamreg unplug NAME\n"
                 "       mtcamreg replug NAME\n"
                 "       mtcamreg clear\n"
                 "       mtcamreg list\n"
                 "options: --formats LIST   of YUY2, MJPG, RGB24, NV12 (default YUY2,MJPG)\n"
                 "         --sizes LIST     WxH@MIN-MAX,... (default the size and half of it, 5 fps up to FPS)\n"
                 "         --fixed-rgb24    RGB24 alone at one size and rate, as the first test cameras\n");
    return 2;
}

// Builds the full path from the program's own, so that the DLL search order has no say in which
// copy is loaded. Each failure gives null.
HMODULE LoadCameraDll() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut off and the return value is then the buffer size, so n equal
    // to MAX_PATH means an incomplete path.
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    char* slash = std::strrchr(path, '\\');
    if (!slash)
        slash = std::strrchr(path, '/');
    // The folder part with its slash and the DLL name must stay below MAX_PATH to leave room for
    // the terminator: after 240 characters of folder, a name of 19 still fits and one of 20 does
    // not.
    if (!slash || static_cast<size_t>(slash + 1 - path) + std::strlen(testcam::kDllName) >= MAX_PATH)
        return nullptr;
    std::strcpy(slash + 1, testcam::kDllName);
    return LoadLibraryA(path);
}

// A string value of the bag, in the program's code page.
bool ReadString(IPropertyBag* bag, const wchar_t* name, std::string* out) {
    // On false, out keeps its old text. DeviceLabel uses one string for several reads, so it has
    // to test the result each time.
    VARIANT v;
    VariantInit(&v);
    // Tells the bag which type is wanted; the type is tested again after the read before bstrVal
    // is used.
    v.vt = VT_BSTR;
    bool read = SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR;
    if (read) {
        // With length -1 the terminator is counted: "Cam" gives 4, and the resize below cuts the
        // text back to 3. When the conversion fails, n is 0, the second call writes nothing and
        // the one zero byte gives an empty text.
        int n = WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, &text[0], n, nullptr, nullptr);
        text.resize(std::strlen(text.c_str()));
        *out = text;
    }
    // Frees the string the bag handed over, so it must come after the conversion.
    VariantClear(&v);
    return read;
}

// Success codes other than S_OK, such as S_FALSE, also give 0, as FAILED looks at the sign alone.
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
    // These values are appended where the device has them, so a test camera may read "Cam
    // YUY2,MJPG 640x480@5-30" while a device without them shows its name alone.
    if (ReadString(bag.Get(), testcam::kFormatsValue, &text))
        label += "  " + text;
    if (ReadString(bag.Get(), testcam::kSizesValue, &text))
        label += " " + text;
    if (ReadString(bag.Get(), testcam::kDevicePathValue, &text))
        label += "  (device path " + text + ")";
    return label;
}

int List() {
    CoInitialize(nullptr);
    int position = 0;
    {
        // The inner block releases the COM pointers before CoUninitialize; releasing them after it
        // would call into COM once it is shut down.
        ComPtr<ICreateDevEnum> devEnum;
        ComPtr<IEnumMoniker> monikers;
        HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                      devEnum.PutVoid());
        if (SUCCEEDED(hr))
            hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
        ComPtr<IMoniker> moniker;
        // For an empty category CreateClassEnumerator returns S_FALSE, a success code, and no
        // enumerator. So the pointer is tested and not hr, which also covers a failed creation.
        while (monikers && monikers->Next(1, moniker.Put(), nullptr) == S_OK)
            std::printf("%d: %s\n", position++, DeviceLabel(moniker.Get()).c_str());
    }
    if (position == 0)
        std::printf("no video input devices\n");
    CoUninitialize();
    return 0;
}

// What an add command asks for: WIDTH HEIGHT FPS from argv[first] on when
// the command has them, else the defaults, then the options.
struct AddRequest {
    int width = testcam::kDefaultWidth;
    int height = testcam::kDefaultHeight;
    int fps = testcam::kDefaultFps;
    std::string formats = testcam::kWebcamFormats;
    // Empty means not given; ReadAddRequest then derives the list from width, height and fps.
    std::string sizes;
    bool fixedRgb24 = false;
};

bool ReadAddRequest(int argc, char** argv, int first, AddRequest* r) {
    int i = first;
    // The three numbers go together. In "add Cam 640" too few arguments are left, so 640 reaches
    // the option loop and is refused; a leading "--" means that the options start at once and the
    // defaults stay.
    if (argc >= first + 3 && std::strncmp(argv[first], "--", 2) != 0) {
        r->width = std::atoi(argv[first]);
        r->height = std::atoi(argv[first + 1]);
        r->fps = std::atoi(argv[first + 2]);
        i += 3;
    }
    for (; i < argc; ++i) {
        // An option that lacks its value fails the i + 1 test and falls through to the false at
        // the end, which brings up the usage.
        if (std::strcmp(argv[i], "--formats") == 0 && i + 1 < argc)
            r->formats = argv[++i];
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            r->sizes = argv[++i];
        else if (std::strcmp(argv[i], "--fixed-rgb24") == 0)
            r->fixedRgb24 = true;
        else
            return false;
    }
    if (r->sizes.empty()) {
        // The size asked for and half of it (YUY2 needs even widths), each
        // from 5 fps up to the rate asked for.
        const int minFps = r->fps < 5 ? r->fps : 5;
        char text[96];
        std::snprintf(text, sizeof(text), "%dx%d@%d-%d", r->width, r->height, minFps, r->fps);
        r->sizes = text;
        // Clearing the lowest bit rounds down to even: a width of 642 halves to 321 and becomes
        // 320. With 640 480 30 the list is "640x480@5-30,320x240@5-30". A half below 16 either way
        // is left out, so 30x30 stays alone.
        const int halfWidth = (r->width / 2) & ~1, halfHeight = r->height / 2;
        if (halfWidth >= 16 && halfHeight >= 16) {
            std::snprintf(text, sizeof(text), ",%dx%d@%d-%d", halfWidth, halfHeight, minFps, r->fps);
            r->sizes += text;
        }
    }
    return true;
}

// Null when the DLL has no such export, which callers turn into exit code 1. The cast is
// unchecked: Fn must match the function's real signature.
template <class Fn>
Fn Export(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// A null devicePath stands for plain add. With fixedRgb24 the numbers go to the DLL directly and
// formats and sizes are unused; otherwise the numbers count just through the sizes derived from
// them, so they have no effect beside --sizes.
int Add(HMODULE dll, const char* command, const char* name, const char* devicePath, const AddRequest& r) {
    if (r.fixedRgb24) {
        if (devicePath) {
            auto reg = Export<testcam::RegisterInstanceWithPathFn>(dll, "RegisterCameraInstanceWithPath");
            return reg ? Report(command, reg(name, devicePath, r.width, r.height, r.fps)) : 1;
        }
        auto reg = Export<testcam::RegisterInstanceFn>(dll, "RegisterCameraInstance");
        return reg ? Report(command, reg(name, r.width, r.height, r.fps)) : 1;
    }
    auto reg = Export<testcam::RegisterDeviceFn>(dll, "RegisterCameraDevice");
    return reg ? Report(command, reg(name, devicePath, r.formats.c_str(), r.sizes.c_str())) : 1;
}

int RunCommand(HMODULE dll, const char* command, int argc, char** argv) {
    AddRequest request;
    // argc includes the program and the command, so "add NAME" is 3 and whatever follows the name
    // starts at index 3; add-path has one argument more and starts at 4.
    if (std::strcmp(command, "add") == 0 && argc >= 3) {
        if (!ReadAddRequest(argc, argv, 3, &request))
            return Usage();
        return Add(dll, command, argv[2], nullptr, request);
    }
    if (std::strcmp(command, "add-path") == 0 && argc >= 4) {
        if (!ReadAddRequest(argc, argv, 4, &request))
            return Usage();
        return Add(dll, command, argv[2], argv[3], request);
    }
    // Either the name alone, which takes the default size and rate, or the name with all three
    // numbers.
    if (std::strcmp(command, "add-unnamed") == 0 && (argc == 3 || argc == 6)) {
        if (!ReadAddRequest(argc, argv, 3, &request))
            return Usage();
        auto reg = Export<testcam::RegisterInstanceFn>(dll, "RegisterUnnamedCameraInstance");
        return reg ? Report(command, reg(argv[2], request.width, request.height, request.fps)) : 1;
    }
    // These commands differ in the export they call; the three functions share one signature that
    // takes the name. A wrong argument count matches no row and ends in the usage.
    const struct {
        const char* command;
        const char* entry;
    } byName[] = {
        {"remove", "UnregisterCameraInstance"}, {"unplug", "UnplugCameraInstance"}, {"replug", "ReplugCameraInstance"}};
    for (const auto& c : byName) {
        if (std::strcmp(command, c.command) == 0 && argc == 3) {
            auto fn = Export<testcam::UnregisterInstanceFn>(dll, c.entry);
            return fn ? Report(command, fn(argv[2])) : 1;
        }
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
    // The exported functions run inside this call, so the DLL may be released after it and not
    // before.
    int result = RunCommand(dll, command, argc, argv);
    FreeLibrary(dll);
    return result;
}
