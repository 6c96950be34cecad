// Loading a source and the per-frame update, end to end: the plug-in's
// exported channel on a real filter graph, real AVI files on disk and a real
// Direct3D 9 device. The device is wrapped so the tests can count frame
// copies and binds, and fail a texture creation where they need to.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/ChannelType.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "host/ScalarValueChannel.h"
#include "host/Tvm_ChannelGroup.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "renderer/TextureRenderer.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/process_usage.h"
#include "tests/support/test_camera.h"
#include "tests/support/usage_checks.h"
#include "tools/avigen/avigen.h"
#include "tools/mtplay/CountingDevice.h"
#include "tools/testcam/testcam.h"
#include "tools/testsources/testsources.h"

// The renderer of a channel's current graph, or null. Read from the members
// here: the player's code lives in the plug-in and is not exported.
class MediaGraphPlayerTestAccess {
public:
    static TextureRenderer* Renderer(MediaGraphPlayer& player) { return player.pCTR; }
    static IGraphBuilder* Graph(MediaGraphPlayer& player) { return player.pGraphBuilder_; }
};

class MediaTextureTestAccess {
public:
    static TextureRenderer* Renderer(Qor_DX8_MediaTexture& channel) {
        return channel.pPlayer_ ? MediaGraphPlayerTestAccess::Renderer(*channel.pPlayer_) : nullptr;
    }
    static IGraphBuilder* Graph(Qor_DX8_MediaTexture& channel) {
        return channel.pPlayer_ ? MediaGraphPlayerTestAccess::Graph(*channel.pPlayer_) : nullptr;
    }
};

namespace {

// Counts device textures made and fails the next ones on request.
class WatchingDevice : public CountingDevice {
public:
    using CountingDevice::CountingDevice;

    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared) override {
        if (pool == D3DPOOL_DEFAULT && usage == 0 && failDefaultPool > 0) {
            --failDefaultPool;
            if (out)
                *out = nullptr;
            return E_OUTOFMEMORY;
        }
        HRESULT hr = CountingDevice::CreateTexture(width, height, levels, usage, format, pool, out, shared);
        if (SUCCEEDED(hr) && pool == D3DPOOL_DEFAULT && usage == 0)
            ++defaultPoolTextures;
        if (SUCCEEDED(hr) && pool == D3DPOOL_SYSTEMMEM) {
            if (lastStaging)
                lastStaging->Release();
            lastStaging = *out;
            lastStaging->AddRef();
        }
        return hr;
    }

    void ForgetStaging() {
        if (lastStaging)
            lastStaging->Release();
        lastStaging = nullptr;
    }

    // While recording, every copy into a device texture notes when it came
    // and the centre pixel of what it copied: the frame the texture shows.
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* rect, IDirect3DSurface9* target,
                                            const POINT* point) override {
        // The platform refuses to copy from a locked surface: a test that
        // fails an upload by holding the staging texture locked lets go of it
        // here, so the copy that follows goes ahead.
        if (unlockBeforeCopy) {
            unlockBeforeCopy->UnlockRect(0);
            unlockBeforeCopy = nullptr;
        }
        LARGE_INTEGER count, frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        Upload upload = {.tick = GetTickCount(),
                         .ms = static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart),
                         .centre = 0,
                         .width = 0,
                         .height = 0,
                         .copied = false};
        if (recording && source) {
            D3DSURFACE_DESC desc;
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(source->GetDesc(&desc)) && SUCCEEDED(source->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                const BYTE* row = static_cast<const BYTE*>(locked.pBits) + (desc.Height / 2) * locked.Pitch;
                upload.centre = reinterpret_cast<const DWORD*>(row)[desc.Width / 2] & 0x00FFFFFF;
                upload.width = desc.Width;
                upload.height = desc.Height;
                source->UnlockRect();
            }
        }
        const HRESULT hr = CountingDevice::UpdateSurface(source, rect, target, point);
        if (recording) {
            upload.copied = SUCCEEDED(hr);
            uploads.push_back(upload);
        }
        return hr;
    }

    struct Upload {
        DWORD tick;
        double ms;     // the performance counter, finer than the tick count
        DWORD centre;  // X8R8G8B8
        UINT width, height;
        bool copied;
    };
    bool recording = false;
    std::vector<Upload> uploads;

    IDirect3DTexture9* unlockBeforeCopy = nullptr;  // locked level 0, no reference
    int failDefaultPool = 0;
    long defaultPoolTextures = 0;
    IDirect3DTexture9* lastStaging = nullptr;  // one reference while set
};

struct Clip {
    std::string path;
    avigen::Options options;
};

class LoadingEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(S_OK, device.Create());
        watching = new WatchingDevice(device.Device());
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(watching);

        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "mt_loading_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);

        // 160 x 192 holds the pixel blue 0, green 128, red 255 (frame 0,
        // column 128, row 191).
        Write(&main, "main.avi", 160, 192, 12, 25, false);
        Write(&sound, "sound.avi", 64, 48, 25, 25, true);
        Write(&longer, "longer.avi", 64, 48, 75, 25, false);
        Write(&tiny, "tiny.avi", 32, 24, 25, 25, false);
        // Six seconds with sound, for playing to a place and keeping it.
        Write(&placed, "placed.avi", 64, 48, 150, 25, true);
        Write(&fourSeconds, "four_seconds.avi", 64, 48, 100, 25, true);
    }

    void TearDown() override {
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
        watching->ForgetStaging();
        watching->Release();
        watching = nullptr;
        device.Destroy();
        for (const Clip* c : {&main, &sound, &longer, &tiny, &placed, &fourSeconds}) DeleteFileA(c->path.c_str());
        RemoveDirectoryA(folder.c_str());
    }

    void Write(Clip* clip, const char* name, int w, int h, int frames, int fps, bool audio) {
        clip->path = folder + "\\" + name;
        clip->options.width = w;
        clip->options.height = h;
        clip->options.frames = frames;
        clip->options.fps = fps;
        clip->options.audio = audio;
        std::string error;
        ASSERT_TRUE(avigen::WriteAvi(clip->path, clip->options, &error)) << error;
    }

    D3DTestDevice device;
    WatchingDevice* watching = nullptr;
    std::string folder;
    Clip main, sound, longer, tiny, placed, fourSeconds;
};

LoadingEnvironment* const env =
    static_cast<LoadingEnvironment*>(::testing::AddGlobalTestEnvironment(new LoadingEnvironment));

using channeltest::CameraCounter;
using channeltest::Load;
using channeltest::Sink;
using channeltest::StatusName;
using channeltest::WaitForPixels;
using processusage::ExpectFlat;
using processusage::Measure;
using processusage::PlatformHandlesPerGraph;
using processusage::Usage;

// Binds and reads back through the watching device, which counts the copies.
bool BindUntilUpload(Qor_DX8_MediaTexture& channel) {
    return channeltest::BindUntilUpload(channel, *env->watching);
}

int ExpectWholeFrame(Qor_DX8_MediaTexture& channel, const avigen::Options& o) {
    return channeltest::ExpectWholeFrame(channel, env->watching, o);
}

class Loading : public ::testing::Test {
protected:
    void SetUp() override {
        Sink().Clear();
        HostContext::GetCurrent()->SecondMessageSink.Clear();
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(env->watching);
        env->watching->failDefaultPool = 0;
    }
    void TearDown() override { Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(env->watching); }
};

TEST_F(Loading, BoundTextureHoldsTheDecodedFrame) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->main.path));
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
    EXPECT_STREQ("main.avi", channel.GetTruncatedFileName());
    EXPECT_STREQ("http://", channel.GetMediaURL());
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    // Unset positions (-1) are not handed over: the graph's own range stays.
    EXPECT_EQ(0.0f, channel.GetStartPosition());
    EXPECT_EQ(channel.GetDuration(), channel.GetEndPosition());
    EXPECT_EQ(480.0f, channel.GetDuration());

    D3DSURFACE_DESC desc;
    ASSERT_EQ(S_OK, channel.GetTexture()->GetLevelDesc(0, &desc));
    EXPECT_EQ(160u, desc.Width);
    EXPECT_EQ(192u, desc.Height);
    EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
    EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
    EXPECT_EQ(0u, desc.Usage);
    EXPECT_EQ(1u, channel.GetTexture()->GetLevelCount());

    // Frames in a row, each whole and in order. The first one may come
    // twice: once when the graph pauses on its way to running, once run.
    int first = -1, last = -1;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(BindUntilUpload(channel));
        IDirect3DBaseTexture9* bound = nullptr;
        env->watching->GetTexture(0, &bound);
        EXPECT_EQ(static_cast<IDirect3DBaseTexture9*>(channel.GetTexture()), bound);
        if (bound)
            bound->Release();
        int n = ExpectWholeFrame(channel, env->main.options);
        EXPECT_GE(n, last);
        if (first < 0)
            first = n;
        last = n;
    }
    EXPECT_GT(last, first);
    EXPECT_EQ(0, Sink().GetCount());
}

