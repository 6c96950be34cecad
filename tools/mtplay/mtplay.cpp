// mtplay: a small host for the MediaTexture plug-in, and the example of what
// a host does with it. It loads the module the way the authoring host does
// (by its GUID file name), creates one channel, loads a source into it and
// draws a lit, rotating cube textured with the channel every frame. With
// --grid N it makes N channels of the given files (in turn) and draws one
// tile for each, as a scene with many media textures. A lost device is
// handled as every host must (CheckDevice and ResetDevice); --reset-at,
// --reset-every and the d key force a loss to show it, and --recreate-at
// destroys the device and makes another, as a host does that cannot reset.
// The device is made without D3DCREATE_MULTITHREADED, as most hosts make
// theirs, unless --multithreaded asks for it: the plug-in calls Direct3D on
// the host's thread only.
//
//   mtplay [file] [--url URL | --capture N | --list-devices | --load p.mtp]
//          [--rate R] [--loop on|off] [--start MS] [--end MS] [--no-sound]
//          [--frames N | --seconds S] [--screenshot out.png] [--save p.mtp]
//          [--reset-at S]... [--reset-every S] [--recreate-at S]... [--multithreaded]
//   mtplay --grid N [file...] [the options above but the sources]
//
// Keys: space pause, p play, r rewind, left/right seek 5 s, d reset the
// device, escape quit.
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "dshowbase/comptr.h"
#include "host/ChannelType.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "host/Tvm_ChannelGroup.h"
#include "plugin/MediaTextureApi.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tools/mtplay/Drawing.h"
#include "tools/mtplay/LosableDevice.h"
#include "tools/mtplay/Options.h"
#include "tools/mtplay/ProjectFile.h"
#include "tools/common/StatusName.h"

