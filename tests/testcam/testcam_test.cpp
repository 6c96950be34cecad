// The test camera as capture clients see it: the formats it lists, SetFormat
// honoured, no cueing while paused, stamps on the graph clock, real JPEG
// frames, picture controls, dropped-frame counts and unplugging. Each case
// binds a registered device through the system device enumerator and
// connects it straight to a sink that records what arrives. The CTest entry
// holds the video_input_category lock.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <wincodec.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dshowbase/comptr.h"
#include "dshowbase/dshowbase.h"
#include "tests/support/graph_events.h"
#include "tests/support/test_camera.h"
#include "tools/jpeg/JpegEncoder.h"

namespace {

constexpr REFERENCE_TIME kMs = 10000;
// {5B0C2E61-7A4D-4F7E-9C1B-2D3E4F506172}
const CLSID kSinkClsid = {0x5b0c2e61, 0x7a4d, 0x4f7e, {0x9c, 0x1b, 0x2d, 0x3e, 0x4f, 0x50, 0x61, 0x72}};

struct Received {
    REFERENCE_TIME start = -1;
    REFERENCE_TIME end = -1;
    bool stamped = false;
    REFERENCE_TIME arrived = -1;  // the graph's stream time on arrival
    std::vector<BYTE> data;
};

class RecordingSink;

// Takes any video and keeps every sample's times and the newest picture.
class SinkPin : public CBaseInputPin {
public:
    SinkPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override;

private:
    RecordingSink* sink_;
};

class RecordingSink : public CBaseFilter {
public:
    RecordingSink() : CBaseFilter(TEXT("recording sink"), nullptr, &lock_, kSinkClsid) {
        HRESULT hr = S_OK;
        pin_ = new SinkPin(this, &lock_, &hr);
    }
    ~RecordingSink() override { delete pin_; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

    void Record(IMediaSample* sample) {
        Received r;
        r.stamped = sample->GetTime(&r.start, &r.end) == S_OK;
        CRefTime now;
        if (SUCCEEDED(StreamTime(now)))
            r.arrived = now;
        BYTE* data = nullptr;
        if (SUCCEEDED(sample->GetPointer(&data)))
            r.data.assign(data, data + sample->GetActualDataLength());
        std::lock_guard<std::mutex> hold(mutex_);
        samples_.push_back(std::move(r));
        if (samples_.size() > 64)
            samples_.erase(samples_.begin());  // the newest are enough
        ++count_;
    }
    int Count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return count_;
    }
    std::vector<Received> Samples() {
        std::lock_guard<std::mutex> hold(mutex_);
        return samples_;
    }
    // Waits up to ms for the count to pass n.
    bool WaitForMoreThan(int n, DWORD ms) {
        const DWORD start = GetTickCount();
        while (Count() <= n) {
            if (GetTickCount() - start > ms)
                return false;
            Sleep(10);
        }
        return true;
    }
    IPin* Pin() { return pin_; }

private:
    CCritSec lock_;
    SinkPin* pin_;
    std::mutex mutex_;
    std::vector<Received> samples_;
    int count_ = 0;
};

SinkPin::SinkPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(TEXT("sink pin"), filter, lock, phr, L"In"), sink_(filter) {}

STDMETHODIMP SinkPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr == S_OK)
        sink_->Record(sample);
    return hr;
}

// The registered device of that name, bound to its filter.
ComPtr<IBaseFilter> BindCamera(const char* name) {
    ComPtr<ICreateDevEnum> devEnum;
    ComPtr<IEnumMoniker> monikers;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devEnum.PutVoid())) ||
        devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != S_OK)
        return ComPtr<IBaseFilter>();
    wchar_t wide[256];
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 256);
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())))
            continue;
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        const bool match = SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && wcscmp(v.bstrVal, wide) == 0;
        VariantClear(&v);
        ComPtr<IBaseFilter> filter;
        if (match && SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid())))
            return filter;
    }
    return ComPtr<IBaseFilter>();
}

ComPtr<IPin> OutputPin(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    if (SUCCEEDED(filter->EnumPins(pins.Put())))
        pins->Next(1, pin.Put(), nullptr);
    return pin;
}

struct FreeType {
    void operator()(AM_MEDIA_TYPE* mt) const { DeleteMediaType(mt); }
};

