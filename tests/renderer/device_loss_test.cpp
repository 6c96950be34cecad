// Device loss and the threads of Direct3D, end to end: the exported channel
// on real graphs and real devices made without D3DCREATE_MULTITHREADED, as
// most hosts make theirs. The devices are wrapped so that every device and
// texture call (D3DX's included) notes the thread it came from, and every
// frame copied into a device texture notes its number and the time.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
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
#include "tests/support/temp_folder.h"
#include "tests/support/test_access.h"
#include "tools/avigen/avigen.h"
#include "tools/mtplay/CountingDevice.h"
#include "tools/testsources/testsources.h"

namespace {

using channeltest::Load;
using channeltest::Sink;

// Every call the watched objects get, and the ones that came from another
// thread than the one that made the log (the host thread of the test).
class CallLog {
public:
    CallLog() : host_(GetCurrentThreadId()) {}

    void Note(const char* what) {
        std::lock_guard<std::mutex> lock(lock_);
        ++calls_;
        const DWORD thread = GetCurrentThreadId();
        if (thread != host_ && strangers_.size() < 20)
            strangers_.push_back(std::string(what) + " on thread " + std::to_string(thread));
    }
    long Calls() {
        std::lock_guard<std::mutex> lock(lock_);
        return calls_;
    }
    std::vector<std::string> Strangers() {
        std::lock_guard<std::mutex> lock(lock_);
        return strangers_;
    }

private:
    const DWORD host_;
    std::mutex lock_;  // the calls watched may come from any thread
    long calls_ = 0;
    std::vector<std::string> strangers_;
};

// {C7E9A3F1-3B52-4D8E-9A61-0F2B7D4C5E10}: asks a texture whether it is a
// WatchedTexture, which a real one denies.
const GUID IID_WatchedTexture = {0xc7e9a3f1, 0x3b52, 0x4d8e, {0x9a, 0x61, 0x0f, 0x2b, 0x7d, 0x4c, 0x5e, 0x10}};

// A texture that notes each call and forwards it to the real one.
class WatchedTexture final : public IDirect3DTexture9 {
public:
    WatchedTexture(IDirect3DTexture9* real, IDirect3DDevice9* device, std::shared_ptr<CallLog> log)
        : real_(real), device_(device), log_(std::move(log)) {}

    IDirect3DTexture9* Real() const { return real_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        log_->Note("texture QueryInterface");
        if (!out)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_WatchedTexture) || IsEqualGUID(iid, IID_IUnknown) ||
            IsEqualGUID(iid, __uuidof(IDirect3DResource9)) || IsEqualGUID(iid, __uuidof(IDirect3DBaseTexture9)) ||
            IsEqualGUID(iid, __uuidof(IDirect3DTexture9))) {
            *out = static_cast<IDirect3DTexture9*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        log_->Note("texture AddRef");
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        log_->Note("texture Release");
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            real_->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override {
        log_->Note("texture GetDevice");
        if (!device)
            return D3DERR_INVALIDCALL;
        device_->AddRef();
        *device = device_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override {
        log_->Note("texture SetPrivateData");
        return real_->SetPrivateData(guid, data, size, flags);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void* data, DWORD* size) override {
        log_->Note("texture GetPrivateData");
        return real_->GetPrivateData(guid, data, size);
    }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID guid) override {
        log_->Note("texture FreePrivateData");
        return real_->FreePrivateData(guid);
    }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override {
        log_->Note("texture SetPriority");
        return real_->SetPriority(priority);
    }
    DWORD STDMETHODCALLTYPE GetPriority() override {
        log_->Note("texture GetPriority");
        return real_->GetPriority();
    }
    void STDMETHODCALLTYPE PreLoad() override {
        log_->Note("texture PreLoad");
        real_->PreLoad();
    }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override {
        log_->Note("texture GetType");
        return real_->GetType();
    }
    DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override {
        log_->Note("texture SetLOD");
        return real_->SetLOD(lod);
    }
    DWORD STDMETHODCALLTYPE GetLOD() override {
        log_->Note("texture GetLOD");
        return real_->GetLOD();
    }
    DWORD STDMETHODCALLTYPE GetLevelCount() override {
        log_->Note("texture GetLevelCount");
        return real_->GetLevelCount();
    }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type) override {
        log_->Note("texture SetAutoGenFilterType");
        return real_->SetAutoGenFilterType(type);
    }
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override {
        log_->Note("texture GetAutoGenFilterType");
        return real_->GetAutoGenFilterType();
    }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override {
        log_->Note("texture GenerateMipSubLevels");
        real_->GenerateMipSubLevels();
    }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        log_->Note("texture GetLevelDesc");
        return real_->GetLevelDesc(level, desc);
    }
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
        log_->Note("texture GetSurfaceLevel");
        return real_->GetSurfaceLevel(level, surface);
    }
    HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        log_->Note("texture LockRect");
        return real_->LockRect(level, locked, rect, flags);
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override {
        log_->Note("texture UnlockRect");
        return real_->UnlockRect(level);
    }
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT* rect) override {
        log_->Note("texture AddDirtyRect");
        return real_->AddDirtyRect(rect);
    }

