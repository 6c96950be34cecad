// The test camera: a live push source whose single output pin says it is a
// capture pin, so capture graph builders treat it like a webcam (they split
// it with a Smart Tee to get a preview stream). As a webcam it offers several
// formats and sizes through IAMStreamConfig, cannot cue while paused, stamps
// each frame with the graph clock's stream time when it takes it, has picture
// and camera controls, and reports EC_DEVICE_LOST when its device goes.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <ks.h>
#include <ksproxy.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "dshowbase/source.h"
#include "dshowbase/comserver.h"
#include "dshowbase/reftime.h"
#include "tools/avigen/avigen.h"
#include "tools/common/SourcePinHelpers.h"
#include "tools/jpeg/JpegEncoder.h"
#include "tools/testcam/testcam.h"

namespace {

using sourcepins::kUnitsPerSecond;

// The name of the COM class, used both when the class is registered and in the class table. Each
// device has its own name, which is its instance name.
constexpr const wchar_t* kClassName = L"MediaTexture Test Camera";
// The cap holds for sizes read from text and for the single frame rate in the property bag. At 240
// frames a second a frame lasts 10000000 / 240 = 41666 units, so a frame time made from an
// accepted rate is never 0.
constexpr int kMaxFps = 240;
// Two buffers: one being filled while the other goes downstream.
constexpr long kBuffers = 2;
// How often a capturing filter looks whether its device is still there.
constexpr DWORD kPresenceCheckMs = 100;
constexpr int kJpegQuality = 90;
constexpr WORD kYuy2BitCount = 16;
constexpr WORD kNv12BitCount = 12;

enum class PixelFormat { Yuy2, Mjpg, Rgb24, Nv12 };

// One row ties a format to all that identifies it. Parse compares subtype, compression and bit
// count, and MakeType writes the same three, so what the pin offers is what it accepts. The name
// is the word used in the registry and in the exported functions. A new format needs a row here, a
// case in ImageSize and a case in WriteFrame.
struct FormatInfo {
    PixelFormat format;
    const char* name;
    const GUID* subtype;
    DWORD compression;
    WORD bitCount;
};

const FormatInfo kFormats[] = {
    {PixelFormat::Yuy2, "YUY2", &MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), kYuy2BitCount},
    {PixelFormat::Mjpg, "MJPG", &MEDIASUBTYPE_MJPG, MAKEFOURCC('M', 'J', 'P', 'G'), sourcepins::kRgb24BitCount},
    {PixelFormat::Rgb24, "RGB24", &MEDIASUBTYPE_RGB24, BI_RGB, sourcepins::kRgb24BitCount},
    {PixelFormat::Nv12, "NV12", &MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), kNv12BitCount},
};

// Falls back to the first row, YUY2, for a value without a row, so callers can use the reference
// without a check. Each value of the enum has a row now, and a new one must get its own or it
// would pass for YUY2.
const FormatInfo& Info(PixelFormat format) {
    for (const FormatInfo& info : kFormats)
        if (info.format == format)
            return info;
    return kFormats[0];
}

// A picture size in pixels with the range of whole frame rates it runs at, both ends included. A
// fixed rate has the two ends equal.
struct FrameSize {
    int width;
    int height;
    int minFps;
    int maxFps;
};

// The defaults make a working camera with no property bag at all: RGB24 at one size and one rate.
// Neither list may become empty, because Capability divides by the number of sizes and takes its
// default from index 0.
struct CameraSettings {
    std::vector<PixelFormat> formats = {PixelFormat::Rgb24};
    std::vector<FrameSize> sizes = {
        {testcam::kDefaultWidth, testcam::kDefaultHeight, testcam::kDefaultFps, testcam::kDefaultFps}};
    std::wstring instance;  // empty when not bound through a device moniker
};

// One format the pin streams in.
struct StreamFormat {
    PixelFormat format = PixelFormat::Rgb24;
    int width = 0;
    int height = 0;
    // In units of 100 ns, so 333333 for 30 frames a second. It is 0 only until Parse or Capability
    // has filled the struct; MakeType and the streaming loop divide by it.
    REFERENCE_TIME frameTime = 0;
    bool videoInfo2 = false;
};

// The bytes one frame may take, used for the buffer request, the media type and the check before a
// frame is written. It is exact for the uncompressed formats: 640 x 480 takes 614400 bytes in YUY2
// and 460800 in NV12. For MJPG it is the room given to the encoder, and the frame's real length is
// known only after encoding.
long ImageSize(const StreamFormat& f) {
    switch (f.format) {
    case PixelFormat::Yuy2:
        return static_cast<long>(f.width) * 2 * f.height;
    case PixelFormat::Mjpg:
        return static_cast<long>(jpeg::MaxEncodedSize(f.width, f.height));
    case PixelFormat::Nv12:
        return static_cast<long>(f.width) * f.height * 3 / 2;
    case PixelFormat::Rgb24:
        break;
    }
    return avigen::RowPitch(f.width) * f.height;
}

// Whoever takes sizes from outside must apply this, as RegisterInstance does not check ranges
// itself. ParseSizes does it for text and RegisterLegacyInstance for plain numbers.
bool ValidSize(const FrameSize& s) {
    return s.width >= 1 && s.height >= 1 && s.width <= sourcepins::kMaxPictureSide &&
           s.height <= sourcepins::kMaxPictureSide && s.minFps >= 1 && s.minFps <= s.maxFps && s.maxFps <= kMaxFps;
}

// "YUY2,MJPG" (any case, comma or space separated, no repeats).
bool ParseFormats(const std::string& text, std::vector<PixelFormat>* out) {
    // Collected apart from the result, so that a failure in a later word leaves the caller's list
    // as it was. Load counts on this to keep its defaults.
    std::vector<PixelFormat> formats;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(", ", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(pos, end - pos);
        // Steps over the one separator found. In "YUY2, mjpg" the comma ends the first word, the
        // space right after it gives an empty word, which is skipped, and the third round reads
        // "mjpg". After the last word this lies past the end and stops the loop.
        pos = end + 1;
        if (word.empty())
            continue;
        bool known = false;
        for (const FormatInfo& info : kFormats) {
            if (lstrcmpiA(word.c_str(), info.name) != 0)
                continue;
            // A repeat would list the same capabilities twice, so the whole text is refused.
            if (std::find(formats.begin(), formats.end(), info.format) != formats.end())
                return false;
            formats.push_back(info.format);
            known = true;
        }
        if (!known)
            return false;
    }
    if (formats.empty())
        return false;
    *out = formats;
    return true;
}

// "640x480@5-30,320x240@15" (a single rate is a range of one).
bool ParseSizes(const std::string& text, std::vector<FrameSize>* out) {
    std::vector<FrameSize> sizes;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(", ", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty())
            continue;
        FrameSize s = {};
        char tail = 0;
        // The extra character catches text left after the numbers. "640x480@5-30" fills four
        // fields and passes. "320x240@15" fills three here and three in the second try, which
        // makes it the range 15-15. "640x480@30fps" fills three here but four there, since the
        // tail takes the f, and is refused.
        if (std::sscanf(word.c_str(), "%dx%d@%d-%d%c", &s.width, &s.height, &s.minFps, &s.maxFps, &tail) != 4) {
            if (std::sscanf(word.c_str(), "%dx%d@%d%c", &s.width, &s.height, &s.minFps, &tail) != 3)
                return false;
            s.maxFps = s.minFps;
        }
        if (!ValidSize(s))
            return false;
        sizes.push_back(s);
    }
    if (sizes.empty())
        return false;
    *out = sizes;
    return true;
}

// YUY2 carries two pixels in four bytes, so its widths are even; NV12 has
// one chroma pair for each 2 x 2 pixels, so its heights are even too.
bool FitsFormats(const std::vector<PixelFormat>& formats, const std::vector<FrameSize>& sizes) {
    const bool yuy2 = std::find(formats.begin(), formats.end(), PixelFormat::Yuy2) != formats.end();
    const bool nv12 = std::find(formats.begin(), formats.end(), PixelFormat::Nv12) != formats.end();
    for (const FrameSize& s : sizes)
        if (((yuy2 || nv12) && s.width % 2 != 0) || (nv12 && s.height % 2 != 0))
            return false;
    return true;
}

// BT.601 studio range, as YUY2 and NV12 carry it.
inline int LumaOf(int r, int g, int b) {
    // The weights add up to 220 of 256, which squeezes 0..255 into 16..235. White gives 220 * 255
    // + 128 = 56228, shifted to 219, plus 16 = 235; black gives 16. The 128 rounds to nearest.
    return 16 + ((66 * r + 129 * g + 25 * b + 128) >> 8);
}
// Scaled by 256 and without the offset of 128, so that callers can add up several pixels and round
// once. The weights of each difference add up to 0, so any grey gives 0 and ends as 128.
inline int BlueDifference(int r, int g, int b) {
    return -38 * r - 74 * g + 112 * b;
}
inline int RedDifference(int r, int g, int b) {
    return 112 * r - 94 * g - 18 * b;
}

