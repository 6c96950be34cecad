// The fast byte movers must write exactly what the straight loops write and
// never read past the source.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/FrameCopy.h"

namespace {

// Bytes that end right before an inaccessible page, so any read past the
// end faults.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t size) : size_(size) {
        const size_t page = 4096;
        span_ = (size + page - 1) / page * page + page;
        base_ = static_cast<BYTE*>(VirtualAlloc(nullptr, span_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + span_ - page, page, PAGE_NOACCESS, &old);
        data_ = base_ + span_ - page - size;
    }
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    BYTE* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_, span_;
    BYTE* base_;
    BYTE* data_;
};

void FillNoise(BYTE* p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        p[i] = static_cast<BYTE>(seed >> 16);
    }
}

TEST(FrameCopy, FastConversionWritesTheStraightBytes) {
    std::vector<long> widths;
    for (long w = 1; w <= 17; ++w) widths.push_back(w);
    widths.push_back(641);
    for (long width : widths) {
        for (long height : {1L, 2L, 5L}) {
            // Source rows either gap-free or wider than the copied width (a
            // texture level narrower than the frame).
            for (long extra : {0L, 7L}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " +" << extra);
                const long srcPitch = width * 3 + extra;
                GuardedBytes src(static_cast<size_t>(srcPitch) * (height - 1) + width * 3);
                FillNoise(src.data(), src.size(), static_cast<unsigned>(width * 31 + height));
                const long dstPitch = width * 4 + 12;
                std::vector<BYTE> straight(static_cast<size_t>(dstPitch) * height, 0x5C);
                std::vector<BYTE> fast(straight);
                framecopy::BgrToBgraStraight(src.data(), srcPitch, width, height, straight.data(), dstPitch);
                framecopy::BgrToBgraFast(src.data(), srcPitch, width, height, fast.data(), dstPitch);
                ASSERT_EQ(straight, fast);
                // Texels past the width stay as they were.
                EXPECT_EQ(0x5C, straight[static_cast<size_t>(width) * 4]);
                EXPECT_EQ(255, straight[3]);
                EXPECT_EQ(src.data()[0], straight[0]);
            }
        }
    }
}

TEST(FrameCopy, RowCopyTurnsBottomUpSamplesAndKeepsTopDownOnes) {
    // Rows of 3 pixels padded to 12 bytes; row n filled with n + 1.
    const long width = 3, height = 4, pitch = 12, rowBytes = width * 3;
    std::vector<BYTE> sample(pitch * height, 0xEE);
    for (long r = 0; r < height; ++r) std::memset(&sample[r * pitch], static_cast<int>(r + 1), rowBytes);
    for (bool bottomUp : {true, false}) {
        std::vector<BYTE> out(rowBytes * height, 0);
        framecopy::CopyRows(sample.data(), pitch, bottomUp, rowBytes, height, out.data());
        for (long r = 0; r < height; ++r) {
            BYTE want = static_cast<BYTE>(bottomUp ? height - r : r + 1);
            for (long i = 0; i < rowBytes; ++i) ASSERT_EQ(want, out[r * rowBytes + i]) << bottomUp << " row " << r;
        }
    }
    // A gap-free top-down sample is one block.
    std::vector<BYTE> packed(rowBytes * height);
    FillNoise(packed.data(), packed.size(), 7);
    std::vector<BYTE> out(packed.size());
    framecopy::CopyRows(packed.data(), rowBytes, false, rowBytes, height, out.data());
    EXPECT_EQ(packed, out);
}

