/*
 * Computes pictures and a tone from frame, pixel and sample numbers alone and stores them as a
 * RIFF file of raw 24-bit video and 16-bit mono PCM. WriteAvi checks the options, then sends
 * headers, media and index in file order through one RiffWriter. A list's size is not known when
 * it opens, so EndList goes back to patch it. WriteMovie notes where each chunk starts and
 * WriteIndex needs those notes, so the index comes last. A write error sticks in the RiffWriter,
 * and WriteAvi turns it into the result at the end.
 */
#include "tools/avigen/avigen.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace avigen {

Pixel ExpectedPixel(int frame, int x, int y) {
    // The >> 8 terms keep columns and rows 256 apart from looking alike.
    Pixel p;
    p.b = static_cast<uint8_t>(frame & 0xFF);
    // Column 256 gives 256 + 29 = 285, stored as 29, where column 0 gives 0.
    p.g = static_cast<uint8_t>((x + 29 * (x >> 8)) & 0xFF);
    p.r = static_cast<uint8_t>((y + 64 + 29 * (y >> 8)) & 0xFF);
    return p;
}

Pixel BarsPixel(int frame, int x, int y, int width, int height) {
    // Entries are in b, g, r order, so the second, {0, 255, 255}, is yellow and the sixth is red.
    static const Pixel kBars[8] = {
        {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0},
    };
    if (width <= 0 || height <= 0)
        return Pixel{0, 0, 0};
    // Bottom eighth: a grey ramp that stays put, so motion is easy to judge.
    if (y >= height - height / 8) {
        // The last column reaches exactly 255; a picture one pixel wide divides by 1 instead of 0.
        uint8_t v = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
        return Pixel{v, v, v};
    }
    // The bars move left 4 pixels a frame and wrap. At width 320, x = 0 of frame 10 gives 40 and
    // so bar 1. With x and frame not negative, shifted stays below width and bar within 0 to 7.
    long shifted = (static_cast<long>(x) + static_cast<long>(frame) * 4) % width;
    int bar = static_cast<int>(shifted * 8 / width);
    return kBars[bar];
}

// i counts from the start of the stream, not of a chunk, so the wave runs on unbroken from one
// frame's sound to the next.
int16_t ToneSample(long i, int rate) {
    const double kPi = 3.14159265358979323846;
    double t = static_cast<double>(i) / (rate > 0 ? rate : 1);
    return static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * kPi * 440.0 * t)));
}

void FillFrame(const Options& opt, int frame, uint8_t* dst) {
    const long pitch = RowPitch(opt.width);
    for (int row = 0; row < opt.height; ++row) {
        // DIB rows run bottom-up unless the height is negative.
        int y = opt.topDown ? row : opt.height - 1 - row;
        uint8_t* out = dst + row * pitch;
        for (int x = 0; x < opt.width; ++x) {
            Pixel p = opt.pattern == Pattern::Bars ? BarsPixel(frame, x, y, opt.width, opt.height)
                                                   : ExpectedPixel(frame, x, y);
            out[3 * x] = p.b;
            out[3 * x + 1] = p.g;
            out[3 * x + 2] = p.r;
        }
        // Rows are padded to a multiple of 4: at width 5, 15 bytes of pixels get 1 zero byte.
        // Clearing it keeps the output independent of what dst held before.
        std::memset(out + 3 * opt.width, 0, static_cast<size_t>(pitch - 3 * opt.width));
    }
}