private:
    virtual ~WatchedTexture() = default;

    IDirect3DTexture9* real_;   // one reference
    IDirect3DDevice9* device_;  // the watching device, no reference
    std::shared_ptr<CallLog> log_;
    LONG refs_ = 1;
};

// The real texture behind a watched one, or the texture itself.
IDirect3DBaseTexture9* Unwrapped(IDirect3DBaseTexture9* texture) {
    if (!texture)
        return nullptr;
    void* watched = nullptr;
    if (FAILED(texture->QueryInterface(IID_WatchedTexture, &watched)) || !watched)
        return texture;
    // The caller's reference keeps it alive past this one.
    ComPtr<IDirect3DTexture9> held(static_cast<IDirect3DTexture9*>(watched));
    return static_cast<WatchedTexture*>(held.Get())->Real();
}

// A frame copied into a device texture: its number (the blue of the top
// left pixel of avigen's pattern), its width and when it came.
struct Shown {
    int frame;
    UINT width;
    double ms;
};

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Notes the thread of every call, hands out watched textures, and notes
// each frame copied.
class ThreadWatchingDevice final : public CountingDevice {
public:
    ThreadWatchingDevice(IDirect3DDevice9* real, std::shared_ptr<CallLog> log)
        : CountingDevice(real), log_(std::move(log)) {}

    CallLog& Log() { return *log_; }

    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared) override {
        const HRESULT hr = CountingDevice::CreateTexture(width, height, levels, usage, format, pool, out, shared);
        if (SUCCEEDED(hr) && out && *out)
            *out = new WatchedTexture(*out, this, log_);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
        return CountingDevice::SetTexture(stage, Unwrapped(texture));
    }
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* target) override {
        return CountingDevice::UpdateTexture(Unwrapped(source), Unwrapped(target));
    }
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* rect, IDirect3DSurface9* target,
                                            const POINT* point) override {
        Shown shown = {.frame = -1, .width = 0, .ms = 0.0};
        D3DSURFACE_DESC desc;
        D3DLOCKED_RECT locked;
        if (source && SUCCEEDED(source->GetDesc(&desc)) &&
            SUCCEEDED(source->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            shown.frame = static_cast<const BYTE*>(locked.pBits)[0];
            shown.width = desc.Width;
            source->UnlockRect();
        }
        const HRESULT hr = CountingDevice::UpdateSurface(source, rect, target, point);
        shown.ms = NowMs();
        if (SUCCEEDED(hr))
            shown_.push_back(shown);
        return hr;
    }

    // Host thread only, as the copies.
    const std::vector<Shown>& ShownFrames() const { return shown_; }

protected:
    void OnCall(const char* method) override { log_->Note(method); }

private:
    ~ThreadWatchingDevice() override = default;

    std::shared_ptr<CallLog> log_;
    std::vector<Shown> shown_;
};