// Converts to the ANSI code page. The length of -1 makes the counts include the terminator, so the
// string is one character too long at first and is cut afterwards. A failed conversion gives an
// empty string, which the parsers refuse.
std::string Narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// The counterpart of Narrow: names, paths and lists come in through the exported functions as ANSI
// text and go into the registry as wide text. An empty result means empty input or a failed
// conversion.
std::wstring Widen(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// HKCR\CLSID\{video input category}\Instance: where the filter mapper keeps
// the devices of the category, one key each.
std::wstring InstancesKeyPath() {
    return L"CLSID\\" + sourcepins::GuidText(CLSID_VideoInputDeviceCategory) + L"\\Instance";
}

std::wstring InstanceKeyPath(const std::wstring& instance) {
    return InstancesKeyPath() + L"\\" + instance;
}

// Where an unplugged device's values wait for it to come back.
std::wstring UnpluggedKeyPath(const std::wstring& instance) {
    return L"CLSID\\" + sourcepins::GuidText(testcam::kClsid) + L"\\Unplugged\\" + instance;
}

// The device counts as there as long as its key in the category can be opened. Taking the key away
// is therefore what a streaming filter sees as unplugging, even when another process does it.
bool DevicePresent(const std::wstring& instance) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKeyPath(instance).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A settings control: IAMVideoProcAmp's and IAMCameraControl's properties
// have the same shape.
struct Control {
    long property;
    long min;
    long max;
    long step;
    long defaultValue;
    long flags;  // the manual flag of the interface
    // Written by the application's threads through Set and read by the streaming thread for each
    // frame.
    volatile long value;
    volatile long valueFlags;
};

HRESULT FindControl(Control* controls, size_t count, long property, Control** found) {
    for (size_t i = 0; i < count; ++i) {
        if (controls[i].property == property) {
            *found = &controls[i];
            return S_OK;
        }
    }
    return E_PROP_ID_UNSUPPORTED;
}

// IAMVideoProcAmp and IAMCameraControl have the same methods, so each is
// answered by an object of its own over its table of controls; it counts its
// references on the filter that holds it.
template <class Interface, size_t Count>
class ControlSet : public Interface {
public:
    // Takes a copy of the table, so each filter has its own current values and the constant tables
    // keep the starting ones.
    ControlSet(IUnknown* owner, const Control (&controls)[Count]) : owner_(owner) {
        for (size_t i = 0; i < Count; ++i) controls_[i] = controls[i];
    }
    // The owner answers for every interface, so a caller holding this one can get back to the
    // filter's others and sees one COM identity.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }

    STDMETHODIMP GetRange(long property, long* min, long* max, long* step, long* defaultValue, long* flags) override {
        CheckPointer(min, E_POINTER);
        CheckPointer(max, E_POINTER);
        CheckPointer(step, E_POINTER);
        CheckPointer(defaultValue, E_POINTER);
        CheckPointer(flags, E_POINTER);
        Control* c = nullptr;
        HRESULT hr = FindControl(controls_, Count, property, &c);
        if (FAILED(hr))
            return hr;
        *min = c->min;
        *max = c->max;
        *step = c->step;
        *defaultValue = c->defaultValue;
        *flags = c->flags;
        return S_OK;
    }
    STDMETHODIMP Set(long property, long value, long flags) override {
        Control* c = nullptr;
        HRESULT hr = FindControl(controls_, Count, property, &c);
        if (FAILED(hr))
            return hr;
        // Steps count from the minimum: zoom runs from 100 in tens, so 150 passes and 155 is
        // refused. A flag the control does not list is refused too, which leaves out automatic
        // mode because the tables list only the manual flag.
        if ((flags & ~c->flags) != 0 || value < c->min || value > c->max || (value - c->min) % c->step != 0)
            return E_INVALIDARG;
        c->value = value;
        // Flags of 0 are taken as the control's own flags, so Get never reports a value without a
        // mode.
        c->valueFlags = flags ? flags : c->flags;
        return S_OK;
    }
    STDMETHODIMP Get(long property, long* value, long* flags) override {
        CheckPointer(value, E_POINTER);
        CheckPointer(flags, E_POINTER);
        Control* c = nullptr;
        HRESULT hr = FindControl(controls_, Count, property, &c);
        if (FAILED(hr))
            return hr;
        *value = c->value;
        *flags = c->valueFlags;
        return S_OK;
    }

    // The streaming thread reads values without a lock; each is one LONG.
    long Value(long property) {
        // An unknown property reads as 0. The filter asks only for properties that are in the
        // tables.
        Control* c = nullptr;
        return SUCCEEDED(FindControl(controls_, Count, property, &c)) ? c->value : 0;
    }

private:
    IUnknown* owner_;  // not counted: it holds us
    Control controls_[Count];
};

// The columns are property, minimum, maximum, step, default, allowed flags, current value and
// current flags. The current value must start equal to the default, or a new camera would not show
// the picture that GetRange promises. These defaults leave the colours unchanged.
const Control kProcAmpControls[] = {
    {VideoProcAmp_Brightness, -64, 64, 1, 0, VideoProcAmp_Flags_Manual, 0, VideoProcAmp_Flags_Manual},
    {VideoProcAmp_Contrast, 0, 200, 1, 100, VideoProcAmp_Flags_Manual, 100, VideoProcAmp_Flags_Manual},
    {VideoProcAmp_Saturation, 0, 200, 1, 100, VideoProcAmp_Flags_Manual, 100, VideoProcAmp_Flags_Manual},
};
// DrawPicture divides by the zoom, so its minimum must stay above 0, and its row must stay here
// because a missing control reads as 0.
const Control kCameraControls[] = {
    {CameraControl_Pan, -180, 180, 1, 0, CameraControl_Flags_Manual, 0, CameraControl_Flags_Manual},
    {CameraControl_Zoom, 100, 400, 10, 100, CameraControl_Flags_Manual, 100, CameraControl_Flags_Manual},
};

// What the picture controls do to a colour of the test pattern, by a
// control's current value.
struct PictureControls {
    long brightness = 0;    // added to each component
    long contrast = 100;    // percent, about mid grey
    long saturation = 100;  // percent, away from the pixel's grey
    long pan = 0;           // degrees: the moving pattern turns sideways
    long zoom = 100;        // percent: the moving pattern is magnified

    // Saturation comes first, then contrast, then brightness, and the result is clamped to 0..255.
    // The grey weights are for B, G, R and add up to 256. For pure red, {0, 0, 255}, the grey is
    // 255 * 77 >> 8 = 76. At saturation 0 each component becomes 76, contrast 200 makes that 128 -
    // 104 = 24, and brightness 10 makes it 34. With 100, 100 and 0 each component comes out as it
    // went in.
    void Apply(const unsigned char in[3], BYTE out[3]) const {
        const int grey = (in[0] * 29 + in[1] * 150 + in[2] * 77) >> 8;
        for (int c = 0; c < 3; ++c) {
            int v = grey + (in[c] - grey) * saturation / 100;
            v = 128 + (v - 128) * contrast / 100 + brightness;
            out[c] = static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
};

class CameraFilter;

// The output pin does the camera's work. Parse and MakeType turn media types into StreamFormat and
// back, and negotiation and IAMStreamConfig both go through them. Connecting stores the format in
// stream_, and the worker thread then runs DoBufferProcessingLoop, which picks the moment for a
// frame and calls CaptureOne to draw, convert, stamp and deliver it. The pin reads settings,
// controls, clock and device state from the filter.
class CameraPin : public CSourceStream,
                  public IKsPropertySet,
                  public IAMStreamConfig,
                  public IAMPushSource,
                  public IAMDroppedFrames {
public:
    CameraPin(HRESULT* phr, CameraFilter* filter, const CameraSettings* settings);

    // The pin inherits IUnknown through several interfaces, so the three methods are forwarded to
    // the base class once for all of them. The base delegates to the owner, and new interfaces
    // belong in NonDelegatingQueryInterface.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CSourceStream::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CSourceStream::Release(); }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IKsPropertySet)
            return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
        if (riid == IID_IAMStreamConfig)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        // IAMPushSource derives from IAMLatency, so one pointer serves both.
        if (riid == IID_IAMPushSource || riid == IID_IAMLatency)
            return GetInterface(static_cast<IAMPushSource*>(this), ppv);
        if (riid == IID_IAMDroppedFrames)
            return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    // IKsPropertySet: only the pin category can be read.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_SET_UNSUPPORTED; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD size, DWORD* returned) override {
        if (set != AMPROPSETID_Pin)
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        if (returned)
            *returned = sizeof(GUID);
        // A null data pointer with a place for the size is a question about the size and succeeds.
        // With neither there is nothing to answer.
        if (!data)
            return returned ? S_OK : E_POINTER;
        if (size < sizeof(GUID))
            return E_UNEXPECTED;
        *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
        return S_OK;
    }
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        if (set != AMPROPSETID_Pin)
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        if (support)
            *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

    // IAMStreamConfig. Capabilities: every format at every size with a
    // VIDEOINFOHEADER, then the same again with a VIDEOINFOHEADER2.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override {
        CheckPointer(count, E_POINTER);
        CheckPointer(size, E_POINTER);
        *count = CapabilityCount();
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) override;

    // IAMLatency and IAMPushSource: a live source whose stamps are the graph
    // clock's stream time at capture; a frame is a frame time late.
    STDMETHODIMP GetLatency(REFERENCE_TIME* latency) override {
        // Before a connection this is the frame time of the format that would be used, so the
        // answer changes with SetFormat.
        CheckPointer(latency, E_POINTER);
        *latency = CurrentFormat().frameTime;
        return S_OK;
    }
    STDMETHODIMP GetPushSourceFlags(ULONG* flags) override {
        CheckPointer(flags, E_POINTER);
        *flags = 0;
        return S_OK;
    }
    STDMETHODIMP SetPushSourceFlags(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetStreamOffset(REFERENCE_TIME offset) override {
        // CaptureOne adds this to both stamps of each frame. It is not compared with the maximum
        // offset, which is only kept and handed back.
        streamOffset_ = offset;
        return S_OK;
    }
    STDMETHODIMP GetStreamOffset(REFERENCE_TIME* offset) override {
        CheckPointer(offset, E_POINTER);
        *offset = streamOffset_;
        return S_OK;
    }
    STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME* offset) override {
        CheckPointer(offset, E_POINTER);
        *offset = maxStreamOffset_;
        return S_OK;
    }
    STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME offset) override {
        maxStreamOffset_ = offset;
        return S_OK;
    }

    // IAMDroppedFrames: a frame is dropped when the camera's time for it
    // passed before it could be taken.
    STDMETHODIMP GetNumDropped(long* dropped) override {
        CheckPointer(dropped, E_POINTER);
        *dropped = dropped_;
        return S_OK;
    }
    STDMETHODIMP GetNumNotDropped(long* delivered) override {
        CheckPointer(delivered, E_POINTER);
        *delivered = delivered_;
        return S_OK;
    }
    STDMETHODIMP GetDroppedInfo(long size, long* frames, long* copied) override {
        CheckPointer(frames, E_POINTER);
        CheckPointer(copied, E_POINTER);
        *copied = 0;  // which frames went is not recorded
        return size < 0 ? E_INVALIDARG : S_OK;
    }
    // The mean length in bytes of the frames downstream accepted, and 0 before the first one. It
    // is of most use with MJPG, where frames differ in length.
    STDMETHODIMP GetAverageFrameSize(long* bytes) override {
        CheckPointer(bytes, E_POINTER);
        *bytes = delivered_ ? static_cast<long>(bytesDelivered_ / delivered_) : 0;
        return S_OK;
    }

protected:
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    // Runs during connection, after SetMediaType has filled stream_, so the buffers fit the agreed
    // format.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        return RequestBuffers(alloc, request, kBuffers, ImageSize(stream_));
    }
    // Runs on the worker thread before the loop, each time the thread starts. The frame counter
    // starts at 0 again and the picture gets three bytes a pixel for the current format.
    // DrawPicture relies on this size and writes every pixel, so the zeros never reach a frame.
    HRESULT OnThreadCreate() override {
        counter_ = 0;
        picture_.assign(static_cast<size_t>(stream_.width) * stream_.height * 3, 0);
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }  // the loop below fills its own
    HRESULT DoBufferProcessingLoop() override;

