#include "renderer/FrameCopy.h"

#include <cstring>
#include <tmmintrin.h>

namespace framecopy {

void CopyRows(const uint8_t* src, long srcPitch, bool bottomUp, long rowBytes, long height, uint8_t* dst) {
    if (!bottomUp && srcPitch == rowBytes) {
        std::memcpy(dst, src, static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
        return;
    }
    for (long r = 0; r < height; ++r) {
        long from = bottomUp ? height - 1 - r : r;
        std::memcpy(dst + static_cast<size_t>(r) * static_cast<size_t>(rowBytes),
                    src + static_cast<size_t>(from) * static_cast<size_t>(srcPitch), static_cast<size_t>(rowBytes));
    }
}

namespace {

// Where destination texel (ox, oy) of the turned picture comes from.
struct Turn {
    long width, height;  // the picture's, before the turn
    int degrees;
    long PictureX(long ox, long oy) const {
        return degrees == 90 ? oy : degrees == 180 ? width - 1 - ox : width - 1 - oy;
    }
    long PictureY(long ox, long oy) const {
        return degrees == 90 ? height - 1 - ox : degrees == 180 ? height - 1 - oy : ox;
    }
    bool Sideways() const { return degrees == 90 || degrees == 270; }
    long TurnedWidth() const { return Sideways() ? height : width; }
    long TurnedHeight() const { return Sideways() ? width : height; }
};

inline void WriteBgra(const uint8_t* pixel, uint8_t* texel) {
    texel[0] = pixel[0];
    texel[1] = pixel[1];
    texel[2] = pixel[2];
    texel[3] = 255;
}

inline void WriteA1r5g5b5(const uint8_t* pixel, uint8_t* texel) {
    const uint16_t v =
        static_cast<uint16_t>(0x8000u | ((pixel[2] >> 3) << 10) | ((pixel[1] >> 3) << 5) | (pixel[0] >> 3));
    std::memcpy(texel, &v, 2);
}

// The texels [ox0, ox1) x [oy0, oy1), one by one, bytesPerTexel apart.
template <typename WriteTexel>
void TurnedTexels(const uint8_t* src, long srcPitch, const Turn& turn, uint8_t* dst, long dstPitch, long ox0, long ox1,
                  long oy0, long oy1, int bytesPerTexel, WriteTexel write) {
    for (long oy = oy0; oy < oy1; ++oy) {
        uint8_t* row = dst + static_cast<ptrdiff_t>(oy) * dstPitch;
        for (long ox = ox0; ox < ox1; ++ox) {
            const uint8_t* pixel = src + static_cast<size_t>(turn.PictureY(ox, oy)) * static_cast<size_t>(srcPitch) +
                                   static_cast<size_t>(turn.PictureX(ox, oy)) * 3;
            write(pixel, row + static_cast<size_t>(ox) * bytesPerTexel);
        }
    }
}

// Four pixels from a sixteen-byte load, as BGRA lanes in the order given.
__attribute__((target("ssse3"), always_inline)) inline __m128i LoadAsBgra(const uint8_t* pixels, __m128i order,
                                                                          __m128i alpha) {
    return _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)), order), alpha);
}

__attribute__((target("ssse3"), always_inline)) inline void StoreTexels(uint8_t* texels, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(texels), value);
}

// Four texels of a transposed block into four texture rows rowStep apart.
__attribute__((target("ssse3"), always_inline)) inline void StoreColumns(uint8_t* first, ptrdiff_t rowStep, __m128i a,
                                                                         __m128i b, __m128i c, __m128i d) {
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    StoreTexels(first, _mm_unpacklo_epi64(ab0, cd0));
    StoreTexels(first + rowStep, _mm_unpackhi_epi64(ab0, cd0));
    StoreTexels(first + 2 * rowStep, _mm_unpacklo_epi64(ab1, cd1));
    StoreTexels(first + 3 * rowStep, _mm_unpackhi_epi64(ab1, cd1));
}

