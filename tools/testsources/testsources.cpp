// Source filters of fixed pin shapes for the graph-building tests (see
// testsources.h). Each class opens only files carrying its own magic.
#include <windows.h>
#include <dshow.h>
#include <cstdio>
#include <cstring>
#include <array>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dshowbase/source.h"
#include "dshowbase/comserver.h"
#include "tools/avigen/avigen.h"
#include "tools/common/SourcePinHelpers.h"
#include "tools/testsources/testsources.h"

namespace {

using sourcepins::kUnitsPerSecond;
using testsources::kShapeCount;
using testsources::kShapes;
using testsources::Shape;

// The sound is 16-bit mono PCM, handed on in chunks of a tenth of a second.
constexpr int kSoundBytesPerSample = 2;
// Counted in samples, not bytes: the buffer request and the data length multiply it by
// kSoundBytesPerSample.
constexpr int kSoundChunk = testsources::kSoundRate / 10;
constexpr long kSoundBuffers = 4;
// Two video buffers: one being filled while the other goes downstream.
constexpr long kVideoBuffers = 2;

// What Load found in the file; the pins read it when they connect and run.
struct StreamParams {
    // These defaults hold for any number the file leaves out, since Load scans into a fresh
    // StreamParams. They make 50 frames at 25 per second, a stream of two seconds.
    int width = 64;
    int height = 48;
    int frames = 50;
    int fps = 25;
    // In units of 100 ns. Multiplying before dividing keeps the fraction: 50 frames at 25 fps give
    // 20,000,000, which is 2 s. fps must not be 0; Load refuses a file that says so.
    REFERENCE_TIME Duration() const { return frames * kUnitsPerSecond / fps; }
};

class ShapeSource;

// Seeking shared by both pin kinds: a seek restarts the pin's worker at the
// new start, after flushing what is downstream.
class SeekablePin : public CSourceStream, public CSourceSeeking {
public:
    // params points into the filter and is kept, not copied, so what Load stores there later
    // reaches the pin. SetDuration reads through params_, so it can run only once the initialisers
    // are done.
    SeekablePin(HRESULT* phr, CSource* filter, LPCWSTR name, const StreamParams* params, bool unknownDuration)
        : CSourceStream(TEXT("test source pin"), phr, filter, name),
          CSourceSeeking(TEXT("test source seeking"), static_cast<IPin*>(this), phr, &seekLock_), params_(params),
          unknownDuration_(unknownDuration) {
        SetDuration();
    }

    // Both bases bring an IUnknown of their own. Sending all three calls to the stream's owner
    // gives the pin one identity and one reference count, whichever interface the caller holds.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return CSourceStream::GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CSourceStream::GetOwner()->Release(); }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking)
            return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    // Called by Load, before anything connects.
    void ParamsChanged() {
        // The stop and duration taken from the default parameters in the constructor are out of
        // date once Load has stored new ones.
        CAutoLock lock(&seekLock_);
        SetDuration();
    }

protected:
    // Tells downstream which part of the stream the coming samples belong to. The values are
    // copied under the lock and delivered outside it, because delivery may block downstream while
    // a seek needs the same lock.
    HRESULT OnThreadStartPlay() override {
        REFERENCE_TIME start, stop;
        double rate;
        {
            CAutoLock lock(&seekLock_);
            start = m_rtStart;
            stop = m_rtStop;
            rate = m_dRateSeeking;
        }
        return DeliverNewSegment(start, stop, rate);
    }

    HRESULT ChangeStart() override {
        Restart();
        return S_OK;
    }
    // Nothing to restart: both FillBuffer methods ask for StopTime at each sample, so a new stop
    // takes effect with the next buffer.
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override {
        CAutoLock lock(&seekLock_);
        // The new rate is already stored when this is called, so a refused one has to be put back
        // to 1.0 here. An accepted rate travels downstream with the segment in OnThreadStartPlay;
        // the sample times are not scaled by it.
        if (m_dRateSeeking <= 0) {
            m_dRateSeeking = 1.0;
            return E_INVALIDARG;
        }
        return S_OK;
    }