namespace {

const char kPluginFile[] = "66E18000-4561-4C3E-BAD7-5BEFF41DCFB8.dll";
const WPARAM kResetKey = 'D';
// How long a lost device is left alone before it is asked again.
const DWORD kLostPollMs = 20;

typedef ChannelType* (*GetTypeFn)();
typedef Qor_DX8_MediaTexture* (*InitDllFn)();

void OnMessage(const ShowDebugMessage& sink, const char* text, bool hasValue, int value, void*) {
    if (hasValue)
        printf("[%s] %s %d\n", sink.GetSinkName(), text, value);
    else
        printf("[%s] %s\n", sink.GetSinkName(), text);
    fflush(stdout);
}

// A Windows path for a command-line path (Wine maps /unix/paths to a drive).
void FullPath(const char* in, char (&out)[MAX_PATH]) {
    DWORD n = GetFullPathNameA(in, MAX_PATH, out, nullptr);
    if (n == 0 || n >= MAX_PATH)
        snprintf(out, MAX_PATH, "%s", in);
}

// The bundled sample sits in <bin>/../demo.
void SamplePath(char (&out)[MAX_PATH]) {
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        exe[0] = '\0';
    char* slash = strrchr(exe, '\\');
    if (slash)
        *slash = '\0';
    char joined[MAX_PATH * 2];
    snprintf(joined, sizeof(joined), "%s\\..\\demo\\sample.avi", exe);
    FullPath(joined, out);
}

void DirectoryOf(const char* path, char (&out)[MAX_PATH]) {
    snprintf(out, MAX_PATH, "%s", path);
    char* slash = strrchr(out, '\\');
    if (slash)
        *slash = '\0';
    else
        out[0] = '\0';
}

// Holders for what main sets up, so that every way out of it undoes what was
// done, in the reverse order.
struct ModuleCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

struct WindowCloser {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser>;

// A channel is destroyed through the virtual destructor of Tvm_Channel.
using Channel = std::unique_ptr<Qor_DX8_MediaTexture>;

// The host's message sinks print to standard output while this lives.
class HostMessagesPrinted {
public:
    HostMessagesPrinted() : host_(HostContext::GetCurrent()) {
        for (ShowDebugMessage* sink : {&host_->MessageSink, &host_->SecondMessageSink}) {
            sink->SetEcho(false);
            sink->SetListener(OnMessage, nullptr);
        }
    }
    ~HostMessagesPrinted() {
        for (ShowDebugMessage* sink : {&host_->MessageSink, &host_->SecondMessageSink})
            sink->SetListener(nullptr, nullptr);
    }
    HostMessagesPrinted(const HostMessagesPrinted&) = delete;
    HostMessagesPrinted& operator=(const HostMessagesPrinted&) = delete;

private:
    HostContext* host_;
};

// New channels take this device while it lives.
class DeviceForChannels {
public:
    explicit DeviceForChannels(IDirect3DDevice9* device) {
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(device);
    }
    ~DeviceForChannels() { Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr); }
    DeviceForChannels(const DeviceForChannels&) = delete;
    DeviceForChannels& operator=(const DeviceForChannels&) = delete;
};

struct Plugin {
    ModuleHandle module;
    InitDllFn initDll = nullptr;
    ChannelType* type = nullptr;
};

bool LoadPlugin(Plugin* plugin) {
    plugin->module.reset(LoadLibraryA(kPluginFile));
    if (!plugin->module) {
        fprintf(stderr, "mtplay: cannot load %s (error %lu)\n", kPluginFile, GetLastError());
        return false;
    }
    HMODULE module = plugin->module.get();
    GetTypeFn getType = reinterpret_cast<GetTypeFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetType")));
    plugin->initDll = reinterpret_cast<InitDllFn>(reinterpret_cast<void*>(GetProcAddress(module, "InitDLL")));
    if (!getType || !plugin->initDll) {
        fprintf(stderr, "mtplay: %s lacks GetType or InitDLL\n", kPluginFile);
        return false;
    }
    plugin->type = getType();
    return true;
}

Channel NewChannel(const Plugin& plugin) {
    Channel channel(plugin.initDll());
    if (channel && plugin.type)
        channel->SetChannelTypeRecord(*plugin.type);
    return channel;
}

// What the window procedure acts on: the channels while they play, and what
// the keys ask of the play loop.
struct WindowState {
    std::vector<Qor_DX8_MediaTexture*> channels;
    bool quit = false;
    bool resetAsked = false;
};
WindowState g_window;

// A playback key acts on every channel; false for other keys.
bool OnPlaybackKey(Qor_DX8_MediaTexture* channel, WPARAM key) {
    switch (key) {
    case VK_SPACE:
        channel->PausePlayback();
        return true;
    case 'P':
        channel->StartPlayback();
        return true;
    case 'R':
        channel->RewindPlayback();
        return true;
    case VK_LEFT:
    case VK_RIGHT: {
        float now = channel->GetCurrentPosition();
        float to = key == VK_RIGHT ? now + 5000.0f : now - 5000.0f;
        channel->SeekToPosition(to > 0.0f ? static_cast<unsigned long>(to) : 0ul);
        return true;
    }
    default:
        return false;
    }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE) {
            g_window.quit = true;
            return 0;
        }
        if (wp == kResetKey) {
            g_window.resetAsked = true;
            return 0;
        }
        if (g_window.channels.empty() || !OnPlaybackKey(g_window.channels[0], wp))
            break;
        for (size_t i = 1; i < g_window.channels.size(); ++i) OnPlaybackKey(g_window.channels[i], wp);
        return 0;
    case WM_CLOSE:
        g_window.quit = true;
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

HWND CreateMainWindow() {
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = "mtplay";
    RegisterClassA(&wc);
    RECT rc = {0, 0, kWidth, kHeight};
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowA("mtplay", "mtplay", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                         rc.bottom - rc.top, nullptr, nullptr, wc.hInstance, nullptr);
}

D3DPRESENT_PARAMETERS PresentParameters(HWND window) {
    D3DPRESENT_PARAMETERS pp;
    ZeroMemory(&pp, sizeof(pp));
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.hDeviceWindow = window;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// The window and the device drawn into it. The members go in the reverse
// order: the device before the window it presents to.
struct Display {
    WindowHandle window;
    ComPtr<IDirect3D9> d3d;
    D3DPRESENT_PARAMETERS params;  // as created, for every Reset
    DWORD behaviour = 0;           // the creation flags
    ComPtr<LosableDevice> device;
};

// A device for the display's window, in display->device.
bool CreateDisplayDevice(Display* display) {
    D3DPRESENT_PARAMETERS pp = display->params;
    ComPtr<IDirect3DDevice9> real;
    HRESULT hr = display->d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, display->window.get(),
                                            display->behaviour, &pp, real.Put());
    if (FAILED(hr)) {
        fprintf(stderr, "mtplay: CreateDevice failed (0x%08lx)\n", static_cast<unsigned long>(hr));
        return false;
    }
    // The channels get a device that counts frame copies on their way, and
    // whose loss can be forced.
    display->device = ComPtr<LosableDevice>(new LosableDevice(real.Get()));
    return true;
}

bool CreateDisplay(Display* display, bool multithreaded) {
    display->window.reset(CreateMainWindow());
    if (!display->window) {
        fprintf(stderr, "mtplay: cannot create the window\n");
        return false;
    }
    HWND hwnd = display->window.get();
    ShowWindow(hwnd, SW_SHOW);

    display->d3d = ComPtr<IDirect3D9>(Direct3DCreate9(D3D_SDK_VERSION));
    if (!display->d3d) {
        fprintf(stderr, "mtplay: Direct3D 9 is not available\n");
        return false;
    }
    display->params = PresentParameters(hwnd);
    display->behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING | (multithreaded ? D3DCREATE_MULTITHREADED : 0);
    return CreateDisplayDevice(display);
}

// The channels drawn and what was counted while drawing them.
struct Scene {
    Tvm_ChannelGroup group;         // declared first: it outlives its channels
    std::vector<Channel> channels;  // the cube's, or the grid's tiles in order
    std::vector<long> uploaded;     // new video frames each channel copied
    long grid = 0;                  // as --grid: 0 draws the cube
    long framesDrawn = 0;
    CubeMesh cube;
    // Set between letting go of the device objects and a Reset that worked.
    bool invalidated = false;
    float positionAtLossMs = 0.0f;  // the first channel's, when it let go
};

// The rate, looping and played range given on the command line.
void ApplySettings(Qor_DX8_MediaTexture* channel, const Options& opt) {
    if (opt.rate)
        channel->SetPlaybackRate(*opt.rate);
    if (opt.loop >= 0)
        channel->SetLoopingEnabled(opt.loop == 1);
    if (opt.start)
        channel->SetStartPosition(*opt.start);
    if (opt.end)
        channel->SetEndPosition(*opt.end);
}

// Loads a source by name as the host's load does, then drops the sound if
// asked to.
bool LoadNamed(Qor_DX8_MediaTexture* channel, const Options& opt, char* source) {
    printf("mtplay: loading %s\n", source);
    fflush(stdout);
    bool loaded = channel->LoadTextureFromFile(source);
    // SetNoSound rebuilds the graph; on a loaded channel that is the
    // same source again, now without sound.
    if (loaded && opt.noSound) {
        channel->SetNoSound(true);
        loaded = channel->GetIsRenderReady();
    }
    return loaded;
}

bool LoadProject(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup* group, const Options& opt) {
    char project[MAX_PATH];
    FullPath(opt.load, project);
    const bool loaded = LoadProjectFile(channel, group, project);
    if (!loaded)
        fprintf(stderr, "mtplay: cannot load the project %s\n", project);
    else if (opt.noSound && !channel->GetIsNoSound())
        channel->SetNoSound(true);
    return loaded;
}

// The first channel's source: the project, the URL, the capture device, the
// file or the sample. `source` gets the name loaded, none for a project.
bool LoadFirstSource(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup* group, const Options& opt,
                     char (&source)[MAX_PATH]) {
    if (opt.load)
        return LoadProject(channel, group, opt);
    if (opt.url) {
        channel->SetMediaType(Qor_DX8_MediaTexture::MediaURL);
        snprintf(source, sizeof(source), "%s", opt.url);
    } else if (opt.capture >= 0) {
        channel->SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice);
        channel->SelectCaptureDeviceByIndex(static_cast<unsigned long>(opt.capture));
        snprintf(source, sizeof(source), "%s", mediatexture::kCaptureMarker);
    } else {
        channel->SetMediaType(Qor_DX8_MediaTexture::MediaFile);
        if (opt.file)
            FullPath(opt.file, source);
        else
            SamplePath(source);
    }
    return LoadNamed(channel, opt, source);
}

