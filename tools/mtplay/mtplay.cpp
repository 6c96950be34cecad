// mtplay: a small host for the MediaTexture plug-in. It loads the module the
// way the authoring host does (by its GUID file name), creates one channel,
// loads a source into it and draws a lit, rotating cube textured with the
// channel every frame. With --grid N it makes N channels of the given files
// (in turn) and draws one tile for each, as a scene with many media textures.
//
//   mtplay [file] [--url URL | --capture N | --list-devices | --load p.mtp]
//          [--rate R] [--loop on|off] [--start MS] [--end MS] [--no-sound]
//          [--frames N | --seconds S] [--screenshot out.png] [--save p.mtp]
//   mtplay --grid N [file...] [the options above but the sources]
//
// Keys: space pause, p play, r rewind, left/right seek 5 s, escape quit.
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/ChannelType.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "host/Tvm_ChannelGroup.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tools/mtplay/CountingDevice.h"
#include "tools/mtplay/ProjectFile.h"

namespace {

const char kPluginFile[] = "66E18000-4561-4C3E-BAD7-5BEFF41DCFB8.dll";
const int kWidth = 640;
const int kHeight = 480;
const long kMaxGrid = 64;

typedef ChannelType* (*GetTypeFn)();
typedef Qor_DX8_MediaTexture* (*InitDllFn)();

struct Options {
    const char* file = nullptr;
    const char* url = nullptr;
    long capture = -1;
    bool listDevices = false;
    bool hasRate = false;
    float rate = 1.0f;
    int loop = -1;  // -1 leaves the channel's default
    bool hasStart = false;
    float start = 0.0f;
    bool hasEnd = false;
    float end = 0.0f;
    bool noSound = false;
    long frames = -1;
    double seconds = -1.0;
    const char* screenshot = nullptr;
    const char* save = nullptr;
    const char* load = nullptr;
    long grid = 0;                       // channels in the grid, 0: the cube
    std::vector<const char*> moreFiles;  // the grid's files after the first
};

void Usage() {
    fprintf(stderr,
            "usage: mtplay [file] [--url URL | --capture N | --list-devices | --load project.mtp]\n"
            "              [--rate R] [--loop on|off] [--start MS] [--end MS] [--no-sound]\n"
            "              [--frames N | --seconds S] [--screenshot out.png] [--save project.mtp]\n"
            "       mtplay --grid N [file...] [the options above but the sources]\n"
            "keys: space pause, p play, r rewind, left/right seek 5 s, escape quit\n");
}

bool ParseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = strtod(text, &end);
    return end != text && *end == '\0';
}

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        double v = 0.0;
        auto number = [&](double* out) {
            if (!next || !ParseNumber(next, out)) {
                fprintf(stderr, "mtplay: %s needs a number\n", a);
                return false;
            }
            ++i;
            return true;
        };
        if (!strcmp(a, "--url") && next) {
            o->url = next;
            ++i;
        } else if (!strcmp(a, "--capture")) {
            if (!number(&v) || v < 0)
                return false;
            o->capture = static_cast<long>(v);
        } else if (!strcmp(a, "--list-devices")) {
            o->listDevices = true;
        } else if (!strcmp(a, "--rate")) {
            if (!number(&v))
                return false;
            o->hasRate = true;
            o->rate = static_cast<float>(v);
        } else if (!strcmp(a, "--loop") && next) {
            if (!strcmp(next, "on"))
                o->loop = 1;
            else if (!strcmp(next, "off"))
                o->loop = 0;
            else {
                fprintf(stderr, "mtplay: --loop takes on or off\n");
                return false;
            }
            ++i;
        } else if (!strcmp(a, "--start")) {
            if (!number(&v))
                return false;
            o->hasStart = true;
            o->start = static_cast<float>(v);
        } else if (!strcmp(a, "--end")) {
            if (!number(&v))
                return false;
            o->hasEnd = true;
            o->end = static_cast<float>(v);
        } else if (!strcmp(a, "--no-sound")) {
            o->noSound = true;
        } else if (!strcmp(a, "--frames")) {
            if (!number(&v) || v < 0)
                return false;
            o->frames = static_cast<long>(v);
        } else if (!strcmp(a, "--seconds")) {
            if (!number(&v) || v < 0)
                return false;
            o->seconds = v;
        } else if (!strcmp(a, "--screenshot") && next) {
            o->screenshot = next;
            ++i;
        } else if (!strcmp(a, "--save") && next) {
            o->save = next;
            ++i;
        } else if (!strcmp(a, "--load") && next) {
            o->load = next;
            ++i;
        } else if (!strcmp(a, "--grid")) {
            if (!number(&v) || v < 1 || v > kMaxGrid) {
                fprintf(stderr, "mtplay: --grid takes 1 to %ld channels\n", kMaxGrid);
                return false;
            }
            o->grid = static_cast<long>(v);
        } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            return false;
        } else if (a[0] != '-' && !o->file) {
            o->file = a;
        } else if (a[0] != '-') {
            o->moreFiles.push_back(a);
        } else {
            fprintf(stderr, "mtplay: unknown or incomplete option %s\n", a);
            return false;
        }
    }
    int sources = (o->file ? 1 : 0) + (o->url ? 1 : 0) + (o->capture >= 0 ? 1 : 0) + (o->load ? 1 : 0);
    if (o->grid > 0 && (o->url || o->capture >= 0 || o->load || o->save)) {
        fprintf(stderr, "mtplay: --grid plays files only\n");
        return false;
    }
    if (sources > 1 || (!o->moreFiles.empty() && o->grid == 0)) {
        fprintf(stderr, "mtplay: give one source only\n");
        return false;
    }
    return true;
}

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

