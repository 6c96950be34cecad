#include "renderer/TextureRenderer.h"

#include <utility>

#include <new>

#include "renderer/FrameCopy.h"
#include "dshowbase/reftime.h"

const GUID CLSID_TextureRenderer = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

namespace {

// The largest sample (pitch x height) accepted: sample lengths are LONGs,
// so a bigger one could never arrive, and every size below fits a LONG.
const long long kMaxSampleBytes = 0x7FFFFFFFLL;

// The base classes only ever write a failure; start from success so the
// caller's variable never keeps what it held before.
HRESULT* StartWithSuccess(HRESULT* result) {
    if (result)
        *result = S_OK;
    return result;
}

bool HasVideoInfo(const CMediaType* type) {
    return type->pbFormat != nullptr && type->cbFormat >= sizeof(VIDEOINFOHEADER);
}

}  // namespace

TextureRenderer::TextureRenderer(LPUNKNOWN owner, HRESULT* result)
    : CBaseVideoRenderer(CLSID_TextureRenderer, nullptr, owner, StartWithSuccess(result)), lVideoWidth_(0),
      lVideoHeight_(0), lVideoPitch_(0), pFrameBuffer_(nullptr), bFrameReady_(false), bTopDown_(false), uWriteCount_(0),
      llSegmentStart_(0), dSegmentRate_(1.0), dMediaRate_(0.0), llSeekOrigin_(0), llStampDelay_(0),
      bAwaitingFirstStamp_(false), llFirstStreamTime_(0), bFirstStreamTimeKnown_(false), uSegment_(0),
      llBufferFrameTime_(0), llBufferFrameEnd_(0), llBufferFrameCopied_(0), llBufferFrameOver_(0),
      uBufferFrameSegment_(0), bBufferFrameTimed_(false), bBufferFrameEnds_(false), llShownFrameTime_(0),
      uShownFrameSegment_(0), bShownFrameTimed_(false), lSamplesRendered_(0), lSamplesPassedOver_(0),
      dwLastSampleTick_(0) {
    // Taking a frame is one copy into the frame buffer, so a frame that comes
    // late is still shown rather than lost; only one far behind is dropped.
    // The supplier hears of lateness only beyond what a busy machine's
    // scheduling gives: told at 30 ms, this platform's decoders and colour
    // converters drop single frames at every hiccup of the streaming thread.
    m_trDropThreshold = 500 * reftime::kUnitsPerMs;
    m_trQualityThreshold = 200 * reftime::kUnitsPerMs;
}

TextureRenderer::~TextureRenderer() {
    delete[] pFrameBuffer_;
    pFrameBuffer_ = nullptr;
}