    // Where the worker begins: the seek start, in units.
    REFERENCE_TIME StartTime() {
        // The time has 64 bits, which a 32-bit build reads in two steps; the lock keeps a seek
        // from changing it in between.
        CAutoLock lock(&seekLock_);
        return m_rtStart;
    }
    REFERENCE_TIME StopTime() {
        CAutoLock lock(&seekLock_);
        return m_rtStop;
    }

    // Turns the seek start into the pin's own count of frames or samples. It runs on the worker as
    // that starts, or while no worker is filling buffers, so the counters need no lock.
    virtual void ResetPosition() = 0;

    const StreamParams* params_;

private:
    // The stream always ends at its last frame; one of unknown duration says 0.
    void SetDuration() {
        // The stop time stays real even when the duration is reported as 0. With a stop of 0,
        // FillBuffer would end the stream before its first sample.
        m_rtStop = params_->Duration();
        m_rtDuration = unknownDuration_ ? REFERENCE_TIME(0) : params_->Duration();
    }

    // The flush frees a worker blocked in Deliver, so Stop gets its reply.
    // A single Run then restarts it: a second command could wait on a
    // worker already blocked downstream in a paused graph.
    void Restart() {
        // The order matters: the position may change only between Stop and Run, while the worker
        // is idle, and the flush must have ended before Run, or downstream would turn away the new
        // segment and samples. With no worker there is nothing to flush, and the position alone is
        // set.
        if (ThreadExists()) {
            DeliverBeginFlush();
            Stop();
            DeliverEndFlush();
            ResetPosition();
            Run();
        } else {
            ResetPosition();
        }
    }

    // Guards the start, stop, duration and rate inherited from CSourceSeeking, not the frame and
    // sample counters.
    CCritSec seekLock_;
    bool unknownDuration_;
};

class VideoPin : public SeekablePin {
public:
    // divisor shrinks both sides of the picture; the filter passes 2 for the extra pin and 1 for
    // the main one. The flags each switch on one departure from a plain RGB24 stream.
    VideoPin(HRESULT* phr, CSource* filter, LPCWSTR name, const StreamParams* params, int divisor, bool odd,
             bool changesSize = false, bool unknownDuration = false, bool neverDelivers = false)
        : SeekablePin(phr, filter, name, params, unknownDuration), divisor_(divisor), odd_(odd),
          changesSize_(changesSize), neverDelivers_(neverDelivers) {}

protected:
    // Never 0: a width of 1 with divisor 2 gives 0, so scale is returned instead. Otherwise scale
    // is applied before the division, so that rounding comes last.
    int Width(int scale = 1) const { return params_->width / divisor_ > 0 ? scale * params_->width / divisor_ : scale; }
    int Height(int scale = 1) const {
        return params_->height / divisor_ > 0 ? scale * params_->height / divisor_ : scale;
    }
    long ImageSize(int scale = 1) const { return avigen::RowPitch(Width(scale)) * Height(scale); }

    // odd_ changes only the subtype and compression that are announced; FillBuffer writes the same
    // bytes and ImageSize gives the same size either way.
    HRESULT MakeType(CMediaType* mt, int scale) const {
        return sourcepins::SetVideoInfoType(mt, odd_ ? testsources::kOddVideoSubtype : MEDIASUBTYPE_RGB24,
                                            odd_ ? MAKEFOURCC('M', 'T', 'X', 'X') : BI_RGB, Width(scale), Height(scale),
                                            kUnitsPerSecond / params_->fps, ImageSize(scale));
    }

    HRESULT GetMediaType(CMediaType* mt) override { return MakeType(mt, 1); }

    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        // Buffers are agreed on once, at connection, so a pin that will double both sides asks for
        // the large size, four times the pixels, from the start.
        return RequestBuffers(alloc, request, kVideoBuffers, ImageSize(changesSize_ ? 2 : 1));
    }