const char* StatusName(Qor_DX8_MediaTexture::ePlayBackStatus s) {
    switch (s) {
    case Qor_DX8_MediaTexture::PlaybackPlaying:
        return "playing";
    case Qor_DX8_MediaTexture::PlaybackPaused:
        return "paused";
    default:
        return "stopped";
    }
}

Qor_DX8_MediaTexture* g_channel = nullptr;
std::vector<Qor_DX8_MediaTexture*> g_gridChannels;  // the grid's channels after g_channel
bool g_quit = false;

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
            g_quit = true;
            return 0;
        }
        if (!g_channel || !OnPlaybackKey(g_channel, wp))
            break;
        for (Qor_DX8_MediaTexture* channel : g_gridChannels) OnPlaybackKey(channel, wp);
        return 0;
    case WM_CLOSE:
        g_quit = true;
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
const DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Six faces, each with its own normal and the whole picture upright on it.
void BuildCube(Vertex (&v)[24], WORD (&idx)[36]) {
    struct Face {
        float n[3], right[3], up[3];
    };
    const Face faces[6] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},   // front
        {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},   // back
        {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // left
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},    // right
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},    // top
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // bottom
    };
    const float corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int f = 0; f < 6; ++f) {
        for (int c = 0; c < 4; ++c) {
            Vertex& o = v[f * 4 + c];
            const Face& F = faces[f];
            o.x = F.n[0] + corner[c][0] * F.right[0] + corner[c][1] * F.up[0];
            o.y = F.n[1] + corner[c][0] * F.right[1] + corner[c][1] * F.up[1];
            o.z = F.n[2] + corner[c][0] * F.right[2] + corner[c][1] * F.up[2];
            o.nx = F.n[0];
            o.ny = F.n[1];
            o.nz = F.n[2];
            o.u = uv[c][0];
            o.v = uv[c][1];
        }
        const WORD base = static_cast<WORD>(f * 4);
        const WORD tri[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; ++k) idx[f * 6 + k] = static_cast<WORD>(base + tri[k]);
    }
}

void SetupScene(IDirect3DDevice9* dev) {
    D3DXMATRIX view, proj;
    D3DXVECTOR3 eye(0.0f, 1.6f, -5.6f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4.0f, static_cast<float>(kWidth) / kHeight, 0.1f, 100.0f);
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_PROJECTION, &proj);

    D3DLIGHT9 light;
    ZeroMemory(&light, sizeof(light));
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse.r = light.Diffuse.g = light.Diffuse.b = 0.8f;
    light.Diffuse.a = 1.0f;
    light.Direction = D3DXVECTOR3(-0.4f, -0.5f, 1.0f);
    dev->SetLight(0, &light);
    dev->LightEnable(0, TRUE);

    D3DMATERIAL9 mat;
    ZeroMemory(&mat, sizeof(mat));
    mat.Diffuse.r = mat.Diffuse.g = mat.Diffuse.b = mat.Diffuse.a = 1.0f;
    mat.Ambient = mat.Diffuse;
    dev->SetMaterial(&mat);

    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(90, 90, 90));
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
}

