// Byte movers of the texture renderer: the per-sample row copy, the
// BGR -> BGRA conversion into a locked texture, and the conversion of a
// sample whose source records its picture turned into the turned BGRA
// picture. Each fast routine writes exactly the bytes of its straight
// counterpart.
#pragma once
#include <cstddef>
#include <cstdint>

namespace framecopy {

// Copies height rows of rowBytes each from a DIB sample whose rows are
// srcPitch apart into a gap-free, top-down buffer. bottomUp says the sample's
// first row is the bottom of the picture.
void CopyRows(const uint8_t* src, long srcPitch, bool bottomUp, long rowBytes, long height, uint8_t* dst);

// BGR (3 bytes a pixel, rows srcPitch apart, srcPitch >= width * 3) to BGRA
// with alpha 255; the destination rows are dstPitch apart and only width
// texels of each are written. Nothing past the last source row's
// width * 3 bytes is read.
void BgrToBgraStraight(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);
void BgrToBgraFast(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);

// BGR to A1R5G5B5: the top five bits of each colour, alpha bit set.
void BgrToA1r5g5b5(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);

// BGR to BGRA with alpha 255 of a picture of pictureWidth x pictureHeight
// pixels, rows srcPitch apart (bottomUp: the first row in memory is the
// picture's bottom one, as in a DIB), turned clockwise by turn degrees (90,
// 180 or 270; anything else converts it as it is) on its way: destination
// texel (ox, oy) is the picture pixel the turn puts there. For 90 and 270
// the turned picture is pictureHeight texels wide and pictureWidth high;
// width x height texels are written, cut to the turned size. Nothing past
// the pictureWidth * 3 bytes of the row that ends highest in memory is read.
void BgrToBgraTurnedStraight(const uint8_t* src, long srcPitch, bool bottomUp, long pictureWidth, long pictureHeight,
                             int turn, uint8_t* dst, long dstPitch, long width, long height);
void BgrToBgraTurnedFast(const uint8_t* src, long srcPitch, bool bottomUp, long pictureWidth, long pictureHeight,
                         int turn, uint8_t* dst, long dstPitch, long width, long height);

// Rows of width 4-byte texels, as they are.
void CopyTexels(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);
// BGRA to A1R5G5B5, as BgrToA1r5g5b5 (the fourth byte is not read).
void BgraToA1r5g5b5(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);

// True when the fast conversion uses SSSE3 on this processor.
bool HasSsse3();
// True when the fast quarter turn may also use AVX2 here.
bool HasAvx2();
// Keeps the fast conversions to SSSE3 (false) or lets them use AVX2 where
// the processor has it (true, the default): for tests and benchmarks that
// try both on one machine.
void AllowAvx2(bool allowed);

}  // namespace framecopy