    // A pin that changes its frame size attaches the new type to the first
    // sample of the new size, once the downstream pin has said it takes it.
    int ScaleFor(IMediaSample* sample) {
        // With 50 frames, frames 0 to 24 have the plain size and frame 25 onwards the double one.
        // After a seek back to the first half the wanted scale is 1 again, and the smaller type is
        // announced in the same way.
        const int wanted = changesSize_ && frame_ >= params_->frames / 2 ? 2 : 1;
        if (wanted == sentScale_)
            return sentScale_;
        CMediaType mt;
        IPin* peer = GetConnected();
        // If the peer refuses, sentScale_ stays as it was, so this frame is still drawn in the
        // size downstream knows, and the question is put again with the next frame.
        if (SUCCEEDED(MakeType(&mt, wanted)) && peer && peer->QueryAccept(&mt) == S_OK &&
            SUCCEEDED(sample->SetMediaType(&mt))) {
            // Keeps the pin's own connection type in step with what downstream was just told.
            m_mt = mt;
            sentScale_ = wanted;
        }
        return sentScale_;
    }

    HRESULT OnThreadCreate() override {
        // Picks up a seek made while there was no worker, and makes each new worker begin at the
        // seek start, not where the last one stopped.
        ResetPosition();
        return S_OK;
    }

    void ResetPosition() override {
        REFERENCE_TIME start = StartTime();
        // Rounds down to the frame showing at the start time: 0.5 s at 25 fps is 12.5, so frame 12
        // comes first.
        firstFrame_ = static_cast<int>(start * params_->fps / kUnitsPerSecond);
        frame_ = firstFrame_;
    }

    HRESULT FillBuffer(IMediaSample* sample) override {
        if (neverDelivers_) {
            // Like a parser stuck in its stream: no frame, and no return to
            // the loop that would see a Stop, until the test lets it go.
            HANDLE release = CreateEventW(nullptr, TRUE, FALSE, testsources::kReleaseEventName);
            // A manual-reset event stays signalled, so one signal frees every waiting pin, and one
            // given before this call counts too. The wait gives up after two minutes, and S_FALSE
            // then ends the stream.
            if (release) {
                WaitForSingleObject(release, 120000);
                CloseHandle(release);
            }
            return S_FALSE;
        }
        REFERENCE_TIME stop = StopTime();
        // Worked out from the frame number, not by adding up frame lengths, so rounding does not
        // pile up: at 30 fps frame 1 is at 333,333 and frame 3 at exactly 1,000,000.
        REFERENCE_TIME at = frame_ * kUnitsPerSecond / params_->fps;
        // The stream ends at its last frame or at the seek stop, whichever comes first; S_FALSE
        // makes the base class send end of stream.
        if (frame_ >= params_->frames || at >= stop)
            return S_FALSE;
        const int scale = ScaleFor(sample);
        BYTE* data = nullptr;
        // The scale must be settled by ScaleFor before this test, as it decides how many bytes
        // FillFrame will write.
        if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < ImageSize(scale))
            return E_FAIL;
        avigen::Options opt;
        opt.width = Width(scale);
        opt.height = Height(scale);
        // Drawn from the absolute frame number, so a frame looks the same whether it was played to
        // or sought.
        avigen::FillFrame(opt, frame_, data);
        sample->SetActualDataLength(ImageSize(scale));
        // Sample times count from the seek start. After a seek to 0.5 s at 25 fps, frame 12 runs
        // from -200,000 to 200,000, so it is already showing at time 0.
        REFERENCE_TIME begin = at - StartTime();
        // The end is computed as the next frame's beginning, so neighbouring samples meet without
        // a gap even where the frame length is rounded.
        REFERENCE_TIME end = (frame_ + 1) * kUnitsPerSecond / params_->fps - StartTime();
        sample->SetTime(&begin, &end);
        sample->SetSyncPoint(TRUE);
        // Marks the first frame after a start or a seek, where the picture does not follow on from
        // the last one sent.
        sample->SetDiscontinuity(frame_ == firstFrame_);
        ++frame_;
        return S_OK;
    }

private:
    int divisor_;
    bool odd_;
    bool changesSize_;
    bool neverDelivers_;
    // ResetPosition leaves this alone, because a seek does not change the type downstream holds.
    int sentScale_ = 1;  // the size downstream was last told of
    int firstFrame_ = 0;
    int frame_ = 0;
};

