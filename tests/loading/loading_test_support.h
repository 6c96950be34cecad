// Shared by the loading tests: the plug-in's exported channel on a real
// filter graph, real AVI files on disk and a real Direct3D 9 device. The
// device is wrapped so the tests can count frame copies and binds, and fail a
// texture creation where they need to.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dshowbase/comptr.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "renderer/TextureRenderer.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/test_access.h"
#include "tests/support/process_usage.h"
#include "tests/support/usage_checks.h"
#include "tools/avigen/avigen.h"
#include "tools/mtplay/CountingDevice.h"

namespace loadingtest {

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
            ReleaseAndNull(lastStaging);
            lastStaging = *out;
            lastStaging->AddRef();
        }
        return hr;
    }

    void ForgetStaging() { ReleaseAndNull(lastStaging); }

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
        ReleaseAndNull(watching);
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

// Made once for the whole program, before its first test.
extern LoadingEnvironment* const env;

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
bool BindUntilUpload(Qor_DX8_MediaTexture& channel);
int ExpectWholeFrame(Qor_DX8_MediaTexture& channel, const avigen::Options& o);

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

// The ffmpeg clips of make-fixtures.sh. Frame n of a numbered clip is a flat
// grey of RGB level about 10.46 n.
std::string Fixture(const char* name);
int NumberOfGrey(DWORD xrgb);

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

// Binds about every millisecond for ms, or until done says so, recording.
Recording BindFor(Qor_DX8_MediaTexture& channel, DWORD ms,
                  const std::function<bool(const std::vector<WatchingDevice::Upload>&)>& done);

// The longest time the picture stood still between two uploads.
DWORD LongestHold(const std::vector<WatchingDevice::Upload>& uploads);

// Runs an action that must come back promptly; a hang ends the program with
// a failure rather than waiting for the suite's time-out.
void ExpectPrompt(const char* what, const std::function<void()>& action, DWORD limitMs = 15000);

// The frame the texture shows after the next upload, or -1 when none comes.
int NextShownFrame(Qor_DX8_MediaTexture& channel, const avigen::Options& clip);

}  // namespace loadingtest