// The blocks of texture rows oy..oy+3 of a quarter turn that go by vector:
// [first, end), in blocks of four texels. The block whose loads include the
// picture's last row (clockwise the band's first, the other way its last,
// if it has one) is left to the texel-by-texel copy unless its loads stay
// inside the picture.
struct BandBlocks {
    long first, end;
};
BandBlocks VectorBlocks(long pictureWidth, long pictureHeight, bool clockwise, long width, long oy) {
    const long blocks = width / 4;
    const long x = clockwise ? oy : pictureWidth - 4 - oy;
    const bool lastRowSafe = x + 6 <= pictureWidth;
    BandBlocks band{clockwise && !lastRowSafe ? 1 : 0,
                    !clockwise && !lastRowSafe && blocks * 4 >= pictureHeight ? blocks - 1 : blocks};
    if (band.end < band.first)
        band = BandBlocks{0, 0};
    return band;
}

// Blocks [first, end) of texture rows oy..oy+3 of a quarter turn: texels
// (ox..ox+3, oy..oy+3) come from four picture columns from x and four rows.
// Turned clockwise, columns oy up and rows height - 1 - ox down, column
// x + j giving texture row oy + j; the other way, columns width - 4 - oy up
// and rows ox up, column x + j giving row oy + 3 - j.
__attribute__((target("ssse3"), always_inline)) inline void QuarterTurnBlocks(const uint8_t* src, long srcPitch,
                                                                              long pictureWidth, long pictureHeight,
                                                                              bool clockwise, uint8_t* dst,
                                                                              long dstPitch, long oy, long first,
                                                                              long end) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const ptrdiff_t pictureStep = clockwise ? -srcPitch : srcPitch;
    const ptrdiff_t textureStep = clockwise ? dstPitch : -dstPitch;
    const long x = clockwise ? oy : pictureWidth - 4 - oy;
    const uint8_t* in = src + static_cast<ptrdiff_t>(clockwise ? pictureHeight - 1 - 4 * first : 4 * first) * srcPitch +
                        static_cast<ptrdiff_t>(x) * 3;
    uint8_t* out = dst + static_cast<ptrdiff_t>(clockwise ? oy : oy + 3) * dstPitch + 16 * first;
    for (long i = first; i < end; ++i, in += 4 * pictureStep, out += 16)
        StoreColumns(out, textureStep, LoadAsBgra(in, spread, alpha), LoadAsBgra(in + pictureStep, spread, alpha),
                     LoadAsBgra(in + 2 * pictureStep, spread, alpha), LoadAsBgra(in + 3 * pictureStep, spread, alpha));
}

// Four pixels at a time, spread to BGRA lanes; for a quarter turn, blocks of
// four by four transposed with unpacks. A sixteen-byte load takes 12 bytes
// and 4 beyond, so the picture's last row is read that way only where those
// stay inside it; the rest goes texel by texel.
__attribute__((target("ssse3"), force_align_arg_pointer)) void BgrToBgraTurnedSsse3(const uint8_t* src, long srcPitch,
                                                                                    const Turn& turn, uint8_t* dst,
                                                                                    long dstPitch, long width,
                                                                                    long height) {
    const __m128i spreadReversed = _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const long pictureWidth = turn.width, pictureHeight = turn.height;
    auto pixelAt = [=](long x, long y) {
        return src + static_cast<ptrdiff_t>(y) * srcPitch + static_cast<ptrdiff_t>(x) * 3;
    };
    auto oneByOne = [=](long ox0, long ox1, long oy0, long oy1) {
        TurnedTexels(src, srcPitch, Turn{pictureWidth, pictureHeight, turn.degrees}, dst, dstPitch, ox0, ox1, oy0, oy1,
                     4, WriteBgra);
    };
    const long blocks = width / 4;

    if (turn.degrees == 180) {
        // Texture row oy is picture row height - 1 - oy, right to left; the
        // picture's last row is the texture's first.
        for (long oy = 0; oy < height; ++oy) {
            const long rowBlocks = oy > 0 ? blocks : 0;
            const uint8_t* in = pixelAt(pictureWidth - 4, pictureHeight - 1 - oy);
            uint8_t* out = dst + static_cast<ptrdiff_t>(oy) * dstPitch;
            for (long i = 0; i < rowBlocks; ++i, in -= 12, out += 16)
                StoreTexels(out, LoadAsBgra(in, spreadReversed, alpha));
            oneByOne(rowBlocks * 4, width, oy, oy + 1);
        }
        return;
    }
    // Bands of four texture rows, in tiles of kTileBlocks blocks: a tile
    // reads 256 picture rows, and the cache lines of those that one band
    // reads (16 KB) are still in the first-level cache for the next bands,
    // which read on in the same lines; the writes stream in runs of 1 KB.
    // Measured here at 640x480 and 1080p: about a fifth faster than bands
    // across the whole texture, and 5-8 times faster than square tiles of 32
    // texels, which wait on the cache at every block.
    const bool clockwise = turn.degrees == 90;
    const long kTileBlocks = 64;
    const long bands = height / 4;
    for (long tile = 0; tile < width / 4; tile += kTileBlocks) {
        for (long band = 0; band < bands; ++band) {
            const BandBlocks vector = VectorBlocks(pictureWidth, pictureHeight, clockwise, width, 4 * band);
            const long first = vector.first > tile ? vector.first : tile;
            const long end = vector.end < tile + kTileBlocks ? vector.end : tile + kTileBlocks;
            QuarterTurnBlocks(src, srcPitch, pictureWidth, pictureHeight, clockwise, dst, dstPitch, 4 * band, first,
                              end);
        }
    }
    for (long band = 0; band < bands; ++band) {
        const BandBlocks vector = VectorBlocks(pictureWidth, pictureHeight, clockwise, width, 4 * band);
        oneByOne(0, 4 * vector.first, 4 * band, 4 * band + 4);
        oneByOne(4 * vector.end, width, 4 * band, 4 * band + 4);
    }
    oneByOne(0, width, 4 * bands, height);
}

