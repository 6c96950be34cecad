#include "tools/jpeg/JpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jpeg {
namespace {

// The example tables of the JPEG standard's informative annex, in natural
// (row by row) order; the quality scales them.
const uint8_t kLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// How many Huffman codes of each length 1..16. The DC counts give 12
// symbols (sizes 0..11), the AC counts 162 (every run/size pair, end of
// block and the run of sixteen zeros); both leave the all-ones code unused.
const uint8_t kDcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kAcCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
constexpr int kDcSymbols = 12;
constexpr int kAcSymbols = 162;
constexpr uint8_t kEndOfBlock = 0x00;
constexpr uint8_t kSixteenZeros = 0xF0;

struct HuffmanTable {
    uint8_t counts[16];
    uint8_t symbols[256];
    int symbolCount = 0;
    uint16_t code[256] = {};
    uint8_t length[256] = {};
};

// Canonical codes: shortest first, counting up, in the order of symbols.
void AssignCodes(HuffmanTable* t) {
    int k = 0;
    unsigned code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < t->counts[len - 1]; ++i, ++k) {
            t->code[t->symbols[k]] = static_cast<uint16_t>(code++);
            t->length[t->symbols[k]] = static_cast<uint8_t>(len);
        }
        code <<= 1;
    }
}

HuffmanTable MakeDcTable() {
    HuffmanTable t;
    std::memcpy(t.counts, kDcCounts, 16);
    for (int i = 0; i < kDcSymbols; ++i) t.symbols[i] = static_cast<uint8_t>(i);
    t.symbolCount = kDcSymbols;
    AssignCodes(&t);
    return t;
}

// AC symbols ordered by how often a camera picture is likely to use them:
// short runs of small values first, so they get the short codes.
HuffmanTable MakeAcTable() {
    HuffmanTable t;
    std::memcpy(t.counts, kAcCounts, 16);
    struct Ranked {
        int rank;
        uint8_t symbol;
    } ranked[kAcSymbols];
    int n = 0;
    ranked[n++] = {0, kEndOfBlock};
    ranked[n++] = {40, kSixteenZeros};
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size)
            ranked[n++] = {size * 3 + run * 2, static_cast<uint8_t>(run << 4 | size)};
    std::stable_sort(ranked, ranked + n, [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    for (int i = 0; i < n; ++i) t.symbols[i] = ranked[i].symbol;
    t.symbolCount = n;
    AssignCodes(&t);
    return t;
}

// Natural index of each position along the zig-zag walk of a block.
struct ZigZag {
    int natural[64];
    ZigZag() {
        int k = 0;
        for (int diagonal = 0; diagonal < 15; ++diagonal) {
            // Even diagonals run up and to the right, odd ones down and left.
            for (int i = 0; i <= diagonal; ++i) {
                const int row = (diagonal % 2 == 0) ? diagonal - i : i;
                const int col = diagonal - row;
                if (row < 8 && col < 8)
                    natural[k++] = row * 8 + col;
            }
        }
    }
};

struct CosineTable {
    // scaled[u][x] = C(u)/2 * cos((2x + 1) u pi / 16)
    double scaled[8][8];
    CosineTable() {
        const double pi = 3.14159265358979323846;
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                scaled[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) * 0.5 * std::cos((2 * x + 1) * u * pi / 16.0);
    }
};

const ZigZag& ZigZagOrder() {
    static const ZigZag table;
    return table;
}

const CosineTable& Cosines() {
    static const CosineTable table;
    return table;
}

void ScaleQuant(const uint8_t* base, int quality, uint8_t* out) {
    quality = std::min(100, std::max(1, quality));
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<uint8_t>(std::min(255, std::max(1, (base[i] * scale + 50) / 100)));
}

class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    void Byte(uint8_t b) {
        if (used_ < capacity_)
            out_[used_] = b;
        else
            overflow_ = true;
        ++used_;
    }
    void Word(unsigned w) {
        Byte(static_cast<uint8_t>(w >> 8));
        Byte(static_cast<uint8_t>(w & 0xFF));
    }
    // Entropy-coded data: a 0xFF byte is followed by a zero byte so it is
    // not taken for a marker.
    void Bits(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++accBits_ == 8) {
                Byte(acc_);
                if (acc_ == 0xFF)
                    Byte(0);
                acc_ = 0;
                accBits_ = 0;
            }
        }
    }
    // The last byte is filled up with one bits.
    void Flush() {
        while (accBits_ != 0) Bits(1, 1);
    }
    size_t Used() const { return used_; }
    bool Overflow() const { return overflow_; }