const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE* mt) {
    if (mt->formattype == FORMAT_VideoInfo)
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    if (mt->formattype == FORMAT_VideoInfo2)
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    return nullptr;
}

REFERENCE_TIME FrameTime(const AM_MEDIA_TYPE* mt) {
    if (mt->formattype == FORMAT_VideoInfo)
        return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame;
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->AvgTimePerFrame;
}

// A picture in B, G, R, top row first, read back from a frame of any of the
// camera's formats (JPEG through the system's image decoder).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<BYTE> bgr;
    const BYTE* At(int x, int y) const { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
    int Luma(int x, int y) const {
        const BYTE* p = At(x, y);
        return (p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8;
    }
    unsigned Counter() const {
        return testcam::CounterFromStrip(width, [this](int x, int y) { return Luma(x, y); });
    }
};

bool DecodeJpeg(const std::vector<BYTE>& data, Picture* out) {
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> converted;
    UINT w = 0, h = 0;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                factory.PutVoid())) ||
        FAILED(factory->CreateStream(stream.Put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()))) ||
        FAILED(
            factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Put())) ||
        FAILED(decoder->GetFrame(0, frame.Put())) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.Get(), converted.Put())) ||
        FAILED(converted->GetSize(&w, &h)))
        return false;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->bgr.assign(static_cast<size_t>(w) * h * 3, 0);
    return SUCCEEDED(converted->CopyPixels(nullptr, w * 3, static_cast<UINT>(out->bgr.size()), out->bgr.data()));
}

bool ReadPicture(const AM_MEDIA_TYPE* mt, const std::vector<BYTE>& data, Picture* out) {
    const BITMAPINFOHEADER* bmi = Header(mt);
    if (!bmi)
        return false;
    const int w = bmi->biWidth, h = bmi->biHeight;
    if (mt->subtype == MEDIASUBTYPE_MJPG)
        return DecodeJpeg(data, out) && out->width == w && out->height == h;
    out->width = w;
    out->height = h;
    out->bgr.assign(static_cast<size_t>(w) * h * 3, 0);
    if (mt->subtype == MEDIASUBTYPE_RGB24) {
        const size_t pitch = (static_cast<size_t>(w) * 3 + 3) & ~size_t(3);
        if (data.size() < pitch * h)
            return false;
        for (int y = 0; y < h; ++y)
            std::memcpy(&out->bgr[static_cast<size_t>(y) * w * 3], &data[(h - 1 - y) * pitch], w * 3);
        return true;
    }
    auto clamp = [](int v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    // Luma and the two colour differences of a pixel to B, G, R.
    auto put = [&](int x, int y, int luma, int u, int v) {
        const int c = 298 * (luma - 16), d = u - 128, e = v - 128;
        BYTE* px = &out->bgr[(static_cast<size_t>(y) * w + x) * 3];
        px[2] = clamp((c + 409 * e + 128) >> 8);
        px[1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
        px[0] = clamp((c + 516 * d + 128) >> 8);
    };
    if (mt->subtype == MEDIASUBTYPE_YUY2) {
        if (data.size() < static_cast<size_t>(w) * 2 * h)
            return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const BYTE* pair = &data[(static_cast<size_t>(y) * w + (x & ~1)) * 2];
                put(x, y, pair[(x & 1) * 2], pair[1], pair[3]);
            }
        return true;
    }
    if (mt->subtype == MEDIASUBTYPE_NV12) {
        if (data.size() < static_cast<size_t>(w) * h * 3 / 2)
            return false;
        const BYTE* chroma = &data[static_cast<size_t>(w) * h];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const BYTE* pair = chroma + static_cast<size_t>(y / 2) * w + (x & ~1);
                put(x, y, data[static_cast<size_t>(y) * w + x], pair[0], pair[1]);
            }
        return true;
    }
    return false;
}

