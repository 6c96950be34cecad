// Byte movers of the texture renderer: the per-sample row copy and the
// BGR -> BGRA conversion into a locked texture. Each fast routine writes
// exactly the bytes of its straight counterpart.
#pragma once
#include <cstddef>
#include <cstdint>

namespace framecopy {

// Copies height rows of rowBytes each from a DIB sample whose rows are
// srcPitch apart into a gap-free, top-down buffer. bottomUp says the sample's
// first row is the bottom of the picture.
void CopyRows(const uint8_t* src, long srcPitch, bool bottomUp, long rowBytes, long height, uint8_t* dst);

// The same for a 24-bit picture of width x height pixels that is turned
// clockwise by turn degrees (90, 180 or 270; anything else copies it as it
// is) on its way: for 90 and 270 the buffer is height pixels wide and width
// rows high.
void CopyRowsTurned(const uint8_t* src, long srcPitch, bool bottomUp, long width, long height, int turn, uint8_t* dst);

// BGR (3 bytes a pixel, rows srcPitch apart, srcPitch >= width * 3) to BGRA
// with alpha 255; the destination rows are dstPitch apart and only width
// texels of each are written. Nothing past the last source row's
// width * 3 bytes is read.
void BgrToBgraStraight(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);
void BgrToBgraFast(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);

// BGR to A1R5G5B5: the top five bits of each colour, alpha bit set.
void BgrToA1r5g5b5(const uint8_t* src, long srcPitch, long width, long height, uint8_t* dst, long dstPitch);

// True when the fast conversion uses SSSE3 on this processor.
bool HasSsse3();

}  // namespace framecopy