// Play-on-load runs from 0 ms; a start position asked for on the command
// line is where the user wants to be.
bool StartWhereAsked(Qor_DX8_MediaTexture* channel, const Options& opt, bool loaded) {
    if (loaded && opt.start)
        channel->StartPlayback();
    return loaded;
}

// One more channel of the grid, with the same settings as the first.
Channel LoadGridChannel(const Plugin& plugin, Tvm_ChannelGroup* group, const Options& opt, const char* file) {
    Channel channel = NewChannel(plugin);
    if (!channel)
        return nullptr;
    channel->SetChannelGroup(group);
    ApplySettings(channel.get(), opt);
    channel->SetMediaType(Qor_DX8_MediaTexture::MediaFile);
    char path[MAX_PATH];
    snprintf(path, sizeof(path), "%s", file);
    if (!StartWhereAsked(channel.get(), opt, LoadNamed(channel.get(), opt, path)))
        return nullptr;
    return channel;
}

void SetGroupDirectory(Tvm_ChannelGroup* group, const Options& opt) {
    char directory[MAX_PATH];
    if (opt.load) {
        char project[MAX_PATH];
        FullPath(opt.load, project);
        DirectoryOf(project, directory);
    } else {
        GetCurrentDirectoryA(MAX_PATH, directory);
    }
    group->SetProjectDirectory(directory);
}