// The turn of a conversion, and the destination cut to the turned picture.
bool PrepareTurn(long pictureWidth, long pictureHeight, int degrees, long* width, long* height, Turn* turn) {
    *turn = Turn{pictureWidth, pictureHeight, degrees};
    if (pictureWidth <= 0 || pictureHeight <= 0 || *width <= 0 || *height <= 0)
        return false;
    if (*width > turn->TurnedWidth())
        *width = turn->TurnedWidth();
    if (*height > turn->TurnedHeight())
        *height = turn->TurnedHeight();
    return true;
}

bool IsTurn(int degrees) {
    return degrees == 90 || degrees == 180 || degrees == 270;
}

void BgraTurnedStraight(const uint8_t* src, long srcPitch, const Turn& turn, uint8_t* dst, long dstPitch, long width,
                        long height) {
    TurnedTexels(src, srcPitch, turn, dst, dstPitch, 0, width, 0, height, 4, WriteBgra);
}

void BgraTurnedFast(const uint8_t* src, long srcPitch, const Turn& turn, uint8_t* dst, long dstPitch, long width,
                    long height) {
    if (HasSsse3())
        BgrToBgraTurnedSsse3(src, srcPitch, turn, dst, dstPitch, width, height);
    else
        BgraTurnedStraight(src, srcPitch, turn, dst, dstPitch, width, height);
}

void A1r5g5b5Turned(const uint8_t* src, long srcPitch, const Turn& turn, uint8_t* dst, long dstPitch, long width,
                    long height) {
    TurnedTexels(src, srcPitch, turn, dst, dstPitch, 0, width, 0, height, 2, WriteA1r5g5b5);
}

using PlainConversion = void (*)(const uint8_t*, long, long, long, uint8_t*, long);
using TurnedConversion = void (*)(const uint8_t*, long, const Turn&, uint8_t*, long, long, long);

// The destination cut to the turned picture, then the plain conversion or
// the turned one.
void Convert(const uint8_t* src, long srcPitch, long pictureWidth, long pictureHeight, int degrees, uint8_t* dst,
             long dstPitch, long width, long height, PlainConversion plain, TurnedConversion turned) {
    Turn turn;
    if (!PrepareTurn(pictureWidth, pictureHeight, IsTurn(degrees) ? degrees : 0, &width, &height, &turn))
        return;
    if (IsTurn(degrees))
        turned(src, srcPitch, turn, dst, dstPitch, width, height);
    else
        plain(src, srcPitch, width, height, dst, dstPitch);
}

}  // namespace