// A real device without D3DCREATE_MULTITHREADED, watched; the channels'
// device source gives it while it is in use.
class WatchedDevice {
public:
    explicit WatchedDevice(std::shared_ptr<CallLog> log = std::make_shared<CallLog>()) {
        made_ = device_.Create(false);
        if (SUCCEEDED(made_))
            watching_ = ComPtr<ThreadWatchingDevice>(new ThreadWatchingDevice(device_.Device(), std::move(log)));
    }
    ~WatchedDevice() {
        if (Qor_DX8_DeviceSource::GetDefault()->GetDirect3dDevice() == watching_.Get())
            Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    }
    HRESULT Made() const { return made_; }
    ThreadWatchingDevice* operator->() const { return watching_.Get(); }
    ThreadWatchingDevice* Get() const { return watching_.Get(); }
    void Use() { Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(watching_.Get()); }
    // The host's Reset, with the parameters the device was made with. It
    // fails while a D3DPOOL_DEFAULT texture is left.
    HRESULT Reset() {
        D3DPRESENT_PARAMETERS pp = device_.Params();
        return watching_->Reset(&pp);
    }
    // References to the real device: ours and the watcher's, and one for
    // every texture of it still alive.
    ULONG RealReferences() const {
        device_.Device()->AddRef();
        return device_.Device()->Release();
    }

private:
    D3DTestDevice device_;
    HRESULT made_ = E_FAIL;
    ComPtr<ThreadWatchingDevice> watching_;
};

class DeviceLossEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder.reset(new TempFolder(temp, "mt_device_loss_"));
        ASSERT_FALSE(folder->Path().empty());
        // Six seconds of numbered frames at 25 a second, with sound.
        played.path = folder->File("played.avi");
        played.options.width = 64;
        played.options.height = 48;
        played.options.frames = 150;
        played.options.fps = 25;
        played.options.audio = true;
        std::string error;
        ASSERT_TRUE(avigen::WriteAvi(played.path, played.options, &error)) << error;
        // Numbered frames whose size doubles halfway, from our test source.
        sizes = folder->File("sizes.mtsrc");
        const testsources::Shape& shape = testsources::kShapes[testsources::kShapeCount - 1];
        ASSERT_TRUE(shape.changesSize);
        ASSERT_TRUE(testsources::WriteSourceFile(sizes.c_str(), shape, 48, 32, 20, 25));
    }
    void TearDown() override { folder.reset(); }

    struct Clip {
        std::string path;
        avigen::Options options;
    };
    std::unique_ptr<TempFolder> folder;
    Clip played;
    std::string sizes;
};

DeviceLossEnvironment* const env =
    static_cast<DeviceLossEnvironment*>(::testing::AddGlobalTestEnvironment(new DeviceLossEnvironment));

const double kFrameMs = 40.0;

// Binds as a host drawing at about 200 frames a second would, until done
// says so or ms have passed; false on the time-out. check runs after every
// bind.
bool BindUntil(Qor_DX8_MediaTexture& channel, DWORD ms, const std::function<bool()>& done,
               const std::function<void()>& check = nullptr) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        channel.SetTexture(0);
        if (check)
            check();
        if (done())
            return true;
        Sleep(5);
    }
    return false;
}

// The frames the device's texture showed from `from` on, each once: a frame
// copied again (into a texture made anew) is the same picture.
std::vector<Shown> NewFrames(const std::vector<Shown>& shown, size_t from) {
    std::vector<Shown> frames;
    for (size_t i = from; i < shown.size(); ++i)
        if (frames.empty() || frames.back().frame != shown[i].frame)
            frames.push_back(shown[i]);
    return frames;
}

// The platform's sound renderer in the graph, or null.
ComPtr<IBaseFilter> SoundRenderer(IGraphBuilder* graph) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.Put())))
        return ComPtr<IBaseFilter>();
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
        CLSID clsid = GUID_NULL;
        if (SUCCEEDED(filter->GetClassID(&clsid)) && IsEqualGUID(clsid, CLSID_DSoundRender))
            return filter;
    }
    return ComPtr<IBaseFilter>();
}