// Works as VideoPin does, but its position is a sample number, and each buffer carries up to
// kSoundChunk samples.
class SoundPin : public SeekablePin {
public:
    SoundPin(HRESULT* phr, CSource* filter, LPCWSTR name, const StreamParams* params)
        : SeekablePin(phr, filter, name, params, false) {}

protected:
    HRESULT GetMediaType(CMediaType* mt) override {
        CheckPointer(mt, E_POINTER);
        WAVEFORMATEX* wfx = sourcepins::ZeroedFormat<WAVEFORMATEX>(mt);
        if (!wfx)
            return E_OUTOFMEMORY;
        wfx->wFormatTag = WAVE_FORMAT_PCM;
        wfx->nChannels = 1;
        wfx->nSamplesPerSec = testsources::kSoundRate;
        wfx->wBitsPerSample = 8 * kSoundBytesPerSample;
        wfx->nBlockAlign = kSoundBytesPerSample;
        wfx->nAvgBytesPerSec = testsources::kSoundRate * kSoundBytesPerSample;
        sourcepins::SetUncompressedType(mt, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                                        kSoundBytesPerSample);
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        return RequestBuffers(alloc, request, kSoundBuffers, kSoundChunk * kSoundBytesPerSample);
    }

    HRESULT OnThreadCreate() override {
        ResetPosition();
        return S_OK;
    }

    void ResetPosition() override {
        // Counted from the beginning of the stream: a start of 0.5 s gives half of kSoundRate.
        firstSample_ = static_cast<long>(StartTime() * testsources::kSoundRate / kUnitsPerSecond);
        sample_ = firstSample_;
    }

    HRESULT FillBuffer(IMediaSample* sample) override {
        // Both limits are sample numbers from the beginning of the stream, and the lower one ends
        // it: for 2 s of sound with a stop at 1 s, total becomes kSoundRate.
        long total = static_cast<long>(params_->Duration() * testsources::kSoundRate / kUnitsPerSecond);
        long last = static_cast<long>(StopTime() * testsources::kSoundRate / kUnitsPerSecond);
        if (last < total)
            total = last;
        if (sample_ >= total)
            return S_FALSE;
        // The last chunk carries only what is left, so it may be shorter than the buffer.
        long count = total - sample_ < kSoundChunk ? total - sample_ : kSoundChunk;
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < count * kSoundBytesPerSample)
            return E_FAIL;
        int16_t* pcm = reinterpret_cast<int16_t*>(data);
        // The absolute sample number keeps the tone continuous from chunk to chunk, and the same
        // at a given place after a seek.
        for (long i = 0; i < count; ++i) pcm[i] = avigen::ToneSample(sample_ + i, testsources::kSoundRate);
        sample->SetActualDataLength(count * kSoundBytesPerSample);
        // Measured from firstSample_, so the first chunk after a seek begins at exactly 0.
        REFERENCE_TIME begin = (sample_ - firstSample_) * kUnitsPerSecond / testsources::kSoundRate;
        REFERENCE_TIME end = (sample_ + count - firstSample_) * kUnitsPerSecond / testsources::kSoundRate;
        sample->SetTime(&begin, &end);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(sample_ == firstSample_);
        sample_ += count;
        return S_OK;
    }

private:
    long firstSample_ = 0;
    long sample_ = 0;
};