HRESULT TextureRenderer::CheckMediaType(const CMediaType* type) {
    if (!type)
        return E_POINTER;
    if (type->formattype != FORMAT_VideoInfo)
        return E_INVALIDARG;
    if (type->majortype != MEDIATYPE_Video)
        return E_FAIL;
    if (type->subtype != MEDIASUBTYPE_RGB24)
        return E_FAIL;
    // A type that claims a video info block must carry a whole one.
    if (!HasVideoInfo(type))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT TextureRenderer::SetMediaType(const CMediaType* type) {
    if (!type || !HasVideoInfo(type))
        return E_INVALIDARG;
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;

    // Sizes in 64 bits: a hostile header must not wrap into a small buffer.
    long long width = bmi.biWidth;
    long long height = bmi.biHeight < 0 ? -static_cast<long long>(bmi.biHeight) : bmi.biHeight;
    const long long pitch = (width * 3 + 3) & ~3LL;
    // Refused formats leave the old buffers and the sizes that describe them.
    if (width <= 0 || height == 0)
        return E_INVALIDARG;
    if (pitch * height > kMaxSampleBytes)
        return VFW_E_TYPE_NOT_ACCEPTED;

    // The host may be uploading or reading a pixel right now.
    CAutoLock lock(&frameLock_);

    lSampleWidth_ = static_cast<LONG>(width);
    lSampleHeight_ = static_cast<LONG>(height);
    iFrameTurn_ = iTurn_;
    // From here on the sizes are the frame's, turned.
    if (iFrameTurn_ == 90 || iFrameTurn_ == 270)
        std::swap(width, height);
    lVideoWidth_ = static_cast<LONG>(width);
    lVideoHeight_ = static_cast<LONG>(height);
    lVideoPitch_ = static_cast<LONG>(pitch);
    bTopDown_ = bmi.biHeight < 0;

    delete[] pFrameBuffer_;
    pStillSample_ = nullptr;
    // A frame waiting in the old buffer goes with it: the flag must not offer
    // the new, empty buffer to the host as a frame.
    bFrameReady_.store(false, std::memory_order_release);
    // Black, so a frame taken before the first sample shows black rather
    // than old heap contents. A turned picture is kept as BGRA texels,
    // turned as they are copied in.
    const size_t pixels = static_cast<size_t>(width * height);
    pFrameBuffer_ = new (std::nothrow) BYTE[pixels * (iFrameTurn_ ? 4 : 3)]();
    if (!pFrameBuffer_)
        return E_OUTOFMEMORY;
    if (iFrameTurn_) {
        for (size_t i = 0; i < pixels; ++i) pFrameBuffer_[4 * i + 3] = 255;
    }
    // The host sees the new size at its next upload and makes its textures
    // for it there, on its own thread.
    return S_OK;
}

HRESULT TextureRenderer::DoRenderSample(IMediaSample* sample) {
    // No frame lock here: a format change comes on this same thread, and the
    // flag alone keeps the host's reads of the buffer apart from this copy.
    if (!pFrameBuffer_)
        return E_FAIL;
    BYTE* data = nullptr;
    if (!sample || FAILED(sample->GetPointer(&data)) || !data)
        return E_POINTER;
    dwLastSampleTick_.store(GetTickCount(), std::memory_order_release);
    // Counted once the sample is done with, copied or not, so that a count
    // read after an upload never includes a copy still under way.
    struct CountWhenDone {
        std::atomic<LONG>& count;
        ~CountWhenDone() { count.fetch_add(1, std::memory_order_acq_rel); }
    } countWhenDone{lSamplesRendered_};

    REFERENCE_TIME start = 0, end = 0;
    const HRESULT timeResult = sample->GetTime(&start, &end);
    const bool timed = SUCCEEDED(timeResult);
    // VFW_S_NO_STOP_TIME: the end is made up.
    const bool ends = timeResult == S_OK && end > start;
    REFERENCE_TIME mediaTime = 0;
    REFERENCE_TIME mediaEnd = 0;
    unsigned segment = 0;
    {
        CAutoLock lock(&segmentLock_);
        const double rate = dMediaRate_ > 0.0 ? dMediaRate_ : dSegmentRate_;
        mediaTime = llSegmentStart_ + static_cast<REFERENCE_TIME>(static_cast<double>(start) * rate);
        mediaEnd = llSegmentStart_ + static_cast<REFERENCE_TIME>(static_cast<double>(end) * rate);
        // The first frame after a seek covers the position sought. Some
        // decoders stamp every frame later than that by their reordering
        // delay (80 ms for an ffmpeg H.264 clip here); such a stamp is taken
        // back to the position, and the segment's later frames with it.
        if (timed && bAwaitingFirstStamp_) {
            bAwaitingFirstStamp_ = false;
            llStampDelay_ = mediaTime > llSeekOrigin_ ? mediaTime - llSeekOrigin_ : 0;
            llFirstStreamTime_ = start;
            bFirstStreamTimeKnown_ = true;
        }
        mediaTime -= llStampDelay_;
        mediaEnd -= llStampDelay_;
        segment = uSegment_.load(std::memory_order_relaxed);
    }
    if (bFrameReady_.load(std::memory_order_acquire)) {
        lSamplesPassedOver_.fetch_add(1, std::memory_order_acq_rel);
        return S_OK;
    }
    // The pause's still frame again, now that the graph runs: the host has
    // taken it already, and a second copy would offer the same picture as a
    // new frame (after every cue of a loop, and after a camera's resume).
    if (pStillSample_) {
        const bool again = sample == pStillSample_ && timed == bStillTimed_ &&
                           (!timed || (start == llStillStart_ && end == llStillEnd_)) && segment == uStillSegment_;
        pStillSample_ = nullptr;
        if (again)
            return S_OK;
    }

    const long long need = static_cast<long long>(lVideoPitch_) * lSampleHeight_;
    if (sample->GetActualDataLength() < need)
        return VFW_E_BUFFER_UNDERFLOW;

    uWriteCount_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // A turned picture is turned here, on the streaming thread, rather than
    // in the host's upload: the whole frame costs the same either way, and
    // the host's render thread then only copies the texels.
    if (iFrameTurn_) {
        framecopy::BgrToBgraTurnedFast(data, lVideoPitch_, !bTopDown_, lSampleWidth_, lSampleHeight_, iFrameTurn_,
                                       pFrameBuffer_, static_cast<long>(lVideoWidth_) * 4, lVideoWidth_, lVideoHeight_);
    } else {
        framecopy::CopyRows(data, lVideoPitch_, !bTopDown_, static_cast<long>(lSampleWidth_) * 3, lSampleHeight_,
                            pFrameBuffer_);
    }
    uWriteCount_.fetch_add(1, std::memory_order_release);

    bBufferFrameTimed_ = timed;
    llBufferFrameTime_ = mediaTime;
    bBufferFrameEnds_ = ends;
    llBufferFrameEnd_ = mediaEnd;
    llBufferFrameCopied_ = llBufferFrameOver_ = 0;
    if (m_pClock && SUCCEEDED(m_pClock->GetTime(&llBufferFrameCopied_)) && ends)
        // Its end on the clock; of a frame copied while paused, counted from
        // the copy.
        llBufferFrameOver_ =
            (m_State == State_Running ? m_tStart.m_time + start : llBufferFrameCopied_) + (end - start);
    uBufferFrameSegment_ = segment;

    bFrameReady_.store(true, std::memory_order_release);
    return S_OK;
}

void TextureRenderer::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    (void)stop;
    CAutoLock lock(&segmentLock_);
    llSegmentStart_ = start;
    dSegmentRate_ = rate > 0.0 ? rate : 1.0;
}