private:
    int CapabilityCount() const { return static_cast<int>(2 * settings_->formats.size() * settings_->sizes.size()); }
    // The capability at index as a stream format at the size's highest rate.
    StreamFormat Capability(int index) const {
        // The index counts sizes fastest, then formats, then the two header kinds. With 2 formats
        // and 3 sizes there are 12 capabilities: index 10 lies in the second half, so it has a
        // VIDEOINFOHEADER2; 10 % 6 = 4 gives format 4 / 3 = 1 and size 4 % 3 = 1.
        const int perHeader = CapabilityCount() / 2;
        const int sizes = static_cast<int>(settings_->sizes.size());
        StreamFormat f;
        f.videoInfo2 = index >= perHeader;
        index %= perHeader;
        f.format = settings_->formats[static_cast<size_t>(index / sizes)];
        const FrameSize& s = settings_->sizes[static_cast<size_t>(index % sizes)];
        f.width = s.width;
        f.height = s.height;
        f.frameTime = kUnitsPerSecond / s.maxFps;
        return f;
    }
    StreamFormat DefaultFormat() const { return Capability(0); }
    // What the pin streams in: its connection's format, else the one set
    // through IAMStreamConfig, else its default.
    StreamFormat CurrentFormat() const {
        // The connection goes first because it may have settled on another frame rate than the one
        // SetFormat asked for.
        if (IsConnected())
            return stream_;
        return hasSetFormat_ ? setFormat_ : DefaultFormat();
    }
    bool Parse(const AM_MEDIA_TYPE* mt, StreamFormat* out) const;
    HRESULT MakeType(const StreamFormat& f, CMediaType* mt) const;

    CameraFilter* Filter() const;
    bool WaitFrameDue(Command* command);
    HRESULT CaptureOne(REFERENCE_TIME streamNow, bool stamped);
    void DrawPicture(const PictureControls& controls);
    void WriteFrame(BYTE* data, long* length);

    // Points into the filter, so what Load stores there is seen here without a copy.
    const CameraSettings* settings_;
    StreamFormat stream_;     // the connection's format
    StreamFormat setFormat_;  // the one SetFormat asked for
    bool hasSetFormat_ = false;
    std::vector<BYTE> picture_;  // B, G, R, top row first
    unsigned counter_ = 0;
    // The stream time from which the next frame may be taken. Only the streaming loop uses it, and
    // it starts afresh with each run.
    REFERENCE_TIME nextDue_ = 0;
    REFERENCE_TIME streamOffset_ = 0;
    REFERENCE_TIME maxStreamOffset_ = 0;
    // The streaming thread raises the two counts with interlocked calls while applications read
    // them through IAMDroppedFrames.
    volatile long dropped_ = 0;
    volatile long delivered_ = 0;
    LONGLONG bytesDelivered_ = 0;
    DWORD presenceCheckedTick_ = 0;
};

// The filter owns what outlives a single frame: the settings, the two sets of controls and the
// lost flag. Load fills the settings before the pin connects, and the pin works from them
// afterwards. The streaming thread calls back for the run state, the stream time, the control
// values and the report of a lost device; none of these calls takes the filter lock.
class CameraFilter : public CSource, public IPersistPropertyBag {
public:
    CameraFilter(LPUNKNOWN outer, HRESULT* phr)
        : CSource(TEXT("MediaTexture test camera"), outer, testcam::kClsid, phr),
          procAmp_(GetOwner(), kProcAmpControls), cameraControl_(GetOwner(), kCameraControls) {
        // The pin adds itself to the filter, which deletes it.
        if (!new (std::nothrow) CameraPin(phr, this, &settings_) && phr)
            *phr = E_OUTOFMEMORY;
    }

    // The class table's entry point for new objects. Running out of memory gives a null pointer
    // and an error in phr, while a failure inside the constructor is reported through phr alone.
    static CUnknown* CALLBACK Create(LPUNKNOWN outer, HRESULT* phr) {
        CameraFilter* filter = new (std::nothrow) CameraFilter(outer, phr);
        if (!filter && phr)
            *phr = E_OUTOFMEMORY;
        return filter;
    }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IPersist can be reached through both bases, so it is answered here once. The two control
        // interfaces below live in member objects, which pass their references on to the filter.
        if (riid == IID_IPersistPropertyBag || riid == IID_IPersist)
            return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
        if (riid == IID_IAMVideoProcAmp)
            return GetInterface(static_cast<IAMVideoProcAmp*>(&procAmp_), ppv);
        if (riid == IID_IAMCameraControl)
            return GetInterface(static_cast<IAMCameraControl*>(&cameraControl_), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }

    // A live source has nothing to show until it runs.
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override {
        // The base class reports success for a paused filter, and a graph that got this answer
        // would wait for a first frame that a paused camera never sends.
        HRESULT hr = CSource::GetState(ms, state);
        if (SUCCEEDED(hr) && *state == State_Paused)
            return VFW_S_CANT_CUE;
        return hr;
    }

    // IPersistPropertyBag: binding the device's moniker hands us the
    // instance's property bag, which holds its formats, sizes and rates.
    STDMETHODIMP GetClassID(CLSID* clsid) override { return CSource::GetClassID(clsid); }
    STDMETHODIMP InitNew() override { return S_OK; }
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

    // The streaming thread reads these without the filter lock: a state
    // change holds that lock while it waits for the thread.
    FILTER_STATE StreamingState() const { return static_cast<const volatile FILTER_STATE&>(m_State); }
    // Fails when the graph has no clock, which is how the streaming loop learns to pace itself and
    // leave out the stamps. The time can be negative just after Run.
    bool StreamNow(REFERENCE_TIME* now) {
        CRefTime t;
        if (FAILED(StreamTime(t)))
            return false;
        *now = t;
        return true;
    }
    // Nothing sets the flag back, so a filter that lost its device stays silent even when the
    // device returns. A new filter is needed then.
    bool DeviceLost() const { return lost_ != 0; }
    void LoseDevice() {
        // The exchange lets only the first call through. The loop finds the device missing at each
        // later check, and the graph still gets one event.
        if (InterlockedExchange(&lost_, 1) == 0)
            NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(GetOwner()), 0);
    }
    // Taken anew for each frame, so a change shows in the next one. The values are read one by
    // one, and a change made meanwhile may appear in part for one frame.
    PictureControls Controls() {
        PictureControls c;
        c.brightness = procAmp_.Value(VideoProcAmp_Brightness);
        c.contrast = procAmp_.Value(VideoProcAmp_Contrast);
        c.saturation = procAmp_.Value(VideoProcAmp_Saturation);
        c.pan = cameraControl_.Value(CameraControl_Pan);
        c.zoom = cameraControl_.Value(CameraControl_Zoom);
        return c;
    }

private:
    // Leaves the result untouched when the value is missing, cannot be turned into a number or
    // lies outside lo..hi, so the caller's default stands.
    static bool ReadInt(IPropertyBag* bag, IErrorLog* log, const wchar_t* name, int lo, int hi, int* out) {
        VARIANT v;
        VariantInit(&v);
        // The type on entry tells the bag which type is wanted. A bag may still answer in another
        // one, hence the conversion that follows.
        v.vt = VT_I4;
        bool read = SUCCEEDED(bag->Read(name, &v, log)) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)) &&
                    v.lVal >= lo && v.lVal <= hi;
        if (read)
            *out = v.lVal;
        VariantClear(&v);
        return read;
    }
    static bool ReadText(IPropertyBag* bag, IErrorLog* log, const wchar_t* name, std::wstring* out) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        bool read = SUCCEEDED(bag->Read(name, &v, log)) && v.vt == VT_BSTR && v.bstrVal;
        if (read)
            *out = v.bstrVal;
        // Frees whatever the bag put in, also when the value was refused.
        VariantClear(&v);
        return read;
    }

    CameraSettings settings_;
    volatile LONG lost_ = 0;
    ControlSet<IAMVideoProcAmp, ARRAYSIZE(kProcAmpControls)> procAmp_;
    ControlSet<IAMCameraControl, ARRAYSIZE(kCameraControls)> cameraControl_;
};