// One filter class serves all shapes; the Shape entry decides the pins, the class id and the
// magic. The pins exist from construction on with default parameters, and Load, which succeeds
// once per instance, gives them the file's.
class ShapeSource : public CSource, public IFileSourceFilter {
public:
    ShapeSource(LPUNKNOWN outer, HRESULT* phr, const Shape& shape)
        : CSource(TEXT("MediaTexture test source"), outer, shape.clsid, phr), shape_(shape) {
        // Pins enumerate in the order a real demultiplexer of this shape
        // would show them; each pin adds itself to the filter.
        if (shape.soundPin && shape.videoPin && std::wcscmp(shape.soundPin, L"Stream 1") == 0) {
            // This branch takes only the pin names from the shape; its extra pin, odd subtype and
            // other flags are read in the branch below.
            pins_.push_back(new (std::nothrow) SoundPin(phr, this, shape.soundPin, &params_));
            pins_.push_back(new (std::nothrow) VideoPin(phr, this, shape.videoPin, &params_, 1, false));
        } else {
            pins_.push_back(new (std::nothrow) VideoPin(phr, this, shape.videoPin, &params_, 1, shape.oddSubtype,
                                                        shape.changesSize, shape.unknownDuration, shape.neverDelivers));
            if (shape.soundPin)
                pins_.push_back(new (std::nothrow) SoundPin(phr, this, shape.soundPin, &params_));
            if (shape.extraPin)
                pins_.push_back(new (std::nothrow) VideoPin(phr, this, shape.extraPin, &params_, 2, false));
        }
        for (SeekablePin* pin : pins_) {
            // A failed allocation leaves a null in the list. It is reported through phr unless an
            // earlier error is already there, which is kept.
            if (!pin && phr && SUCCEEDED(*phr))
                *phr = E_OUTOFMEMORY;
        }
    }

    // The pins are not deleted here, since CSource does that. Without a loaded file the pointer is
    // null, which CoTaskMemFree accepts.
    ~ShapeSource() override { CoTaskMemFree(fileName_); }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
        CheckPointer(name, E_POINTER);
        CAutoLock lock(pStateLock());
        // fileName_ doubles as the mark that a file is loaded; a second Load is refused, so the
        // parameters cannot change under running pins.
        if (fileName_)
            return E_UNEXPECTED;
        HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        char head[96] = {};
        DWORD got = 0;
        // Reading one byte less than the zeroed array holds leaves a terminating zero for sscanf,
        // whatever the file contains.
        BOOL ok = ReadFile(file, head, sizeof(head) - 1, &got, nullptr);
        CloseHandle(file);
        if (!ok || got < static_cast<DWORD>(testsources::kMagicLength) ||
            std::memcmp(head, shape_.magic, testsources::kMagicLength) != 0)
            return VFW_E_INVALID_FILE_FORMAT;
        StreamParams p;
        // Scanning stops at the first thing that is not a number, and the remaining fields keep
        // their defaults: "320 240" after the magic means 320x240, 50 frames, 25 fps. The result
        // goes into a local, so a rejected file leaves params_ untouched.
        std::sscanf(head + testsources::kMagicLength, "%d %d %d %d", &p.width, &p.height, &p.frames, &p.fps);
        if (p.width < 1 || p.height < 1 || p.frames < 1 || p.fps < 1 || p.width > sourcepins::kMaxPictureSide ||
            p.height > sourcepins::kMaxPictureSide)
            return VFW_E_INVALID_FILE_FORMAT;
        params_ = p;
        // Must follow the assignment above, as the pins read the new values through their pointer.
        for (SeekablePin* pin : pins_) pin->ParamsChanged();

        size_t bytes = (std::wcslen(name) + 1) * sizeof(WCHAR);
        fileName_ = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        if (!fileName_)
            return E_OUTOFMEMORY;
        std::memcpy(fileName_, name, bytes);
        return S_OK;
    }

    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override {
        CheckPointer(name, E_POINTER);
        CAutoLock lock(pStateLock());
        *name = nullptr;
        // The type is filled in even when no file is loaded; the call then succeeds with a null
        // name.
        if (mt) {
            ZeroMemory(mt, sizeof(*mt));
            mt->majortype = MEDIATYPE_Stream;
            mt->subtype = shape_.subtype;
        }
        if (!fileName_)
            return S_OK;
        // The caller gets a copy of its own, to be freed with CoTaskMemFree.
        size_t bytes = (std::wcslen(fileName_) + 1) * sizeof(WCHAR);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*name)
            return E_OUTOFMEMORY;
        std::memcpy(*name, fileName_, bytes);
        return S_OK;
    }