TEST_F(Loading, BindsWithoutANewFrameCopyNothing) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->main.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    channel.PausePlayback();
    // The paused renderer may still take the one frame that was on its way.
    Sleep(300);
    channel.SetTexture(0);
    Sleep(200);

    const long copies = env->watching->GetUpdateSurfaceCalls();
    const long binds = env->watching->GetSetTextureCalls();
    channel.SetTexture(0);
    channel.SetTexture(1);
    EXPECT_EQ(copies, env->watching->GetUpdateSurfaceCalls());
    EXPECT_EQ(binds + 2, env->watching->GetSetTextureCalls());
    for (DWORD stage : {0ul, 1ul}) {
        IDirect3DBaseTexture9* bound = nullptr;
        env->watching->GetTexture(stage, &bound);
        EXPECT_EQ(static_cast<IDirect3DBaseTexture9*>(channel.GetTexture()), bound) << "stage " << stage;
        if (bound)
            bound->Release();
        env->watching->SetTexture(stage, nullptr);
    }
}

TEST_F(Loading, PixelValuesOfThePausedFirstFrame) {
    Qor_DX8_MediaTexture channel;
    EXPECT_EQ(D3DXVECTOR3(0, 0, 0), channel.GetPixelValue(0, 0)) << "before any graph";

    channel.SetPlayLoad(false);
    ASSERT_TRUE(Load(channel, env->main.path));
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
    channel.PausePlayback();
    ASSERT_TRUE(WaitForPixels(channel));

    const int w = env->main.options.width, h = env->main.options.height;
    const float k = 1.0f / 255.0f;
    auto expected = [&](int x, int y) {
        avigen::Pixel p = avigen::ExpectedPixel(0, x, y);
        return D3DXVECTOR3(p.r * k, p.g * k, p.b * k);
    };
    struct Case {
        int x, y;
        D3DXVECTOR3 want;
    };
    const Case cases[] = {
        {.x = 0, .y = 0, .want = expected(0, 0)},                  // top left
        {.x = w - 1, .y = 0, .want = expected(w - 1, 0)},          // top right
        {.x = 0, .y = h - 1, .want = expected(0, h - 1)},          // bottom left
        {.x = w - 1, .y = h - 1, .want = expected(w - 1, h - 1)},  // bottom right
        {.x = w, .y = 0, .want = expected(0, 1)},                  // a column past the row wraps
        {.x = w + 5, .y = 2, .want = expected(5, 3)},
        {.x = 128, .y = 191, .want = D3DXVECTOR3(1.0f, 0.50196081f, 0.0f)},  // blue 0, green 128, red 255
        {.x = 0, .y = h, .want = D3DXVECTOR3(0, 0, 0)},                      // one row past the end
        {.x = w, .y = h - 1, .want = D3DXVECTOR3(0, 0, 0)},                  // index w * h
        {.x = -1, .y = 0, .want = D3DXVECTOR3(0, 0, 0)},                     // negative index
        {.x = 5, .y = -1, .want = D3DXVECTOR3(0, 0, 0)},
    };
    for (const Case& c : cases) {
        D3DXVECTOR3 got = channel.GetPixelValue(c.x, c.y);
        EXPECT_EQ(c.want.x, got.x) << c.x << "," << c.y;
        EXPECT_EQ(c.want.y, got.y) << c.x << "," << c.y;
        EXPECT_EQ(c.want.z, got.z) << c.x << "," << c.y;
    }
    // A column past the row reading on from the next row is the point of
    // the wrap case; make sure the two are not equal by accident.
    EXPECT_NE(channel.GetPixelValue(w, 0), channel.GetPixelValue(0, 0));

    // The paused frame also reaches the device texture.
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, ExpectWholeFrame(channel, env->main.options));
}

TEST_F(Loading, FailedUploadIsReportedAndThePreviousContentsStillBound) {
    const avigen::Options& clip = env->longer.options;
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->longer.path));
    ASSERT_NE(nullptr, env->watching->lastStaging);
    // Past the first frame, so that a newer one is told apart below.
    int before = 0;
    while (before == 0) {
        ASSERT_TRUE(BindUntilUpload(channel));
        before = ExpectWholeFrame(channel, clip);
    }

    // Holding the staging texture locked makes the renderer's upload fail;
    // the copy of its previous contents goes ahead.
    IDirect3DTexture9* staging = env->watching->lastStaging;
    staging->AddRef();
    D3DLOCKED_RECT locked;
    ASSERT_EQ(S_OK, staging->LockRect(0, &locked, nullptr, 0));
    env->watching->unlockBeforeCopy = staging;
    // A frame waits by then, so the next bind is the one that uploads.
    Sleep(200);
    const long binds = env->watching->GetSetTextureCalls();
    const bool copied = BindUntilUpload(channel);
    if (env->watching->unlockBeforeCopy)
        staging->UnlockRect(0);
    env->watching->unlockBeforeCopy = nullptr;
    staging->Release();
    ASSERT_TRUE(copied);
    EXPECT_EQ(1, Sink().CountOf("Failed updating"));
    EXPECT_EQ(binds + 1, env->watching->GetSetTextureCalls()) << "the bind that uploaded bound the texture";
    EXPECT_EQ(before, ExpectWholeFrame(channel, clip)) << "the previous frame";

    // The flag was cleared: the next frame comes through normally.
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(1, Sink().CountOf("Failed updating"));
    EXPECT_GT(ExpectWholeFrame(channel, clip), before);
}

// A channel that cannot load retries at its binds: at once after a failed
// load, then after 1 s, 2 s, 4 s ... at most every 10 s, each retry reported.
TEST_F(Loading, FailedReloadsBackOff) {
    Qor_DX8_MediaTexture channel;
    const long binds = env->watching->GetSetTextureCalls();
    channel.SetTexture(0);
    EXPECT_EQ(1, Sink().CountOf("Error loading texture")) << "the first retry comes at once";
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 3500) {
        channel.SetTexture(0);
        EXPECT_FALSE(channel.GetIsRenderReady());
        if (GetTickCount() - start < 900) {
            ASSERT_EQ(1, Sink().CountOf("Error loading texture")) << "none within the first second";
        }
        Sleep(5);
    }
    // Retries at about 0, 1 and 3 s; a busy machine may bind the third late.
    EXPECT_GE(Sink().CountOf("Error loading texture"), 2);
    EXPECT_LE(Sink().CountOf("Error loading texture"), 3);
    EXPECT_EQ(binds, env->watching->GetSetTextureCalls()) << "nothing bound";

    // A load that works ends the back-off: after a device reset the first
    // bind reloads at once.
    ASSERT_TRUE(Load(channel, env->main.path));
    channel.InvalidateDeviceObjects();
    channel.SetTexture(0);
    EXPECT_TRUE(channel.GetIsRenderReady());

    // Without a device each retry stops earlier, and says so.
    Sink().Clear();
    Qor_DX8_MediaTexture other;
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    other.SetTexture(0);
    other.SetTexture(0);
    EXPECT_EQ(1, Sink().CountOf("GetDirect3dDevice"));
}

// A broken channel bound every frame for thousands of frames, as a host
// drawing it would: the retries cost no memory or handles that stay.
TEST_F(Loading, BrokenChannelBoundForThousandsOfFramesStaysFlat) {
    const std::string garbage = env->folder + "\\garbage.avi";
    {
        HANDLE f = CreateFileA(garbage.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        std::vector<char> bytes(64 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
        DWORD written = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
    for (const std::string& path : {env->folder + "\\missing.avi", garbage, env->folder}) {
        SCOPED_TRACE(path);
        Qor_DX8_MediaTexture channel;
        EXPECT_FALSE(Load(channel, path));
        auto bind = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                channel.SetTexture(0);
                Sleep(1);
            }
        };
        bind(300);
        const DWORD platform = PlatformHandlesPerGraph() * 20;
        const Usage start = Measure();
        bind(2000);
        const Usage middle = Measure();
        bind(2000);
        const Usage end = Measure();
        ExpectFlat(start, middle, end, platform);
        EXPECT_FALSE(channel.GetIsRenderReady());
        EXPECT_LE(Sink().CountOf("Error loading texture"), 12) << "a few retries, not one per frame";
        Sink().Clear();
    }
    DeleteFileA(garbage.c_str());
}

// Every failed load, of a file that is not there, a folder or an address no
// source filter is registered for, leaves nothing behind: a host reloading a
// broken channel for hours, or opening project after project, stays flat.
TEST_F(Loading, FailedLoadsLeaveNothingBehind) {
    struct Row {
        const char* name;
        Qor_DX8_MediaTexture::eMediaType type;
        std::string source;
    };
    const Row rows[] = {
        {.name = "missing file", .type = Qor_DX8_MediaTexture::MediaFile, .source = env->folder + "\\missing.avi"},
        {.name = "folder", .type = Qor_DX8_MediaTexture::MediaFile, .source = env->folder},
        {.name = "address without a source filter",
         .type = Qor_DX8_MediaTexture::MediaURL,
         .source = "rtsp://127.0.0.1:9/clip.avi"},
    };
    auto loadFailing = [&](int times) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            for (int i = 0; i < times; ++i) {
                Qor_DX8_MediaTexture channel;
                channel.SetMediaType(row.type);
                EXPECT_FALSE(Load(channel, row.source));
            }
        }
    };
    loadFailing(3);
    // A reader left behind per load would be 30 threads and ~90 MiB here.
    const Usage before = Measure();
    loadFailing(30);
    ExpectFlat(before, Measure());
}