private:
    uint8_t* out_;
    size_t capacity_;
    size_t used_ = 0;
    bool overflow_ = false;
    uint8_t acc_ = 0;
    int accBits_ = 0;
};

// Number of bits of |v| and the bits JPEG sends for v: v itself when
// positive, its ones' complement when negative.
void Magnitude(int v, int* size, unsigned* bits) {
    const int a = v < 0 ? -v : v;
    int s = 0;
    while ((a >> s) != 0) ++s;
    *size = s;
    *bits = static_cast<unsigned>(v < 0 ? v + (1 << s) - 1 : v) & ((1u << s) - 1);
}

struct Encoder {
    uint8_t lumaQuant[64];
    uint8_t chromaQuant[64];
    HuffmanTable dc = MakeDcTable();
    HuffmanTable ac = MakeAcTable();

    // Transforms, quantises and codes one block of level-shifted samples.
    void Block(BitWriter& w, const double in[64], const uint8_t* quant, int* previousDc) const {
        int coefficients[64];
        Transform(in, quant, coefficients);
        Code(w, coefficients, previousDc);
    }

    void Transform(const double in[64], const uint8_t* quant, int coefficients[64]) const {
        // A flat block, as most of a camera's test picture is, has only its
        // DC term: 8 times its level.
        bool flat = true;
        for (int i = 1; i < 64 && flat; ++i) flat = in[i] == in[0];
        if (flat) {
            coefficients[0] = static_cast<int>(std::lround(in[0] * 8.0 / quant[0]));
            for (int i = 1; i < 64; ++i) coefficients[i] = 0;
            return;
        }
        const CosineTable& c = Cosines();
        double rows[64];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int x = 0; x < 8; ++x) sum += c.scaled[u][x] * in[y * 8 + x];
                rows[y * 8 + u] = sum;
            }
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y) sum += c.scaled[v][y] * rows[y * 8 + u];
                const int i = v * 8 + u;
                coefficients[i] = static_cast<int>(std::lround(sum / quant[i]));
            }
    }

    void Code(BitWriter& w, const int coefficients[64], int* previousDc) const {
        const int* zz = ZigZagOrder().natural;
        int size;
        unsigned bits;
        const int diff = coefficients[0] - *previousDc;
        *previousDc = coefficients[0];
        Magnitude(diff, &size, &bits);
        w.Bits(dc.code[size], dc.length[size]);
        w.Bits(bits, size);

        int run = 0;
        for (int k = 1; k < 64; ++k) {
            const int v = coefficients[zz[k]];
            if (v == 0) {
                ++run;
                continue;
            }
            while (run >= 16) {
                w.Bits(ac.code[kSixteenZeros], ac.length[kSixteenZeros]);
                run -= 16;
            }
            Magnitude(v, &size, &bits);
            const uint8_t symbol = static_cast<uint8_t>(run << 4 | size);
            w.Bits(ac.code[symbol], ac.length[symbol]);
            w.Bits(bits, size);
            run = 0;
        }
        if (run > 0)
            w.Bits(ac.code[kEndOfBlock], ac.length[kEndOfBlock]);
    }

    void Headers(BitWriter& w, int width, int height) const {
        w.Word(0xFFD8);  // start of image
        // JFIF APP0: version 1.1, no density, no thumbnail.
        w.Word(0xFFE0);
        w.Word(16);
        const char jfif[5] = {'J', 'F', 'I', 'F', 0};
        for (char ch : jfif) w.Byte(static_cast<uint8_t>(ch));
        w.Word(0x0101);
        w.Byte(0);
        w.Word(1);
        w.Word(1);
        w.Byte(0);
        w.Byte(0);

        const int* zz = ZigZagOrder().natural;
        w.Word(0xFFDB);  // both quantisation tables, 8-bit, in zig-zag order
        w.Word(2 + 2 * 65);
        const uint8_t* tables[2] = {lumaQuant, chromaQuant};
        for (int t = 0; t < 2; ++t) {
            w.Byte(static_cast<uint8_t>(t));
            for (int k = 0; k < 64; ++k) w.Byte(tables[t][zz[k]]);
        }

        w.Word(0xFFC0);  // baseline frame: Y sampled 2x1, Cb and Cr 1x1
        w.Word(8 + 3 * 3);
        w.Byte(8);
        w.Word(static_cast<unsigned>(height));
        w.Word(static_cast<unsigned>(width));
        w.Byte(3);
        const uint8_t components[3][3] = {{1, 0x21, 0}, {2, 0x11, 1}, {3, 0x11, 1}};
        for (const auto& comp : components) {
            w.Byte(comp[0]);
            w.Byte(comp[1]);
            w.Byte(comp[2]);
        }

        // One DC and one AC table, shared by the three components.
        const HuffmanTable* huffman[2] = {&dc, &ac};
        const uint8_t classAndId[2] = {0x00, 0x10};
        for (int t = 0; t < 2; ++t) {
            w.Word(0xFFC4);
            w.Word(static_cast<unsigned>(2 + 1 + 16 + huffman[t]->symbolCount));
            w.Byte(classAndId[t]);
            for (int i = 0; i < 16; ++i) w.Byte(huffman[t]->counts[i]);
            for (int i = 0; i < huffman[t]->symbolCount; ++i) w.Byte(huffman[t]->symbols[i]);
        }

        w.Word(0xFFDA);  // one scan over all components
        w.Word(6 + 2 * 3);
        w.Byte(3);
        for (int id = 1; id <= 3; ++id) {
            w.Byte(static_cast<uint8_t>(id));
            w.Byte(0x00);
        }
        w.Byte(0);
        w.Byte(63);
        w.Byte(0);
    }
};

}  // namespace

