#include "renderer/FrameCopy.h"

#include <atomic>
#include <cstring>
#include <immintrin.h>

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

// A picture as it lies in memory: row y at top + y * pitch, the pitch
// negative for a bottom-up DIB. highRow is the row that ends highest in
// memory: reads of it must stop at its last pixel, where those of the other
// rows may run on into the row above or the row's padding.
struct Picture {
    const uint8_t* top;
    ptrdiff_t pitch;
    long width, height;
    long highRow;
    const uint8_t* At(long x, long y) const {
        return top + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * 3;
    }
};

Picture PictureOf(const uint8_t* src, long srcPitch, bool bottomUp, long width, long height) {
    if (bottomUp)
        return Picture{src + static_cast<ptrdiff_t>(height - 1) * srcPitch, -static_cast<ptrdiff_t>(srcPitch), width,
                       height, 0};
    return Picture{src, srcPitch, width, height, height - 1};
}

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

// The top five bits of blue, green and red (the first three bytes).
inline void WriteA1r5g5b5(const uint8_t* pixel, uint8_t* texel) {
    const uint16_t v =
        static_cast<uint16_t>(0x8000u | ((pixel[2] >> 3) << 10) | ((pixel[1] >> 3) << 5) | (pixel[0] >> 3));
    std::memcpy(texel, &v, 2);
}

// Pixels bytesPerPixel apart (BGR or BGRA) to A1R5G5B5, row by row.
void ToA1r5g5b5(const uint8_t* src, long srcPitch, int bytesPerPixel, long width, long height, uint8_t* dst,
                long dstPitch) {
    for (long y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (long x = 0; x < width; ++x) WriteA1r5g5b5(in + bytesPerPixel * x, out + 2 * x);
    }
}

// The texels [ox0, ox1) x [oy0, oy1), one by one.
void TurnedTexels(const Picture& picture, const Turn& turn, uint8_t* dst, long dstPitch, long ox0, long ox1, long oy0,
                  long oy1) {
    for (long oy = oy0; oy < oy1; ++oy) {
        uint8_t* row = dst + static_cast<ptrdiff_t>(oy) * dstPitch;
        for (long ox = ox0; ox < ox1; ++ox)
            WriteBgra(picture.At(turn.PictureX(ox, oy), turn.PictureY(ox, oy)), row + static_cast<ptrdiff_t>(ox) * 4);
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

// The blocks of a band of bandRows texture rows from oy of a quarter turn
// that go by vector: [first, end), in blocks of four texels. Block i reads
// four picture rows (clockwise height - 1 - 4i down, the other way 4i up)
// from column x, loadBytes from each. The block that reads the picture's
// high row (its first or its last) is left to narrower code unless those
// loads stay inside that row.
struct BandBlocks {
    long first, end;
};
// The first of the picture columns that texture rows oy..oy+bandRows-1 of
// a quarter turn come from.
long BandColumn(const Picture& picture, bool clockwise, long oy, long bandRows) {
    return clockwise ? oy : picture.width - bandRows - oy;
}

BandBlocks VectorBlocks(const Picture& picture, bool clockwise, long width, long oy, long bandRows, long loadBytes) {
    const long blocks = width / 4;
    const long x = BandColumn(picture, clockwise, oy, bandRows);
    BandBlocks band{0, blocks};
    const long highBlock = (clockwise ? picture.height - 1 - picture.highRow : picture.highRow) / 4;
    if (3 * x + loadBytes > 3 * picture.width && highBlock < blocks) {
        if (highBlock == 0)
            band.first = 1;
        else
            band.end = highBlock;
    }
    if (band.end < band.first)
        band = BandBlocks{0, 0};
    return band;
}

// Where the blocks of a band of bandRows texture rows from oy start, at
// block first, and how they step: a block reads four picture rows
// pictureStep apart from in, and writes texture rows textureStep apart from
// out (clockwise from the band's first row down, the other way from its
// last up).
struct BandWalk {
    const uint8_t* in;
    uint8_t* out;
    ptrdiff_t pictureStep, textureStep;
};
inline BandWalk WalkOf(const Picture& picture, bool clockwise, uint8_t* dst, long dstPitch, long oy, long bandRows,
                       long first) {
    const long x = BandColumn(picture, clockwise, oy, bandRows);
    return BandWalk{picture.At(x, clockwise ? picture.height - 1 - 4 * first : 4 * first),
                    dst + static_cast<ptrdiff_t>(clockwise ? oy : oy + bandRows - 1) * dstPitch + 16 * first,
                    clockwise ? -picture.pitch : picture.pitch, clockwise ? dstPitch : -dstPitch};
}

// Blocks [first, end) of texture rows oy..oy+3 of a quarter turn: texels
// (ox..ox+3, oy..oy+3) come from four picture columns from x and four rows.
// Turned clockwise, columns oy up and rows height - 1 - ox down, column
// x + j giving texture row oy + j; the other way, columns width - 4 - oy up
// and rows ox up, column x + j giving row oy + 3 - j.
__attribute__((target("ssse3"), always_inline)) inline void QuarterTurnBlocks(const Picture& picture, bool clockwise,
                                                                              uint8_t* dst, long dstPitch, long oy,
                                                                              long first, long end) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const BandWalk walk = WalkOf(picture, clockwise, dst, dstPitch, oy, 4, first);
    const ptrdiff_t step = walk.pictureStep;
    const uint8_t* in = walk.in;
    uint8_t* out = walk.out;
    for (long i = first; i < end; ++i, in += 4 * step, out += 16)
        StoreColumns(out, walk.textureStep, LoadAsBgra(in, spread, alpha), LoadAsBgra(in + step, spread, alpha),
                     LoadAsBgra(in + 2 * step, spread, alpha), LoadAsBgra(in + 3 * step, spread, alpha));
}

// Eight pixels from a 32-byte load (24 bytes used), as BGRA lanes: the
// first four in the low half, the next four in the high half.
__attribute__((target("avx2"), always_inline)) inline __m256i LoadEightAsBgra(const uint8_t* pixels, __m256i halves,
                                                                              __m256i spread, __m256i alpha) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    return _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, halves), spread), alpha);
}

