// The fast byte movers must write exactly what the straight loops write and
// never read past the source.
#include <windows.h>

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

TEST(FrameCopy, A1r5g5b5KeepsTheTopFiveBitsAndSetsAlpha) {
    const BYTE src[6] = {0x00, 0x80, 0xFF, 0x07, 0x08, 0xF8};  // two pixels BGR
    uint16_t out[2] = {0, 0};
    framecopy::BgrToA1r5g5b5(src, 6, 2, 1, reinterpret_cast<BYTE*>(out), 4);
    EXPECT_EQ(0x8000 | (31 << 10) | (16 << 5) | 0, out[0]);
    EXPECT_EQ(0x8000 | (31 << 10) | (1 << 5) | 0, out[1]);
}

}  // namespace