// Loads the first channel's source and makes and loads the grid's other
// channels; false, with a message, when a source did not load.
bool LoadScene(const Plugin& plugin, const Options& opt, Scene* scene) {
    Qor_DX8_MediaTexture* first = scene->channels[0].get();
    SetGroupDirectory(&scene->group, opt);
    first->SetChannelGroup(&scene->group);
    ApplySettings(first, opt);
    char source[MAX_PATH] = "";
    if (!StartWhereAsked(first, opt, LoadFirstSource(first, &scene->group, opt, source))) {
        fprintf(stderr, "mtplay: the source did not load\n");
        return false;
    }
    // The grid's further channels take the files in turn, the first one
    // included.
    const long files = 1 + static_cast<long>(opt.moreFiles.size());
    for (long i = 1; i < opt.grid; ++i) {
        char path[MAX_PATH];
        if (i % files == 0)
            snprintf(path, sizeof(path), "%s", source);
        else
            FullPath(opt.moreFiles[i % files - 1], path);
        Channel more = LoadGridChannel(plugin, &scene->group, opt, path);
        if (!more) {
            fprintf(stderr, "mtplay: the source %s did not load\n", path);
            return false;
        }
        scene->channels.push_back(std::move(more));
    }
    return true;
}

void ListCaptureDevices(Qor_DX8_MediaTexture* channel) {
    int count = channel->GetCaptureDevicesCount();
    printf("capture devices: %d\n", count);
    for (int i = 0; i < count; ++i) {
        const char* name = channel->GetCaptureDeviceName(static_cast<unsigned long>(i));
        printf("  %d: %s\n", i, name ? name : "(no name)");
    }
    fflush(stdout);
}

// Binds channel i to stage 0 and counts the bind when it copied a new frame.
void BindChannel(LosableDevice* dev, Scene* scene, size_t i) {
    const long before = dev->GetUpdateSurfaceCalls();
    scene->channels[i]->SetTexture(0);
    if (dev->GetUpdateSurfaceCalls() != before)
        ++scene->uploaded[i];
}