void BgrToBgraTurnedStraight(const uint8_t* src, long srcPitch, long pictureWidth, long pictureHeight, int turn,
                             uint8_t* dst, long dstPitch, long width, long height) {
    Convert(src, srcPitch, pictureWidth, pictureHeight, turn, dst, dstPitch, width, height, BgrToBgraStraight,
            BgraTurnedStraight);
}

void BgrToBgraTurnedFast(const uint8_t* src, long srcPitch, long pictureWidth, long pictureHeight, int turn,
                         uint8_t* dst, long dstPitch, long width, long height) {
    Convert(src, srcPitch, pictureWidth, pictureHeight, turn, dst, dstPitch, width, height, BgrToBgraFast,
            BgraTurnedFast);
}

void BgrToA1r5g5b5Turned(const uint8_t* src, long srcPitch, long pictureWidth, long pictureHeight, int turn,
                         uint8_t* dst, long dstPitch, long width, long height) {
    Convert(src, srcPitch, pictureWidth, pictureHeight, turn, dst, dstPitch, width, height, BgrToA1r5g5b5,
            A1r5g5b5Turned);
}

void BgrToBgraStraight(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch) {
    for (long y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(srcPitch);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (long x = 0; x < width; ++x) WriteBgra(in + 3 * x, out + 4 * x);
    }
}

namespace {

// Reads four source bytes at once and replaces the fourth with alpha. The
// last pixel of the last row goes byte by byte so the read stays inside.
inline void ScalarPixels(const uint8_t* in, long count, uint8_t* out, bool lastRow) {
    long wide = lastRow ? count - 1 : count;
    long x = 0;
    for (; x < wide; ++x) {
        uint32_t v;
        std::memcpy(&v, in + 3 * x, 4);
        v |= 0xFF000000u;
        std::memcpy(out + 4 * x, &v, 4);
    }
    for (; x < count; ++x) {
        out[4 * x] = in[3 * x];
        out[4 * x + 1] = in[3 * x + 1];
        out[4 * x + 2] = in[3 * x + 2];
        out[4 * x + 3] = 255;
    }
}

// Windows threads only promise 4-byte stack alignment, so realign on entry.
__attribute__((target("ssse3"), force_align_arg_pointer)) void BgrToBgraSsse3(const uint8_t* src, long srcPitch,
                                                                              long width, long height, uint8_t* dst,
                                                                              long dstPitch) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (long y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(srcPitch);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        const bool lastRow = y == height - 1;
        // Each 16-byte load uses 12 bytes. The other 4 may run into the next
        // row; in the last row the loads stop 4 bytes short of its end.
        long vectorPixels = lastRow ? (width >= 6 ? ((width - 2) / 4) * 4 : 0) : (width / 4) * 4;
        long x = 0;
        for (; x + 16 <= vectorPixels; x += 16) {
            const uint8_t* p = in + 3 * x;
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 36));
            __m128i* o = reinterpret_cast<__m128i*>(out + 4 * x);
            _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(a, spread), alpha));
            _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(b, spread), alpha));
            _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(c, spread), alpha));
            _mm_storeu_si128(o + 3, _mm_or_si128(_mm_shuffle_epi8(d, spread), alpha));
        }
        for (; x + 4 <= vectorPixels; x += 4) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_shuffle_epi8(a, spread), alpha));
        }
        ScalarPixels(in + 3 * x, width - x, out + 4 * x, lastRow);
    }
}

}  // namespace

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

void BgrToBgraFast(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch) {
    if (width <= 0 || height <= 0)
        return;
    if (HasSsse3()) {
        BgrToBgraSsse3(src, srcPitch, width, height, dst, dstPitch);
        return;
    }
    for (long y = 0; y < height; ++y) {
        ScalarPixels(src + static_cast<size_t>(y) * static_cast<size_t>(srcPitch), width,
                     dst + static_cast<ptrdiff_t>(y) * dstPitch, y == height - 1);
    }
}

void BgrToA1r5g5b5(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch) {
    for (long y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(srcPitch);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (long x = 0; x < width; ++x) WriteA1r5g5b5(in + 3 * x, out + 2 * x);
    }
}

}  // namespace framecopy