// COM for the thread of a test.
class ComScope {
public:
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

// The centre of fixed bar k, and whether the picture shows colour there
// within tolerance.
void ExpectBar(const Picture& p, int k, int tolerance, int brightness = 0) {
    const int x = (2 * k + 1) * p.width / (2 * testcam::kFixedBars);
    const int y = (testcam::FixedBarsTop(p.height) + p.height) / 2;
    for (int c = 0; c < 3; ++c) {
        int want = testcam::kBarColours[k][c] + brightness;
        want = want < 0 ? 0 : (want > 255 ? 255 : want);
        EXPECT_NEAR(want, p.At(x, y)[c], tolerance) << "bar " << k << " component " << c;
    }
}

class TestCam : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cams_.Ready()) << "cannot load " << testcam::kDllName;
        ASSERT_EQ(S_OK, cams_.RemoveAll());
    }
    void TearDown() override {
        ReleaseGraph();
        cams_.RemoveAll();
    }
    void ReleaseGraph() {
        if (control_)
            control_->Stop();
        control_.Reset();
        events_.Reset();
        config_.Reset();
        pin_.Reset();
        camera_.Reset();
        sinkHold_.Reset();
        sink_ = nullptr;
        graph_.Reset();
    }

    // A graph of the named camera connected straight to a recording sink,
    // in the format set beforehand, if any.
    void Build(const char* name, const AM_MEDIA_TYPE* format = nullptr) {
        camera_ = BindCamera(name);
        ASSERT_TRUE(camera_);
        pin_ = OutputPin(camera_.Get());
        ASSERT_TRUE(pin_);
        ASSERT_EQ(S_OK, pin_.As(IID_IAMStreamConfig, &config_));
        if (format) {
            ASSERT_EQ(S_OK, config_->SetFormat(const_cast<AM_MEDIA_TYPE*>(format)));
        }
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph_.PutVoid()));
        sink_ = new RecordingSink();
        sink_->AddRef();
        sinkHold_ = ComPtr<IBaseFilter>(sink_);
        ASSERT_EQ(S_OK, graph_->AddFilter(camera_.Get(), L"Video Capture"));
        ASSERT_EQ(S_OK, graph_->AddFilter(sink_, L"Sink"));
        ASSERT_EQ(S_OK, graph_->ConnectDirect(pin_.Get(), sink_->Pin(), nullptr));
        ASSERT_EQ(S_OK, graph_.As(IID_IMediaControl, &control_));
        ASSERT_EQ(S_OK, graph_.As(IID_IMediaEvent, &events_));
    }

    AM_MEDIA_TYPE Connected() {
        AM_MEDIA_TYPE mt = {};
        pin_->ConnectionMediaType(&mt);
        return mt;
    }

    ComScope com_;
    TestCameraModule cams_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEvent> events_;
    ComPtr<IBaseFilter> camera_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
    RecordingSink* sink_ = nullptr;  // held by sinkHold_
    ComPtr<IBaseFilter> sinkHold_;
};