size_t EncodeBgr(const uint8_t* bgr, int width, int height, int pitch, int quality, uint8_t* out, size_t capacity) {
    if (!bgr || !out || width < 1 || height < 1 || width > 65535 || height > 65535 || pitch < width * 3)
        return 0;
    Encoder e;
    ScaleQuant(kLumaQuant, quality, e.lumaQuant);
    ScaleQuant(kChromaQuant, quality, e.chromaQuant);

    BitWriter w(out, capacity);
    e.Headers(w, width, height);

    int dcY = 0, dcCb = 0, dcCr = 0;
    double y[2][64], cb[64], cr[64];
    // Minimum coded units of 16 x 8 pixels; past the picture's edge the last
    // column and row are repeated.
    for (int my = 0; my < height; my += 8) {
        for (int mx = 0; mx < width; mx += 16) {
            for (int row = 0; row < 8; ++row) {
                const uint8_t* line = bgr + static_cast<size_t>(std::min(my + row, height - 1)) * pitch;
                for (int col = 0; col < 16; col += 2) {
                    double sumCb = 0, sumCr = 0;
                    for (int half = 0; half < 2; ++half) {
                        const int x = std::min(mx + col + half, width - 1);
                        const double b = line[x * 3], g = line[x * 3 + 1], r = line[x * 3 + 2];
                        const int c = col + half;
                        y[c / 8][row * 8 + c % 8] = 0.299 * r + 0.587 * g + 0.114 * b - 128.0;
                        sumCb += -0.168736 * r - 0.331264 * g + 0.5 * b;
                        sumCr += 0.5 * r - 0.418688 * g - 0.081312 * b;
                    }
                    cb[row * 8 + col / 2] = sumCb / 2;
                    cr[row * 8 + col / 2] = sumCr / 2;
                }
            }
            e.Block(w, y[0], e.lumaQuant, &dcY);
            e.Block(w, y[1], e.lumaQuant, &dcY);
            e.Block(w, cb, e.chromaQuant, &dcCb);
            e.Block(w, cr, e.chromaQuant, &dcCr);
        }
    }
    w.Flush();
    w.Word(0xFFD9);  // end of image
    return w.Overflow() ? 0 : w.Used();
}

}  // namespace jpeg