// Gathers everything in a local copy and stores it as the last step, so a refusal leaves the
// filter's settings as they were. Missing or unusable values fall back to the defaults one by one;
// only a size that does not fit the formats makes the load fail.
STDMETHODIMP CameraFilter::Load(IPropertyBag* bag, IErrorLog* log) {
    CheckPointer(bag, E_POINTER);
    CAutoLock lock(pStateLock());
    // A connected pin has agreed on a format from the present settings, and its buffers have that
    // size, so they must not change under it.
    if (GetPin(0) && GetPin(0)->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    CameraSettings s;
    // The single size and rate come first and form a list of one. A readable list of sizes then
    // takes its place, so devices registered with only the three numbers work as well.
    FrameSize legacy = s.sizes[0];
    ReadInt(bag, log, testcam::kWidthValue, 1, sourcepins::kMaxPictureSide, &legacy.width);
    ReadInt(bag, log, testcam::kHeightValue, 1, sourcepins::kMaxPictureSide, &legacy.height);
    int fps = legacy.maxFps;
    ReadInt(bag, log, testcam::kFrameRateValue, 1, kMaxFps, &fps);
    legacy.minFps = legacy.maxFps = fps;
    s.sizes = {legacy};

    std::wstring text;
    std::vector<PixelFormat> formats;
    std::vector<FrameSize> sizes;
    if (ReadText(bag, log, testcam::kFormatsValue, &text) && ParseFormats(Narrow(text.c_str()), &formats))
        s.formats = formats;
    if (ReadText(bag, log, testcam::kSizesValue, &text) && ParseSizes(Narrow(text.c_str()), &sizes))
        s.sizes = sizes;
    // Checked after both lists are settled, because each may come from a different source: YUY2
    // from the list of formats can meet an odd width from the single size.
    if (!FitsFormats(s.formats, s.sizes))
        return E_INVALIDARG;
    ReadText(bag, log, testcam::kInstanceValue, &s.instance);
    // Replaces the lists the pin looks at, while the state lock is held and the pin is not
    // connected.
    settings_ = s;
    return S_OK;
}

CameraPin::CameraPin(HRESULT* phr, CameraFilter* filter, const CameraSettings* settings)
    : CSourceStream(TEXT("test camera pin"), phr, filter, L"Capture"), settings_(settings) {}

CameraFilter* CameraPin::Filter() const {
    return static_cast<CameraFilter*>(m_pFilter);
}

// The one judge of media types, for connecting and for SetFormat alike. It accepts only a format
// and a size from the settings and writes the result just before it returns true. The frame time
// in the result is never 0.
bool CameraPin::Parse(const AM_MEDIA_TYPE* mt, StreamFormat* out) const {
    if (!mt || mt->majortype != MEDIATYPE_Video || !mt->pbFormat)
        return false;
    const BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME frameTime = 0;
    StreamFormat f;
    if (!ReadVideoFormat(mt, &bmi, &frameTime, &f.videoInfo2))
        return false;
    bool known = false;
    for (PixelFormat format : settings_->formats) {
        const FormatInfo& info = Info(format);
        // All three must agree: a YUY2 subtype with a compression of 0 or with 24 bits is refused,
        // since a reader of the header would take the data for something else.
        if (mt->subtype == *info.subtype && bmi->biCompression == info.compression &&
            bmi->biBitCount == info.bitCount) {
            f.format = format;
            known = true;
        }
    }
    if (!known)
        return false;
    for (const FrameSize& s : settings_->sizes) {
        // The height is compared with its sign, so a negative height, which marks a top-down
        // bitmap, never matches.
        if (bmi->biWidth != s.width || bmi->biHeight != s.height)
            continue;
        // A rate anywhere in the size's range; 0 asks for its highest. The
        // ends are rounded as 1e7 / fps is.
        const REFERENCE_TIME fastest = kUnitsPerSecond / s.maxFps;
        const REFERENCE_TIME slowest = kUnitsPerSecond / s.minFps + 1;
        if (frameTime == 0)
            frameTime = fastest;
        // For 5-30 frames a second the ends are 10000000 / 30 = 333333 and 10000000 / 5 + 1 =
        // 2000001. One unit of slack below and above lets in callers who round the other way, such
        // as 333334 or 333332 for 30.
        if (frameTime < fastest - 1 || frameTime > slowest)
            return false;
        f.width = s.width;
        f.height = s.height;
        f.frameTime = frameTime;
        *out = f;
        return true;
    }
    return false;
}

// Builds the complete media type for a format, and Parse accepts the result for formats made from
// the settings. The two header kinds differ only in their first part, so the bitmap header is
// filled once for both.
HRESULT CameraPin::MakeType(const StreamFormat& f, CMediaType* mt) const {
    const FormatInfo& info = Info(f.format);
    const long imageSize = ImageSize(f);
    BITMAPINFOHEADER* bmi = nullptr;
    if (f.videoInfo2) {
        VIDEOINFOHEADER2* vih = sourcepins::ZeroedFormat<VIDEOINFOHEADER2>(mt);
        if (!vih)
            return E_OUTOFMEMORY;
        vih->AvgTimePerFrame = f.frameTime;
        // Worked out in 64 bits, as the product outgrows 32 bits even for small pictures: 614400
        // bytes * 8 * 10000000 is about 4.9e13.
        vih->dwBitRate = static_cast<DWORD>(static_cast<LONGLONG>(imageSize) * 8 * kUnitsPerSecond / f.frameTime);
        // The aspect ratio equals the picture's own sides, which means square pixels.
        vih->dwPictAspectRatioX = static_cast<DWORD>(f.width);
        vih->dwPictAspectRatioY = static_cast<DWORD>(f.height);
        bmi = &vih->bmiHeader;
    } else {
        VIDEOINFOHEADER* vih = sourcepins::ZeroedFormat<VIDEOINFOHEADER>(mt);
        if (!vih)
            return E_OUTOFMEMORY;
        vih->AvgTimePerFrame = f.frameTime;
        vih->dwBitRate = static_cast<DWORD>(static_cast<LONGLONG>(imageSize) * 8 * kUnitsPerSecond / f.frameTime);
        bmi = &vih->bmiHeader;
    }
    sourcepins::SetRgb24Header(bmi, info.compression, f.width, f.height, static_cast<DWORD>(imageSize));
    // Set after the helper, which is made for RGB24, so that YUY2 states 16 bits and NV12 states
    // 12.
    bmi->biBitCount = info.bitCount;
    sourcepins::SetUncompressedType(mt, MEDIATYPE_Video, *info.subtype,
                                    f.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo, static_cast<ULONG>(imageSize));
    if (f.format == PixelFormat::Mjpg)
        mt->SetVariableSize();  // each frame as long as its picture needs
    return S_OK;
}

// The frame rate is left out of the comparison with the set format: a peer may still choose
// another rate within the size's range.
HRESULT CameraPin::CheckMediaType(const CMediaType* mt) {
    StreamFormat f;
    if (!Parse(mt, &f))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Once a format was set, the pin connects in that one only.
    if (hasSetFormat_ && (f.format != setFormat_.format || f.width != setFormat_.width ||
                          f.height != setFormat_.height || f.videoInfo2 != setFormat_.videoInfo2))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CameraPin::GetMediaType(int position, CMediaType* mt) {
    CheckPointer(mt, E_POINTER);
    // The lock keeps Load and SetFormat from changing the settings or the set format between the
    // count and the type made from it.
    CAutoLock lock(m_pFilter->pStateLock());
    if (position < 0)
        return E_INVALIDARG;
    // After SetFormat the list shrinks to one entry, in line with what CheckMediaType accepts.
    if (hasSetFormat_)
        return position == 0 ? MakeType(setFormat_, mt) : VFW_S_NO_MORE_ITEMS;
    if (position >= CapabilityCount())
        return VFW_S_NO_MORE_ITEMS;
    return MakeType(Capability(position), mt);
}

// Parses again to get the format in its short form. stream_ changes only once the base class has
// taken the type, so the two never disagree.
HRESULT CameraPin::SetMediaType(const CMediaType* mt) {
    StreamFormat f;
    if (!Parse(mt, &f))
        return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = CSourceStream::SetMediaType(mt);
    if (SUCCEEDED(hr))
        stream_ = f;
    return hr;
}

// Works only on a stopped filter. Without a connection the format is stored and the next
// connection must use it. The pin never reconnects by itself.
STDMETHODIMP CameraPin::SetFormat(AM_MEDIA_TYPE* pmt) {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive())
        return VFW_E_NOT_STOPPED;
    if (!pmt) {
        // Documented as "back to the default format".
        if (IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        hasSetFormat_ = false;
        return S_OK;
    }
    StreamFormat f;
    if (!Parse(pmt, &f))
        return VFW_E_INVALIDMEDIATYPE;
    if (IsConnected()) {
        const StreamFormat& now = stream_;
        // Asking for what the connection already carries succeeds and changes nothing. The frame
        // time counts here, so another rate at the same size is refused until the pin is
        // disconnected.
        const bool same = f.format == now.format && f.width == now.width && f.height == now.height &&
                          f.frameTime == now.frameTime && f.videoInfo2 == now.videoInfo2;
        return same ? S_OK : VFW_E_ALREADY_CONNECTED;
    }
    setFormat_ = f;
    hasSetFormat_ = true;
    return S_OK;
}

STDMETHODIMP CameraPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
    CheckPointer(ppmt, E_POINTER);
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    HRESULT hr = MakeType(CurrentFormat(), &mt);
    if (FAILED(hr))
        return hr;
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CameraPin::GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) {
    CheckPointer(ppmt, E_POINTER);
    CheckPointer(caps, E_POINTER);
    if (index < 0)
        return E_INVALIDARG;
    // S_FALSE is how the interface says that the index lies past the last capability, so a caller
    // can simply count up until it comes.
    if (index >= CapabilityCount())
        return S_FALSE;
    const StreamFormat f = Capability(index);
    CMediaType mt;
    HRESULT hr = MakeType(f, &mt);
    if (FAILED(hr))
        return hr;
    *ppmt = CreateMediaType(&mt);
    if (!*ppmt)
        return E_OUTOFMEMORY;

    // The header kinds and formats each span a whole number of size lists, so the remainder gives
    // the size directly. In the example of 2 formats and 3 sizes, index 10 gives 10 % 3 = 1.
    const FrameSize& s = settings_->sizes[static_cast<size_t>(index % settings_->sizes.size())];
    VIDEO_STREAM_CONFIG_CAPS* c = reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(caps);
    ZeroMemory(c, sizeof(*c));
    c->guid = f.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
    SIZE size = {s.width, s.height};
    c->InputSize = c->MinCroppingSize = c->MaxCroppingSize = size;
    // The smallest and the largest output are the same, as the camera does not scale: each size is
    // a capability of its own.
    c->MinOutputSize = c->MaxOutputSize = size;
    c->CropGranularityX = c->CropGranularityY = 1;
    c->OutputGranularityX = c->OutputGranularityY = 1;
    // The highest rate gives the shortest interval, so 5-30 frames a second becomes 333333 to
    // 2000000.
    c->MinFrameInterval = kUnitsPerSecond / s.maxFps;
    c->MaxFrameInterval = kUnitsPerSecond / s.minFps;
    const LONGLONG bits = static_cast<LONGLONG>(ImageSize(f)) * 8;
    // The field is 32 bits wide and signed, so large pictures at high rates are held at its
    // maximum instead of turning negative.
    c->MinBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(bits * s.minFps, 0x7FFFFFFF));
    c->MaxBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(bits * s.maxFps, 0x7FFFFFFF));
    return S_OK;
}

// The streaming loop of a live source: nothing while paused, while the
// device is gone or before a frame's time; then one frame stamped with the
// stream time it was taken at. Without a graph clock the frames keep their
// pace by the performance counter and carry no stamps.
HRESULT CameraPin::DoBufferProcessingLoop() {
    LARGE_INTEGER frequency, started;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    bool wasRunning = false;
    for (;;) {
        Command command;
        // Requests are looked at once a round, and every wait below is at most 5 ms, so that a
        // state change is answered soon unless a frame is held up downstream.
        if (CheckRequest(&command)) {
            // The request was only looked at, not taken. Replying here would consume it, and the
            // outer thread loop would then wait for a stop that never comes.
            if (command == CMD_STOP)
                return S_FALSE;  // the thread's own loop answers it
            Reply(command == CMD_RUN || command == CMD_PAUSE ? NOERROR : DWORD(E_UNEXPECTED));
            continue;
        }
        const DWORD tick = GetTickCount();
        // Only a device loaded with an instance name has a key to look for. The unsigned
        // difference stays right when the tick count wraps. The check also runs while paused, so
        // unplugging is noticed then too.
        if (!settings_->instance.empty() && tick - presenceCheckedTick_ >= kPresenceCheckMs) {
            presenceCheckedTick_ = tick;
            if (!DevicePresent(settings_->instance))
                Filter()->LoseDevice();
        }
        // Clearing the flag makes the next running round start the frame times anew.
        if (Filter()->DeviceLost() || Filter()->StreamingState() != State_Running) {
            wasRunning = false;
            Sleep(5);
            continue;
        }
        REFERENCE_TIME now = 0;
        bool stamped = Filter()->StreamNow(&now);
        if (!stamped) {
            LARGE_INTEGER counter;
            QueryPerformanceCounter(&counter);
            // Counts from the start of this loop, in the same units as the stream time, so the
            // code below need not know which of the two it has.
            now = (counter.QuadPart - started.QuadPart) * kUnitsPerSecond / frequency.QuadPart;
        }
        // The graph starts its stream time a little after Run; the first
        // frame is taken at its start.
        if (stamped && now < 0) {
            // Sleeps until about time 0, rounded up by a millisecond, but never longer than 5 ms
            // so requests are still seen.
            Sleep(static_cast<DWORD>(std::min<REFERENCE_TIME>(-now / reftime::kUnitsPerMs + 1, 5)));
            continue;
        }
        if (!wasRunning) {
            // A run starts the frame times afresh: paused time is not late.
            wasRunning = true;
            nextDue_ = now;
        }
        if (now < nextDue_) {
            const DWORD ms = static_cast<DWORD>((nextDue_ - now) / reftime::kUnitsPerMs);
            // Less than a millisecond left still sleeps for 1, as a sleep of 0 would spin on the
            // processor.
            Sleep(ms > 5 ? 5 : (ms ? ms : 1));
            continue;
        }
        const REFERENCE_TIME frameTime = stream_.frameTime;
        const REFERENCE_TIME late = now - nextDue_;
        // Skips the frames whose whole time has passed and keeps to the same grid. With a frame
        // time of 333333, due at 1000000 and now 1700000, the delay is 700000: two frames are
        // dropped, the due time moves to 1666666, and the next frame is due at 1999999.
        if (late >= frameTime) {
            InterlockedExchangeAdd(&dropped_, static_cast<long>(late / frameTime));
            nextDue_ += (late / frameTime) * frameTime;
        }
        nextDue_ += frameTime;
        // The result is not used: a frame that could not be delivered is counted, and the camera
        // goes on with the next one.
        CaptureOne(now, stamped);
    }
}