struct TileVertex {
    float x, y, z, rhw;
    float u, v;
};
const DWORD kTileFormat = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Tile `index` of a square grid of `count` tiles over the back buffer, drawn
// with whatever texture stage 0 holds.
void DrawTile(IDirect3DDevice9* dev, long index, long count) {
    long side = 1;
    while (side * side < count) ++side;
    const float w = static_cast<float>(kWidth) / side, h = static_cast<float>(kHeight) / side;
    const float x = (index % side) * w, y = (index / side) * h;
    // Pixel centres fall on tile edges without the half-pixel shift.
    const TileVertex quad[4] = {
        {x - 0.5f, y - 0.5f, 0.5f, 1.0f, 0.0f, 0.0f},
        {x + w - 1.5f, y - 0.5f, 0.5f, 1.0f, 1.0f, 0.0f},
        {x - 0.5f, y + h - 1.5f, 0.5f, 1.0f, 0.0f, 1.0f},
        {x + w - 1.5f, y + h - 1.5f, 0.5f, 1.0f, 1.0f, 1.0f},
    };
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TileVertex));
}

// Loads one more channel of the grid with the same settings as the first.
Qor_DX8_MediaTexture* LoadGridChannel(InitDllFn initDll, ChannelType* type, Tvm_ChannelGroup* group, const Options& opt,
                                      const char* source) {
    Qor_DX8_MediaTexture* channel = initDll();
    if (!channel)
        return nullptr;
    if (type)
        channel->SetChannelTypeRecord(*type);
    channel->SetChannelGroup(group);
    if (opt.hasRate)
        channel->SetPlaybackRate(opt.rate);
    if (opt.loop >= 0)
        channel->SetLoopingEnabled(opt.loop == 1);
    if (opt.hasStart)
        channel->SetStartPosition(opt.start);
    if (opt.hasEnd)
        channel->SetEndPosition(opt.end);
    channel->SetMediaType(Qor_DX8_MediaTexture::MediaFile);
    char path[MAX_PATH];
    snprintf(path, sizeof(path), "%s", source);
    printf("mtplay: loading %s\n", path);
    fflush(stdout);
    bool loaded = channel->LoadTextureFromFile(path);
    if (loaded && opt.noSound) {
        channel->SetNoSound(true);
        loaded = channel->GetIsRenderReady();
    }
    if (loaded && opt.hasStart)
        channel->StartPlayback();
    if (!loaded) {
        delete channel;
        return nullptr;
    }
    return channel;
}

