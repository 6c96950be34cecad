/*
 * A DirectShow filter with one input pin for YUY2 or MJPG and one output pin for bottom-up RGB24
 * of the same size. Connecting the input stores an InputFormat in the filter, and the output's
 * media type, its buffer size and the decoding all read it, so the input has to be connected
 * first. While streaming, DecoderInput::Receive takes an output buffer, has the filter decode into
 * it and delivers it, all within the one call on the source's thread. End of stream, flushes and
 * new segments pass straight to the output pin.
 */
#include "player/CaptureDecoder.h"

#include <dvdmedia.h>
#include <wincodec.h>

#include <cstring>
#include <new>
#include <vector>

#include "dshowbase/comptr.h"
#include "dshowbase/dshowbase.h"

namespace capturedecoder {
namespace {

// {7E3A1C52-6B0D-4E8F-A1B2-C3D4E5F60718}
const CLSID kClsid = {0x7e3a1c52, 0x6b0d, 0x4e8f, {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18}};

// Two buffers let one frame be filled while the renderer still holds the other.
constexpr long kOutputBuffers = 2;

// What the filter keeps of the input's media type. It is filled through ReadInput, so after a
// connection both sizes lie between 1 and 8192; frameTime is in units of 100 nanoseconds.
struct InputFormat {
    GUID subtype = GUID_NULL;
    LONG width = 0;
    LONG height = 0;
    REFERENCE_TIME frameTime = 0;
};

bool ReadInput(const AM_MEDIA_TYPE* mt, InputFormat* out) {
    if (!mt || mt->majortype != MEDIATYPE_Video || !Decodes(mt->subtype) || !mt->pbFormat)
        return false;
    const BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME frameTime = 0;
    if (!ReadVideoFormat(mt, &bmi, &frameTime))
        return false;
    // YUY2 pictures are top-down whatever the sign; a negative height is
    // not a size.
    if (bmi->biWidth <= 0 || bmi->biHeight <= 0 || bmi->biWidth > 8192 || bmi->biHeight > 8192)
        return false;
    // YUY2 packs two pixels into four bytes, and ConvertYuy2 writes pixels in pairs, so an odd
    // width would run past the end of a row.
    if (mt->subtype == MEDIASUBTYPE_YUY2 && bmi->biWidth % 2 != 0)
        return false;
    // The result is written after the last check, so a refused type leaves it as it was.
    out->subtype = mt->subtype;
    out->width = bmi->biWidth;
    out->height = bmi->biHeight;
    out->frameTime = frameTime;
    return true;
}

// Bytes in one RGB24 row, rounded up to a multiple of four as Windows bitmaps require: a width of
// 638 gives 1914 bytes of pixels and a pitch of 1916.
long RowPitch(LONG width) {
    return (width * 3 + 3) & ~3L;
}

class DecoderFilter;

class DecoderInput : public CBaseInputPin {
public:
    DecoderInput(DecoderFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override {
        InputFormat f;
        return ReadInput(mt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    // A plain pointer without a reference: the filter creates this pin and deletes it in its
    // destructor, so it outlives the pin.
    DecoderFilter* decoder_;
};

class DecoderOutput : public CBaseOutputPin {
public:
    DecoderOutput(DecoderFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

private:
    DecoderFilter* decoder_;
};

class DecoderFilter : public CBaseFilter {
public:
    DecoderFilter() : CBaseFilter(TEXT("MediaTexture capture decoder"), nullptr, &lock_, kClsid) {
        HRESULT hr = S_OK;
        input_ = new (std::nothrow) DecoderInput(this, &lock_, &hr);
        output_ = new (std::nothrow) DecoderOutput(this, &lock_, &hr);
    }
    ~DecoderFilter() override {
        // The pins were given the address of lock_, which as a member is destroyed after this body
        // has run.
        delete input_;
        delete output_;
    }
    // The constructor cannot return an error when a pin is not allocated, so Create asks here
    // before it hands the filter out; the other methods use the pins without checking.
    bool Made() const { return input_ && output_; }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        if (n == 0)
            return input_;
        return n == 1 ? output_ : nullptr;
    }

    // Set by DecoderInput::SetMediaType; the values mean something only while the input is
    // connected, which is why the output pin asks InputConnected first.
    const InputFormat& Input() const { return input_format_; }
    bool InputConnected() const { return input_->IsConnected(); }
    void SetInput(const InputFormat& f) { input_format_ = f; }
    DecoderOutput* Output() { return output_; }

    // The limit of 8192 in ReadInput keeps this within a 32-bit long: 24576 * 8192 is 201326592. A
    // 640x480 picture takes 1920 * 480 = 921600 bytes.
    long OutputSize() const { return RowPitch(input_format_.width) * input_format_.height; }

    // Decodes one frame into out (bottom-up RGB24); false when the frame
    // cannot be read.
    bool Decode(const BYTE* data, long length, BYTE* out);

private:
    bool DecodeJpeg(const BYTE* data, long length, BYTE* out);
    void ConvertYuy2(const BYTE* data, BYTE* out) const;

    CCritSec lock_;
    DecoderInput* input_;
    DecoderOutput* output_;
    InputFormat input_format_;
    std::vector<BYTE> rows_;  // a decoded JPEG picture, top row first
};

DecoderInput::DecoderInput(DecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(TEXT("capture decoder input"), filter, lock, phr, L"In"), decoder_(filter) {}

HRESULT DecoderInput::SetMediaType(const CMediaType* mt) {
    InputFormat f;
    // The type is read before the base class stores it, and the filter's copy changes only once
    // the base has accepted it, so the two stay in agreement.
    if (!ReadInput(mt, &f))
        return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (SUCCEEDED(hr))
        decoder_->SetInput(f);
    return hr;
}

HRESULT DecoderInput::BreakConnect() {
    // The output's type follows the input's, so it goes with it.
    if (decoder_->Output()->IsConnected()) {
        // The peer is disconnected first, because the output's own Disconnect clears the pointer
        // to it.
        decoder_->Output()->GetConnected()->Disconnect();
        decoder_->Output()->Disconnect();
    }
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP DecoderInput::Receive(IMediaSample* sample) {
    // The base class refuses samples while the pin is stopped or flushing; any answer but S_OK
    // goes back to the source as it is.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    DecoderOutput* output = decoder_->Output();
    // With nothing connected behind it the frame is dropped, and S_OK keeps the source running.
    if (!output->IsConnected())
        return S_OK;
    BYTE* in = nullptr;
    if (FAILED(sample->GetPointer(&in)))
        return S_OK;
    IMediaSample* out = nullptr;
    // This waits for a free buffer and fails once the allocator is decommitted. S_FALSE then tells
    // the source to send no more.
    hr = output->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr))
        return S_FALSE;  // stopping
    BYTE* pixels = nullptr;
    // The buffer's size is checked before Decode runs, because Decode is not told the size and
    // writes OutputSize bytes.
    if (SUCCEEDED(out->GetPointer(&pixels)) && out->GetSize() >= decoder_->OutputSize() &&
        decoder_->Decode(in, sample->GetActualDataLength(), pixels)) {
        out->SetActualDataLength(decoder_->OutputSize());
        REFERENCE_TIME start = 0, end = 0;
        // The capture times are carried over, with or without an end time; a sample without times
        // clears any that the reused buffer still carries.
        hr = sample->GetTime(&start, &end);
        if (hr == S_OK)
            out->SetTime(&start, &end);
        else if (hr == VFW_S_NO_STOP_TIME)
            out->SetTime(&start, nullptr);
        else
            out->SetTime(nullptr, nullptr);
        // Each RGB24 frame is complete in itself, so playback can begin at it.
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
        hr = output->Deliver(out);
    } else {
        // A damaged frame is left out; the next one may be whole.
        hr = S_OK;
    }
    // Delivered or not, our reference goes back here; if it were kept, the allocator would run out
    // and GetDeliveryBuffer would wait without end.
    out->Release();
    return hr;
}

STDMETHODIMP DecoderInput::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    // Receive delivers before it returns and queues nothing, so no frame is left to send ahead of
    // this.
    return decoder_->Output()->DeliverEndOfStream();
}

STDMETHODIMP DecoderInput::BeginFlush() {
    // The input stops accepting samples first; the flush passed downstream then lets go of a
    // Receive that is waiting there.
    HRESULT hr = CBaseInputPin::BeginFlush();
    decoder_->Output()->DeliverBeginFlush();
    return hr;
}

STDMETHODIMP DecoderInput::EndFlush() {
    // The reverse order of BeginFlush: downstream must be ready again before the input lets new
    // samples in.
    decoder_->Output()->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP DecoderInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBaseInputPin::NewSegment(start, stop, rate);
    return decoder_->Output()->DeliverNewSegment(start, stop, rate);
}

DecoderOutput::DecoderOutput(DecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(TEXT("capture decoder output"), filter, lock, phr, L"Out"), decoder_(filter) {}

// Bottom-up RGB24 at the input's size and rate, once the input has a type.
HRESULT DecoderOutput::GetMediaType(int position, CMediaType* mt) {
    CheckPointer(mt, E_POINTER);
    if (position < 0)
        return E_INVALIDARG;
    // There is a single type to offer, at position 0.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!decoder_->InputConnected())
        return VFW_E_NOT_CONNECTED;
    const InputFormat& in = decoder_->Input();
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih)
        return E_OUTOFMEMORY;
    ZeroMemory(vih, sizeof(*vih));
    vih->AvgTimePerFrame = in.frameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = in.width;
    vih->bmiHeader.biHeight = in.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(decoder_->OutputSize());
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_RGB24);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(static_cast<ULONG>(decoder_->OutputSize()));
    return S_OK;
}

HRESULT DecoderOutput::CheckMediaType(const CMediaType* mt) {
    if (!decoder_->InputConnected())
        return VFW_E_NOT_CONNECTED;
    // The length of the format block is checked here because the cast below reads a whole
    // VIDEOINFOHEADER.
    if (*mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_RGB24 ||
        *mt->FormatType() != FORMAT_VideoInfo || mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format())->bmiHeader;
    const InputFormat& in = decoder_->Input();
    // The stored height is positive, so a top-down proposal with a negative height is refused; the
    // decoding writes rows bottom-up.
    return bmi.biWidth == in.width && bmi.biHeight == in.height && bmi.biBitCount == 24 ? S_OK
                                                                                        : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT DecoderOutput::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    return RequestBuffers(alloc, request, kOutputBuffers, decoder_->OutputSize());
}

bool DecoderFilter::Decode(const BYTE* data, long length, BYTE* out) {
    if (input_format_.subtype == MEDIASUBTYPE_YUY2) {
        // ConvertYuy2 does not check the length, so a short frame is stopped here. At 640x480 it
        // takes 640 * 2 * 480 = 614400 bytes; extra bytes are ignored.
        if (length < input_format_.width * 2 * input_format_.height)
            return false;
        ConvertYuy2(data, out);
        return true;
    }
    return DecodeJpeg(data, length, out);
}

// BT.601 studio range to RGB; YUY2 runs top-down, the output bottom-up.
void DecoderFilter::ConvertYuy2(const BYTE* data, BYTE* out) const {
    const LONG w = input_format_.width, h = input_format_.height;
    const long pitch = RowPitch(w);
    auto clamp = [](int v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (LONG y = 0; y < h; ++y) {
        // Input rows follow each other without padding: at two bytes a pixel an even width already
        // gives a multiple of four.
        const BYTE* in = data + static_cast<long>(y) * w * 2;
        BYTE* px = out + static_cast<long>(h - 1 - y) * pitch;
        for (LONG x = 0; x < w; x += 2, in += 4) {
            // The four bytes are Y, U, Y, V. Both pixels share the two colour values, and in[i *
            // 2] picks the brightness of each.
            const int d = in[1] - 128, e = in[3] - 128;
            for (int i = 0; i < 2; ++i, px += 3) {
                // The factors are scaled by 256, and adding 128 rounds before the shift. With
                // neutral colour, brightness 235 gives 298 * 219 = 65262, plus 128 and shifted
                // 255; brightness 16 gives 0. Strong colours can fall outside 0 to 255, hence the
                // clamp.
                const int c = 298 * (in[i * 2] - 16);
                px[0] = clamp((c + 516 * d + 128) >> 8);
                px[1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
                px[2] = clamp((c + 409 * e + 128) >> 8);
            }
        }
        // The pixel loop leaves px at the end of the row's pixels, so this fills the remaining
        // bytes of the pitch, two of them at a width of 638.
        for (long pad = w * 3; pad < pitch; ++pad) *px++ = 0;
    }
}

// The system's JPEG decoder, on the streaming thread: COM is taken for the
// call and let go after it, whatever apartment the thread may have.
bool DecoderFilter::DecodeJpeg(const BYTE* data, long length, BYTE* out) {
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool decoded = false;
    {
        // This inner block ends before CoUninitialize, so the interface pointers are released
        // while COM is still up.
        const LONG w = input_format_.width, h = input_format_.height;
        ComPtr<IWICImagingFactory> factory;
        ComPtr<IWICStream> stream;
        ComPtr<IWICBitmapDecoder> decoder;
        ComPtr<IWICBitmapFrameDecode> frame;
        ComPtr<IWICBitmapSource> bgr;
        UINT fw = 0, fh = 0;
        // The vector is a member so that its memory is used again from frame to frame.
        rows_.resize(static_cast<size_t>(w) * h * 3);
        // The chain stops at the first step that fails. The stream reads the sample's memory in
        // place, so that must stay valid until CopyPixels is done. A picture whose size differs
        // from the connected one is refused, since rows_ and the output buffer are sized for the
        // latter.
        decoded = length > 0 &&
                  SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IWICImagingFactory, factory.PutVoid())) &&
                  SUCCEEDED(factory->CreateStream(stream.Put())) &&
                  SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(length))) &&
                  SUCCEEDED(factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, decoder.Put())) &&
                  SUCCEEDED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)) &&
                  SUCCEEDED(decoder->GetFrame(0, frame.Put())) &&
                  SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.Get(), bgr.Put())) &&
                  SUCCEEDED(bgr->GetSize(&fw, &fh)) && fw == static_cast<UINT>(w) && fh == static_cast<UINT>(h) &&
                  SUCCEEDED(bgr->CopyPixels(nullptr, static_cast<UINT>(w) * 3, static_cast<UINT>(rows_.size()),
                                            rows_.data()));
        if (decoded) {
            const long pitch = RowPitch(w);
            for (LONG y = 0; y < h; ++y) {
                // rows_ is packed and top-down while the output is padded and bottom-up, so rows
                // are copied singly: with a height of 480, row 0 goes to row 479.
                BYTE* row = out + static_cast<long>(h - 1 - y) * pitch;
                std::memcpy(row, &rows_[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3);
                for (long pad = w * 3; pad < pitch; ++pad) row[pad] = 0;
            }
        }
    }
    // Only a successful call is balanced, S_FALSE included. If the thread already has another kind
    // of apartment, CoInitializeEx fails but COM is usable, and uninitializing would take away a
    // reference that is not ours.
    if (SUCCEEDED(hrCom))
        CoUninitialize();
    return decoded;
}

}  // namespace

// Both ReadInput and the connecting code ask this. A subtype added here also needs its own branch
// in DecoderFilter::Decode, which treats whatever is not YUY2 as JPEG.
bool Decodes(REFGUID subtype) {
    return subtype == MEDIASUBTYPE_MJPG || subtype == MEDIASUBTYPE_YUY2;
}

IBaseFilter* Create() {
    DecoderFilter* filter = new (std::nothrow) DecoderFilter();
    if (!filter)
        return nullptr;
    if (!filter->Made()) {
        // No reference has been given out yet, so a plain delete is right; the destructor copes
        // with a missing pin, as deleting null does nothing.
        delete filter;
        return nullptr;
    }
    // A new filter starts with no references, and this one belongs to the caller, who ends the
    // filter's life by releasing it.
    filter->AddRef();
    return filter;
}

}  // namespace capturedecoder