FILTER_STATE StateOf(IBaseFilter* filter) {
    FILTER_STATE state = State_Stopped;
    filter->GetState(100, &state);
    return state;
}

int ShownFrame(Qor_DX8_MediaTexture& channel, const WatchedDevice& device) {
    return channeltest::ExpectWholeFrame(channel, device.Get(), env->played.options);
}

TEST(DeviceLoss, EveryDirect3DCallComesFromTheHostThread) {
    auto log = std::make_shared<CallLog>();
    // The second stands for the device a host makes after destroying its
    // first; they outlive the channel, as a host's device does.
    WatchedDevice first(log), second(log);
    ASSERT_EQ(S_OK, first.Made());
    ASSERT_EQ(S_OK, second.Made());
    first.Use();
    {
        Qor_DX8_MediaTexture channel;
        channel.SetLoopingEnabled(false);

        // A stream whose frames double their size in mid-play.
        ASSERT_TRUE(Load(channel, env->sizes));
        ASSERT_TRUE(BindUntil(channel, 8000, [&] {
            const std::vector<Shown>& shown = first->ShownFrames();
            return !shown.empty() && shown.back().width == 96;
        })) << "frames of the new size reached the texture";
        ASSERT_EQ(48u, first->ShownFrames().front().width);

        // A clip with sound, played; a reset while it plays.
        ASSERT_TRUE(Load(channel, env->played.path));
        size_t seen = first->ShownFrames().size();
        ASSERT_TRUE(BindUntil(channel, 8000, [&] { return first->ShownFrames().size() >= seen + 10; }));
        channel.InvalidateDeviceObjects();
        ASSERT_EQ(S_OK, first.Reset()) << "no D3DPOOL_DEFAULT texture left at the reset";
        seen = first->ShownFrames().size();
        ASSERT_TRUE(BindUntil(channel, 8000, [&] { return first->ShownFrames().size() >= seen + 10; }));

        // The host makes a new device and gives it to the channel.
        channel.InvalidateDeviceObjects();
        second.Use();
        ASSERT_TRUE(BindUntil(channel, 8000, [&] { return second->ShownFrames().size() >= 10; }));
        EXPECT_EQ(0, Sink().GetCount());
    }  // the channel goes, with its graph and textures
    EXPECT_GT(log->Calls(), 500) << "the calls were watched";
    const std::vector<std::string> strangers = log->Strangers();
    std::string list;
    for (const std::string& s : strangers) list += "\n  " + s;
    EXPECT_TRUE(strangers.empty()) << "Direct3D calls from other threads:" << list;
}