// Every format at every size, first with a VIDEOINFOHEADER, then again with
// a VIDEOINFOHEADER2, each with its size's frame-rate range; the pin offers
// the same types, and its format before connecting is the first one.
TEST_F(TestCam, ListsEveryFormatAtEverySizeWithBothHeaders) {
    const struct {
        const char* formats;
        std::vector<GUID> subtypes;
    } kinds[] = {
        {"YUY2,MJPG", {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MJPG}},
        {"MJPG", {MEDIASUBTYPE_MJPG}},
        {"RGB24,YUY2,MJPG", {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MJPG}},
        {"NV12,YUY2", {MEDIASUBTYPE_NV12, MEDIASUBTYPE_YUY2}},
    };
    const SIZE sizes[] = {{320, 240}, {160, 120}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.formats);
        ASSERT_EQ(S_OK, cams_.AddDevice("MT Contract Camera", nullptr, kind.formats, "320x240@5-30,160x120@10-15"));
        ComPtr<IBaseFilter> camera = BindCamera("MT Contract Camera");
        ASSERT_TRUE(camera);
        ComPtr<IPin> pin = OutputPin(camera.Get());
        ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(S_OK, pin.As(IID_IAMStreamConfig, &config));
        int count = 0, size = 0;
        ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
        ASSERT_EQ(static_cast<int>(2 * kind.subtypes.size() * 2), count);
        ASSERT_EQ(static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)), size);
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps = {};
            ASSERT_EQ(S_OK, config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)));
            const int perHeader = count / 2;
            const GUID& header = i < perHeader ? FORMAT_VideoInfo : FORMAT_VideoInfo2;
            EXPECT_EQ(MEDIATYPE_Video, mt->majortype);
            EXPECT_EQ(kind.subtypes[(i % perHeader) / 2], mt->subtype) << i;
            EXPECT_EQ(header, mt->formattype) << i;
            EXPECT_EQ(header, caps.guid) << i;
            const SIZE want = sizes[i % 2];
            EXPECT_EQ(want.cx, Header(mt)->biWidth);
            EXPECT_EQ(want.cy, Header(mt)->biHeight);
            EXPECT_EQ(want.cx, caps.MaxOutputSize.cx);
            const int maxFps = i % 2 ? 15 : 30, minFps = i % 2 ? 10 : 5;
            EXPECT_EQ(10000000 / maxFps, caps.MinFrameInterval);
            EXPECT_EQ(10000000 / minFps, caps.MaxFrameInterval);
            EXPECT_EQ(caps.MinFrameInterval, FrameTime(mt));
            DeleteMediaType(mt);
        }
        AM_MEDIA_TYPE* dummy = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps = {};
        EXPECT_EQ(S_FALSE, config->GetStreamCaps(count, &dummy, reinterpret_cast<BYTE*>(&caps)));

        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(S_OK, pin->EnumMediaTypes(types.Put()));
        int offered = 0;
        AM_MEDIA_TYPE* mt = nullptr;
        while (types->Next(1, &mt, nullptr) == S_OK) {
            ++offered;
            DeleteMediaType(mt);
        }
        EXPECT_EQ(count, offered);
        ASSERT_EQ(S_OK, config->GetFormat(&mt));
        EXPECT_EQ(kind.subtypes[0], mt->subtype);
        EXPECT_EQ(320, Header(mt)->biWidth);
        DeleteMediaType(mt);
        ASSERT_EQ(S_OK, cams_.Remove("MT Contract Camera"));
    }
}

// A format set before connecting is the one the pin connects and streams
// in, at the rate asked for within the size's range; one outside what the
// camera offers is refused at once.
TEST_F(TestCam, SetFormatIsHonouredAndRefusalsComeAtOnce) {
    ASSERT_EQ(S_OK, cams_.AddDevice("MT Format Camera", nullptr, "YUY2,MJPG", "320x240@5-30,160x120@5-30"));
    ComPtr<IBaseFilter> probe = BindCamera("MT Format Camera");
    ASSERT_TRUE(probe);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(S_OK, OutputPin(probe.Get()).As(IID_IAMStreamConfig, &config));
    AM_MEDIA_TYPE* mjpgSmall = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps = {};
    ASSERT_EQ(S_OK, config->GetStreamCaps(3, &mjpgSmall, reinterpret_cast<BYTE*>(&caps)));  // MJPG 160 x 120
    ASSERT_EQ(MEDIASUBTYPE_MJPG, mjpgSmall->subtype);
    reinterpret_cast<VIDEOINFOHEADER*>(mjpgSmall->pbFormat)->AvgTimePerFrame = 10000000 / 15;

    // Refused: a rate above the range, a size not offered, RGB24 not offered.
    AM_MEDIA_TYPE* refused = CreateMediaType(mjpgSmall);
    reinterpret_cast<VIDEOINFOHEADER*>(refused->pbFormat)->AvgTimePerFrame = 10000000 / 60;
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, config->SetFormat(refused));
    reinterpret_cast<VIDEOINFOHEADER*>(refused->pbFormat)->AvgTimePerFrame = 10000000 / 15;
    reinterpret_cast<VIDEOINFOHEADER*>(refused->pbFormat)->bmiHeader.biWidth = 200;
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, config->SetFormat(refused));
    refused->subtype = MEDIASUBTYPE_RGB24;
    reinterpret_cast<VIDEOINFOHEADER*>(refused->pbFormat)->bmiHeader.biWidth = 160;
    reinterpret_cast<VIDEOINFOHEADER*>(refused->pbFormat)->bmiHeader.biCompression = BI_RGB;
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, config->SetFormat(refused));
    DeleteMediaType(refused);
    probe.Reset();
    config.Reset();

    ASSERT_NO_FATAL_FAILURE(Build("MT Format Camera", mjpgSmall));
    AM_MEDIA_TYPE connected = Connected();
    EXPECT_EQ(MEDIASUBTYPE_MJPG, connected.subtype);
    EXPECT_EQ(160, Header(&connected)->biWidth);
    EXPECT_EQ(10000000 / 15, FrameTime(&connected));
    AM_MEDIA_TYPE* now = nullptr;
    ASSERT_EQ(S_OK, config_->GetFormat(&now));
    EXPECT_EQ(MEDIASUBTYPE_MJPG, now->subtype);
    DeleteMediaType(now);

    ASSERT_EQ(S_OK, control_->Run());
    ASSERT_TRUE(sink_->WaitForMoreThan(8, 10000));
    control_->Stop();
    // Stamps one frame time apart on average (each is the time it was
    // taken, so single gaps vary).
    const std::vector<Received> got = sink_->Samples();
    ASSERT_GE(got.size(), 8u);
    const REFERENCE_TIME span = got.back().start - got.front().start;
    const REFERENCE_TIME average = span / static_cast<REFERENCE_TIME>(got.size() - 1);
    EXPECT_GT(average, 10000000 / 15 / 2);
    EXPECT_LT(average, 10000000 / 15 * 2);
    Picture picture;
    ASSERT_TRUE(ReadPicture(&connected, got.back().data, &picture));
    EXPECT_EQ(160, picture.width);
    FreeMediaType(connected);
    DeleteMediaType(mjpgSmall);
}

