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

inline void CopyPixel(const uint8_t* from, uint8_t* to) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// A quarter turn reads the source down its columns; in tiles of this many
// pixels a side, the source rows of a tile and its output rows stay in the
// cache together.
const long kTile = 32;

}  // namespace

namespace {

// The quarter turns in blocks of four picture rows by four columns: each
// row's four pixels spread to one per 32-bit lane, a 4x4 transpose of the
// lanes gives one column's four pixels, packed back to twelve bytes in the
// order the turn puts them. Sixteen-byte loads read 4 bytes beyond a block's
// pixels, so blocks stop short of each row's end and the rest goes pixel by
// pixel.
__attribute__((target("ssse3"), force_align_arg_pointer)) void QuarterTurnSsse3(const uint8_t* src, long srcPitch,
                                                                                bool bottomUp, long width, long height,
                                                                                bool clockwise, uint8_t* dst) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i pack = clockwise ? _mm_setr_epi8(12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1)
                                   : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const size_t outRowBytes = static_cast<size_t>(height) * 3;
    auto row = [&](long y) {
        return src + static_cast<size_t>(bottomUp ? height - 1 - y : y) * static_cast<size_t>(srcPitch);
    };
    // Where picture pixel (x, y) goes.
    auto outAt = [&](long x, long y) {
        return clockwise ? dst + static_cast<size_t>(x) * outRowBytes + static_cast<size_t>(height - 1 - y) * 3
                         : dst + static_cast<size_t>(width - 1 - x) * outRowBytes + static_cast<size_t>(y) * 3;
    };
    const long blockColumns = width >= 6 ? ((width - 2) / 4) * 4 : 0;  // 3 x + 16 <= 3 width
    for (long y0 = 0; y0 < height; y0 += kTile) {
        const long y1 = y0 + kTile < height ? y0 + kTile : height;
        for (long x0 = 0; x0 < width; x0 += kTile) {
            const long x1 = x0 + kTile < width ? x0 + kTile : width;
            long y = y0;
            for (; y + 4 <= y1; y += 4) {
                const uint8_t* r0 = row(y);
                const uint8_t* r1 = row(y + 1);
                const uint8_t* r2 = row(y + 2);
                const uint8_t* r3 = row(y + 3);
                long x = x0;
                for (; x + 4 <= x1 && x + 4 <= blockColumns; x += 4) {
                    const __m128i a =
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 3 * x)), spread);
                    const __m128i b =
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 3 * x)), spread);
                    const __m128i c =
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + 3 * x)), spread);
                    const __m128i d =
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r3 + 3 * x)), spread);
                    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
                    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
                    const __m128i columns[4] = {_mm_unpacklo_epi64(ab0, cd0), _mm_unpackhi_epi64(ab0, cd0),
                                                _mm_unpacklo_epi64(ab1, cd1), _mm_unpackhi_epi64(ab1, cd1)};
                    for (int i = 0; i < 4; ++i) {
                        const __m128i packed = _mm_shuffle_epi8(columns[i], pack);
                        uint8_t* out = outAt(x + i, clockwise ? y + 3 : y);
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
                        const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
                        std::memcpy(out + 8, &tail, 4);
                    }
                }
                for (; x < x1; ++x)
                    for (long k = 0; k < 4; ++k) CopyPixel(row(y + k) + 3 * x, outAt(x, y + k));
            }
            for (; y < y1; ++y)
                for (long x = x0; x < x1; ++x) CopyPixel(row(y) + 3 * x, outAt(x, y));
        }
    }
}

}  // namespace

void CopyRowsTurned(const uint8_t* src, long srcPitch, bool bottomUp, long width, long height, int turn, uint8_t* dst) {
    if (turn != 90 && turn != 180 && turn != 270) {
        CopyRows(src, srcPitch, bottomUp, width * 3, height, dst);
        return;
    }
    // Row y of the picture, counted from its top.
    auto row = [&](long y) {
        return src + static_cast<size_t>(bottomUp ? height - 1 - y : y) * static_cast<size_t>(srcPitch);
    };
    if (turn == 180) {
        // Output row r is picture row height - 1 - r, right to left.
        for (long r = 0; r < height; ++r) {
            const uint8_t* in = row(height - 1 - r) + static_cast<size_t>(width - 1) * 3;
            uint8_t* out = dst + static_cast<size_t>(r) * static_cast<size_t>(width) * 3;
            for (long x = 0; x < width; ++x, in -= 3, out += 3) CopyPixel(in, out);
        }
        return;
    }
    if (HasSsse3()) {
        QuarterTurnSsse3(src, srcPitch, bottomUp, width, height, turn == 90, dst);
        return;
    }
    // Output: height pixels wide, width rows. Turned clockwise, output pixel
    // (ox, oy) is picture pixel (oy, height - 1 - ox); turned the other way,
    // (width - 1 - oy, ox).
    const size_t outRowBytes = static_cast<size_t>(height) * 3;
    for (long y0 = 0; y0 < height; y0 += kTile) {
        const long y1 = y0 + kTile < height ? y0 + kTile : height;
        for (long x0 = 0; x0 < width; x0 += kTile) {
            const long x1 = x0 + kTile < width ? x0 + kTile : width;
            for (long y = y0; y < y1; ++y) {
                const uint8_t* in = row(y) + static_cast<size_t>(x0) * 3;
                if (turn == 90) {
                    uint8_t* out =
                        dst + static_cast<size_t>(x0) * outRowBytes + static_cast<size_t>(height - 1 - y) * 3;
                    for (long x = x0; x < x1; ++x, in += 3, out += outRowBytes) CopyPixel(in, out);
                } else {
                    uint8_t* out = dst + static_cast<size_t>(width - 1 - x0) * outRowBytes + static_cast<size_t>(y) * 3;
                    for (long x = x0; x < x1; ++x, in += 3, out -= outRowBytes) CopyPixel(in, out);
                }
            }
        }
    }
}

void BgrToBgraStraight(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch) {
    for (long y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(srcPitch);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (long x = 0; x < width; ++x) {
            out[4 * x] = in[3 * x];
            out[4 * x + 1] = in[3 * x + 1];
            out[4 * x + 2] = in[3 * x + 2];
            out[4 * x + 3] = 255;
        }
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
        for (long x = 0; x < width; ++x) {
            const uint8_t* p = in + 3 * x;
            uint16_t v = static_cast<uint16_t>(0x8000u | ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3));
            std::memcpy(out + 2 * x, &v, 2);
        }
    }
}

}  // namespace framecopy