// Takes one frame through its whole life: buffer, picture, conversion, stamps, delivery. Each call
// adds to either the delivered or the dropped count. The sample is released on every path after it
// was obtained.
HRESULT CameraPin::CaptureOne(REFERENCE_TIME streamNow, bool stamped) {
    IMediaSample* sample = nullptr;
    // Waits here while downstream holds both buffers. The stamp was chosen before, and time lost
    // in this wait appears as dropped frames in the loop's next round.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        // Decommitted: a stop request is on its way.
        InterlockedIncrement(&dropped_);
        return hr;
    }
    BYTE* data = nullptr;
    long length = 0;
    // The allocator may belong to the other pin, so the buffer's size is checked before anything
    // is written. When it is too small the length stays 0 and the frame is dropped.
    if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetSize() >= ImageSize(stream_)) {
        DrawPicture(Filter()->Controls());
        WriteFrame(data, &length);
    }
    // Also catches an MJPG picture that did not fit the buffer at either quality.
    if (length <= 0) {
        sample->Release();
        InterlockedIncrement(&dropped_);
        return E_FAIL;
    }
    sample->SetActualDataLength(length);
    if (stamped) {
        // The frame lasts one frame time from the moment it was taken. The moment is the real one
        // and not the due time, so the stamps wander a little, as a camera's do.
        REFERENCE_TIME begin = streamNow + streamOffset_;
        REFERENCE_TIME end = begin + stream_.frameTime;
        sample->SetTime(&begin, &end);
    } else {
        // The sample comes from a pool and may still carry the stamps of its last use, so they are
        // cleared explicitly.
        sample->SetTime(nullptr, nullptr);
    }
    sample->SetSyncPoint(TRUE);
    // Marks the first frame after the thread started. As the counter rises only on accepted
    // frames, the mark is repeated until one gets through.
    sample->SetDiscontinuity(counter_ == 0);
    hr = Deliver(sample);
    sample->Release();
    // A webcam goes on whatever downstream made of one frame.
    if (hr == S_OK) {
        ++counter_;
        InterlockedIncrement(&delivered_);
        bytesDelivered_ += length;
    } else {
        InterlockedIncrement(&dropped_);
    }
    return hr;
}

// The counter block, the counter's bit cells, colour bars scrolling
// sideways with a white column sweeping across, and the fixed bars.
void CameraPin::DrawPicture(const PictureControls& controls) {
    // The tests in the loop go from the most to the least important part: counter block, bit
    // cells, fixed bars, sweep column, moving bars. Where areas overlap on a small picture the
    // earlier one wins, so the counter stays readable.
    const int w = stream_.width, h = stream_.height;
    // One pixel to the right for each frame, back at the left edge after as many frames as the
    // picture is wide.
    const int sweep = static_cast<int>(counter_ % static_cast<unsigned>(w));
    const int barsTop = testcam::FixedBarsTop(h);
    const int stripBits = testcam::StripBits(w);
    BYTE moving[testcam::kFixedBars][3], fixed[testcam::kFixedBars][3], white[3];
    // The controls are applied to the few colours once for each frame rather than to every pixel.
    // The counter block and the bit cells bypass them, so a reader finds the same values at any
    // setting.
    for (int i = 0; i < testcam::kFixedBars; ++i) controls.Apply(testcam::kBarColours[i], fixed[i]);
    std::memcpy(moving, fixed, sizeof(moving));
    const unsigned char plainWhite[3] = {255, 255, 255};
    controls.Apply(plainWhite, white);
    for (int y = 0; y < h; ++y) {
        BYTE* px = &picture_[static_cast<size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x, px += 3) {
            if (x < testcam::kCounterBlock && y < testcam::kCounterBlock) {
                // The low byte goes into blue and the next into green: frame 300 is 1 * 256 + 44,
                // so blue is 44 and green is 1. The fixed red marks the block.
                px[0] = static_cast<BYTE>(counter_ & 0xFF);
                px[1] = static_cast<BYTE>((counter_ >> 8) & 0xFF);
                px[2] = testcam::kCounterMarkRed;
            } else if (y >= testcam::kStripTop && y < testcam::kStripTop + testcam::kStripCell &&
                       x < stripBits * testcam::kStripCell) {
                // The leftmost cell holds the lowest bit, one bit a cell. Frame 5 starts with
                // white, black, white.
                const bool one = (counter_ >> (x / testcam::kStripCell)) & 1;
                px[0] = px[1] = px[2] = one ? 255 : 0;
            } else if (y >= barsTop) {
                // Maps the column to one of equal bars. As x is below w, the result is always
                // below the number of bars.
                std::memcpy(px, fixed[x * testcam::kFixedBars / w], 3);
            } else if (x == sweep) {
                std::memcpy(px, white, 3);
            } else {
                // Pan turns the pattern sideways, zoom magnifies it about
                // the centre.
                int sx = (x - w / 2) * 100 / static_cast<int>(controls.zoom) + w / 2 +
                         static_cast<int>(controls.pan) * w / 360 + static_cast<int>(counter_);
                // The remainder keeps the sign of its left side, so a negative position is lifted
                // into 0..w-1. At width 640, zoom 200 and frame 0, column 0 reads from -320 * 100
                // / 200 + 320 = 160 and the picture spans half the pattern. A pan of 90 shifts it
                // by 90 * 640 / 360 = 160.
                sx %= w;
                if (sx < 0)
                    sx += w;
                std::memcpy(px, moving[sx * testcam::kFixedBars / w], 3);
            }
        }
    }
}