namespace {

// Writes little-endian fields to a file it does not own; WriteAvi closes it. After the first
// failure ok_ stays false and Bytes writes nothing more, so callers need not check each call.
class RiffWriter {
public:
    explicit RiffWriter(FILE* f) : f_(f) {}
    bool ok() const { return ok_; }
    void Bytes(const void* p, size_t n) {
        if (ok_ && n && std::fwrite(p, 1, n, f_) != n)
            ok_ = false;
    }
    void U32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Bytes(b, 4);
    }
    void U16(uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Bytes(b, 2);
    }
    // Takes exactly four characters, so shorter codes carry their own spaces, as in "AVI ".
    void Tag(const char* t) { Bytes(t, 4); }
    long Pos() { return std::ftell(f_); }
    // Opens a RIFF or LIST: writes the tag, a size to patch later and the form.
    long BeginList(const char* tag, const char* form) {
        Tag(tag);
        long at = Pos();
        U32(0);
        Tag(form);
        return at;
    }
    // sizeAt is what BeginList returned. The size leaves out the tag and the size field itself but
    // counts the form: a list opened at 0 with nothing in it has sizeAt 4 and end 12, giving 4.
    void EndList(long sizeAt) {
        long end = Pos();
        if (!ok_ || end < 0 || sizeAt < 0) {
            ok_ = false;
            return;
        }
        if (std::fseek(f_, sizeAt, SEEK_SET) != 0)
            ok_ = false;
        U32(static_cast<uint32_t>(end - sizeAt - 4));
        // Back to the end, or the next chunk would overwrite the list's contents.
        if (std::fseek(f_, end, SEEK_SET) != 0)
            ok_ = false;
    }
    void Chunk(const char* tag, const void* data, uint32_t size) {
        Tag(tag);
        U32(size);
        Bytes(data, size);
        // RIFF chunks start at even offsets; the pad byte is not counted in the size written
        // above.
        if (size & 1) {
            uint8_t pad = 0;
            Bytes(&pad, 1);
        }
    }

private:
    FILE* f_;
    bool ok_ = true;
};

// One chunk of the 'movi' list. The tag has no terminating zero, and size leaves out the chunk's
// 8-byte header.
struct IndexEntry {
    char tag[4];
    uint32_t offset;
    uint32_t size;
};

// Sizes and flags of the AVI and RIFF structures as written.
constexpr uint32_t kMainHeaderBytes = 56;    // AVIMAINHEADER without its chunk header
constexpr uint32_t kStreamHeaderBytes = 56;  // AVISTREAMHEADER, likewise
constexpr uint32_t kBitmapHeaderBytes = 40;  // BITMAPINFOHEADER
constexpr uint32_t kWaveFormatBytes = 18;    // WAVEFORMATEX
constexpr uint32_t kIndexEntryBytes = 16;    // AVIINDEXENTRY
constexpr uint32_t kHasIndex = 0x10;         // AVIF_HASINDEX
constexpr uint32_t kInterleaved = 0x100;     // AVIF_ISINTERLEAVED
constexpr uint32_t kKeyFrame = 0x10;         // AVIIF_KEYFRAME
constexpr uint32_t kDefaultQuality = 0xFFFFFFFFu;
constexpr uint16_t kPcmFormat = 1;  // WAVE_FORMAT_PCM
constexpr uint32_t kPcmBytesPerSample = 2;
constexpr uint16_t kPcmBits = 16;
constexpr uint16_t kRgbBits = 24;
// Room for the headers and the index, added to the media when the file's
// size is checked.
constexpr long long kHeaderAllowance = 4096;
// Covers two chunks a frame, each with an 8-byte header and a 16-byte index entry: 48 bytes.
constexpr long long kIndexAllowancePerFrame = 64;
// RiffWriter keeps positions in a long, which has 32 bits on Windows.
constexpr long long kMaxFileBytes = 0x7FFFFFFFLL;

// Rounds the running total down rather than each frame's share, so sound never drifts from the
// picture. At 22050 Hz and 24 fps the totals 0, 918, 1837, 2756, 3675 give frames of 918, 919, 919
// and 919 samples.
long SamplesBefore(int frame, const Options& opt) {
    return static_cast<long>(static_cast<long long>(frame) * opt.audioRate / opt.fps);
}

// What is wrong with the options, or null when nothing is.
const char* OptionsProblem(const Options& opt) {
    if (opt.width <= 0 || opt.height <= 0)
        return "width and height must be positive";
    if (opt.frames <= 0)
        return "at least one frame is needed";
    if (opt.fps <= 0)
        return "the frame rate must be positive";
    if (opt.audio && opt.audioRate <= 0)
        return "the audio rate must be positive";
    // Comes after the checks above because SamplesBefore divides by fps. A silent 320x240 file has
    // frames of 230400 bytes, so 9318 frames pass and 9319 do not.
    const long long frameBytes = static_cast<long long>(RowPitch(opt.width)) * opt.height;
    const long long audioBytes =
        opt.audio ? static_cast<long long>(kPcmBytesPerSample) * SamplesBefore(opt.frames, opt) : 0;
    const long long total =
        frameBytes * opt.frames + audioBytes + kIndexAllowancePerFrame * opt.frames + kHeaderAllowance;
    if (total > kMaxFileBytes)
        return "the file would exceed 2 GB";
    return nullptr;
}

