/*
 * Supplies a video source and a renderer for tests that follow single frames through a filter
 * graph. Each frame holds its own number in its first four bytes, so the renderer can name a frame
 * from its data alone. The source's worker thread numbers, stamps and delivers frames, while a
 * seek stops that thread, resets the frame counters and starts it again. Both sides keep records
 * of what happened under a mutex and hand out copies, so a test can read them while streaming goes
 * on.
 */
#include "tests/dshowbase/test_filters.h"

// {A37C1B20-4F11-4D0B-9C0E-2D43C1A0B001}
static const GUID CLSID_TestSource = {0xa37c1b20, 0x4f11, 0x4d0b, {0x9c, 0x0e, 0x2d, 0x43, 0xc1, 0xa0, 0xb0, 0x01}};
// {A37C1B20-4F11-4D0B-9C0E-2D43C1A0B002}
static const GUID CLSID_TestRenderer = {0xa37c1b20, 0x4f11, 0x4d0b, {0x9c, 0x0e, 0x2d, 0x43, 0xc1, 0xa0, 0xb0, 0x02}};

// The image size adds no row padding, so it matches an RGB bitmap only where width * bits is a
// multiple of 32: 64 pixels at 24 bits make 192 bytes a row.
CMediaType MakeVideoType(const GUID& subtype, LONG width, WORD bits, const GUID& formatType) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&formatType);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    ZeroMemory(vih, sizeof(*vih));
    vih->AvgTimePerFrame = 20 * kMs;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = kHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = DWORD(width * kHeight * bits / 8);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    mt.SetTemporalCompression(FALSE);
    return mt;
}

int FrameNumberOf(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr || sample->GetActualDataLength() < 4) {
        return -1;
    }
    int frame;
    memcpy(&frame, data, sizeof(frame));
    return frame;
}

// ----------------------------------------------------------------- TestStream

TestStream::TestStream(HRESULT* phr, TestSource* filter, const SourceConfig& config)
    : CSourceStream(NAME("test stream"), phr, filter, L"Out"),
      CSourceSeeking(NAME("test seeking"), static_cast<IPin*>(this), phr, filter->pStateLock()), config_(config) {
    m_rtDuration = config_.frames * config_.frameDuration;
    m_rtStop = m_rtDuration;
}

// Both bases bring a CUnknown of their own. Sending all three IUnknown calls through the
// CSourceStream one gives the pin a single identity and count.
STDMETHODIMP TestStream::QueryInterface(REFIID riid, void** ppv) {
    return CSourceStream::GetOwner()->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) TestStream::AddRef() {
    return CSourceStream::GetOwner()->AddRef();
}
STDMETHODIMP_(ULONG) TestStream::Release() {
    return CSourceStream::GetOwner()->Release();
}

STDMETHODIMP TestStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP TestStream::Notify(IBaseFilter* pSender, Quality q) {
    (void)pSender;
    std::lock_guard<std::mutex> lock(mutex_);
    quality_.push_back(q);
    return S_OK;
}

HRESULT TestStream::GetMediaType(CMediaType* mt) {
    *mt = MakeVideoType();
    return S_OK;
}

HRESULT TestStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    // Room for a frame twice as wide in 32 bits, so type changes fit.
    request->cBuffers = 2;
    request->cbBuffer = kWidth * 2 * kHeight * 4;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties may succeed with smaller buffers than requested. FillBuffer writes a whole
    // frame without checking the buffer's size, so that has to fail here.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT TestStream::OnThreadStartPlay() {
    LONGLONG start, stop;
    {
        // The lock covers only the copy, so it is not held while the segment goes downstream.
        CAutoLock lock(CSourceSeeking::m_pLock);
        start = m_rtStart;
        stop = m_rtStop;
    }
    return DeliverNewSegment(start, stop, 1.0);
}

HRESULT TestStream::FillBuffer(IMediaSample* sample) {
    int frame, first;
    bool wait = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame = next_frame_;
        first = first_frame_;
        // S_FALSE ends the CSourceStream loop, which then sends the end of the stream.
        if (frame >= config_.frames)
            return S_FALSE;
        // Only the first frame waits at the gate, and a seek does not arm it again. The wait comes
        // after the mutex is released, so Notify and the record readers are not held up. Stopping
        // the worker waits for this thread, so the gate must be signalled first.
        if (config_.gate && !gate_passed_) {
            wait = true;
            gate_passed_ = true;
        }
        next_frame_++;
    }
    if (wait)
        WaitForSingleObject(config_.gate, INFINITE);

    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG size = kWidth * kHeight * 3;
    if (frame == config_.typeChangeAt) {
        sample->SetMediaType(&config_.typeChange);
        size = LONG(config_.typeChange.GetSampleSize());
    }
    ZeroMemory(data, size);
    memcpy(data, &frame, sizeof(frame));
    sample->SetActualDataLength(size);
    // Sample times count from the last seek, media times from the start of the stream. With 20 ms
    // frames and a seek to frame 10, frame 12 starts at 40 ms but has media time 240 ms. A late
    // frame moves only its sample times, which may become negative.
    REFERENCE_TIME start = (frame - first) * config_.frameDuration;
    if (config_.lateFrames.count(frame))
        start -= config_.lateBy;
    REFERENCE_TIME end = start + config_.frameDuration;
    sample->SetTime(&start, &end);
    REFERENCE_TIME mstart = frame * config_.frameDuration;
    REFERENCE_TIME mend = mstart + config_.frameDuration;
    sample->SetMediaTime(&mstart, &mend);
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