TEST_F(Loading, EachFailedLoadReportsAndResetsAsItsRowSays) {
    struct Row {
        const char* name;
        std::function<void(Qor_DX8_MediaTexture&)> arrange;
        std::string source;
        const char* message;
        bool withMinusOne;
        bool textureKept;
        bool namesReset;
    };
    const std::string missing = env->folder + "\\missing.avi";
    const Row rows[] = {
        {.name = "capture without a device",
         .arrange = [](Qor_DX8_MediaTexture& c) { c.SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice); },
         .source = "__cap__",
         .message = "GetSelectedCaptureDeviceIndex",
         .withMinusOne = true,
         .textureKept = true,
         .namesReset = false},
        {.name = "no Direct3D device",
         .arrange = [](Qor_DX8_MediaTexture&) { Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr); },
         .source = env->main.path,
         .message = "GetDirect3dDevice",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = false},
        {.name = "missing file",
         .arrange = [](Qor_DX8_MediaTexture&) {},
         .source = missing,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
        {.name = "missing file of a URL channel",
         .arrange = [](Qor_DX8_MediaTexture& c) { c.SetMediaType(Qor_DX8_MediaTexture::MediaURL); },
         .source = missing,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
        {.name = "media type outside the three",
         .arrange = [](Qor_DX8_MediaTexture& c) { c.SetMediaType(static_cast<Qor_DX8_MediaTexture::eMediaType>(7)); },
         .source = env->main.path,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
        {.name = "device texture not created",
         .arrange = [](Qor_DX8_MediaTexture&) { env->watching->failDefaultPool = 1; },
         .source = env->main.path,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, env->main.path));
        // A URL of our own, to see whether the failure resets it.
        snprintf(channel.GetMediaURL(), 1024, "%s", "http://example.invalid/clip.avi");
        Sink().Clear();

        row.arrange(channel);
        EXPECT_FALSE(Load(channel, row.source));
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(env->watching);

        // The graph builder may add its own account of a missing file.
        ASSERT_EQ(1, Sink().CountOf(row.message));
        int at = Sink().GetCount() - 1;
        while (at > 0 && strcmp(Sink().GetText(at), row.message) != 0) --at;
        EXPECT_EQ(row.withMinusOne, Sink().GetHasValue(at));
        if (row.withMinusOne) {
            EXPECT_EQ(-1, Sink().GetValue(at));
        }
        EXPECT_EQ(row.textureKept, channel.GetIsRenderReady());
        EXPECT_STREQ("main.avi", channel.GetTruncatedFileName());
        if (row.namesReset) {
            EXPECT_STREQ("", channel.GetFileName());
            EXPECT_STREQ("http://", channel.GetMediaURL());
        } else {
            EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
            EXPECT_STREQ("http://example.invalid/clip.avi", channel.GetMediaURL());
        }
        // Not loaded: a bind that finds a texture binds nothing.
        const long binds = env->watching->GetSetTextureCalls();
        if (row.textureKept) {
            channel.SetTexture(0);
            EXPECT_EQ(binds, env->watching->GetSetTextureCalls());
        }
    }
}

TEST_F(Loading, SourcesAreRecordedByTheirKind) {
    // A relative name is found in the project directory, and the process's
    // current directory is left as it was.
    {
        Tvm_ChannelGroup group;
        group.SetProjectDirectory(env->folder.c_str());
        Qor_DX8_MediaTexture channel;
        channel.SetChannelGroup(&group);
        char before[MAX_PATH], after[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, before);
        ASSERT_TRUE(Load(channel, "main.avi"));
        GetCurrentDirectoryA(MAX_PATH, after);
        EXPECT_STREQ(before, after);
        EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
        EXPECT_STREQ("main.avi", channel.GetTruncatedFileName());
        channel.SetChannelGroup(nullptr);
    }
    // A group without a project directory leaves the path as given.
    {
        Tvm_ChannelGroup group;
        Qor_DX8_MediaTexture channel;
        channel.SetChannelGroup(&group);
        char before[MAX_PATH], after[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, before);
        ASSERT_TRUE(Load(channel, env->main.path));
        EXPECT_FALSE(Load(channel, "main.avi"));
        GetCurrentDirectoryA(MAX_PATH, after);
        EXPECT_STREQ(before, after);
        channel.SetChannelGroup(nullptr);
    }
    // A URL channel given a local path plays it and records it as its URL.
    {
        Qor_DX8_MediaTexture channel;
        channel.SetMediaType(Qor_DX8_MediaTexture::MediaURL);
        ASSERT_TRUE(Load(channel, env->main.path));
        EXPECT_STREQ(env->main.path.c_str(), channel.GetMediaURL());
        EXPECT_STREQ("", channel.GetFileName());
        EXPECT_STREQ("", channel.GetTruncatedFileName());
        EXPECT_TRUE(BindUntilUpload(channel));
    }
    // Only a backslash separates the name.
    {
        std::string forward = env->main.path;
        for (char& ch : forward)
            if (ch == '\\')
                ch = '/';
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, forward));
        EXPECT_STREQ(forward.c_str(), channel.GetFileName());
        EXPECT_STREQ(forward.c_str(), channel.GetTruncatedFileName());
    }
}

TEST_F(Loading, LongSourceIsCutTo259Characters) {
    // A file whose full path is exactly 259 characters, named by a source of
    // 300: only the cut source can find it.
    std::string prefix = env->folder + "\\";
    std::string name(259 - prefix.size() - 4, 'n');
    name += ".avi";
    const std::string path = prefix + name;
    ASSERT_EQ(259u, path.size());
    ASSERT_TRUE(CopyFileA(env->main.path.c_str(), path.c_str(), FALSE));
    const std::string source = path + std::string(300 - path.size(), 'x');

    {
        Qor_DX8_MediaTexture channel;
        EXPECT_TRUE(Load(channel, source));
        EXPECT_STREQ(path.c_str(), channel.GetFileName());
        EXPECT_STREQ(name.c_str(), channel.GetTruncatedFileName());
        // The channel's own buffer as the source: loaded from a copy.
        channel.ReCreateTexture();
        EXPECT_TRUE(channel.GetIsRenderReady());
        EXPECT_STREQ(path.c_str(), channel.GetFileName());
    }
    DeleteFileA(path.c_str());
}

TEST_F(Loading, StoredStartPositionReachesTheNewPlayer) {
    Qor_DX8_MediaTexture channel;
    channel.SetStartPosition(500.0f);
    ASSERT_TRUE(Load(channel, env->longer.path));
    EXPECT_EQ(500.0f, channel.GetStartPosition());
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    // Play-on-load ran from 0 ms, before the start position arrived.
    EXPECT_LT(channel.GetCurrentPosition(), 500.0f);
    EXPECT_TRUE(BindUntilUpload(channel));
}

TEST_F(Loading, SetNoSoundRebuildsTheGraph) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->sound.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_FALSE(channel.GetIsNoSound());
    const long made = env->watching->defaultPoolTextures;

    channel.SetNoSound(true);
    EXPECT_TRUE(channel.GetIsNoSound()) << "the new player has the setting";
    EXPECT_EQ(made + 1, env->watching->defaultPoolTextures) << "a new load made a new device texture";
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