// The sizes every part of the file is written with.
struct Layout {
    uint32_t frameSize;
    uint32_t maxAudioChunk;  // 0 without sound
};

void WriteMainHeader(RiffWriter& w, const Options& opt, const Layout& layout) {
    w.Tag("avih");
    w.U32(kMainHeaderBytes);
    w.U32(static_cast<uint32_t>(1000000 / opt.fps));  // microseconds per frame
    w.U32(static_cast<uint32_t>((layout.frameSize + layout.maxAudioChunk) * static_cast<uint64_t>(opt.fps)));
    w.U32(0);  // padding granularity
    w.U32(kHasIndex | (opt.audio ? kInterleaved : 0));
    w.U32(static_cast<uint32_t>(opt.frames));
    w.U32(0);                                             // initial frames
    w.U32(opt.audio ? 2 : 1);                             // streams
    // The 16 bytes are the headers of one video and one sound chunk.
    w.U32(layout.frameSize + layout.maxAudioChunk + 16);  // suggested buffer
    w.U32(static_cast<uint32_t>(opt.width));
    w.U32(static_cast<uint32_t>(opt.height));
    for (int i = 0; i < 4; ++i) w.U32(0);
}

void WriteVideoStream(RiffWriter& w, const Options& opt, const Layout& layout) {
    long strl = w.BeginList("LIST", "strl");
    w.Tag("strh");
    w.U32(kStreamHeaderBytes);
    w.Tag("vids");
    w.Tag("DIB ");
    w.U32(0);  // flags
    w.U16(0);  // priority
    w.U16(0);  // language
    w.U32(0);  // initial frames
    // Rate over scale is frames per second, so the length below counts frames.
    w.U32(1);  // scale
    w.U32(static_cast<uint32_t>(opt.fps));
    w.U32(0);  // start
    w.U32(static_cast<uint32_t>(opt.frames));
    w.U32(layout.frameSize);
    w.U32(kDefaultQuality);
    w.U32(0);  // sample size: varies per chunk
    w.U16(0);
    w.U16(0);
    w.U16(static_cast<uint16_t>(opt.width));
    w.U16(static_cast<uint16_t>(opt.height));
    w.Tag("strf");
    w.U32(kBitmapHeaderBytes);
    // The first is the chunk's size, this one the structure's own size field.
    w.U32(kBitmapHeaderBytes);
    w.U32(static_cast<uint32_t>(opt.width));
    // The sign must agree with the row order FillFrame uses, or the picture shows upside down.
    w.U32(static_cast<uint32_t>(opt.topDown ? -opt.height : opt.height));
    w.U16(1);  // planes
    w.U16(kRgbBits);
    w.U32(0);  // BI_RGB
    w.U32(layout.frameSize);
    for (int i = 0; i < 4; ++i) w.U32(0);
    w.EndList(strl);
}

void WriteAudioStream(RiffWriter& w, const Options& opt, const Layout& layout) {
    const uint32_t bytesPerSecond = static_cast<uint32_t>(opt.audioRate) * kPcmBytesPerSample;
    long strl = w.BeginList("LIST", "strl");
    w.Tag("strh");
    w.U32(kStreamHeaderBytes);
    w.Tag("auds");
    w.U32(0);
    w.U32(0);
    w.U16(0);
    w.U16(0);
    w.U32(0);
    w.U32(kPcmBytesPerSample);  // scale: block align
    // Divided by the scale of 2 this is the sample rate, so the length below counts samples.
    w.U32(bytesPerSecond);
    w.U32(0);
    w.U32(static_cast<uint32_t>(SamplesBefore(opt.frames, opt)));
    w.U32(layout.maxAudioChunk);
    w.U32(kDefaultQuality);
    w.U32(kPcmBytesPerSample);
    for (int i = 0; i < 4; ++i) w.U16(0);
    w.Tag("strf");
    w.U32(kWaveFormatBytes);
    w.U16(kPcmFormat);
    w.U16(1);  // mono
    w.U32(static_cast<uint32_t>(opt.audioRate));
    w.U32(bytesPerSecond);
    w.U16(static_cast<uint16_t>(kPcmBytesPerSample));
    w.U16(kPcmBits);
    w.U16(0);
    w.EndList(strl);
}