// Turns the drawn B, G, R picture into the connection's format and gives the bytes used. The
// caller has made sure that the buffer holds ImageSize bytes, and the uncompressed cases fill just
// that many.
void CameraPin::WriteFrame(BYTE* data, long* length) {
    const int w = stream_.width, h = stream_.height;
    switch (stream_.format) {
    case PixelFormat::Rgb24: {
        const long pitch = avigen::RowPitch(w);
        for (int y = 0; y < h; ++y) {
            BYTE* row = data + static_cast<long>(h - 1 - y) * pitch;  // bottom-up
            std::memcpy(row, &picture_[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3);
            // Clears the bytes between the last pixel and the end of the row, so that no data from
            // the buffer's last use goes out.
            for (long pad = w * 3; pad < pitch; ++pad) row[pad] = 0;
        }
        *length = pitch * h;
        return;
    }
    case PixelFormat::Yuy2: {
        // One chroma pair for two pixels, top row first.
        for (int y = 0; y < h; ++y) {
            const BYTE* in = &picture_[static_cast<size_t>(y) * w * 3];
            BYTE* out = data + static_cast<long>(y) * w * 2;
            // Each step reads two pixels and writes four bytes: first luma, U, second luma, V. An
            // odd width would read past the row's end, which FitsFormats rules out.
            for (int x = 0; x < w; x += 2, in += 6, out += 4) {
                int sumU = 0, sumV = 0;
                for (int i = 0; i < 2; ++i) {
                    const int b = in[i * 3], g = in[i * 3 + 1], r = in[i * 3 + 2];
                    out[i * 2] = static_cast<BYTE>(LumaOf(r, g, b));
                    sumU += BlueDifference(r, g, b);
                    sumV += RedDifference(r, g, b);
                }
                // The mean of the two pixels, then rounded down from the scale of 256 and moved to
                // the middle of the byte. Pure blue gives 112 * 255 = 28560, which becomes 112 and
                // is stored as 240.
                out[1] = static_cast<BYTE>(128 + ((sumU / 2 + 128) >> 8));
                out[3] = static_cast<BYTE>(128 + ((sumV / 2 + 128) >> 8));
            }
        }
        *length = w * 2 * h;
        return;
    }
    case PixelFormat::Nv12: {
        // The luma plane, then one interleaved U, V pair for each 2 x 2.
        for (int y = 0; y < h; ++y) {
            const BYTE* in = &picture_[static_cast<size_t>(y) * w * 3];
            BYTE* out = data + static_cast<long>(y) * w;
            for (int x = 0; x < w; ++x, in += 3) out[x] = static_cast<BYTE>(LumaOf(in[2], in[1], in[0]));
        }
        // The chroma plane starts right after the luma plane, with no padding between rows, and is
        // half its size.
        BYTE* chroma = data + static_cast<long>(w) * h;
        for (int y = 0; y < h; y += 2) {
            for (int x = 0; x < w; x += 2) {
                int sumU = 0, sumV = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // The two rows and two columns from here always exist because width and
                        // height are even for NV12.
                        const BYTE* px = &picture_[(static_cast<size_t>(y + dy) * w + x + dx) * 3];
                        sumU += BlueDifference(px[2], px[1], px[0]);
                        sumV += RedDifference(px[2], px[1], px[0]);
                    }
                // A chroma row covers two picture rows and is as long as a luma row, since each
                // pair takes two bytes for two columns. At width 640 the block at x = 2, y = 2
                // goes to offset 642.
                BYTE* pair = chroma + static_cast<long>(y / 2) * w + x;
                pair[0] = static_cast<BYTE>(128 + ((sumU / 4 + 128) >> 8));
                pair[1] = static_cast<BYTE>(128 + ((sumV / 4 + 128) >> 8));
            }
        }
        *length = w * h * 3 / 2;
        return;
    }
    case PixelFormat::Mjpg: {
        const size_t capacity = static_cast<size_t>(ImageSize(stream_));
        size_t n = jpeg::EncodeBgr(picture_.data(), w, h, w * 3, kJpegQuality, data, capacity);
        if (n == 0)  // too busy a picture for the buffer at that quality
            n = jpeg::EncodeBgr(picture_.data(), w, h, w * 3, kJpegQuality / 2, data, capacity);
        *length = static_cast<long>(n);
        return;
    }
    }
}

const CComClassEntry kClasses[] = {
    {&testcam::kClsid, kClassName, &CameraFilter::Create},
};

// Set when the library is loaded and needed for registration, which records the server under this
// module.
HMODULE g_module = nullptr;

// What a device is registered with.
struct DeviceDescription {
    std::vector<PixelFormat> formats;
    std::vector<FrameSize> sizes;
    bool legacy = true;  // RGB24 at one size and rate, without Formats and Sizes
    bool readableName = true;
    std::string devicePath;
};

// The device in the video input category under the instance name, with one
// capture output pin of its formats; never picked by intelligent connect.
HRESULT RegisterDevice(const std::wstring& instance, const std::vector<PixelFormat>& formats) {
    std::vector<REGPINTYPES> types;
    // The entries point at the static subtype constants, so they stay valid. The vector itself
    // must live until the registration call returns, because the pin description points into it.
    for (PixelFormat format : formats) types.push_back({&MEDIATYPE_Video, Info(format).subtype});
    REGFILTERPINS2 pin = {};
    pin.dwFlags = 0;  // an output pin
    pin.cInstances = 1;
    pin.nMediaTypes = static_cast<UINT>(types.size());
    pin.lpMediaType = types.data();
    pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
    REGFILTER2 description = {};
    description.dwVersion = 2;
    description.dwMerit = MERIT_DO_NOT_USE;
    description.cPins2 = 1;
    description.rgPins2 = &pin;
    // The instance name serves as both the shown name and the key name, so registering the same
    // name again addresses the same device.
    return ComServerRegisterFilter(testcam::kClsid, instance.c_str(), &CLSID_VideoInputDeviceCategory, MERIT_DO_NOT_USE,
                                   &description, instance.c_str());
}

LONG SetDword(HKEY key, const wchar_t* name, int value) {
    DWORD data = static_cast<DWORD>(value);
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and includes the terminator, as REG_SZ asks for.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// Writes the text that ParseFormats reads, so Load gets back the same formats in the same order.
// The order matters: the first one is the pin's default.
std::string FormatsText(const std::vector<PixelFormat>& formats) {
    std::string text;
    for (PixelFormat f : formats) text += (text.empty() ? "" : ",") + std::string(Info(f).name);
    return text;
}

std::string SizesText(const std::vector<FrameSize>& sizes) {
    std::string text;
    for (const FrameSize& s : sizes) {
        char one[64];
        // Always writes both ends, so a fixed rate of 30 becomes "@30-30", which ParseSizes reads
        // as the same range. The four numbers and their separators fit in the buffer at any int
        // value.
        std::snprintf(one, sizeof(one), "%dx%d@%d-%d", s.width, s.height, s.minFps, s.maxFps);
        text += (text.empty() ? "" : ",") + std::string(one);
    }
    return text;
}

// The device's property bag is its instance key: the first size and its
// highest rate go there as DWORD values, the formats, sizes, instance name
// and device path as strings. Plug-and-play cameras carry the path of their
// device interface; a software device has none unless asked for one. A
// device without a readable name stays bindable through its CLSID; only its
// FriendlyName goes.
HRESULT WriteInstanceValues(const std::wstring& instance, const DeviceDescription& d) {
    HKEY key = nullptr;
    // Opens the key and does not create it, so RegisterDevice must have run before.
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKeyPath(instance).c_str(), 0, KEY_SET_VALUE, &key);
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    const FrameSize& first = d.sizes[0];
    const struct {
        const wchar_t* name;
        int value;
    } settings[] = {{testcam::kWidthValue, first.width},
                    {testcam::kHeightValue, first.height},
                    {testcam::kFrameRateValue, first.maxFps}};
    // Each step runs only if all before it succeeded, so the first error is the one returned and
    // the key is closed in one place.
    for (const auto& setting : settings) {
        if (err == ERROR_SUCCESS)
            err = SetDword(key, setting.name, setting.value);
    }
    if (err == ERROR_SUCCESS)
        err = SetString(key, testcam::kInstanceValue, instance);
    if (err == ERROR_SUCCESS && !d.legacy)
        err = SetString(key, testcam::kFormatsValue, Widen(FormatsText(d.formats).c_str()));
    if (err == ERROR_SUCCESS && !d.legacy)
        err = SetString(key, testcam::kSizesValue, Widen(SizesText(d.sizes).c_str()));
    if (err == ERROR_SUCCESS && !d.devicePath.empty())
        err = SetString(key, testcam::kDevicePathValue, Widen(d.devicePath.c_str()));
    if (err == ERROR_SUCCESS && !d.readableName)
        err = RegDeleteValueW(key, L"FriendlyName");
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(err);
}

HRESULT RegisterInstance(const char* name, const DeviceDescription& d) {
    // Size and format are checked together before anything is written, so a bad combination leaves
    // no half-registered device. Without this check the device would register and then fail in
    // Load.
    if (!name || !*name || d.formats.empty() || d.sizes.empty() || !FitsFormats(d.formats, d.sizes))
        return E_INVALIDARG;
    const std::wstring instance = Widen(name);
    if (instance.empty())
        return E_INVALIDARG;
    // The order matters: the class must exist for the device to be created, and the device's key
    // must exist before its values go in. A failure stops the chain and leaves the earlier steps
    // in place.
    HRESULT hr = ComServerRegisterClass(testcam::kClsid, kClassName, g_module);
    if (SUCCEEDED(hr))
        hr = RegisterDevice(instance, d.formats);
    if (SUCCEEDED(hr))
        hr = WriteInstanceValues(instance, d);
    return hr;
}

// The first kind of test camera: RGB24 at one size and one rate.
HRESULT RegisterLegacyInstance(const char* name, int width, int height, int fps, bool readableName,
                               const char* devicePath = nullptr) {
    // Left marked as legacy, so only the three numbers are written and Load builds its list of one
    // size from them.
    DeviceDescription d;
    d.formats = {PixelFormat::Rgb24};
    d.sizes = {{width, height, fps, fps}};
    if (!ValidSize(d.sizes[0]))
        return E_INVALIDARG;
    d.readableName = readableName;
    if (devicePath)
        d.devicePath = devicePath;
    return RegisterInstance(name, d);
}

HRESULT UnregisterInstance(const std::wstring& instance) {
    return ComServerUnregisterFilter(testcam::kClsid, &CLSID_VideoInputDeviceCategory, instance.c_str());
}