TEST_F(Loading, DeviceLossReloadsAtTheNextBindWithoutGrowth) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->main.path));
    ASSERT_TRUE(BindUntilUpload(channel));

    auto cycle = [&]() {
        channel.InvalidateDeviceObjects();
        EXPECT_FALSE(channel.GetIsRenderReady());
        channel.SetTexture(0);
        EXPECT_TRUE(channel.GetIsRenderReady());
        EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
        return BindUntilUpload(channel);
    };
    // Warm up first: the first graphs load Wine's filters and codecs.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(cycle());
    const int cycles = 20;
    const DWORD platform = PlatformHandlesPerGraph() * 2 * cycles;
    const Usage start = Measure();
    for (int i = 0; i < cycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    const Usage middle = Measure();
    for (int i = 0; i < cycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << cycles + i;
    const Usage end = Measure();
    ExpectFlat(start, middle, end, platform);
    ExpectWholeFrame(channel, env->main.options);
    EXPECT_EQ(0, Sink().GetCount());
}

// The name each capture test registers its own test camera under.
const char kCameraName[] = "MT Loading Camera";

// Makes the channel a capture channel on the registered test camera.
void SelectTestCamera(const TestCamera& camera, Qor_DX8_MediaTexture& channel) {
    ASSERT_TRUE(camera.Registered());
    ASSERT_TRUE(channeltest::SelectCaptureDevice(channel, kCameraName));
}

TEST_F(Loading, CaptureSourceThroughTheTestCamera) {
    TestCamera camera(kCameraName, 96, 72);
    Qor_DX8_MediaTexture channel;
    ASSERT_NO_FATAL_FAILURE(SelectTestCamera(camera, channel));
    ASSERT_TRUE(Load(channel, "__cap__"));
    EXPECT_STREQ("", channel.GetFileName());
    EXPECT_STREQ("http://", channel.GetMediaURL());
    D3DSURFACE_DESC desc;
    ASSERT_EQ(S_OK, channel.GetTexture()->GetLevelDesc(0, &desc));
    EXPECT_EQ(96u, desc.Width);
    EXPECT_EQ(72u, desc.Height);

    // The camera's frame counter moves on from upload to upload.
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(static_cast<float>(testcam::kCounterMarkRed) * (1.0f / 255.0f), channel.GetPixelValue(0, 0).x);
    const unsigned first = CameraCounter(channel);
    ASSERT_TRUE(BindUntilUpload(channel));
    ASSERT_TRUE(BindUntilUpload(channel));
    EXPECT_GT(CameraCounter(channel), first);

    // Device loss and the sound switch both rebuild the capture graph.
    channel.InvalidateDeviceObjects();
    channel.SetTexture(0);
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_TRUE(BindUntilUpload(channel));
    channel.SetNoSound(true);
    EXPECT_TRUE(channel.GetIsRenderReady());
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

// A live source has no end: with looping off the camera keeps delivering
// (its end position of 0 must not stop it), and nothing seeks it.
TEST_F(Loading, CameraWithLoopingOffKeepsDelivering) {
    TestCamera camera(kCameraName, 64, 48);
    Qor_DX8_MediaTexture channel;
    ASSERT_NO_FATAL_FAILURE(SelectTestCamera(camera, channel));
    channel.SetLoopingEnabled(false);
    ASSERT_TRUE(Load(channel, "__cap__"));

    unsigned previous = 0;
    int advances = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 2500) {
        if (!BindUntilUpload(channel))
            break;
        const unsigned counter = CameraCounter(channel);
        if (counter > previous)
            ++advances;
        previous = counter;
    }
    EXPECT_GT(advances, 15) << "new camera frames kept coming for 2.5 s";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

class Probe : public Qor_DX8_MediaTexture {
public:
    using Qor_DX8_MediaTexture::GetChannelValue;
};

TEST_F(Loading, ChannelValueOfAScalarChild) {
    Probe channel;
    Tvm_ScalarValueChannel scalar;
    scalar.SetValue(2.75f);
    Qor_DX8_MediaTexture other;
    channel.AddChild(&scalar);
    channel.AddChild(&other);
    EXPECT_EQ(2.75f, channel.GetChannelValue(0));
    EXPECT_EQ(0.0f, channel.GetChannelValue(1)) << "another kind of child";
    EXPECT_EQ(0.0f, channel.GetChannelValue(2)) << "no child";
    EXPECT_EQ(0.0f, channel.GetChannelValue(-1)) << "no child";
}

TEST_F(Loading, LoopingSoakKeepsFramesComingWithFlatMemory) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->tiny.path));
    ASSERT_TRUE(channel.GetIsLoopingEnabled());
    const int frames = env->tiny.options.frames;

    // Frame numbers seen at the uploads: a drop back to a lower number is a
    // loop. New frames must keep coming: a gap of whole seconds without one
    // is a stall (a loop's seek under a busy machine takes a fraction of it).
    auto run = [&](int binds, int* loops) {
        const DWORD kStallMs = 3000;
        int previous = -1, stalls = 0;
        DWORD lastFrame = GetTickCount();
        bool stalled = false;
        for (int i = 0; i < binds; ++i) {
            const long before = env->watching->GetUpdateSurfaceCalls();
            channel.SetTexture(0);
            if (env->watching->GetUpdateSurfaceCalls() != before) {
                int n = static_cast<int>(channel.GetPixelValue(0, 0).z * 255.0f + 0.5f);
                if (n < previous)
                    ++*loops;
                previous = n;
                lastFrame = GetTickCount();
                stalled = false;
            } else if (!stalled && GetTickCount() - lastFrame > kStallMs) {
                ++stalls;
                stalled = true;
            }
            Sleep(2);
        }
        return stalls;
    };
    int loops = 0;
    EXPECT_EQ(0, run(500, &loops));
    // The platform's pipeline may take on buffers while the machine is
    // busy; a leak of ours keeps growing, so the second of two equal
    // windows is the one that must stay flat.
    EXPECT_EQ(0, run(1500, &loops));
    const Usage before = Measure();
    EXPECT_EQ(0, run(1500, &loops));
    const Usage after = Measure();
    EXPECT_GE(loops, 3) << "a " << frames << "-frame clip looping";
    ExpectFlat(before, after);
    EXPECT_EQ(0, Sink().GetCount());
}

}  // namespace

namespace {

// The ffmpeg clips of make-fixtures.sh. Frame n of a numbered clip is a flat
// grey of RGB level about 10.46 n.
std::string Fixture(const char* name) {
    std::string path = std::string(MT_FIXTURE_DIR) + "\\" + name;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

int NumberOfGrey(DWORD xrgb) {
    return static_cast<int>(((xrgb >> 8) & 0xFF) / 10.46 + 0.5);
}

// What reached the device texture while the channel was bound about every
// millisecond, as a host drawing as fast as it can would, and, after each
// bind, the renderer's counts of frames let go by design on a busy machine:
// those that came while the one before still waited for the host, those it
// dropped as far too late; and once it has told its supplier that samples
// come late, the supplier may drop frames too.
struct Recording {
    struct Bind {
        DWORD tick;
        LONG passedOver, drops, reports;
    };
    DWORD start = 0;
    std::vector<WatchingDevice::Upload> uploads;
    std::vector<Bind> binds;

    // Frames let go between two ticks, or -1 for "any": the supplier was
    // told to cut.
    int FramesLetGo(DWORD from, DWORD to) const {
        int let = 0;
        for (size_t i = 1; i < binds.size(); ++i) {
            if (binds[i].tick < from || binds[i - 1].tick > to)
                continue;
            if (binds[i].reports != binds[i - 1].reports)
                return -1;
            let += (binds[i].passedOver - binds[i - 1].passedOver) + (binds[i].drops - binds[i - 1].drops);
        }
        return let;
    }
};

Recording BindFor(Qor_DX8_MediaTexture& channel, DWORD ms,
                  const std::function<bool(const std::vector<WatchingDevice::Upload>&)>& done) {
    Recording r;
    env->watching->uploads.clear();
    env->watching->recording = true;
    const DWORD start = r.start = GetTickCount();
    while (GetTickCount() - start < ms && !(done && done(env->watching->uploads))) {
        channel.SetTexture(0);
        if (TextureRenderer* renderer = MediaTextureTestAccess::Renderer(channel))
            r.binds.push_back({GetTickCount(), renderer->GetSamplesPassedOver(), renderer->GetLateDropsSinceCreation(),
                               renderer->GetLateReportsSinceCreation()});
        Sleep(1);
    }
    env->watching->recording = false;
    r.uploads = env->watching->uploads;
    return r;
}

// The frames shown, split into loops where the number drops, with the ticks
// of each loop's first and last upload.
struct Loop {
    std::vector<int> frames;
    DWORD begin = 0, end = 0;
    // In performance counter ms: the first upload, and that of its last frame.
    double beginMs = 0.0, lastShownMs = 0.0;
};

std::vector<Loop> Loops(const std::vector<WatchingDevice::Upload>& uploads) {
    std::vector<Loop> loops(1);
    int previous = -1;
    for (const WatchingDevice::Upload& u : uploads) {
        const int n = NumberOfGrey(u.centre);
        if (n < previous)
            loops.emplace_back();
        Loop& loop = loops.back();
        if (loop.frames.empty()) {
            loop.begin = u.tick;
            loop.beginMs = u.ms;
        }
        if (n != previous || loop.frames.empty()) {
            loop.frames.push_back(n);
            loop.lastShownMs = u.ms;
        }
        loop.end = u.tick;
        previous = n;
    }
    return loops;
}

std::string Describe(const std::vector<int>& frames) {
    std::string text;
    for (int n : frames) text += std::to_string(n) + " ";
    return text;
}

// The longest time the picture stood still between two uploads.
DWORD LongestHold(const std::vector<WatchingDevice::Upload>& uploads) {
    DWORD held = 0;
    for (size_t i = 1; i < uploads.size(); ++i) held = std::max<DWORD>(held, uploads[i].tick - uploads[i - 1].tick);
    return held;
}

// The longest time between a frame and the next one of the clip, inside a
// loop: how late this machine's binds can come in plain play.
double LongestFrameGap(const std::vector<WatchingDevice::Upload>& uploads) {
    double longest = 0.0;
    for (size_t i = 1; i < uploads.size(); ++i)
        if (NumberOfGrey(uploads[i].centre) == NumberOfGrey(uploads[i - 1].centre) + 1)
            longest = std::max(longest, uploads[i].ms - uploads[i - 1].ms);
    return longest;
}

// The middle value.
double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Every loop shows every frame of the played range once, in order, and the
// picture never stands still for long, seams included. The first pass runs
// from 0 (play-on-load starts before the range arrives); the last one is cut
// short by the end of the test. A loop may lack only frames that the
// renderer or its supplier let go on a busy machine (see Recording). The
// seam, from the first showing of a loop's last frame to that of the next
// loop's first, is one frame's time, as between any two frames: the loop
// period is the range's length.
TEST_F(Loading, LoopingShowsEveryFrameOfTheRange) {
    struct Case {
        const char* what;
        const char* file;
        float startMs, endMs;  // -1: not set
        int first, last;       // frames of the range
    };
    const Case cases[] = {
        {.what = "uncompressed AVI", .file = "numbered_1s.avi", .startMs = -1, .endMs = -1, .first = 0, .last = 24},
        {.what = "H.264 MP4", .file = "numbered_1s.mp4", .startMs = -1, .endMs = -1, .first = 0, .last = 24},
        {.what = "3-frame AVI", .file = "numbered_3f.avi", .startMs = -1, .endMs = -1, .first = 0, .last = 2},
        {.what = "range inside an AVI",
         .file = "numbered_1s.avi",
         .startMs = 200,
         .endMs = 600,
         .first = 5,
         .last = 14},
        {.what = "range inside an MP4",
         .file = "numbered_1s.mp4",
         .startMs = 320,
         .endMs = 880,
         .first = 8,
         .last = 21},
    };
    const DWORD kFrameMs = 40;
    const DWORD kStallLimitMs = 1500;
    // Loops 1 to 20 are judged: loop 0 began with the load.
    const size_t kJudged = 20;
    // The seam's tight goals (a frame + 2 ms) are make bench's to measure.
    // Here it is held to what a busy 2-core machine meets: that machine binds
    // late now and then and its stop-seek-cue can take longer than a frame
    // (measured pinned to 2 loaded cores: median seams up to 49 ms, single
    // seams up to 92 ms, periods up to 19 ms long). So the median seam stays
    // within half a frame of a frame, the longest within the machine's own
    // longest frame inside a loop, and the mean period within half a frame.
    const DWORD kSeamBandMs = 20;     // the median seam, either side of a frame
    const DWORD kSeamExtraMs = 20;    // the longest seam, beyond a frame or the longest frame
    const double kPeriodBandMs = 20;  // the mean period, either side of the range
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qor_DX8_MediaTexture channel;
        channel.SetStartPosition(c.startMs);
        channel.SetEndPosition(c.endMs);
        ASSERT_TRUE(Load(channel, Fixture(c.file)));
        const Recording r = BindFor(channel, 60000, [kJudged](const std::vector<WatchingDevice::Upload>& u) {
            return Loops(u).size() >= kJudged + 2;
        });
        const auto loops = Loops(r.uploads);
        ASSERT_GE(loops.size(), 6u) << "five whole loops in 30 s";
        ASSERT_GE(loops.size(), kJudged + 2) << "twenty whole loops in 60 s";
        for (size_t i = 0; i + 1 < loops.size(); ++i) {
            SCOPED_TRACE("loop " + std::to_string(i) + ": " + Describe(loops[i].frames));
            const int first = i == 0 ? 0 : c.first;
            std::vector<int> expected;
            for (int n = first; n <= c.last; ++n) expected.push_back(n);
            if (loops[i].frames == expected)
                continue;
            // Only frames of the range, in order, and no more missing than
            // the host let go.
            for (int n : loops[i].frames) EXPECT_TRUE(n >= first && n <= c.last) << n;
            const int missing = static_cast<int>(expected.size() - loops[i].frames.size());
            const int letGo = r.FramesLetGo(loops[i].begin - kFrameMs, loops[i + 1].begin);
            if (letGo >= 0) {
                EXPECT_LE(missing, letGo);
            }
        }
        EXPECT_LT(LongestHold(r.uploads), kStallLimitMs);

        // Seams after a loop that showed its last frame; one let go on a
        // busy machine would count the frame before it.
        std::vector<double> seams;
        for (size_t i = 1; i <= kJudged; ++i)
            if (loops[i].frames.back() == c.last)
                seams.push_back(loops[i + 1].beginMs - loops[i].lastShownMs);
        ASSERT_GE(seams.size(), kJudged / 2) << "loops that showed their last frame";
        std::string listed;
        for (double seam : seams) listed += std::to_string(static_cast<int>(seam + 0.5)) + " ";
        SCOPED_TRACE("seams (ms): " + listed);
        EXPECT_NEAR(static_cast<double>(kFrameMs), MedianOf(seams), kSeamBandMs) << "median seam";
        // A busy machine binds late now and then, inside a loop as at its
        // seam: the longest seam may be as long as its longest frame there.
        const double longestGap = LongestFrameGap(r.uploads);
        EXPECT_LE(*std::max_element(seams.begin(), seams.end()),
                  std::max(static_cast<double>(kFrameMs), longestGap) + kSeamExtraMs)
            << "longest seam; longest frame inside a loop " << longestGap << " ms";
        const double rangeMs = static_cast<double>((c.last - c.first + 1) * kFrameMs);
        const double periodMs = (loops[kJudged + 1].beginMs - loops[1].beginMs) / kJudged;
        EXPECT_NEAR(rangeMs, periodMs, kPeriodBandMs) << "mean loop period";
        EXPECT_EQ(0, Sink().GetCount());
    }
}

}  // namespace