void TextureRenderer::BeginSegment(REFERENCE_TIME mediaStart) {
    CAutoLock lock(&segmentLock_);
    // A source that announces its segment overrides this; one that does not
    // times its samples from the position it was sent to.
    llSegmentStart_ = mediaStart;
    dSegmentRate_ = 1.0;
    llSeekOrigin_ = mediaStart;
    llStampDelay_ = 0;
    bAwaitingFirstStamp_ = true;
    bFirstStreamTimeKnown_ = false;
    uSegment_.fetch_add(1, std::memory_order_relaxed);
}

void TextureRenderer::SetMediaRate(double rate) {
    CAutoLock lock(&segmentLock_);
    dMediaRate_ = rate > 0.0 ? rate : 0.0;
}

bool TextureRenderer::GetWaitingFrameTime(REFERENCE_TIME* mediaStart) const {
    if (!bFrameReady_.load(std::memory_order_acquire))
        return false;
    if (!bBufferFrameTimed_ || uBufferFrameSegment_ != uSegment_.load(std::memory_order_relaxed))
        return false;
    if (mediaStart)
        *mediaStart = llBufferFrameTime_;
    return true;
}

bool TextureRenderer::GetWaitingFrameEnd(REFERENCE_TIME* mediaEnd, REFERENCE_TIME* copiedAt,
                                         REFERENCE_TIME* overAt) const {
    if (!GetWaitingFrameTime(nullptr) || !bBufferFrameEnds_)
        return false;
    if (mediaEnd)
        *mediaEnd = llBufferFrameEnd_;
    if (copiedAt)
        *copiedAt = llBufferFrameCopied_;
    if (overAt)
        *overAt = llBufferFrameOver_;
    return true;
}