void DrawCube(LosableDevice* dev, Scene* scene) {
    scene->cube.Turn(dev, scene->framesDrawn);
    BindChannel(dev, scene, 0);
    scene->cube.Draw(dev);
}

void DrawGrid(LosableDevice* dev, Scene* scene) {
    BeginTiles(dev);
    for (long i = 0; i < scene->grid; ++i) {
        BindChannel(dev, scene, static_cast<size_t>(i));
        DrawTile(dev, i, scene->grid);
    }
}

void DrawFrame(LosableDevice* dev, Scene* scene) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(24, 28, 40), 1.0f, 0);
    if (SUCCEEDED(dev->BeginScene())) {
        if (scene->grid > 0)
            DrawGrid(dev, scene);
        else
            DrawCube(dev, scene);
        dev->SetTexture(0, nullptr);
        dev->EndScene();
    }
    ++scene->framesDrawn;
}

// "new video frames uploaded N", or one count per channel for the grid.
void PrintUploads(const Scene& scene) {
    if (scene.grid > 0) {
        printf("new video frames uploaded per channel");
        for (long uploaded : scene.uploaded) printf(" %ld", uploaded);
    } else {
        printf("new video frames uploaded %ld", scene.uploaded[0]);
    }
}

// Before Reset every channel lets go of its device objects, its textures;
// its graph plays on. The host's own
// drawing here holds no device objects of its own (the geometry is drawn
// from user memory), so it has none to let go of. Once per loss: a Reset
// that finds the device lost again leaves them gone.
void InvalidateDeviceObjects(Scene* scene) {
    if (scene->invalidated)
        return;
    scene->positionAtLossMs = scene->channels[0]->GetCurrentPosition();
    for (Channel& channel : scene->channels) channel->InvalidateDeviceObjects();
    scene->invalidated = true;
}

// After Reset the device has its default states again; the scene's are set
// anew. Each channel makes its textures again at its next bind, so there is
// nothing to call on the channels here.
void RestoreDeviceObjects(LosableDevice* dev, Scene* scene) {
    SetupScene(dev);
    scene->invalidated = false;
}

enum class DeviceState { Ready, Lost, Failed };

// Reset with the present parameters the device was made with, between the
// two calls above.
DeviceState ResetDevice(Display* display, Scene* scene, DWORD elapsedMs) {
    InvalidateDeviceObjects(scene);
    // Reset may write into the parameters it is given: it gets a copy.
    D3DPRESENT_PARAMETERS pp = display->params;
    const HRESULT hr = display->device->Reset(&pp);
    if (hr == D3DERR_DEVICELOST)
        return DeviceState::Lost;
    if (FAILED(hr)) {
        fprintf(stderr, "mtplay: Reset failed (0x%08lx)\n", static_cast<unsigned long>(hr));
        return DeviceState::Failed;
    }
    RestoreDeviceObjects(display->device.Get(), scene);
    printf("mtplay: device reset at %lu ms, position %.1f ms, ", static_cast<unsigned long>(elapsedMs),
           scene->positionAtLossMs);
    PrintUploads(*scene);
    printf("\n");
    fflush(stdout);
    return DeviceState::Ready;
}

// The old device goes entirely and a new one takes its place, for every
// channel through the device source. The channels let go of their objects
// first, as before a Reset; they make them again on the new device at their
// next bind.
DeviceState RecreateDevice(Display* display, Scene* scene, DWORD elapsedMs) {
    InvalidateDeviceObjects(scene);
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    IDirect3DDevice9* old = display->device->GetReal();
    old->AddRef();
    display->device.Reset();
    // Anything still holding the old device would keep it alive.
    const ULONG left = old->Release();
    if (!CreateDisplayDevice(display))
        return DeviceState::Failed;
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(display->device.Get());
    RestoreDeviceObjects(display->device.Get(), scene);
    printf("mtplay: device recreated at %lu ms, position %.1f ms, old device references left %lu, ",
           static_cast<unsigned long>(elapsedMs), scene->positionAtLossMs, static_cast<unsigned long>(left));
    PrintUploads(*scene);
    printf("\n");
    fflush(stdout);
    return DeviceState::Ready;
}