namespace {

// Binds for ms, recording, and after every upload expects the channel's
// position to be the time of the numbered frame now on the texture. The
// uploads seen.
size_t BindComparingPosition(Qor_DX8_MediaTexture& channel, DWORD ms) {
    const float kFrameMs = 40.0f;
    env->watching->uploads.clear();
    env->watching->recording = true;
    size_t seen = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        channel.SetTexture(0);
        if (env->watching->uploads.size() != seen) {
            seen = env->watching->uploads.size();
            const int n = NumberOfGrey(env->watching->uploads.back().centre);
            EXPECT_NEAR(n * kFrameMs, channel.GetCurrentPosition(), kFrameMs - 1) << "frame " << n;
        }
        Sleep(1);
    }
    return seen;
}

// The position is the time of the frame on the texture, within a frame
// interval, while playing; after a seek it is the target at once, and stays
// so until the frame there is on the texture.
TEST_F(Loading, PositionIsTheTimeOfTheFrameOnTheTexture) {
    const float kFrameMs = 40.0f;
    for (const char* file : {"numbered_1s.avi", "numbered_1s.mp4"}) {
        SCOPED_TRACE(file);
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, Fixture(file)));
        const size_t seen = BindComparingPosition(channel, 1500);
        EXPECT_GE(seen, 5u) << "frames to compare with";

        for (unsigned target : {500u, 120u, 960u, 330u}) {
            SCOPED_TRACE(target);
            channel.SeekToPosition(target);
            EXPECT_EQ(static_cast<float>(target), channel.GetCurrentPosition());
            const int wanted = static_cast<int>(target / 40);
            bool shown = false;
            const DWORD begin = GetTickCount();
            while (!shown && GetTickCount() - begin < 5000) {
                const size_t before = env->watching->uploads.size();
                channel.SetTexture(0);
                if (env->watching->uploads.size() == before) {
                    Sleep(1);
                    continue;
                }
                shown = NumberOfGrey(env->watching->uploads.back().centre) == wanted;
                if (!shown) {
                    EXPECT_EQ(static_cast<float>(target), channel.GetCurrentPosition());
                }
            }
            ASSERT_TRUE(shown) << "the frame at the target";
            EXPECT_NEAR(static_cast<float>(target), channel.GetCurrentPosition(), kFrameMs - 1);
        }
        env->watching->recording = false;
        EXPECT_EQ(0, Sink().GetCount());
    }
}

// A host that stops binding for longer than the rest of the clip finds the
// loop going again at its next binds.
TEST_F(Loading, LoopGoesOnAfterTheHostStopsBindingForAWhile) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, Fixture("numbered_1s.avi")));
    BindFor(channel, 1500, nullptr);
    Sleep(3000);
    const Recording after = BindFor(channel, 4000, nullptr);
    ASSERT_FALSE(after.uploads.empty());
    EXPECT_LT(after.uploads.front().tick - after.start, 1000u) << "a frame within a second";
    EXPECT_GE(Loops(after.uploads).size(), 3u) << "and whole loops after it";
    EXPECT_LT(LongestHold(after.uploads), 1500u);
    EXPECT_EQ(0, Sink().GetCount());
}

// Runs an action that must come back promptly; a hang ends the program with
// a failure rather than waiting for the suite's time-out.
void ExpectPrompt(const char* what, const std::function<void()>& action, DWORD limitMs = 15000) {
    std::atomic<bool> done(false);
    std::thread watchdog([&] {
        const DWORD start = GetTickCount();
        while (!done.load()) {
            if (GetTickCount() - start > limitMs) {
                fprintf(stderr, "HANG: %s did not return within %lu ms\n", what, limitMs);
                fflush(stderr);
                ExitProcess(3);
            }
            Sleep(20);
        }
    });
    const DWORD start = GetTickCount();
    action();
    const DWORD took = GetTickCount() - start;
    done.store(true);
    watchdog.join();
    EXPECT_LT(took, 5000u) << what;
}

// A looping channel with sound, after several loops: switching the sound
// off and on again, reloading and destroying it all come back promptly.
// (This platform's graph hangs in Stop after a graph with sound was seeked
// while it ran or paused; the player seeks only stopped graphs.)
TEST_F(Loading, LoopingChannelWithSoundClosesAndReloadsPromptly) {
    for (const std::string& path : {env->sound.path, Fixture("h264_aac.mp4")}) {
        SCOPED_TRACE(path);
        Qor_DX8_MediaTexture* channel = new Qor_DX8_MediaTexture;
        channel->SetEndPosition(500.0f);  // loops twice a second
        ASSERT_TRUE(Load(*channel, path));
        for (int round = 0; round < 3; ++round) {
            const DWORD start = GetTickCount();
            int uploads = 0;
            while (GetTickCount() - start < 1800) {
                if (BindUntilUpload(*channel))
                    ++uploads;
            }
            EXPECT_GT(uploads, 10) << "round " << round;
            switch (round) {
            case 0:
                ExpectPrompt("SetNoSound(true)", [&] { channel->SetNoSound(true); });
                break;
            case 1:
                ExpectPrompt("SetNoSound(false)", [&] { channel->SetNoSound(false); });
                break;
            case 2:
                ExpectPrompt("reload", [&] { channel->ReCreateTexture(); });
                break;
            }
            EXPECT_TRUE(channel->GetIsRenderReady());
        }
        BindFor(*channel, 1800, nullptr);
        ExpectPrompt("destroying the channel", [&] { delete channel; });
    }
    EXPECT_EQ(0, Sink().GetCount());
}

