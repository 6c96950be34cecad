// A small baseline JPEG encoder (JFIF, YCbCr 4:2:2 as webcams send MJPG),
// for the test camera's MJPG frames.
#pragma once
#include <cstddef>
#include <cstdint>

namespace jpeg {

// Encodes a top-down picture of 24-bit pixels in B, G, R byte order, pitch
// bytes from one row to the next, at quality 1..100 (IJG scale). Returns the
// length of the JPEG stream written to out, or 0 when it does not fit in
// capacity bytes or the arguments are unusable.
size_t EncodeBgr(const uint8_t* bgr, int width, int height, int pitch, int quality, uint8_t* out, size_t capacity);

// A buffer size that holds a camera picture of that size with room to
// spare; a noisy picture at a high quality can still need more.
inline size_t MaxEncodedSize(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 + 1024;
}

}  // namespace jpeg