// Whether the device can draw this frame. A Present that failed with
// D3DERR_DEVICELOST shows here at the next frame: a lost device draws
// nothing and is asked again until it can be reset.
DeviceState CheckDevice(Display* display, Scene* scene, DWORD elapsedMs) {
    const HRESULT hr = display->device->TestCooperativeLevel();
    if (hr == D3D_OK)
        return DeviceState::Ready;
    if (hr == D3DERR_DEVICELOST)
        return DeviceState::Lost;
    if (hr == D3DERR_DEVICENOTRESET)
        return ResetDevice(display, scene, elapsedMs);
    fprintf(stderr, "mtplay: the device cannot be used (0x%08lx)\n", static_cast<unsigned long>(hr));
    return DeviceState::Failed;
}

// When a forced loss is due: each --reset-at time once, and every
// --reset-every period. Times that pass together make one reset.
class ResetSchedule {
public:
    ResetSchedule(const std::vector<double>& atMs, double everyMs)
        : at_(atMs), everyMs_(everyMs), nextEveryMs_(everyMs) {}

    bool Due(DWORD elapsedMs) {
        const double now = elapsedMs;
        bool due = false;
        for (double& at : at_) {
            if (at >= 0.0 && at <= now) {
                at = -1.0;  // done
                due = true;
            }
        }
        if (everyMs_ > 0.0 && nextEveryMs_ <= now) {
            while (nextEveryMs_ <= now) nextEveryMs_ += everyMs_;
            due = true;
        }
        return due;
    }

private:
    std::vector<double> at_;
    double everyMs_;
    double nextEveryMs_;
};

// The back buffer need not be lockable: copy it to system memory first.
bool SaveBackBuffer(IDirect3DDevice9* dev, const char* path) {
    ComPtr<IDirect3DSurface9> back;
    ComPtr<IDirect3DSurface9> copy;
    D3DSURFACE_DESC desc;
    if (FAILED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.Put())) || FAILED(back->GetDesc(&desc)) ||
        FAILED(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, copy.Put(),
                                                nullptr)) ||
        FAILED(dev->GetRenderTargetData(back.Get(), copy.Get())))
        return false;
    return SUCCEEDED(D3DXSaveSurfaceToFileA(path, D3DXIFF_PNG, copy.Get(), nullptr, nullptr));
}

bool TakeScreenshot(IDirect3DDevice9* dev, const char* name) {
    char shot[MAX_PATH];
    FullPath(name, shot);
    if (SaveBackBuffer(dev, shot)) {
        printf("mtplay: screenshot %s\n", shot);
        return true;
    }
    fprintf(stderr, "mtplay: could not save the screenshot %s\n", shot);
    return false;
}

// The keys act on the scene's channels while it plays.
class KeysOnChannels {
public:
    explicit KeysOnChannels(const Scene& scene) {
        for (const Channel& channel : scene.channels) g_window.channels.push_back(channel.get());
    }
    ~KeysOnChannels() { g_window.channels.clear(); }
    KeysOnChannels(const KeysOnChannels&) = delete;
    KeysOnChannels& operator=(const KeysOnChannels&) = delete;
};