// A reset while the clip plays costs the picture no frame and the sound no
// restart: the graph plays on through it, and the first frame shown after it
// is the one after the last shown before it. Paused and stopped, the picture
// stays on its frame.
TEST(DeviceLoss, ResetWhilePlayingKeepsTheGraphAndTheFrames) {
    WatchedDevice device;
    ASSERT_EQ(S_OK, device.Made());
    device.Use();
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->played.path));
    IGraphBuilder* const graph = MediaTextureTestAccess::Graph(channel);
    ASSERT_NE(nullptr, graph);
    TextureRenderer* const renderer = MediaTextureTestAccess::Renderer(channel);
    ASSERT_NE(nullptr, renderer);
    // Held, so that a new graph could not take the old one's address.
    graph->AddRef();
    ComPtr<IGraphBuilder> holdGraph(graph);
    ComPtr<IBaseFilter> sound = SoundRenderer(graph);
    ASSERT_TRUE(sound) << "the clip's sound is rendered";

    // After every bind: the same graph, the sound running.
    int checks = 0;
    auto playsOn = [&] {
        ++checks;
        ASSERT_EQ(graph, MediaTextureTestAccess::Graph(channel));
        ASSERT_EQ(State_Running, StateOf(sound.Get())) << "the sound renderer stopped";
    };
    size_t playing = device->ShownFrames().size();
    ASSERT_TRUE(BindUntil(channel, 10000, [&] { return channel.GetCurrentPosition() >= 800.0f; }));
    double longestPlain = 0.0;
    const std::vector<Shown> warm = NewFrames(device->ShownFrames(), playing);
    for (size_t i = 2; i < warm.size(); ++i) longestPlain = std::max(longestPlain, warm[i].ms - warm[i - 1].ms);
    for (int reset = 0; reset < 4 && !HasFatalFailure(); ++reset) {
        SCOPED_TRACE(testing::Message() << "reset " << reset);
        // Reset just after a frame was taken, one that no sample was passed
        // over for while it waited (a busy machine's host can be late with
        // any frame). The next sample then goes into the frame buffer
        // whatever the host does, and it must be the next frame shown.
        size_t from = 0;
        bool clean = false;
        LONG passed = renderer->GetSamplesPassedOver();
        for (int frames = 0; frames < 50 && !clean; ++frames) {
            from = device->ShownFrames().size();
            ASSERT_TRUE(BindUntil(channel, 2000, [&] { return device->ShownFrames().size() > from; }, playsOn));
            const LONG now = renderer->GetSamplesPassedOver();
            clean = now == passed;
            passed = now;
        }
        ASSERT_TRUE(clean) << "every frame came while the one before still waited";
        const Shown last = device->ShownFrames().back();

        channel.InvalidateDeviceObjects();
        EXPECT_FALSE(channel.GetIsRenderReady());
        ASSERT_EQ(S_OK, device.Reset());
        from = device->ShownFrames().size();
        ASSERT_TRUE(BindUntil(
            channel, 2000,
            [&] {
                return !NewFrames(device->ShownFrames(), from).empty() &&
                       NewFrames(device->ShownFrames(), from).back().frame != last.frame;
            },
            playsOn));
        EXPECT_TRUE(channel.GetIsRenderReady());
        const std::vector<Shown> after = NewFrames(device->ShownFrames(), from);
        // The texture made anew shows the frame on show before, then the next.
        const Shown& next = after.back();
        EXPECT_EQ((last.frame + 1) & 0xFF, next.frame) << "frame " << last.frame << " was followed by " << next.frame;
        // Two frames' time, or one more than the longest a frame stayed up in
        // plain play on a machine this busy.
        const double still = next.ms - last.ms;
        printf("reset %d: frame %d on show %.1f ms, then frame %d; longest in plain play %.1f ms\n", reset, last.frame,
               still, next.frame, longestPlain);
        EXPECT_LE(still, kFrameMs + std::max(kFrameMs, longestPlain)) << "the picture stood still";
        from = device->ShownFrames().size();
        BindUntil(channel, 500, [] { return false; }, playsOn);
        const std::vector<Shown> plain = NewFrames(device->ShownFrames(), from);
        for (size_t i = 1; i < plain.size(); ++i) longestPlain = std::max(longestPlain, plain[i].ms - plain[i - 1].ms);
    }
    EXPECT_GT(checks, 100);

    // Paused and stopped: the same frame before and after, where it was.
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "paused" : "stopped");
        if (pause)
            channel.PausePlayback();
        else
            channel.StopPlayback();
        // A frame already on its way may still arrive.
        BindUntil(channel, 300, [] { return false; });
        const Qor_DX8_MediaTexture::ePlayBackStatus status = channel.GetPlaybackStatus();
        ASSERT_EQ(pause ? Qor_DX8_MediaTexture::PlaybackPaused : Qor_DX8_MediaTexture::PlaybackStopped, status);
        const float position = channel.GetCurrentPosition();
        const int frame = ShownFrame(channel, device);

        channel.InvalidateDeviceObjects();
        ASSERT_EQ(S_OK, device.Reset());
        channel.SetTexture(0);
        EXPECT_TRUE(channel.GetIsRenderReady());
        BindUntil(channel, 300, [] { return false; });
        EXPECT_EQ(frame, ShownFrame(channel, device));
        EXPECT_EQ(status, channel.GetPlaybackStatus());
        EXPECT_NEAR(position, channel.GetCurrentPosition(), kFrameMs);
        EXPECT_EQ(graph, MediaTextureTestAccess::Graph(channel));
    }
    EXPECT_EQ(0, Sink().GetCount());
}