bool TextureRenderer::IsWaitingFrameStale() const {
    return bFrameReady_.load(std::memory_order_acquire) &&
           uBufferFrameSegment_ != uSegment_.load(std::memory_order_relaxed);
}

void TextureRenderer::DropStaleFrame() {
    if (IsWaitingFrameStale())
        bFrameReady_.store(false, std::memory_order_release);
}

bool TextureRenderer::GetFirstStreamTime(REFERENCE_TIME* streamTime) {
    CAutoLock lock(&segmentLock_);
    if (!bFirstStreamTimeKnown_)
        return false;
    if (streamTime)
        *streamTime = llFirstStreamTime_;
    return true;
}

bool TextureRenderer::GetShownFrameTime(REFERENCE_TIME* mediaStart) const {
    if (!bShownFrameTimed_ || uShownFrameSegment_ != uSegment_.load(std::memory_order_relaxed))
        return false;
    if (mediaStart)
        *mediaStart = llShownFrameTime_;
    return true;
}

void TextureRenderer::OnReceiveFirstSample(IMediaSample* sample) {
    pStillSample_ = nullptr;
    const unsigned writes = uWriteCount_.load(std::memory_order_relaxed);
    DoRenderSample(sample);
    if (sample && uWriteCount_.load(std::memory_order_relaxed) != writes) {
        REFERENCE_TIME start = 0, end = 0;
        bStillTimed_ = SUCCEEDED(sample->GetTime(&start, &end));
        pStillSample_ = sample;
        llStillStart_ = bStillTimed_ ? start : 0;
        llStillEnd_ = bStillTimed_ ? end : 0;
        uStillSegment_ = uBufferFrameSegment_;
    }
}

HRESULT TextureRenderer::Inactive() {
    // The held still frame went with the stop; a sample of the next stream
    // may come at the same address.
    pStillSample_ = nullptr;
    return CBaseRenderer::Inactive();
}

bool TextureRenderer::IsFrameReady() {
    return bFrameReady_.load(std::memory_order_acquire);
}

void TextureRenderer::SetFrameReady(bool ready) {
    bFrameReady_.store(ready, std::memory_order_release);
}

CCritSec* TextureRenderer::GetFrameLock() {
    return &frameLock_;
}

HRESULT TextureRenderer::ConvertInto(IDirect3DTexture9* staging) {
    if (!pFrameBuffer_ || !staging)
        return E_FAIL;
    D3DSURFACE_DESC desc;
    if (FAILED(staging->GetLevelDesc(0, &desc)))
        return E_FAIL;
    D3DLOCKED_RECT locked;
    if (FAILED(staging->LockRect(0, &locked, nullptr, 0)))
        return E_FAIL;

    // D3DX may have made the level smaller than the frame, and a level made
    // for the frame before a format change may be of another size: fill what
    // both have.
    const long width =
        static_cast<long>(static_cast<UINT>(lVideoWidth_) < desc.Width ? static_cast<UINT>(lVideoWidth_) : desc.Width);
    const long height = static_cast<long>(
        static_cast<UINT>(lVideoHeight_) < desc.Height ? static_cast<UINT>(lVideoHeight_) : desc.Height);
    BYTE* dst = static_cast<BYTE*>(locked.pBits);
    if (iFrameTurn_) {
        const long srcPitch = static_cast<long>(lVideoWidth_) * 4;
        if (desc.Format == D3DFMT_A8R8G8B8)
            framecopy::CopyTexels(pFrameBuffer_, srcPitch, width, height, dst, locked.Pitch);
        else if (desc.Format == D3DFMT_A1R5G5B5)
            framecopy::BgraToA1r5g5b5(pFrameBuffer_, srcPitch, width, height, dst, locked.Pitch);
    } else {
        const long srcPitch = static_cast<long>(lVideoWidth_) * 3;
        if (desc.Format == D3DFMT_A8R8G8B8)
            framecopy::BgrToBgraFast(pFrameBuffer_, srcPitch, width, height, dst, locked.Pitch);
        else if (desc.Format == D3DFMT_A1R5G5B5)
            framecopy::BgrToA1r5g5b5(pFrameBuffer_, srcPitch, width, height, dst, locked.Pitch);
    }

    if (FAILED(staging->UnlockRect(0)))
        return E_FAIL;
    return S_OK;
}