// The little-endian PCM samples of the tone that go with frame n.
void FillSound(const Options& opt, int n, std::vector<uint8_t>* sound) {
    long first = SamplesBefore(n, opt);
    long count = SamplesBefore(n + 1, opt) - first;
    sound->resize(static_cast<size_t>(count) * kPcmBytesPerSample);
    for (long i = 0; i < count; ++i) {
        // Going through uint16_t keeps the two's complement bits: -2 is stored as FE FF.
        uint16_t s = static_cast<uint16_t>(ToneSample(first + i, opt.audioRate));
        (*sound)[2 * i] = static_cast<uint8_t>(s);
        (*sound)[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
}

// The 'movi' list, each frame after its sound; returns the index of it.
std::vector<IndexEntry> WriteMovie(RiffWriter& w, const Options& opt, const Layout& layout) {
    std::vector<IndexEntry> index;
    index.reserve(static_cast<size_t>(opt.frames) * (opt.audio ? 2 : 1));
    std::vector<uint8_t> frame(layout.frameSize);
    std::vector<uint8_t> sound;

    long movi = w.BeginList("LIST", "movi");
    const long moviBase = movi + 4;  // index offsets count from the 'movi' tag
    for (int n = 0; n < opt.frames && w.ok(); ++n) {
        if (opt.audio) {
            FillSound(opt, n, &sound);
            // The position is taken before Chunk writes, so it points at the chunk's tag; the
            // first entry's offset is 4.
            index.push_back(
                {{'0', '1', 'w', 'b'}, static_cast<uint32_t>(w.Pos() - moviBase), static_cast<uint32_t>(sound.size())});
            w.Chunk("01wb", sound.data(), static_cast<uint32_t>(sound.size()));
        }
        FillFrame(opt, n, frame.data());
        index.push_back({{'0', '0', 'd', 'b'}, static_cast<uint32_t>(w.Pos() - moviBase), layout.frameSize});
        w.Chunk("00db", frame.data(), layout.frameSize);
    }
    w.EndList(movi);
    return index;
}

void WriteIndex(RiffWriter& w, const std::vector<IndexEntry>& index) {
    w.Tag("idx1");
    w.U32(static_cast<uint32_t>(index.size() * kIndexEntryBytes));
    for (const IndexEntry& e : index) {
        w.Bytes(e.tag, 4);
        // Frames are uncompressed, so a reader can start at any of them.
        w.U32(kKeyFrame);
        w.U32(e.offset);
        w.U32(e.size);
    }
}

}  // namespace

bool WriteAvi(const std::string& path, const Options& opt, std::string* error) {
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    // Checked before the file is opened, so bad options leave an existing file as it was.
    if (const char* problem = OptionsProblem(opt))
        return fail(problem);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return fail("cannot create the file");
    RiffWriter w(f);
    // No frame gets more than one sample above the rounded-down share: at 22050 Hz and 24 fps that
    // is 919 samples, 1838 bytes.
    const Layout layout = {
        static_cast<uint32_t>(RowPitch(opt.width) * opt.height),
        opt.audio ? static_cast<uint32_t>(kPcmBytesPerSample * (SamplesBefore(1, opt) + 1)) : 0,
    };

    long riff = w.BeginList("RIFF", "AVI ");
    long hdrl = w.BeginList("LIST", "hdrl");
    WriteMainHeader(w, opt, layout);
    WriteVideoStream(w, opt, layout);
    // Stream order sets the numbers in the chunk tags: video is 00, sound 01.
    if (opt.audio)
        WriteAudioStream(w, opt, layout);
    w.EndList(hdrl);
    // The argument is evaluated first, so 'movi' is in the file before idx1.
    WriteIndex(w, WriteMovie(w, opt, layout));
    w.EndList(riff);

    bool ok = w.ok();
    // Closing flushes buffered data, so a full disk may show only here.
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        std::remove(path.c_str());
        return fail("writing the file failed");
    }
    return true;
}

}  // namespace avigen