// The back buffer need not be lockable: copy it to system memory first.
bool SaveBackBuffer(IDirect3DDevice9* dev, const char* path) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    bool ok = false;
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && SUCCEEDED(back->GetDesc(&desc)) &&
        SUCCEEDED(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                   nullptr)) &&
        SUCCEEDED(dev->GetRenderTargetData(back, copy))) {
        ok = SUCCEEDED(D3DXSaveSurfaceToFileA(path, D3DXIFF_PNG, copy, nullptr, nullptr));
    }
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) {
        Usage();
        return 2;
    }

    HostContext* host = HostContext::GetCurrent();
    host->MessageSink.SetEcho(false);
    host->SecondMessageSink.SetEcho(false);
    host->MessageSink.SetListener(OnMessage, nullptr);
    host->SecondMessageSink.SetListener(OnMessage, nullptr);

    HMODULE plugin = LoadLibraryA(kPluginFile);
    if (!plugin) {
        fprintf(stderr, "mtplay: cannot load %s (error %lu)\n", kPluginFile, GetLastError());
        return 1;
    }
    GetTypeFn getType = reinterpret_cast<GetTypeFn>(reinterpret_cast<void*>(GetProcAddress(plugin, "GetType")));
    InitDllFn initDll = reinterpret_cast<InitDllFn>(reinterpret_cast<void*>(GetProcAddress(plugin, "InitDLL")));
    if (!getType || !initDll) {
        fprintf(stderr, "mtplay: %s lacks GetType or InitDLL\n", kPluginFile);
        FreeLibrary(plugin);
        return 1;
    }
    ChannelType* type = getType();

    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = "mtplay";
    RegisterClassA(&wc);
    RECT rc = {0, 0, kWidth, kHeight};
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowA("mtplay", "mtplay", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                              rc.bottom - rc.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) {
        fprintf(stderr, "mtplay: cannot create the window\n");
        return 1;
    }
    ShowWindow(hwnd, SW_SHOW);

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        fprintf(stderr, "mtplay: Direct3D 9 is not available\n");
        return 1;
    }
    D3DPRESENT_PARAMETERS pp;
    ZeroMemory(&pp, sizeof(pp));
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.hDeviceWindow = hwnd;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* real = nullptr;
    // Multithreaded: a format change in mid-stream makes the renderer
    // create its staging texture on the streaming thread.
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &real);
    if (FAILED(hr)) {
        fprintf(stderr, "mtplay: CreateDevice failed (0x%08lx)\n", static_cast<unsigned long>(hr));
        d3d->Release();
        return 1;
    }
    // The channels get a device that counts frame copies on their way.
    CountingDevice* dev = new CountingDevice(real);
    real->Release();
    real = nullptr;
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(dev);

    Qor_DX8_MediaTexture* channel = initDll();
    if (type)
        channel->SetChannelTypeRecord(*type);
    g_channel = channel;

    int exitCode = 0;
    if (opt.listDevices) {
        int count = channel->GetCaptureDevicesCount();
        printf("capture devices: %d\n", count);
        for (int i = 0; i < count; ++i) {
            const char* name = channel->GetCaptureDeviceName(static_cast<unsigned long>(i));
            printf("  %d: %s\n", i, name ? name : "(no name)");
        }
        fflush(stdout);
    }
    const bool haveSource = opt.file || opt.url || opt.capture >= 0 || opt.load;
    const bool play = haveSource || !opt.listDevices;

    Tvm_ChannelGroup group;
    char source[MAX_PATH] = "";
    bool loaded = false;
    if (play) {
        char groupDir[MAX_PATH];
        if (opt.load) {
            char project[MAX_PATH];
            FullPath(opt.load, project);
            DirectoryOf(project, groupDir);
        } else {
            GetCurrentDirectoryA(MAX_PATH, groupDir);
        }
        group.SetProjectDirectory(groupDir);
        channel->SetChannelGroup(&group);

        if (opt.hasRate)
            channel->SetPlaybackRate(opt.rate);
        if (opt.loop >= 0)
            channel->SetLoopingEnabled(opt.loop == 1);
        if (opt.hasStart)
            channel->SetStartPosition(opt.start);
        if (opt.hasEnd)
            channel->SetEndPosition(opt.end);

        if (opt.load) {
            char project[MAX_PATH];
            FullPath(opt.load, project);
            loaded = LoadProjectFile(channel, &group, project);
            if (!loaded)
                fprintf(stderr, "mtplay: cannot load the project %s\n", project);
            else if (opt.noSound && !channel->GetIsNoSound())
                channel->SetNoSound(true);
        } else {
            if (opt.url) {
                channel->SetMediaType(Qor_DX8_MediaTexture::MediaURL);
                snprintf(source, sizeof(source), "%s", opt.url);
            } else if (opt.capture >= 0) {
                channel->SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice);
                channel->SelectCaptureDeviceByIndex(static_cast<unsigned long>(opt.capture));
                snprintf(source, sizeof(source), "__cap__");
            } else {
                channel->SetMediaType(Qor_DX8_MediaTexture::MediaFile);
                if (opt.file)
                    FullPath(opt.file, source);
                else
                    SamplePath(source);
            }
            printf("mtplay: loading %s\n", source);
            fflush(stdout);
            loaded = channel->LoadTextureFromFile(source);
            // SetNoSound rebuilds the graph; on a loaded channel that is the
            // same source again, now without sound.
            if (loaded && opt.noSound) {
                channel->SetNoSound(true);
                loaded = channel->GetIsRenderReady();
            }
        }
        // Play-on-load runs from 0 ms; a start position asked for on the
        // command line is where the user wants to be.
        if (loaded && opt.hasStart)
            channel->StartPlayback();
        if (!loaded) {
            fprintf(stderr, "mtplay: the source did not load\n");
            exitCode = 1;
        }
        // The grid's further channels take the files in turn, the first one
        // included.
        for (long i = 1; loaded && i < opt.grid; ++i) {
            const long files = 1 + static_cast<long>(opt.moreFiles.size());
            char path[MAX_PATH];
            if (i % files == 0)
                snprintf(path, sizeof(path), "%s", source);
            else
                FullPath(opt.moreFiles[i % files - 1], path);
            Qor_DX8_MediaTexture* more = LoadGridChannel(initDll, type, &group, opt, path);
            if (!more) {
                fprintf(stderr, "mtplay: the source %s did not load\n", path);
                exitCode = 1;
                loaded = false;
                break;
            }
            g_gridChannels.push_back(more);
        }
    }

    long framesDrawn = 0;
    long framesUploaded = 0;
    std::vector<long> gridUploaded(g_gridChannels.size(), 0);
    if (play && loaded) {
        SetupScene(dev);
        Vertex cube[24];
        WORD indices[36];
        BuildCube(cube, indices);

        const DWORD begin = GetTickCount();
        const long limitFrames = opt.frames;
        const double limitMs = opt.seconds >= 0.0 ? opt.seconds * 1000.0 : -1.0;
        for (;;) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            const DWORD elapsed = GetTickCount() - begin;
            bool last = g_quit;
            if (limitFrames >= 0 && framesDrawn + 1 >= limitFrames)
                last = true;
            if (limitMs >= 0.0 && elapsed >= limitMs)
                last = true;
            if (limitFrames == 0)
                break;

            const DWORD frameStart = GetTickCount();
            D3DXMATRIX world;
            const float angle = static_cast<float>(framesDrawn) * 0.012f;
            D3DXMatrixRotationYawPitchRoll(&world, angle, angle * 0.4f, 0.0f);
            dev->SetTransform(D3DTS_WORLD, &world);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(24, 28, 40), 1.0f, 0);
            if (opt.grid > 0 && SUCCEEDED(dev->BeginScene())) {
                dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
                dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
                dev->SetFVF(kTileFormat);
                for (long i = 0; i < opt.grid; ++i) {
                    Qor_DX8_MediaTexture* tile = i == 0 ? channel : g_gridChannels[i - 1];
                    const long before = dev->GetUpdateSurfaceCalls();
                    tile->SetTexture(0);
                    if (dev->GetUpdateSurfaceCalls() != before)
                        ++(i == 0 ? framesUploaded : gridUploaded[i - 1]);
                    DrawTile(dev, i, opt.grid);
                }
                dev->SetTexture(0, nullptr);
                dev->EndScene();
            } else if (opt.grid == 0 && SUCCEEDED(dev->BeginScene())) {
                const long before = dev->GetUpdateSurfaceCalls();
                channel->SetTexture(0);
                if (dev->GetUpdateSurfaceCalls() != before)
                    ++framesUploaded;
                dev->SetFVF(kVertexFormat);
                dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 24, 12, indices, D3DFMT_INDEX16, cube,
                                            sizeof(Vertex));
                dev->SetTexture(0, nullptr);
                dev->EndScene();
            }
            ++framesDrawn;
            if (last && opt.screenshot) {
                char shot[MAX_PATH];
                FullPath(opt.screenshot, shot);
                if (SaveBackBuffer(dev, shot)) {
                    printf("mtplay: screenshot %s\n", shot);
                } else {
                    fprintf(stderr, "mtplay: could not save the screenshot %s\n", shot);
                    exitCode = 1;
                }
            }
            dev->Present(nullptr, nullptr, nullptr, nullptr);
            if (last)
                break;
            // About 60 frames a second is plenty for looking at.
            const DWORD spent = GetTickCount() - frameStart;
            if (spent < 16)
                Sleep(16 - spent);
        }
    }

    if (play && opt.save) {
        char project[MAX_PATH];
        FullPath(opt.save, project);
        if (SaveProjectFile(channel, &group, project)) {
            printf("mtplay: saved %s\n", project);
        } else {
            fprintf(stderr, "mtplay: could not save %s\n", project);
            exitCode = 1;
        }
    }

    if (play && opt.grid > 0) {
        printf("mtplay: frames drawn %ld, channels %ld, new video frames uploaded per channel %ld", framesDrawn,
               1 + static_cast<long>(g_gridChannels.size()), framesUploaded);
        for (long uploaded : gridUploaded) printf(" %ld", uploaded);
        printf("\n");
        fflush(stdout);
    } else if (play) {
        printf(
            "mtplay: frames drawn %ld, new video frames uploaded %ld, position %.1f ms, "
            "duration %.1f ms, status %s\n",
            framesDrawn, framesUploaded, channel->GetCurrentPosition(), channel->GetDuration(),
            StatusName(channel->GetPlaybackStatus()));
        fflush(stdout);
    }

    for (Qor_DX8_MediaTexture*& more : g_gridChannels) {
        delete more;
        more = nullptr;
    }
    g_gridChannels.clear();
    g_channel = nullptr;
    delete channel;
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    dev->Release();
    d3d->Release();
    DestroyWindow(hwnd);
    host->MessageSink.SetListener(nullptr, nullptr);
    host->SecondMessageSink.SetListener(nullptr, nullptr);
    FreeLibrary(plugin);
    return exitCode;
}