// Starting a channel that plays sound again, at a start position: frames
// come from there on. (Seeking the running graph instead left this
// platform's stream without a frame for good.)
TEST_F(Loading, StartingAPlayingChannelWithSoundAgainPlaysFromTheStart) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->sound.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    channel.SetStartPosition(400.0f);
    channel.StartPlayback();
    int frames = 0;
    const DWORD start = GetTickCount();
    while (frames < 5 && GetTickCount() - start < 5000)
        if (BindUntilUpload(channel))
            ++frames;
    EXPECT_EQ(5, frames);
    EXPECT_GE(channel.GetCurrentPosition(), 400.0f);
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

// An MP4 with its index first, cut off inside its first samples (a download
// cut short), made this platform's graph building wait for ever. The load
// fails at once instead; the whole file plays.
TEST_F(Loading, ACutShortDownloadFailsAtOnce) {
    Qor_DX8_MediaTexture channel;
    ExpectPrompt("loading a cut MP4", [&] { EXPECT_FALSE(Load(channel, Fixture("cut_faststart.mp4"))); });
    EXPECT_EQ(1, Sink().CountOf("Could not render source output pin!"));
    EXPECT_EQ(1, Sink().CountOf("Error loading texture"));
    Sink().Clear();
    ASSERT_TRUE(Load(channel, Fixture("whole_faststart.mp4")));
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

// A stream that changes its frame size while it plays: the device texture
// takes the new size at the next bind, and the frames of both sizes reach it
// whole.
TEST_F(Loading, DeviceTextureFollowsAFrameSizeChange) {
    const std::string path = env->folder + "\\sizes.mtsrc";
    const testsources::Shape& shape = testsources::kShapes[testsources::kShapeCount - 1];
    ASSERT_TRUE(shape.changesSize);
    ASSERT_TRUE(testsources::WriteSourceFile(path.c_str(), shape, 48, 32, 20, 25));
    Qor_DX8_MediaTexture channel;
    channel.SetLoopingEnabled(false);
    ASSERT_TRUE(Load(channel, path));
    const Recording r = BindFor(
        channel, 4000, [](const std::vector<WatchingDevice::Upload>& u) { return !u.empty() && u.back().width == 96; });
    ASSERT_FALSE(r.uploads.empty());
    EXPECT_EQ(48u, r.uploads.front().width);
    ASSERT_EQ(96u, r.uploads.back().width) << "frames of the new size reached the texture";
    for (const WatchingDevice::Upload& u : r.uploads) EXPECT_TRUE(u.copied) << u.width << " x " << u.height;
    D3DSURFACE_DESC desc;
    ASSERT_EQ(S_OK, channel.GetTexture()->GetLevelDesc(0, &desc));
    EXPECT_EQ(96u, desc.Width);
    EXPECT_EQ(64u, desc.Height);
    EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
    avigen::Options big;
    big.width = 96;
    big.height = 64;
    EXPECT_GE(ExpectWholeFrame(channel, big), 10);
    EXPECT_EQ(0, Sink().GetCount());
    DeleteFileA(path.c_str());
}

// The frame the texture shows after the next upload, or -1 when none comes.
int NextShownFrame(Qor_DX8_MediaTexture& channel, const avigen::Options& clip) {
    if (!BindUntilUpload(channel))
        return -1;
    return ExpectWholeFrame(channel, clip);
}

// The reloads that a device loss and the sound switch make put the channel
// back where it was: the position within a frame, the status, the range,
// looping and rate; playing goes on from there, paused and stopped stay on
// that frame.
TEST_F(Loading, ReloadsKeepTheViewersPlace) {
    const avigen::Options& clip = env->placed.options;
    const float kFrameMs = 40.0f;
    Qor_DX8_MediaTexture channel;
    channel.SetStartPosition(200.0f);
    channel.SetEndPosition(5600.0f);
    ASSERT_TRUE(Load(channel, env->placed.path));
    const DWORD begin = GetTickCount();
    while (channel.GetCurrentPosition() < 2000.0f && GetTickCount() - begin < 15000) BindUntilUpload(channel);
    ASSERT_GE(channel.GetCurrentPosition(), 2000.0f) << "played to 2 s";

    struct Reload {
        const char* what;
        std::function<void()> make;
    };
    const Reload reloads[] = {
        {.what = "device loss",
         .make =
             [&] {
                 channel.InvalidateDeviceObjects();
                 EXPECT_FALSE(channel.GetIsRenderReady());
                 channel.SetTexture(0);
             }},
        {.what = "sound off", .make = [&] { channel.SetNoSound(true); }},
        {.what = "sound on", .make = [&] { channel.SetNoSound(false); }},
    };
    for (Qor_DX8_MediaTexture::ePlayBackStatus status :
         {Qor_DX8_MediaTexture::PlaybackPlaying, Qor_DX8_MediaTexture::PlaybackPaused,
          Qor_DX8_MediaTexture::PlaybackStopped}) {
        SCOPED_TRACE(StatusName(status));
        if (status == Qor_DX8_MediaTexture::PlaybackPaused)
            channel.PausePlayback();
        if (status == Qor_DX8_MediaTexture::PlaybackStopped)
            channel.StopPlayback();
        // A frame already on its way when playing ended may still arrive.
        if (status != Qor_DX8_MediaTexture::PlaybackPlaying)
            BindFor(channel, 300, nullptr);
        for (const Reload& reload : reloads) {
            SCOPED_TRACE(reload.what);
            const float position = channel.GetCurrentPosition();
            const int frame = ExpectWholeFrame(channel, clip);
            EXPECT_NEAR(frame * kFrameMs, position, kFrameMs - 1);
            ASSERT_EQ(status, channel.GetPlaybackStatus());
            const long textures = env->watching->defaultPoolTextures;
            const long copies = env->watching->GetUpdateSurfaceCalls();

            reload.make();
            ASSERT_TRUE(channel.GetIsRenderReady());
            EXPECT_EQ(textures + 1, env->watching->defaultPoolTextures) << "a new graph and texture";
            const float after = channel.GetCurrentPosition();
            printf("place after %s, %s: %.1f ms before, %s %.1f ms after\n", reload.what, StatusName(status), position,
                   StatusName(channel.GetPlaybackStatus()), after);
            EXPECT_EQ(status, channel.GetPlaybackStatus());
            EXPECT_NEAR(position, after, kFrameMs);
            EXPECT_EQ(200.0f, channel.GetStartPosition());
            EXPECT_EQ(5600.0f, channel.GetEndPosition());
            EXPECT_TRUE(channel.GetIsLoopingEnabled());
            EXPECT_EQ(1.0f, channel.GetPlaybackRate());

            // The first picture is the frame where it was; the reload's own
            // bind may have shown it already.
            const bool shown = env->watching->GetUpdateSurfaceCalls() != copies;
            EXPECT_NEAR(frame, shown ? ExpectWholeFrame(channel, clip) : NextShownFrame(channel, clip), 1);
            if (status == Qor_DX8_MediaTexture::PlaybackPlaying) {
                int last = frame;
                for (int i = 0; i < 5; ++i) {
                    const int next = NextShownFrame(channel, clip);
                    EXPECT_GE(next, last);
                    last = next;
                }
                EXPECT_GT(last, frame) << "frames keep coming";
                EXPECT_GT(channel.GetCurrentPosition(), position);
            } else {
                const Recording r = BindFor(channel, 400, nullptr);
                EXPECT_LE(r.uploads.size(), 1u) << "it stays on that frame";
                EXPECT_NEAR(position, channel.GetCurrentPosition(), kFrameMs);
            }
            EXPECT_EQ(status, channel.GetPlaybackStatus());
        }
    }
    // Starting plays from the start position as ever.
    channel.StartPlayback();
    EXPECT_NEAR(5, NextShownFrame(channel, clip), 1);
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

// A channel that does not play shows a picture all the same: the frame at
// its start position once loaded, and the frame at the target after a seek,
// stopped or paused, without starting to play.
TEST_F(Loading, ChannelThatDoesNotPlayShowsItsStartAndItsSeekTargets) {
    const avigen::Options& clip = env->placed.options;
    Qor_DX8_MediaTexture channel;
    channel.SetPlayLoad(false);
    channel.SetStartPosition(400.0f);
    ASSERT_TRUE(Load(channel, env->placed.path));
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
    EXPECT_EQ(10, NextShownFrame(channel, clip)) << "the start frame";
    EXPECT_EQ(400.0f, channel.GetCurrentPosition());

    struct Step {
        bool pause;
        unsigned targetMs;
        Qor_DX8_MediaTexture::ePlayBackStatus status;
    };
    const Step steps[] = {
        {.pause = false, .targetMs = 1200, .status = Qor_DX8_MediaTexture::PlaybackStopped},
        {.pause = false, .targetMs = 3000, .status = Qor_DX8_MediaTexture::PlaybackStopped},
        {.pause = true, .targetMs = 2000, .status = Qor_DX8_MediaTexture::PlaybackPaused},
        {.pause = false, .targetMs = 800, .status = Qor_DX8_MediaTexture::PlaybackPaused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.targetMs);
        if (step.pause)
            channel.PausePlayback();
        channel.SeekToPosition(step.targetMs);
        EXPECT_EQ(static_cast<int>(step.targetMs / 40), NextShownFrame(channel, clip));
        EXPECT_EQ(static_cast<float>(step.targetMs), channel.GetCurrentPosition());
        const Recording r = BindFor(channel, 300, nullptr);
        EXPECT_TRUE(r.uploads.empty()) << "the picture stands";
        EXPECT_EQ(step.status, channel.GetPlaybackStatus());
    }
    channel.StopPlayback();
    channel.StartPlayback();
    EXPECT_EQ(10, NextShownFrame(channel, clip)) << "playing starts at the start position";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(0, Sink().GetCount());
}

// The event queue of a channel's current graph, reached through its renderer.
// The graph's event handle is set while an event waits in the queue.
class GraphEvents {
public:
    explicit GraphEvents(Qor_DX8_MediaTexture& channel) {
        TextureRenderer* renderer = MediaTextureTestAccess::Renderer(channel);
        FILTER_INFO info = {};
        if (!renderer || FAILED(renderer->QueryFilterInfo(&info)) || !info.pGraph)
            return;
        info.pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events_));
        info.pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink_));
        info.pGraph->Release();
        OAEVENT handle = 0;
        if (events_ && SUCCEEDED(events_->GetEventHandle(&handle)))
            handle_ = reinterpret_cast<HANDLE>(handle);
    }
    ~GraphEvents() {
        if (sink_)
            sink_->Release();
        if (events_)
            events_->Release();
    }
    GraphEvents(const GraphEvents&) = delete;
    GraphEvents& operator=(const GraphEvents&) = delete;

    bool Usable() const { return handle_ && sink_; }
    bool Queued() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }
    HRESULT Post(long code) { return sink_->Notify(code, 0, 0); }