HRESULT TestStream::Deliver(IMediaSample* sample) {
    HRESULT hr = CSourceStream::Deliver(sample);
    // Locked only after the delivery: a quality message may reach Notify on this thread during the
    // call, and Notify takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    deliver_results_.push_back(hr);
    return hr;
}

HRESULT TestStream::ChangeStart() {
    // Flush what is downstream, restart the worker at the new position.
    bool running = ThreadExists();
    if (running) {
        // The flush comes first because it frees a worker blocked downstream, for which Stop would
        // otherwise wait. It ends once the worker has stopped, so no old frame can follow it.
        DeliverBeginFlush();
        CSourceStream::Stop();
        DeliverEndFlush();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CAutoLock seekLock(CSourceSeeking::m_pLock);
        // Rounds down to a whole frame: 50 ms with 20 ms frames gives frame 2.
        first_frame_ = int(m_rtStart / config_.frameDuration);
        next_frame_ = first_frame_;
    }
    if (running) {
        CSourceStream::Run();
    }
    return S_OK;
}

std::vector<HRESULT> TestStream::DeliverResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliver_results_;
}

std::vector<Quality> TestStream::QualityMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quality_;
}

TestSource::TestSource(const SourceConfig& config) : CSource(NAME("test source"), nullptr, CLSID_TestSource) {
    HRESULT hr = S_OK;
    stream_ = new TestStream(&hr, this, config);
}

// --------------------------------------------------------------- TestRenderer

TestRenderer::TestRenderer() : CBaseVideoRenderer(CLSID_TestRenderer, NAME("test renderer"), nullptr, nullptr) {}

HRESULT TestRenderer::CheckMediaType(const CMediaType* mt) {
    if (*mt->Type() != MEDIATYPE_Video || *mt->FormatType() != FORMAT_VideoInfo ||
        *mt->Subtype() != MEDIASUBTYPE_RGB24) {
        return E_FAIL;
    }
    // Lets a test refuse a type that is otherwise acceptable.
    return checkResult;
}

HRESULT TestRenderer::SetMediaType(const CMediaType* mt) {
    LONG width = reinterpret_cast<VIDEOINFOHEADER*>(mt->Format())->bmiHeader.biWidth;
    // Recorded before the result is chosen, so a refused type shows up among the events too.
    Record(RenderEvent::SetType, nullptr, width);
    return width == setFailWidth ? setFailure : S_OK;
}

HRESULT TestRenderer::DoRenderSample(IMediaSample* sample) {
    Record(RenderEvent::Render, sample, 0);
    return S_OK;
}

void TestRenderer::OnReceiveFirstSample(IMediaSample* sample) {
    Record(RenderEvent::First, sample, 0);
}

void TestRenderer::Record(RenderEvent::Kind kind, IMediaSample* sample, LONG width) {
    // Values that cannot be had, such as the stream time without a clock, stay as set here.
    RenderEvent e{kind, -1, width, GetCurrentThreadId(), -1, 0};
    CRefTime now;
    if (m_pClock && SUCCEEDED(StreamTime(now)))
        e.streamTime = now.m_time;
    if (sample) {
        e.frame = FrameNumberOf(sample);
        REFERENCE_TIME end;
        sample->GetTime(&e.start, &end);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
}

REFERENCE_TIME TestRenderer::Now() {
    CRefTime now;
    return m_pClock && SUCCEEDED(StreamTime(now)) ? now.m_time : -1;
}

std::vector<RenderEvent> TestRenderer::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<int> TestRenderer::RenderedFrames() {
    std::vector<int> frames;
    // Works on a copy, so the mutex is not held during the loop. Frames come in the order they
    // were recorded, and repeats are kept.
    for (const RenderEvent& e : Events()) {
        if (e.kind == RenderEvent::Render)
            frames.push_back(e.frame);
    }
    return frames;
}
