// Writes uncompressed AVI files whose pixels and sound are known in advance,
// so tests can check every byte that reaches a renderer.
#pragma once
#include <cstdint>
#include <string>

namespace avigen {

enum class Pattern {
    Numbered,  // frame number in blue, column and row codes in green and red
    Bars,      // moving colour bars, for looking at
};

struct Options {
    int width = 64;
    int height = 48;
    int frames = 10;
    int fps = 25;
    bool topDown = false;   // negative biHeight, rows stored top first
    bool audio = false;     // a PCM tone stream interleaved with the video
    int audioRate = 22050;  // 16-bit mono
    Pattern pattern = Pattern::Numbered;
};

struct Pixel {
    uint8_t b, g, r;
    bool operator==(const Pixel& o) const { return b == o.b && g == o.g && r == o.r; }
    bool operator!=(const Pixel& o) const { return !(*this == o); }
};

// Colour of pixel (x, y), counted from the top-left corner, of frame n of a
// numbered file. Blue is the frame number (mod 256); green changes along a row
// and red down a column, so flipped or shifted rows and columns show.
Pixel ExpectedPixel(int frame, int x, int y);

// Pixel of the bars pattern for a picture of the given size.
Pixel BarsPixel(int frame, int x, int y, int width, int height);

// PCM sample i of the tone (440 Hz) at the given rate.
int16_t ToneSample(long i, int rate);

// Bytes from one stored row to the next: width * 3 rounded up to 4.
inline long RowPitch(int width) {
    return (static_cast<long>(width) * 3 + 3) & ~3L;
}

// Fills dst (RowPitch(width) * height bytes) with frame n in DIB row order:
// bottom row first unless topDown.
void FillFrame(const Options& opt, int frame, uint8_t* dst);

// Writes the file. On failure returns false and says why in *error.
bool WriteAvi(const std::string& path, const Options& opt, std::string* error);

}  // namespace avigen