private:
    // Refers to an entry of kShapes, which outlives every filter.
    const Shape& shape_;
    StreamParams params_;
    std::vector<SeekablePin*> pins_;  // owned by CSource
    WCHAR* fileName_ = nullptr;
};

// A class entry holds a plain function pointer with no room for an argument, so the shape's index
// is built into the function: each N yields a function of its own.
template <size_t N>
CUnknown* CALLBACK CreateShape(LPUNKNOWN outer, HRESULT* phr) {
    ShapeSource* source = new (std::nothrow) ShapeSource(outer, phr, kShapes[N]);
    if (!source && phr)
        *phr = E_OUTOFMEMORY;
    return source;
}

// One class entry per shape, each with the creation function of its shape.
template <size_t... N>
constexpr std::array<CComClassEntry, sizeof...(N)> ClassTable(std::index_sequence<N...>) {
    // Expands to one entry per index, so entry 2 pairs the class id and name of kShapes[2] with
    // CreateShape<2>. The table follows kShapeCount by itself when a shape is added.
    return {{{&kShapes[N].clsid, kShapes[N].className, &CreateShape<N>}...}};
}
const std::array<CComClassEntry, kShapeCount> kClasses = ClassTable(std::make_index_sequence<kShapeCount>());

// HKCR\Media Type\{MEDIATYPE_Stream}\{subtype}: the byte pattern by which
// AddSourceFilter recognises our files, and the class it then creates.
std::wstring PatternKeyPath(const Shape& shape) {
    return L"Media Type\\" + sourcepins::GuidText(MEDIATYPE_Stream) + L"\\" + sourcepins::GuidText(shape.subtype);
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The registry wants the size in bytes with the terminating zero: a value of two characters is
    // stored as 6 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// "offset,length,mask,bytes": the magic at the start of the file, no mask.
std::wstring MagicPattern(const Shape& shape) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring pattern = L"0," + std::to_wstring(testsources::kMagicLength) + L",,";
    for (int i = 0; i < testsources::kMagicLength; ++i) {
        // Without the cast a character above 127 could be negative, and so would the index into
        // kHex. The high half comes first: 'A' is 0x41 and becomes "41".
        unsigned char c = static_cast<unsigned char>(shape.magic[i]);
        pattern += kHex[c >> 4];
        pattern += kHex[c & 15];
    }
    return pattern;
}

HRESULT RegisterPattern(const Shape& shape) {
    HKEY key = nullptr;
    // Opens the key if it is already there, so registering again just overwrites the values.
    LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, PatternKeyPath(shape).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                               &key, nullptr);
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    err = SetString(key, L"0", MagicPattern(shape));
    if (err == ERROR_SUCCESS)
        err = SetString(key, L"Source Filter", sourcepins::GuidText(shape.clsid));
    RegCloseKey(key);
    // Carries the first error of the two writes; ERROR_SUCCESS turns into S_OK.
    return HRESULT_FROM_WIN32(err);
}

void UnregisterPattern(const Shape& shape) {
    // The result is ignored, so a key that is already gone does not keep the others from being
    // removed.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, PatternKeyPath(shape).c_str());
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return ComServerGetClassObject(kClasses.data(), kShapeCount, clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    return ComServerCanUnloadNow();
}

STDAPI DllRegisterServer() {
    HRESULT hr = ComServerRegisterAll(kClasses.data(), kShapeCount, TRUE);
    // Patterns are written only once the classes they name are registered. The first failure ends
    // the loop and is returned; what was written before it stays.
    for (int i = 0; SUCCEEDED(hr) && i < kShapeCount; ++i) hr = RegisterPattern(kShapes[i]);
    return hr;
}

STDAPI DllUnregisterServer() {
    // The reverse order of registering: the patterns go first, so none is left pointing to a class
    // that is no longer registered.
    for (int i = 0; i < kShapeCount; ++i) UnregisterPattern(kShapes[i]);
    return ComServerRegisterAll(kClasses.data(), kShapeCount, FALSE);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // The module does nothing per thread, so it turns off the calls for the worker threads that
    // come and go.
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