// The two halves of a transposed vector: four texels each, for two rows.
__attribute__((target("avx2"), always_inline)) inline void StoreColumnPair(uint8_t* low, uint8_t* high,
                                                                           __m256i texels) {
    StoreTexels(low, _mm256_castsi256_si128(texels));
    StoreTexels(high, _mm256_extracti128_si256(texels, 1));
}

// Blocks [first, end) of texture rows oy..oy+7 of a quarter turn, as
// QuarterTurnBlocks does four rows: eight picture columns from x, each
// giving a texture row, the low halves of the transposed vectors columns
// x..x+3 and the high halves x+4..x+7.
__attribute__((target("avx2"), always_inline)) inline void QuarterTurnEightRowBlocks(const Picture& picture,
                                                                                     bool clockwise, uint8_t* dst,
                                                                                     long dstPitch, long oy, long first,
                                                                                     long end) {
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const BandWalk walk = WalkOf(picture, clockwise, dst, dstPitch, oy, 8, first);
    const ptrdiff_t step = walk.pictureStep, rows = walk.textureStep;
    const uint8_t* in = walk.in;
    uint8_t* out = walk.out;
    for (long i = first; i < end; ++i, in += 4 * step, out += 16) {
        const __m256i a = LoadEightAsBgra(in, halves, spread, alpha);
        const __m256i b = LoadEightAsBgra(in + step, halves, spread, alpha);
        const __m256i c = LoadEightAsBgra(in + 2 * step, halves, spread, alpha);
        const __m256i d = LoadEightAsBgra(in + 3 * step, halves, spread, alpha);
        const __m256i ab0 = _mm256_unpacklo_epi32(a, b), ab1 = _mm256_unpackhi_epi32(a, b);
        const __m256i cd0 = _mm256_unpacklo_epi32(c, d), cd1 = _mm256_unpackhi_epi32(c, d);
        StoreColumnPair(out, out + 4 * rows, _mm256_unpacklo_epi64(ab0, cd0));
        StoreColumnPair(out + rows, out + 5 * rows, _mm256_unpackhi_epi64(ab0, cd0));
        StoreColumnPair(out + 2 * rows, out + 6 * rows, _mm256_unpacklo_epi64(ab1, cd1));
        StoreColumnPair(out + 3 * rows, out + 7 * rows, _mm256_unpackhi_epi64(ab1, cd1));
    }
}