private:
    IMediaEvent* events_ = nullptr;    // one reference
    IMediaEventSink* sink_ = nullptr;  // one reference
    HANDLE handle_ = nullptr;          // the graph's
};

// The host binds about every millisecond while the clip plays out. Once the
// end is queued between two binds, the very next bind acts on it: it stops
// the channel or starts the next loop, and leaves the queue empty. (An end
// queued while a bind runs may be taken by that bind; the channel then plays
// on, or is started again, until an end comes between binds.) With sound the
// graph queues the end only once the sound renderer has finished too. A
// looping channel goes to its next loop while its last frame shows, before
// any end is queued (see LoopingShowsEveryFrameOfTheRange for the seam).
TEST_F(Loading, AnEndQueuedBetweenBindsIsHandledAtTheNextBind) {
    struct Case {
        const char* what;
        const Clip* clip;
        bool looping;
    };
    const Case cases[] = {
        {.what = "picture only, looping", .clip = &env->tiny, .looping = true},
        {.what = "picture only, not looping", .clip = &env->tiny, .looping = false},
        {.what = "with sound, looping", .clip = &env->sound, .looping = true},
        {.what = "with sound, not looping", .clip = &env->sound, .looping = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qor_DX8_MediaTexture channel;
        channel.SetLoopingEnabled(c.looping);
        ASSERT_TRUE(Load(channel, c.clip->path));
        GraphEvents events(channel);
        ASSERT_TRUE(events.Usable());
        // The first bind takes what the build queued (the clock's change).
        channel.SetTexture(0);
        ASSERT_FALSE(events.Queued());
        const DWORD start = GetTickCount();
        bool queued = false;
        if (c.looping) {
            // Until the position comes back from the end of the first pass.
            float furthest = 0.0f;
            bool looped = false;
            while (!looped && GetTickCount() - start < 15000) {
                channel.SetTexture(0);
                EXPECT_FALSE(events.Queued()) << "no end before the next loop";
                const float position = channel.GetCurrentPosition();
                furthest = std::max(furthest, position);
                looped = furthest >= 500.0f && position < furthest;
                Sleep(1);
            }
            ASSERT_TRUE(looped) << "the next loop";
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
            EXPECT_NEAR(0.0f, channel.GetCurrentPosition(), 40.0f) << "the next loop's first frame";
            EXPECT_TRUE(BindUntilUpload(channel)) << "and its frames";
            continue;
        }
        while (!queued && GetTickCount() - start < 15000) {
            if (channel.GetPlaybackStatus() == Qor_DX8_MediaTexture::PlaybackStopped)
                channel.StartPlayback();
            channel.SetTexture(0);
            Sleep(1);
            queued = events.Queued();
        }
        ASSERT_TRUE(queued) << "the clip's end";
        ASSERT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
        // Near the end; on a busy machine the last frames may be let go.
        EXPECT_GE(channel.GetCurrentPosition(), 500.0f) << "the clip has played";
        channel.SetTexture(0);
        EXPECT_FALSE(events.Queued());
        if (c.looping) {
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
            EXPECT_NEAR(0.0f, channel.GetCurrentPosition(), 1.0f) << "the next loop";
            EXPECT_TRUE(BindUntilUpload(channel)) << "and its frames";
        } else {
            EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
        }
    }
    EXPECT_EQ(0, Sink().GetCount());
}

// Events the channel does not act on are still taken from the queue, in
// every state, so that none piles up in it; the channel goes on as it was.
TEST_F(Loading, OtherEventsAreTakenFromTheQueueWhileBinding) {
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->longer.path));
    ASSERT_TRUE(BindUntilUpload(channel));
    GraphEvents events(channel);
    ASSERT_TRUE(events.Usable());
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        if (paused)
            channel.PausePlayback();
        channel.SetTexture(0);
        for (long n = 1; n <= 3; ++n) ASSERT_EQ(S_OK, events.Post(EC_USER + n));
        ASSERT_TRUE(events.Queued());
        const DWORD start = GetTickCount();
        while (events.Queued() && GetTickCount() - start < 5000) {
            channel.SetTexture(0);
            Sleep(1);
        }
        EXPECT_FALSE(events.Queued()) << "taken within 5 s";
        EXPECT_EQ(paused ? Qor_DX8_MediaTexture::PlaybackPaused : Qor_DX8_MediaTexture::PlaybackPlaying,
                  channel.GetPlaybackStatus());
    }
    EXPECT_EQ(0, Sink().GetCount());
}

// Playback rate, judged by the frames that reach the texture against the
// wall clock. A frame never shows before its time, so a busy machine can only
// make the picture lag: the frame on the texture is read at several moments
// around the one judged, and the median of how far each is off is held to
// the band.

int BlueNumber(DWORD xrgb) {
    return static_cast<int>(xrgb & 0xFF);
}

// The frame on the texture at a tick: the last one uploaded by then.
typedef int (*FrameNumber)(DWORD xrgb);

int ShownAt(const std::vector<WatchingDevice::Upload>& uploads, size_t first, DWORD tick, FrameNumber number) {
    int shown = -1;
    for (size_t i = first; i < uploads.size() && static_cast<LONG>(uploads[i].tick - tick) <= 0; ++i)
        shown = number(uploads[i].centre);
    return shown;
}

// Frames the picture is off from where the rate puts it, about `after` ms
// past upload `first`, whose frame it counts from.
double FramesOff(const std::vector<WatchingDevice::Upload>& uploads, size_t first, DWORD after, double framesPerSecond,
                 FrameNumber number = BlueNumber) {
    const DWORD begin = uploads[first].tick;
    const int from = number(uploads[first].centre);
    std::vector<double> off;
    for (int d = -200; d <= 200; d += 50) {
        const double wanted = from + static_cast<int>(framesPerSecond * (after + d) / 1000.0 + 1e-9);
        off.push_back(ShownAt(uploads, first, begin + after + d, number) - wanted);
    }
    std::sort(off.begin(), off.end());
    return off[off.size() / 2];
}

// The first upload past `first` that starts the range again, or the count.
size_t NextLoop(const std::vector<WatchingDevice::Upload>& uploads, size_t first) {
    for (size_t i = first + 1; i < uploads.size(); ++i)
        if (BlueNumber(uploads[i].centre) < BlueNumber(uploads[i - 1].centre))
            return i;
    return uploads.size();
}

// The first upload from `first` on that shows the frame, or the count.
size_t FirstShowing(const std::vector<WatchingDevice::Upload>& uploads, size_t first, int frame) {
    for (size_t i = first; i < uploads.size(); ++i)
        if (BlueNumber(uploads[i].centre) == frame)
            return i;
    return uploads.size();
}

// The volume of the channel's sound renderer, or 1 when its graph has none.
long SoundVolume(Qor_DX8_MediaTexture& channel) {
    long volume = 1;
    IGraphBuilder* graph = MediaTextureTestAccess::Graph(channel);
    IEnumFilters* filters = nullptr;
    if (!graph || FAILED(graph->EnumFilters(&filters)) || !filters)
        return volume;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK && filter) {
        IBasicAudio* audio = nullptr;
        if (SUCCEEDED(filter->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio))) && audio) {
            audio->get_Volume(&volume);
            audio->Release();
        }
        filter->Release();
    }
    filters->Release();
    return volume;
}

// Binds until the recording runs 1.3 s past the upload that `start` picks
// (the count while there is none yet), or 8 s have gone.
Recording BindPast(Qor_DX8_MediaTexture& channel,
                   const std::function<size_t(const std::vector<WatchingDevice::Upload>&)>& start) {
    return BindFor(channel, 8000, [&](const std::vector<WatchingDevice::Upload>& u) {
        const size_t at = start(u);
        return at < u.size() && u.back().tick - u[at].tick >= 1300;
    });
}