// A host that destroys its device and makes another: the frames go on on the
// new device's texture, and the old device is not touched again once the
// channel has let go of its objects.
TEST(DeviceLoss, FramesReachARecreatedDevice) {
    auto oldLog = std::make_shared<CallLog>();
    std::unique_ptr<WatchedDevice> old(new WatchedDevice(oldLog));
    ASSERT_EQ(S_OK, old->Made());
    old->Use();
    const ULONG unused = old->RealReferences();
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->played.path));
    IGraphBuilder* const graph = MediaTextureTestAccess::Graph(channel);
    graph->AddRef();
    ComPtr<IGraphBuilder> holdGraph(graph);
    ASSERT_TRUE(BindUntil(channel, 10000, [&] { return channel.GetCurrentPosition() >= 800.0f; }));
    const int before = ShownFrame(channel, *old);

    channel.InvalidateDeviceObjects();
    const long oldCalls = oldLog->Calls();
    EXPECT_EQ(unused, old->RealReferences()) << "a texture of the old device is left";

    WatchedDevice fresh;
    ASSERT_EQ(S_OK, fresh.Made());
    fresh.Use();
    ASSERT_TRUE(BindUntil(channel, 8000, [&] { return NewFrames(fresh->ShownFrames(), 0).size() >= 5; }));
    const int after = ShownFrame(channel, fresh);
    EXPECT_GT((after - before) & 0xFF, 0) << "frame " << before << ", then " << after;
    EXPECT_LT((after - before) & 0xFF, 100);
    EXPECT_EQ(graph, MediaTextureTestAccess::Graph(channel));
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPlaying, channel.GetPlaybackStatus());
    EXPECT_EQ(oldCalls, oldLog->Calls()) << "the old device was called after InvalidateDeviceObjects";
    EXPECT_EQ(0, Sink().GetCount());
}

// Where the next bind can make no textures (here: the host gives no device
// then), the graph must be built again: the source is loaded again where it
// stood, once a device is there.
TEST(DeviceLoss, WithoutADeviceTheSourceIsLoadedAgainInPlace) {
    WatchedDevice device;
    ASSERT_EQ(S_OK, device.Made());
    device.Use();
    Sink().Clear();
    Qor_DX8_MediaTexture channel;
    ASSERT_TRUE(Load(channel, env->played.path));
    ASSERT_TRUE(BindUntil(channel, 10000, [&] { return channel.GetCurrentPosition() >= 1000.0f; }));
    channel.PausePlayback();
    BindUntil(channel, 300, [] { return false; });
    const float position = channel.GetCurrentPosition();
    const int frame = ShownFrame(channel, device);
    IGraphBuilder* const graph = MediaTextureTestAccess::Graph(channel);
    graph->AddRef();
    ComPtr<IGraphBuilder> holdGraph(graph);

    channel.InvalidateDeviceObjects();
    ASSERT_EQ(S_OK, device.Reset());
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    channel.SetTexture(0);
    EXPECT_FALSE(channel.GetIsRenderReady());
    EXPECT_EQ(1, Sink().CountOf("GetDirect3dDevice"));

    Sink().Clear();
    device.Use();
    // The next reload waits out the back-off after the failed one.
    ASSERT_TRUE(BindUntil(channel, 5000, [&] { return channel.GetIsRenderReady(); }));
    EXPECT_NE(graph, MediaTextureTestAccess::Graph(channel)) << "a new graph";
    BindUntil(channel, 300, [] { return false; });
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackPaused, channel.GetPlaybackStatus());
    EXPECT_NEAR(position, channel.GetCurrentPosition(), kFrameMs);
    EXPECT_NEAR(frame, ShownFrame(channel, device), 1);
    EXPECT_EQ(0, Sink().GetCount());
}

}  // namespace