// A turned conversion puts picture pixel (x, y) where the turn takes it, for
// sizes across the tile, block and band edges (where the picture's high row
// may or may not be read eight pixels at a time), top-down and bottom-up,
// gap-free and padded rows, a texture of the turned size and one cut
// smaller; it writes no texel outside the cut, reads nothing past the
// picture, and the fast one writes the straight one's bytes, with AVX2
// where this processor has it and with SSSE3 alone.
TEST(FrameCopy, TurnedConversionPutsEachPixelWhereTheTurnTakesIt) {
    struct Size {
        long width, height;
    };
    for (Size size : {Size{1, 1}, Size{5, 3}, Size{33, 2}, Size{31, 65}, Size{64, 32}, Size{70, 41}, Size{9, 301},
                      Size{301, 9}, Size{10, 37}, Size{11, 37}, Size{16, 20}}) {
        for (int turn : {0, 90, 180, 270}) {
            for (bool bottomUp : {false, true}) {
                for (long extra : {0L, 5L}) {
                    for (long cut : {0L, 3L}) {
                        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " turn " << turn
                                                          << (bottomUp ? " bottom-up" : " top-down") << " pitch +"
                                                          << extra << " cut " << cut);
                        const long w = size.width, h = size.height;
                        const long pitch = w * 3 + extra;
                        GuardedBytes picture(static_cast<size_t>(pitch) * (h - 1) + w * 3);
                        FillNoise(picture.data(), picture.size(), static_cast<unsigned>(w * 131 + h + turn));
                        const bool sideways = turn == 90 || turn == 270;
                        const long turnedWidth = sideways ? h : w, turnedHeight = sideways ? w : h;
                        const long outWidth = turnedWidth > cut ? turnedWidth - cut : 1;
                        const long outHeight = turnedHeight > cut ? turnedHeight - cut : 1;
                        const long dstPitch = turnedWidth * 4 + 8;
                        std::vector<BYTE> straight(static_cast<size_t>(dstPitch * turnedHeight), 0xEE);
                        framecopy::BgrToBgraTurnedStraight(picture.data(), pitch, bottomUp, w, h, turn, straight.data(),
                                                           dstPitch, outWidth, outHeight);
                        for (bool avx2 : {true, false}) {
                            framecopy::AllowAvx2(avx2);
                            std::vector<BYTE> fast(straight.size(), 0xEE);
                            framecopy::BgrToBgraTurnedFast(picture.data(), pitch, bottomUp, w, h, turn, fast.data(),
                                                           dstPitch, outWidth, outHeight);
                            EXPECT_EQ(straight, fast) << (avx2 ? "AVX2 allowed" : "SSSE3 only");
                        }
                        framecopy::AllowAvx2(true);
                        int wrong = 0, touched = 0;
                        for (long y = 0; y < h; ++y) {
                            for (long x = 0; x < w; ++x) {
                                long ox = x, oy = y;
                                if (turn == 90) {
                                    ox = h - 1 - y;
                                    oy = x;
                                } else if (turn == 180) {
                                    ox = w - 1 - x;
                                    oy = h - 1 - y;
                                } else if (turn == 270) {
                                    ox = y;
                                    oy = w - 1 - x;
                                }
                                const BYTE* in = picture.data() + (bottomUp ? h - 1 - y : y) * pitch + x * 3;
                                const BYTE* at = straight.data() + oy * dstPitch + ox * 4;
                                if (ox < outWidth && oy < outHeight) {
                                    if (std::memcmp(in, at, 3) != 0 || at[3] != 255)
                                        ++wrong;
                                } else if (at[0] != 0xEE || at[1] != 0xEE || at[2] != 0xEE || at[3] != 0xEE) {
                                    ++touched;
                                }
                            }
                        }
                        EXPECT_EQ(0, wrong);
                        EXPECT_EQ(0, touched) << "texels outside the cut were written";
                    }
                }
            }
        }
    }
}

TEST(FrameCopy, A1r5g5b5KeepsTheTopFiveBitsAndSetsAlpha) {
    const BYTE src[6] = {0x00, 0x80, 0xFF, 0x07, 0x08, 0xF8};  // two pixels BGR
    uint16_t out[2] = {0, 0};
    framecopy::BgrToA1r5g5b5(src, 6, 2, 1, reinterpret_cast<BYTE*>(out), 4);
    EXPECT_EQ(0x8000 | (31 << 10) | (16 << 5) | 0, out[0]);
    EXPECT_EQ(0x8000 | (31 << 10) | (1 << 5) | 0, out[1]);
    // The same two pixels as BGRA texels, their fourth byte whatever it is.
    const BYTE texels[8] = {0x00, 0x80, 0xFF, 0x12, 0x07, 0x08, 0xF8, 0x00};
    uint16_t fromTexels[2] = {0, 0};
    framecopy::BgraToA1r5g5b5(texels, 8, 2, 1, reinterpret_cast<BYTE*>(fromTexels), 4);
    EXPECT_EQ(out[0], fromTexels[0]);
    EXPECT_EQ(out[1], fromTexels[1]);
}

}  // namespace