HRESULT TextureRenderer::UploadFrame(IDirect3DTexture9* staging) {
    CAutoLock lock(&frameLock_);
    const HRESULT hr = ConvertInto(staging);
    if (FAILED(hr))
        return hr;
    // The frame the texture is about to show. While the flag is set the
    // streaming thread leaves the buffer and its stamp alone.
    if (bFrameReady_.load(std::memory_order_acquire)) {
        bShownFrameTimed_ = bBufferFrameTimed_;
        llShownFrameTime_ = llBufferFrameTime_;
        uShownFrameSegment_ = uBufferFrameSegment_;
    }
    return S_OK;
}

HRESULT TextureRenderer::UploadHeldFrame(IDirect3DTexture9* staging) {
    CAutoLock lock(&frameLock_);
    if (bFrameReady_.load(std::memory_order_acquire))
        return UploadFrame(staging);
    // The flag is clear, so the streaming thread may start a copy at any
    // moment: keep the conversion only if no copy began or ended around it.
    const unsigned before = uWriteCount_.load(std::memory_order_acquire);
    if (before & 1)
        return S_FALSE;
    const HRESULT hr = ConvertInto(staging);
    if (FAILED(hr))
        return hr;
    std::atomic_thread_fence(std::memory_order_acquire);
    return uWriteCount_.load(std::memory_order_relaxed) == before ? S_OK : S_FALSE;
}

D3DXVECTOR3 TextureRenderer::GetPixel(int x, int y) {
    CAutoLock lock(&frameLock_);
    if (!pFrameBuffer_)
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    // Only the linear index is bounded, so a column past the end of a row
    // reads on in the next row. 64 bits keep huge arguments from wrapping.
    const long long index = static_cast<long long>(y) * lVideoWidth_ + x;
    if (index < 0 || index >= static_cast<long long>(lVideoWidth_) * lVideoHeight_) {
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    }
    // BGR pixels, or BGRA texels of a turned picture.
    const BYTE* p = pFrameBuffer_ + (iFrameTurn_ ? 4 : 3) * index;

    // The streaming thread may be writing a frame (the flag is clear then).
    // Take the bytes only when no write began or ended around the read, so
    // they all come from one finished frame; a write lasts one frame copy.
    BYTE blue, green, red;
    for (int tries = 0;; ++tries) {
        const unsigned before = uWriteCount_.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            blue = __atomic_load_n(p, __ATOMIC_RELAXED);
            green = __atomic_load_n(p + 1, __ATOMIC_RELAXED);
            red = __atomic_load_n(p + 2, __ATOMIC_RELAXED);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (uWriteCount_.load(std::memory_order_relaxed) == before)
                break;
        }
        if (tries > 64)
            Sleep(0);
    }

    const float k = 1.0f / 255.0f;
    return D3DXVECTOR3(static_cast<float>(red) * k, static_cast<float>(green) * k, static_cast<float>(blue) * k);
}