// Paused, a live source answers VFW_S_CANT_CUE and sends nothing; running,
// it stamps each frame with the graph clock's stream time at capture, so a
// frame arrives just after its own start time, never long before it.
TEST_F(TestCam, CannotCueAndStampsOnTheGraphClock) {
    ASSERT_EQ(S_OK, cams_.AddDevice("MT Live Camera", nullptr, "YUY2", "160x120@5-30"));
    ASSERT_NO_FATAL_FAILURE(Build("MT Live Camera"));
    ComPtr<IAMPushSource> push;
    ASSERT_EQ(S_OK, pin_.As(IID_IAMPushSource, &push));
    ULONG flags = 1;
    ASSERT_EQ(S_OK, push->GetPushSourceFlags(&flags));
    EXPECT_EQ(0u, flags) << "stamps on the graph clock, live";
    REFERENCE_TIME latency = 0;
    ASSERT_EQ(S_OK, push->GetLatency(&latency));
    EXPECT_EQ(10000000 / 30, latency);

    // The graph's answer to a live source's pause is S_FALSE.
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    OAFilterState state = State_Stopped;
    EXPECT_EQ(VFW_S_CANT_CUE, control_->GetState(1000, &state));
    EXPECT_EQ(State_Paused, state);
    Sleep(400);
    EXPECT_EQ(0, sink_->Count()) << "nothing while paused";

    ASSERT_EQ(S_OK, control_->Run());
    ASSERT_TRUE(sink_->WaitForMoreThan(10, 10000));
    EXPECT_EQ(S_OK, control_->GetState(1000, &state));
    EXPECT_EQ(State_Running, state);

    // Paused again the frames stop; run again they go on.
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    Sleep(200);
    const int atPause = sink_->Count();
    Sleep(400);
    EXPECT_EQ(atPause, sink_->Count());
    ASSERT_EQ(S_OK, control_->Run());
    ASSERT_TRUE(sink_->WaitForMoreThan(atPause + 5, 10000));
    control_->Stop();

    const std::vector<Received> got = sink_->Samples();
    REFERENCE_TIME previous = -1;
    for (const Received& r : got) {
        ASSERT_TRUE(r.stamped);
        EXPECT_EQ(r.start + 10000000 / 30, r.end);
        EXPECT_GT(r.start, previous);
        previous = r.start;
        // Taken before it arrived, and not long before (a busy machine may
        // hold a frame up a while).
        EXPECT_LE(r.start, r.arrived + 2 * kMs);
        EXPECT_LT(r.arrived - r.start, 1000 * kMs);
    }
    ComPtr<IAMDroppedFrames> dropped;
    ASSERT_EQ(S_OK, pin_.As(IID_IAMDroppedFrames, &dropped));
    long delivered = 0;
    ASSERT_EQ(S_OK, dropped->GetNumNotDropped(&delivered));
    EXPECT_EQ(sink_->Count(), delivered);
    long averageSize = 0;
    ASSERT_EQ(S_OK, dropped->GetAverageFrameSize(&averageSize));
    EXPECT_EQ(160 * 2 * 120, averageSize);
}