const long kTileBlocks = 64;

// The quarter turn's bands of eight texture rows, [0, wideBands), in the
// same tiles as the SSSE3 code's; the blocks VectorBlocks leaves out are the
// caller's.
__attribute__((target("avx2"), force_align_arg_pointer)) void QuarterTurnAvx2(const Picture& picture, bool clockwise,
                                                                              uint8_t* dst, long dstPitch, long width,
                                                                              long wideBands) {
    for (long tile = 0; tile < width / 4; tile += kTileBlocks) {
        for (long band = 0; band < wideBands; ++band) {
            const BandBlocks vector = VectorBlocks(picture, clockwise, width, 8 * band, 8, 32);
            const long first = vector.first > tile ? vector.first : tile;
            const long end = vector.end < tile + kTileBlocks ? vector.end : tile + kTileBlocks;
            QuarterTurnEightRowBlocks(picture, clockwise, dst, dstPitch, 8 * band, first, end);
        }
    }
}

std::atomic<bool> g_avx2Allowed{true};

// Four pixels at a time, spread to BGRA lanes; for a quarter turn, blocks of
// four by four transposed with unpacks. A sixteen-byte load takes 12 bytes
// and 4 beyond, so the picture's high row is read that way only where those
// stay inside it; the rest goes texel by texel.
__attribute__((target("ssse3"), force_align_arg_pointer)) void BgrToBgraTurnedSsse3(const Picture& picture,
                                                                                    const Turn& turn, uint8_t* dst,
                                                                                    long dstPitch, long width,
                                                                                    long height) {
    const __m128i spreadReversed = _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    auto oneByOne = [&picture, &turn, dst, dstPitch](long ox0, long ox1, long oy0, long oy1) {
        TurnedTexels(picture, turn, dst, dstPitch, ox0, ox1, oy0, oy1);
    };
    const long blocks = width / 4;

    if (turn.degrees == 180) {
        // Texture row oy is picture row height - 1 - oy, right to left.
        for (long oy = 0; oy < height; ++oy) {
            const long row = picture.height - 1 - oy;
            const long rowBlocks = row != picture.highRow ? blocks : 0;
            const uint8_t* in = picture.At(picture.width - 4, row);
            uint8_t* out = dst + static_cast<ptrdiff_t>(oy) * dstPitch;
            long i = 0;
            for (; i + 4 <= rowBlocks; i += 4, in -= 48, out += 64) {
                StoreTexels(out, LoadAsBgra(in, spreadReversed, alpha));
                StoreTexels(out + 16, LoadAsBgra(in - 12, spreadReversed, alpha));
                StoreTexels(out + 32, LoadAsBgra(in - 24, spreadReversed, alpha));
                StoreTexels(out + 48, LoadAsBgra(in - 36, spreadReversed, alpha));
            }
            for (; i < rowBlocks; ++i, in -= 12, out += 16) StoreTexels(out, LoadAsBgra(in, spreadReversed, alpha));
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
    // texels, which wait on the cache at every block. With AVX2, pairs of
    // bands go eight columns at a time: a third fewer shuffles, and 10-20 %
    // faster here.
    const bool clockwise = turn.degrees == 90;
    const long bands = height / 4;
    const long wideBands = HasAvx2() && g_avx2Allowed.load(std::memory_order_relaxed) ? height / 8 : 0;
    if (wideBands > 0)
        QuarterTurnAvx2(picture, clockwise, dst, dstPitch, width, wideBands);
    for (long tile = 0; tile < blocks; tile += kTileBlocks) {
        for (long band = 2 * wideBands; band < bands; ++band) {
            const BandBlocks vector = VectorBlocks(picture, clockwise, width, 4 * band, 4, 16);
            const long first = vector.first > tile ? vector.first : tile;
            const long end = vector.end < tile + kTileBlocks ? vector.end : tile + kTileBlocks;
            QuarterTurnBlocks(picture, clockwise, dst, dstPitch, 4 * band, first, end);
        }
    }
    for (long band = 0; band < bands; ++band) {
        const BandBlocks vector = VectorBlocks(picture, clockwise, width, 4 * band, 4, 16);
        if (band < 2 * wideBands) {
            // The wide loads' blocks lie inside the narrow ones': the one
            // between, if any, goes four rows at a time.
            const BandBlocks wide = VectorBlocks(picture, clockwise, width, 8 * (band / 2), 8, 32);
            QuarterTurnBlocks(picture, clockwise, dst, dstPitch, 4 * band, vector.first,
                              wide.first > vector.first ? wide.first : vector.first);
            QuarterTurnBlocks(picture, clockwise, dst, dstPitch, 4 * band,
                              wide.end > vector.first ? wide.end : vector.first, vector.end);
        }
        oneByOne(0, 4 * vector.first, 4 * band, 4 * band + 4);
        oneByOne(4 * vector.end, width, 4 * band, 4 * band + 4);
    }
    oneByOne(0, width, 4 * bands, height);
}

// The turned conversion, the destination cut to the turned picture; without
// a turn, row by row as it is.
void ConvertTurned(const uint8_t* src, long srcPitch, bool bottomUp, long pictureWidth, long pictureHeight, int degrees,
                   uint8_t* dst, long dstPitch, long width, long height, bool fast) {
    const bool turned = degrees == 90 || degrees == 180 || degrees == 270;
    const Turn turn{pictureWidth, pictureHeight, turned ? degrees : 0};
    if (pictureWidth <= 0 || pictureHeight <= 0 || width <= 0 || height <= 0)
        return;
    if (width > turn.TurnedWidth())
        width = turn.TurnedWidth();
    if (height > turn.TurnedHeight())
        height = turn.TurnedHeight();
    const Picture picture = PictureOf(src, srcPitch, bottomUp, pictureWidth, pictureHeight);
    if (!turned) {
        // (Each row converted as the last, so no read runs on past it.)
        for (long y = 0; y < height; ++y) {
            uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
            if (fast)
                BgrToBgraFast(picture.At(0, y), 0, width, 1, out, dstPitch);
            else
                BgrToBgraStraight(picture.At(0, y), 0, width, 1, out, dstPitch);
        }
    } else if (fast && HasSsse3()) {
        BgrToBgraTurnedSsse3(picture, turn, dst, dstPitch, width, height);
    } else {
        TurnedTexels(picture, turn, dst, dstPitch, 0, width, 0, height);
    }
}

}  // namespace

void BgrToBgraTurnedStraight(const uint8_t* src, long srcPitch, bool bottomUp, long pictureWidth, long pictureHeight,
                             int turn, uint8_t* dst, long dstPitch, long width, long height) {
    ConvertTurned(src, srcPitch, bottomUp, pictureWidth, pictureHeight, turn, dst, dstPitch, width, height, false);
}

void BgrToBgraTurnedFast(const uint8_t* src, long srcPitch, bool bottomUp, long pictureWidth, long pictureHeight,
                         int turn, uint8_t* dst, long dstPitch, long width, long height) {
    ConvertTurned(src, srcPitch, bottomUp, pictureWidth, pictureHeight, turn, dst, dstPitch, width, height, true);
}

void CopyTexels(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch) {
    for (long y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch,
                    static_cast<size_t>(width) * 4);
}

void BgraToA1r5g5b5(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch) {
    ToA1r5g5b5(src, srcPitch, 4, width, height, dst, dstPitch);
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

bool HasAvx2() {
    // libgcc's check includes the system's saving of the wide registers.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void AllowAvx2(bool allowed) {
    g_avx2Allowed.store(allowed, std::memory_order_relaxed);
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
    ToA1r5g5b5(src, srcPitch, 3, width, height, dst, dstPitch);
}

}  // namespace framecopy