// A four-second clip of 100 numbered frames at 25 fps, with sound and (after
// a reload) without: at 2.0 the first second shows 50 frames and the loop
// comes after two seconds, at 0.5 it shows 12; the rate holds after the
// loop and after a seek, and the position stays the media time of the frame.
TEST_F(Loading, RateSetsHowFastThePictureMoves) {
    struct Case {
        float rate;
        double band;     // frames either side
        bool loopsSoon;  // within the recording
    };
    const Case cases[] = {{.rate = 2.0f, .band = 3, .loopsSoon = true}, {.rate = 0.5f, .band = 2, .loopsSoon = false}};
    const float kFrameMs = 40.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const double fps = 25.0 * c.rate;
        Qor_DX8_MediaTexture channel;
        channel.SetPlaybackRate(c.rate);
        ASSERT_TRUE(Load(channel, env->fourSeconds.path));
        for (bool sound : {true, false}) {
            SCOPED_TRACE(sound ? "with sound" : "without sound, reloaded");
            if (!sound) {
                // A reload goes on where the picture was; from the start
                // again, so that the loop comes soon.
                channel.SetNoSound(true);
                channel.SeekToPosition(0);
            }
            EXPECT_EQ(c.rate, channel.GetPlaybackRate());
            // The platform plays sound at its own pitch only, chopped at any
            // other rate: it is silent.
            EXPECT_EQ(sound ? -10000 : 1, SoundVolume(channel));

            // From frame 0, on into the next loop where it comes soon.
            const bool loopsSoon = c.loopsSoon;
            Recording r = BindPast(channel, [loopsSoon](const std::vector<WatchingDevice::Upload>& u) {
                const size_t first = FirstShowing(u, 0, 0);
                return loopsSoon && first < u.size() ? NextLoop(u, first) : first;
            });
            const size_t first = FirstShowing(r.uploads, 0, 0);
            ASSERT_LT(first, r.uploads.size()) << "frame 0";
            EXPECT_NEAR(0.0, FramesOff(r.uploads, first, 1000, fps), c.band) << "the first second";
            if (c.loopsSoon) {
                const size_t loop = NextLoop(r.uploads, first);
                ASSERT_LT(loop, r.uploads.size()) << "a loop";
                const DWORD loopedAfter = r.uploads[loop].tick - r.uploads[first].tick;
                EXPECT_GE(loopedAfter, 1800u);
                EXPECT_LE(loopedAfter, 2800u);
                EXPECT_EQ(0, BlueNumber(r.uploads[loop].centre));
                EXPECT_NEAR(0.0, FramesOff(r.uploads, loop, 1000, fps), c.band) << "after the loop";
            }

            channel.SeekToPosition(1000);
            r = BindPast(channel, [](const std::vector<WatchingDevice::Upload>& u) { return FirstShowing(u, 0, 25); });
            const size_t sought = FirstShowing(r.uploads, 0, 25);
            ASSERT_LT(sought, r.uploads.size()) << "the frame sought";
            EXPECT_NEAR(0.0, FramesOff(r.uploads, sought, 1000, fps), c.band) << "after the seek";
            EXPECT_EQ(c.rate, channel.GetPlaybackRate());
            // Media time, not wall-clock time.
            EXPECT_NEAR(BlueNumber(r.uploads.back().centre) * kFrameMs, channel.GetCurrentPosition(), kFrameMs);
        }
        EXPECT_EQ(0, Sink().GetCount());
    }
}

// The ffmpeg clips, H.264 with its late stamps among them: the position is
// the media time of the frame on the texture at any rate, and at 0.5 the
// first second shows 12 frames.
TEST_F(Loading, PositionKeepsToMediaTimeAtAnyRate) {
    for (const char* file : {"numbered_1s.avi", "numbered_1s.mp4"}) {
        for (float rate : {0.5f, 2.0f}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(rate));
            Qor_DX8_MediaTexture channel;
            channel.SetPlaybackRate(rate);
            ASSERT_TRUE(Load(channel, Fixture(file)));
            BindComparingPosition(channel, 1400);
            env->watching->recording = false;
            const std::vector<WatchingDevice::Upload> uploads = env->watching->uploads;
            ASSERT_GE(uploads.size(), 5u);
            EXPECT_EQ(0, NumberOfGrey(uploads.front().centre));
            if (rate == 0.5f) {
                EXPECT_NEAR(0.0, FramesOff(uploads, 0, 1000, 12.5, NumberOfGrey), 2);
            }
            EXPECT_EQ(0, Sink().GetCount());
        }
    }
}

// Rates that mean no speed are refused, and so is one the platform cannot
// play; each says so, and the picture goes on at the rate it had.
TEST_F(Loading, RefusedRatesKeepThePreviousOne) {
    const char kNoSpeed[] = "MediaGraphPlayer: rate refused, it must be a positive number";
    const char kRefused[] = "MediaGraphPlayer: rate refused by the graph, the previous rate is kept";
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float rate;
        const char* message;
    };
    const Case cases[] = {{.rate = 0.0f, .message = kNoSpeed},          {.rate = -1.0f, .message = kNoSpeed},
                          {.rate = -inf, .message = kNoSpeed},          {.rate = inf, .message = kNoSpeed},
                          {.rate = std::nanf(""), .message = kNoSpeed}, {.rate = 0.005f, .message = kRefused},
                          {.rate = 5000.0f, .message = kRefused}};

    // Before a load only the meaningless ones can be told apart.
    Qor_DX8_MediaTexture channel;
    channel.SetPlaybackRate(std::nanf(""));
    EXPECT_EQ(1, Sink().CountOf(kNoSpeed));
    Sink().Clear();

    ASSERT_TRUE(Load(channel, env->fourSeconds.path));
    channel.SetPlaybackRate(2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Sink().Clear();
        channel.SetPlaybackRate(c.rate);
        EXPECT_EQ(1, Sink().GetCount());
        EXPECT_EQ(1, Sink().CountOf(c.message));
        EXPECT_EQ(2.0f, channel.GetPlaybackRate());
    }
    Sink().Clear();
    channel.SeekToPosition(0);
    const Recording r =
        BindPast(channel, [](const std::vector<WatchingDevice::Upload>& u) { return FirstShowing(u, 0, 0); });
    const size_t first = FirstShowing(r.uploads, 0, 0);
    ASSERT_LT(first, r.uploads.size());
    EXPECT_NEAR(0.0, FramesOff(r.uploads, first, 1000, 50.0), 3) << "still at 2.0";
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(-10000, SoundVolume(channel));

    channel.SetPlaybackRate(1.0f);
    EXPECT_EQ(1.0f, channel.GetPlaybackRate());
    EXPECT_EQ(0, SoundVolume(channel)) << "sound again at the normal rate";
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

// With sound, every restart (a start at a start position, a seek of a
// playing channel, a rate change, and back) shows the new position's first
// frame at once and goes on from there. The platform's sound renderer may
// complete its pause only once the picture's stream runs (Wine 10's, with a
// splitter that hands on the streams of an interleaved file in turn): a
// restart that waited for it froze the picture for a second or for good.
TEST_F(Loading, RestartsWithSoundShowTheirFirstFrameAtOnce) {
    struct Restart {
        const char* what;
        std::function<void(Qor_DX8_MediaTexture&)> act;
        int frame;  // the first frame to show, -1: any
        float rate;
    };
    const Restart restarts[] = {
        {.what = "start at a start position",
         .act =
             [](Qor_DX8_MediaTexture& ch) {
                 ch.SetStartPosition(1000.0f);
                 ch.StartPlayback();
             },
         .frame = 25,
         .rate = 1.0f},
        {.what = "seek while playing",
         .act = [](Qor_DX8_MediaTexture& ch) { ch.SeekToPosition(400); },
         .frame = 10,
         .rate = 1.0f},
        {.what = "rate 2",
         .act = [](Qor_DX8_MediaTexture& ch) { ch.SetPlaybackRate(2.0f); },
         .frame = -1,
         .rate = 2.0f},
        {.what = "rate 1 again",
         .act = [](Qor_DX8_MediaTexture& ch) { ch.SetPlaybackRate(1.0f); },
         .frame = -1,
         .rate = 1.0f},
    };
    // Generous for a busy machine; the freeze was a second and more.
    const DWORD kFirstFrameMs = 600;
    const DWORD kHoldMs = 600;
    struct Source {
        std::string path;
        bool numbered;
    };
    for (const Source& source : {Source{env->fourSeconds.path, true}, Source{Fixture("h264_aac.mp4"), false}}) {
        SCOPED_TRACE(source.path);
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, source.path));
        ASSERT_TRUE(BindUntilUpload(channel));
        for (const Restart& restart : restarts) {
            SCOPED_TRACE(restart.what);
            restart.act(channel);
            const DWORD acted = GetTickCount();
            const Recording r = BindFor(channel, 1200, nullptr);
            ASSERT_FALSE(r.uploads.empty()) << "no frame after the restart";
            // A frame from before the restart may go up first.
            size_t first = 0;
            if (source.numbered && restart.frame >= 0)
                first = FirstShowing(r.uploads, 0, restart.frame);
            ASSERT_LT(first, r.uploads.size()) << "the frame at the new position";
            EXPECT_LT(r.uploads[first].tick - acted, kFirstFrameMs) << "the first frame";
            EXPECT_LT(LongestHold(r.uploads), kHoldMs) << "frames follow";
            EXPECT_GE(r.uploads.size(), static_cast<size_t>(12 * restart.rate)) << "in 1.2 s at 25 fps";
        }
        EXPECT_EQ(0, Sink().GetCount());
    }
}

}  // namespace