// Every format shows the same picture: the counter's bit cells counting
// frames up by one, and the fixed bars in their colours (MJPG frames are
// JPEG the system's own decoder reads).
TEST_F(TestCam, EveryFormatShowsTheCounterAndTheFixedBars) {
    const struct {
        const char* formats;
        int tolerance;
    } kinds[] = {{"RGB24", 0}, {"YUY2", 12}, {"NV12", 12}, {"MJPG", 24}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.formats);
        ASSERT_EQ(S_OK, cams_.AddDevice("MT Picture Camera", nullptr, kind.formats, "176x144@30"));
        ASSERT_NO_FATAL_FAILURE(Build("MT Picture Camera"));
        ASSERT_EQ(S_OK, control_->Run());
        ASSERT_TRUE(sink_->WaitForMoreThan(5, 10000));
        control_->Stop();
        AM_MEDIA_TYPE connected = Connected();
        const std::vector<Received> got = sink_->Samples();
        unsigned previous = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            Picture p;
            ASSERT_TRUE(ReadPicture(&connected, got[i].data, &p)) << i;
            ASSERT_EQ(176, p.width);
            ASSERT_EQ(144, p.height);
            if (i > 0) {
                EXPECT_EQ(previous + 1, p.Counter()) << i;
            }
            previous = p.Counter();
            if (i == got.size() - 1) {
                for (int k = 0; k < testcam::kFixedBars; ++k) ExpectBar(p, k, kind.tolerance);
            }
        }
        FreeMediaType(connected);
        TearDown();
        SetUp();
    }
}

// Brightness moves every bar by its value; the counter marks stay readable.
// An out-of-range value is refused, and the camera control's zoom is there.
TEST_F(TestCam, BrightnessChangesThePicture) {
    ASSERT_EQ(S_OK, cams_.AddDevice("MT Bright Camera", nullptr, "RGB24", "160x120@30"));
    ASSERT_NO_FATAL_FAILURE(Build("MT Bright Camera"));
    ComPtr<IAMVideoProcAmp> amp;
    ASSERT_EQ(S_OK, camera_.As(IID_IAMVideoProcAmp, &amp));
    long min = 0, max = 0, step = 0, def = 1, flags = 0;
    ASSERT_EQ(S_OK, amp->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &def, &flags));
    EXPECT_EQ(0, def);
    EXPECT_LT(min, 0);
    EXPECT_GE(max, 40);
    EXPECT_EQ(E_INVALIDARG, amp->Set(VideoProcAmp_Brightness, max + 1, VideoProcAmp_Flags_Manual));
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, amp->Set(VideoProcAmp_Gamma, 1, VideoProcAmp_Flags_Manual));
    ASSERT_EQ(S_OK, amp->Set(VideoProcAmp_Brightness, 40, VideoProcAmp_Flags_Manual));
    long value = 0;
    ASSERT_EQ(S_OK, amp->Get(VideoProcAmp_Brightness, &value, &flags));
    EXPECT_EQ(40, value);
    ComPtr<IAMCameraControl> cameraControl;
    ASSERT_EQ(S_OK, camera_.As(IID_IAMCameraControl, &cameraControl));
    ASSERT_EQ(S_OK, cameraControl->GetRange(CameraControl_Zoom, &min, &max, &step, &def, &flags));
    EXPECT_EQ(S_OK, cameraControl->Set(CameraControl_Zoom, min + step, CameraControl_Flags_Manual));

    ASSERT_EQ(S_OK, control_->Run());
    ASSERT_TRUE(sink_->WaitForMoreThan(3, 10000));
    control_->Stop();
    AM_MEDIA_TYPE connected = Connected();
    const std::vector<Received> got = sink_->Samples();
    Picture p;
    ASSERT_TRUE(ReadPicture(&connected, got.back().data, &p));
    for (int k = 0; k < testcam::kFixedBars; ++k) ExpectBar(p, k, 0, 40);
    EXPECT_EQ(testcam::kCounterMarkRed, p.At(1, 1)[2]);
    EXPECT_EQ(p.At(1, 1)[0] | (p.At(1, 1)[1] << 8), static_cast<int>(p.Counter()));
    FreeMediaType(connected);
}