// Whether the instance key under root names our class.
bool IsOurInstance(HKEY root, const WCHAR* instance, const std::wstring& ours) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, instance, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    WCHAR clsid[64] = {};
    // Leaves the last character out of the room offered. The buffer starts zeroed, so the text is
    // terminated even if the stored value is not.
    DWORD bytes = sizeof(clsid) - sizeof(WCHAR);
    DWORD type = 0;
    bool ourClass =
        RegQueryValueExW(key, L"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(clsid), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ && lstrcmpiW(clsid, ours.c_str()) == 0;
    RegCloseKey(key);
    return ourClass;
}

// The instance keys of every device of our class.
std::vector<std::wstring> OurInstances() {
    // The names are gathered in full before the caller deletes anything, since removing a key
    // during the enumeration would shift the indexes and skip devices.
    std::vector<std::wstring> found;
    const std::wstring ours = sourcepins::GuidText(testcam::kClsid);
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstancesKeyPath().c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS)
        return found;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = ARRAYSIZE(name);
        if (RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (IsOurInstance(root, name, ours))
            found.push_back(name);
    }
    RegCloseKey(root);
    return found;
}

// Copies every value of one key into another (no subkeys: device keys have
// none of their own that matter here).
LONG CopyValues(HKEY from, HKEY to) {
    for (DWORD i = 0;; ++i) {
        // A value name of up to 255 characters and data of up to 4096 bytes fit. A larger value
        // ends the copy with an error instead of being cut short. The lengths are set anew in each
        // round because the call overwrites them.
        WCHAR name[256];
        DWORD nameLength = ARRAYSIZE(name);
        BYTE data[4096];
        DWORD dataLength = sizeof(data);
        DWORD type = 0;
        LONG err = RegEnumValueW(from, i, name, &nameLength, nullptr, &type, data, &dataLength);
        if (err == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (err != ERROR_SUCCESS)
            return err;
        err = RegSetValueExW(to, name, 0, type, data, dataLength);
        if (err != ERROR_SUCCESS)
            return err;
    }
}

// Creates the target with its parent keys if needed and overwrites values of the same name. Other
// values already in the target stay, and an error midway leaves those copied so far.
LONG CopyKey(const std::wstring& fromPath, const std::wstring& toPath) {
    HKEY from = nullptr, to = nullptr;
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, fromPath.c_str(), 0, KEY_READ, &from);
    if (err == ERROR_SUCCESS)
        err = RegCreateKeyExW(HKEY_CLASSES_ROOT, toPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &to, nullptr);
    if (err == ERROR_SUCCESS)
        err = CopyValues(from, to);
    if (to)
        RegCloseKey(to);
    if (from)
        RegCloseKey(from);
    return err;
}

// Unplugging takes the device out of the category, as the system does with
// a camera pulled out, and keeps its values beside our class for replugging.
HRESULT UnplugInstance(const std::wstring& instance) {
    if (!DevicePresent(instance))
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    // The values are saved before the device is taken out, so a failed copy leaves the camera
    // plugged in and nothing is lost.
    LONG err = CopyKey(InstanceKeyPath(instance), UnpluggedKeyPath(instance));
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    return UnregisterInstance(instance);
}

HRESULT ReplugInstance(const std::wstring& instance) {
    const std::wstring parked = UnpluggedKeyPath(instance);
    HKEY key = nullptr;
    // Looks for the saved values first, so that a name which was never unplugged gives an error
    // and no empty device key is made.
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, parked.c_str(), 0, KEY_READ, &key);
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    RegCloseKey(key);
    // The filter mapper writes the device's key; our values go over it.
    HKEY root = nullptr;
    err = RegCreateKeyExW(HKEY_CLASSES_ROOT, InstanceKeyPath(instance).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                          &root, nullptr);
    if (err == ERROR_SUCCESS) {
        RegCloseKey(root);
        err = CopyKey(parked, InstanceKeyPath(instance));
    }
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    // Only after a complete copy, so a failed replug can be tried again. Its result is not
    // checked, as the device is already back.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, parked.c_str());
    return S_OK;
}

}  // namespace

extern "C" {

HRESULT WINAPI RegisterCameraInstance(const char* name, int width, int height, int fps) {
    return RegisterLegacyInstance(name, width, height, fps, true);
}

HRESULT WINAPI RegisterCameraInstanceWithPath(const char* name, const char* devicePath, int width, int height,
                                              int fps) {
    // A missing path is refused here, while the general function treats it as a device without
    // one.
    if (!devicePath || !*devicePath)
        return E_INVALIDARG;
    return RegisterLegacyInstance(name, width, height, fps, true, devicePath);
}

HRESULT WINAPI RegisterUnnamedCameraInstance(const char* name, int width, int height, int fps) {
    return RegisterLegacyInstance(name, width, height, fps, false);
}

HRESULT WINAPI RegisterCameraDevice(const char* name, const char* devicePath, const char* formats, const char* sizes) {
    DeviceDescription d;
    d.legacy = false;
    // The parsers check each list by itself. Whether the sizes suit the formats is left to
    // RegisterInstance.
    if (!formats || !sizes || !ParseFormats(formats, &d.formats) || !ParseSizes(sizes, &d.sizes))
        return E_INVALIDARG;
    if (devicePath)
        d.devicePath = devicePath;
    return RegisterInstance(name, d);
}

HRESULT WINAPI UnregisterCameraInstance(const char* name) {
    if (!name || !*name)
        return E_INVALIDARG;
    const std::wstring instance = Widen(name);
    // Removes saved values as well, so the device cannot be replugged after this. For a device
    // that was never unplugged there is no such key, and the failure is ignored.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, UnpluggedKeyPath(instance).c_str());
    return UnregisterInstance(instance);
}

HRESULT WINAPI UnplugCameraInstance(const char* name) {
    if (!name || !*name)
        return E_INVALIDARG;
    return UnplugInstance(Widen(name));
}

HRESULT WINAPI ReplugCameraInstance(const char* name) {
    if (!name || !*name)
        return E_INVALIDARG;
    return ReplugInstance(Widen(name));
}

HRESULT WINAPI UnregisterAllCameraInstances() {
    HRESULT result = S_OK;
    for (const std::wstring& instance : OurInstances()) {
        // Goes on after a failure so that one stubborn device does not keep the others registered.
        // The last failure is the one returned.
        HRESULT hr = UnregisterInstance(instance);
        if (FAILED(hr))
            result = hr;
    }
    // Unplugged devices go too.
    const std::wstring parked = L"CLSID\\" + sourcepins::GuidText(testcam::kClsid) + L"\\Unplugged";
    for (;;) {
        HKEY root = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, parked.c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS)
            break;
        WCHAR name[256];
        DWORD length = ARRAYSIZE(name);
        // Always index 0, because each round deletes the key it found and the next one moves up.
        LONG err = RegEnumKeyExW(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(root);
        // A failed delete must end the loop too, as index 0 would otherwise give the same key
        // forever.
        if (err != ERROR_SUCCESS || RegDeleteKeyW(HKEY_CLASSES_ROOT, (parked + L"\\" + name).c_str()) != ERROR_SUCCESS)
            break;
    }
    // Comes last because the call does not delete a key that still has subkeys.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, parked.c_str());
    return result;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return ComServerGetClassObject(kClasses, 1, clsid, riid, ppv);
}

HRESULT WINAPI DllCanUnloadNow() {
    return ComServerCanUnloadNow();
}

// The class and one device as most webcams come: YUY2 and MJPG at the
// default size and at half of it.
HRESULT WINAPI DllRegisterServer() {
    HRESULT hr = ComServerRegisterClass(testcam::kClsid, kClassName, g_module);
    if (FAILED(hr))
        return hr;
    char sizes[96];
    // The result must pass the same checks as a caller's text: the default rate has to be at least
    // 5, and half the default width has to be even for YUY2. Otherwise registration fails with
    // E_INVALIDARG.
    std::snprintf(sizes, sizeof(sizes), "%dx%d@5-%d,%dx%d@5-%d", testcam::kDefaultWidth, testcam::kDefaultHeight,
                  testcam::kDefaultFps, testcam::kDefaultWidth / 2, testcam::kDefaultHeight / 2, testcam::kDefaultFps);
    return RegisterCameraDevice(testcam::kDefaultName, nullptr, testcam::kWebcamFormats, sizes);
}

// Every device of this class, then the class.
HRESULT WINAPI DllUnregisterServer() {
    // The class is removed even if a device could not be, and the device error takes precedence in
    // the result.
    HRESULT hr = UnregisterAllCameraInstances();
    HRESULT hrClass = ComServerUnregisterClass(testcam::kClsid);
    return FAILED(hr) ? hr : hrClass;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // The library does nothing when threads start or end, so the loader need not call it for
        // them.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

}  // extern "C"