// Draws until the frame or time limit, escape or the window's close; false
// when the device failed or the last frame's screenshot could not be saved.
bool PlayLoop(const Options& opt, Display* display, Scene* scene) {
    SetupScene(display->device.Get());
    KeysOnChannels keys(*scene);
    ResetSchedule resets(opt.resetAtMs, opt.resetEveryMs);
    ResetSchedule recreates(opt.recreateAtMs, 0.0);

    const DWORD begin = GetTickCount();
    const double limitMs = opt.seconds >= 0.0 ? opt.seconds * 1000.0 : -1.0;
    for (;;) {
        PumpMessages();
        const DWORD elapsed = GetTickCount() - begin;
        const bool last = g_window.quit || (opt.frames >= 0 && scene->framesDrawn + 1 >= opt.frames) ||
                          (limitMs >= 0.0 && elapsed >= limitMs);
        if (opt.frames == 0)
            return true;

        const DeviceState state = !last && recreates.Due(elapsed) ? RecreateDevice(display, scene, elapsed)
                                                                  : CheckDevice(display, scene, elapsed);
        if (state == DeviceState::Failed)
            return false;
        if (state == DeviceState::Lost) {
            if (last && opt.screenshot) {
                fprintf(stderr, "mtplay: no screenshot, the device is lost\n");
                return false;
            }
            if (last)
                return true;
            Sleep(kLostPollMs);
            continue;
        }

        LosableDevice* dev = display->device.Get();
        const DWORD frameStart = GetTickCount();
        DrawFrame(dev, scene);
        const bool shot = !last || !opt.screenshot || TakeScreenshot(dev, opt.screenshot);
        const bool resetAsked = g_window.resetAsked;
        g_window.resetAsked = false;
        if (!last && (resets.Due(elapsed) || resetAsked))
            dev->ForceLoss();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
        if (last)
            return shot;
        // About 60 frames a second is plenty for looking at.
        const DWORD spent = GetTickCount() - frameStart;
        if (spent < 16)
            Sleep(16 - spent);
    }
}

bool SaveProject(Scene* scene, const char* name) {
    char project[MAX_PATH];
    FullPath(name, project);
    if (SaveProjectFile(scene->channels[0].get(), &scene->group, project)) {
        printf("mtplay: saved %s\n", project);
        return true;
    }
    fprintf(stderr, "mtplay: could not save %s\n", project);
    return false;
}

// The closing line; scripts read it.
void PrintSummary(const Scene& scene) {
    if (scene.grid > 0) {
        printf("mtplay: frames drawn %ld, channels %ld, ", scene.framesDrawn, static_cast<long>(scene.channels.size()));
        PrintUploads(scene);
        printf("\n");
    } else {
        const Qor_DX8_MediaTexture* channel = scene.channels[0].get();
        printf("mtplay: frames drawn %ld, ", scene.framesDrawn);
        PrintUploads(scene);
        printf(", position %.1f ms, duration %.1f ms, status %s\n", channel->GetCurrentPosition(),
               channel->GetDuration(), playback::StatusName(channel->GetPlaybackStatus()));
    }
    fflush(stdout);
}

// Everything after the module and the display are there; the channels are
// gone again when it returns. The exit code.
int Run(const Options& opt, const Plugin& plugin, Display* display) {
    Scene scene;
    scene.grid = opt.grid;
    scene.channels.push_back(NewChannel(plugin));
    if (!scene.channels[0]) {
        fprintf(stderr, "mtplay: InitDLL made no channel\n");
        return 1;
    }
    if (opt.listDevices)
        ListCaptureDevices(scene.channels[0].get());
    const bool haveSource = opt.file || opt.url || opt.capture >= 0 || opt.load;
    if (!haveSource && opt.listDevices)
        return 0;

    int exitCode = 0;
    const bool loaded = LoadScene(plugin, opt, &scene);
    scene.uploaded.assign(scene.channels.size(), 0);
    if (!loaded || !PlayLoop(opt, display, &scene))
        exitCode = 1;
    if (opt.save && !SaveProject(&scene, opt.save))
        exitCode = 1;
    PrintSummary(scene);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) {
        Usage();
        return 2;
    }
    HostMessagesPrinted messages;
    Plugin plugin;
    if (!LoadPlugin(&plugin))
        return 1;
    Display display;
    if (!CreateDisplay(&display, opt.multithreaded))
        return 1;
    DeviceForChannels deviceForChannels(display.device.Get());
    return Run(opt, plugin, &display);
}