// Unplugged while it captures, the device leaves the category, the filter
// reports EC_DEVICE_LOST with itself as the first parameter and delivers no
// more; plugged back, it is listed again and a new graph on it captures.
TEST_F(TestCam, UnpluggedWhileCapturingReportsDeviceLostAndStops) {
    ASSERT_EQ(S_OK, cams_.AddDevice("MT Unplug Camera",
                                    "\\\\?\\usb#vid_1234&pid_5678#7#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
                                    "YUY2,MJPG", "160x120@30"));
    ASSERT_NO_FATAL_FAILURE(Build("MT Unplug Camera"));
    ASSERT_EQ(S_OK, control_->Run());
    ASSERT_TRUE(sink_->WaitForMoreThan(3, 10000));

    ASSERT_EQ(S_OK, cams_.Unplug("MT Unplug Camera"));
    EXPECT_FALSE(BindCamera("MT Unplug Camera"));
    long code = 0;
    LONG_PTR param1 = 0;
    const DWORD start = GetTickCount();
    while (code != EC_DEVICE_LOST && GetTickCount() - start < 10000) code = TakeGraphEvent(events_.Get(), 200, &param1);
    ASSERT_EQ(EC_DEVICE_LOST, code);
    ComPtr<IUnknown> cameraUnknown;  // the filter's identity
    ASSERT_EQ(S_OK, camera_.As(IID_IUnknown, &cameraUnknown));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(cameraUnknown.Get()), param1);
    Sleep(100);
    const int atLoss = sink_->Count();
    Sleep(500);
    EXPECT_EQ(atLoss, sink_->Count()) << "no frames from a device that is gone";
    ReleaseGraph();

    ASSERT_EQ(S_OK, cams_.Replug("MT Unplug Camera"));
    ASSERT_NO_FATAL_FAILURE(Build("MT Unplug Camera"));
    AM_MEDIA_TYPE connected = Connected();
    EXPECT_EQ(MEDIASUBTYPE_YUY2, connected.subtype) << "the same device as before";
    FreeMediaType(connected);
    ASSERT_EQ(S_OK, control_->Run());
    EXPECT_TRUE(sink_->WaitForMoreThan(3, 10000));
}

// The encoder on its own: a picture of every kind of block comes back from
// the system's decoder close to what went in, at any size (partial blocks
// at the right and bottom edges).
TEST(JpegEncoder, TheSystemDecoderReadsWhatItWrites) {
    ComScope com;
    const SIZE sizes[] = {{16, 8}, {33, 17}, {160, 120}};
    for (const SIZE& size : sizes) {
        SCOPED_TRACE(size.cx);
        const int w = size.cx, h = size.cy;
        std::vector<BYTE> bgr(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                BYTE* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
                p[0] = static_cast<BYTE>(x * 255 / w);  // gradients, smooth enough for chroma halving
                p[1] = static_cast<BYTE>(y * 255 / h);
                p[2] = 128;
            }
        std::vector<BYTE> out(jpeg::MaxEncodedSize(w, h));
        const size_t n = jpeg::EncodeBgr(bgr.data(), w, h, w * 3, 90, out.data(), out.size());
        ASSERT_GT(n, 0u);
        out.resize(n);
        EXPECT_EQ(0xFF, out[0]);
        EXPECT_EQ(0xD8, out[1]);
        Picture p;
        ASSERT_TRUE(DecodeJpeg(out, &p));
        ASSERT_EQ(w, p.width);
        ASSERT_EQ(h, p.height);
        int worst = 0;
        for (size_t i = 0; i < bgr.size(); ++i) worst = std::max(worst, std::abs(bgr[i] - p.bgr[i]));
        EXPECT_LT(worst, 24);
        // Too small a buffer is refused, not overrun.
        std::vector<BYTE> tiny(64);
        EXPECT_EQ(0u, jpeg::EncodeBgr(bgr.data(), w, h, w * 3, 90, tiny.data(), tiny.size()));
    }
}

}  // namespace
