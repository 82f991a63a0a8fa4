#include "anm/render/anmSmoothScaler.h"
#include "anm/render/anmPixelStore.h"

#include "anm/render/anmSourceBuffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Lines are filtered with 8-bit weights summing to 256, all four channels in
// one 64-bit word of 16-bit lanes (SSE2 does four pixels at a time the same
// way). The vertical pass of a shrinking block keeps 16-bit weights, two
// channels per word in 32-bit lanes.

inline std::uint64_t spread16(std::uint32_t p)
{
    return (p & 0x00FF00FFu) | (static_cast<std::uint64_t>(p & 0xFF00FF00u) << 24);
}

// Weights summing to 256; truncates like QImage's smooth scaling unless
// round16 was added (intermediate lines).
inline std::uint32_t gather16(std::uint64_t a)
{
    return static_cast<std::uint32_t>((a >> 8) & 0x00FF00FFu) | static_cast<std::uint32_t>((a >> 32) & 0xFF00FF00u);
}

inline void spread32(std::uint32_t p, std::uint64_t& rb, std::uint64_t& ag)
{
    rb = (p & 0xFFu) | (static_cast<std::uint64_t>(p & 0xFF0000u) << 16);
    ag = ((p >> 8) & 0xFFu) | (static_cast<std::uint64_t>(p & 0xFF000000u) << 8);
}

// Weights summing to 65536.
inline std::uint32_t gather32(std::uint64_t rb, std::uint64_t ag)
{
    return static_cast<std::uint32_t>((rb >> 16) & 0xFFu) | static_cast<std::uint32_t>((rb >> 32) & 0xFF0000u)
        | static_cast<std::uint32_t>((ag >> 8) & 0xFF00u) | static_cast<std::uint32_t>((ag >> 24) & 0xFF000000u);
}

const std::uint64_t round16 = 0x0080008000800080ull;
const std::uint64_t round32 = 0x0000800000008000ull;

// a / b for a >= 0, b > 0, in 32 bits when both fit (much cheaper).
inline long long divide(long long a, long long b)
{
    if (a <= 0xFFFFFFFFLL && b <= 0xFFFFFFFFLL)
        return static_cast<std::uint32_t>(a) / static_cast<std::uint32_t>(b);
    return a / b;
}

template <typename T>
bool grow(T*& array, int& capacity, long long wanted)
{
    if (wanted <= capacity)
        return true;
    if (wanted > (1LL << 28))
        return false;
    long long size = std::max<long long>(wanted, capacity + capacity / 2);
    size = std::min<long long>(size, 1LL << 28);
    T* fresh = new (std::nothrow) T[static_cast<std::size_t>(size)];
    if (!fresh)
        return false;
    delete[] array;
    array = fresh;
    capacity = static_cast<int>(size);
    return true;
}

// One area-averaged pixel from `Taps` consecutive source pixels (the
// surplus ones get weight 0): the 14-bit running coverage `total` starts at
// the first pixel's share and grows by `coverage` per pixel.
template <int Taps>
inline std::uint32_t averageTaps(const std::uint32_t* p, long long step, long long total, long long coverage)
{
    std::uint64_t acc = 0;
    std::uint32_t before = 0;
    for (int i = 0; i < Taps; ++i, p += step, total += coverage) {
        const std::uint32_t upTo = static_cast<std::uint32_t>(((total < (1 << 14) ? total : (1 << 14)) + 32) >> 6);
        acc += spread16(*p) * (upTo - before);
        before = upTo;
    }
    return gather16(acc);
}

#if defined(__SSE2__)
// Four area-averaged pixels at once, pixel j from `taps` source pixels
// starting at p[j] (stepping by `step`), its running coverage starting at
// first[j]. The same arithmetic as averageTaps, one pixel per lane.
inline __m128i averageFour(const std::uint32_t* const p[4], long long step, const int first[4], int coverage, int taps)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i cap = _mm_set1_epi32(1 << 14);
    const __m128i half = _mm_set1_epi32(32);
    const __m128i grow = _mm_set1_epi32(coverage);
    __m128i total = _mm_setr_epi32(first[0], first[1], first[2], first[3]);
    __m128i before = zero;
    __m128i accLow = zero;  // pixels 0 and 1, 16 bits per channel
    __m128i accHigh = zero; // pixels 2 and 3
    long long offset = 0;
    for (int i = 0; i < taps; ++i, offset += step) {
        const __m128i over = _mm_cmpgt_epi32(total, cap);
        const __m128i reached = _mm_or_si128(_mm_and_si128(over, cap), _mm_andnot_si128(over, total));
        const __m128i upTo = _mm_srli_epi32(_mm_add_epi32(reached, half), 6);
        const __m128i weight = _mm_sub_epi32(upTo, before);
        before = upTo;
        total = _mm_add_epi32(total, grow);
        const __m128i narrow = _mm_packs_epi32(weight, weight);
        const __m128i pairs = _mm_unpacklo_epi16(narrow, narrow);
        const __m128i pixels = _mm_setr_epi32(static_cast<int>(p[0][offset]), static_cast<int>(p[1][offset]),
                                              static_cast<int>(p[2][offset]), static_cast<int>(p[3][offset]));
        accLow = _mm_add_epi16(accLow, _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), _mm_unpacklo_epi32(pairs, pairs)));
        accHigh = _mm_add_epi16(accHigh, _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), _mm_unpackhi_epi32(pairs, pairs)));
    }
    return _mm_packus_epi16(_mm_srli_epi16(accLow, 8), _mm_srli_epi16(accHigh, 8));
}
#endif

#if defined(__SSE2__)
// Four interpolated pixels at once: pixel j mixes a[j] and b[j] with the
// 8-bit weights 256 - frac[j] and frac[j], as the scalar path does.
inline __m128i interpolateFour(const std::uint32_t* const p[4], long long step, const int frac[4])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i fracs = _mm_setr_epi32(frac[0], frac[1], frac[2], frac[3]);
    const __m128i narrowB = _mm_packs_epi32(fracs, fracs);
    const __m128i narrowA = _mm_sub_epi16(_mm_set1_epi16(256), narrowB);
    const __m128i pairsA = _mm_unpacklo_epi16(narrowA, narrowA);
    const __m128i pairsB = _mm_unpacklo_epi16(narrowB, narrowB);
    const __m128i left = _mm_setr_epi32(static_cast<int>(*p[0]), static_cast<int>(*p[1]), static_cast<int>(*p[2]),
                                        static_cast<int>(*p[3]));
    const __m128i right = _mm_setr_epi32(static_cast<int>(p[0][step]), static_cast<int>(p[1][step]),
                                         static_cast<int>(p[2][step]), static_cast<int>(p[3][step]));
    const __m128i low = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi32(pairsA, pairsA)),
                                      _mm_mullo_epi16(_mm_unpacklo_epi8(right, zero), _mm_unpacklo_epi32(pairsB, pairsB)));
    const __m128i high = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi32(pairsA, pairsA)),
                                       _mm_mullo_epi16(_mm_unpackhi_epi8(right, zero), _mm_unpackhi_epi32(pairsB, pairsB)));
    return _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
}

#endif

// One line (a row, or a column through `step`) scaled along its length with
// the weights computed as it goes: the common case of the renderer's scan
// lines. `in` points at the line's pixel 0 of the image, `limit` its
// length there; the line shows the sLen pixels from s0 onto destination
// pixels [from, to) of a dLen-pixel line whose pixel `from` is at out.
void scaleLine(const std::uint32_t* in, long long inStep, int s0, int sLen, int limit, std::uint32_t* out,
               long long outStep, int dLen, int from, int to)
{
    // Source index within the image for block index j (clamped twice).
    const bool blockInside = s0 >= 0 && static_cast<long long>(s0) + sLen <= limit;
    auto at = [&](long long j) {
        j = j < 0 ? 0 : (j >= sLen ? sLen - 1 : j);
        j += s0;
        if (!blockInside)
            j = j < 0 ? 0 : (j >= limit ? limit - 1 : j);
        return in[j * inStep];
    };
    const long long inc = dLen == sLen ? 0x10000 : divide(static_cast<long long>(sLen) << 16, dLen);
    // The first block pixel that destination pixels [from, to) read: from
    // there up to directEnd the block's pixels lie in the image and are
    // read straight, block pixel j at first[(j - lowRead) * inStep], even
    // where the whole block does not (a small window of a large block, such
    // as a zoomed view). Pixels that read further are clamped one by one.
    long long lowRead = 0;
    if (from < to) {
        if (dLen > sLen) {
            const long long a = divide(0x8000LL * sLen, dLen) - 0x8000 + from * inc;
            lowRead = a < 0 ? 0 : (a >> 16);
        } else {
            lowRead = (from * inc) >> 16;
        }
        lowRead = std::min<long long>(std::max<long long>(lowRead, 0), sLen - 1);
    }
    const long long directEnd = blockInside ? sLen
        : s0 + lowRead >= 0 ? std::min<long long>(sLen, static_cast<long long>(limit) - s0)
                            : lowRead;
    const bool insideImage = directEnd > lowRead;
    const std::uint32_t* const first = insideImage ? in + (s0 + lowRead) * inStep : in;
    if (dLen == sLen) {
        if (insideImage && to <= directEnd) {
            const std::uint32_t* p = first + (from - lowRead) * inStep;
            if (inStep == 1 && outStep == 1) {
                std::memcpy(out, p, sizeof(std::uint32_t) * static_cast<std::size_t>(to - from));
                return;
            }
            for (int k = from; k < to; ++k, out += outStep, p += inStep)
                *out = *p;
        } else {
            for (int k = from; k < to; ++k, out += outStep)
                *out = at(k);
        }
    } else if (dLen > sLen) {
        const long long start = divide(0x8000LL * sLen, dLen) - 0x8000;
        auto interpolate = [&](int k) {
            const long long val = start + k * inc;
            const long long pos = val < 0 ? -1 : (val >> 16);
            if (pos < 0 || pos >= sLen - 1)
                return at(pos < 0 ? 0 : sLen - 1);
            const std::uint32_t frac = static_cast<std::uint32_t>((val >> 8) & 0xFF);
            std::uint32_t a;
            std::uint32_t b;
            if (insideImage && pos + 1 < directEnd) {
                const std::uint32_t* p = first + (pos - lowRead) * inStep;
                a = p[0];
                b = p[inStep];
            } else {
                a = at(pos);
                b = at(pos + 1);
            }
            return gather16(spread16(a) * (256 - frac) + spread16(b) * frac);
        };
        int k = from;
#if defined(__SSE2__)
        // Groups of four pixels that interpolate between two pixels inside
        // the image; the clamped ends go one by one.
        if (insideImage) {
            for (; k < to && start + k * inc < 0; ++k, out += outStep)
                *out = interpolate(k);
            for (; k + 4 <= to; k += 4, out += 4 * outStep) {
                const long long firstVal = start + k * inc;
                if (((firstVal + 3 * inc) >> 16) >= directEnd - 1)
                    break;
                const std::uint32_t* p[4];
                int frac[4];
                for (int j = 0; j < 4; ++j) {
                    const long long val = firstVal + j * inc;
                    p[j] = first + ((val >> 16) - lowRead) * inStep;
                    frac[j] = static_cast<int>((val >> 8) & 0xFF);
                }
                anmStoreFour(interpolateFour(p, inStep, frac), out, outStep);
            }
        }
#endif
        for (; k < to; ++k, out += outStep)
            *out = interpolate(k);
    } else {
        // Area averaging with the 14-bit coverage weights, rounded to 8 bits
        // along their running sum so that they add up to 256 exactly and each
        // running total is off by at most half a step. Every pixel takes the
        // same number of taps, the surplus ones with weight 0, which keeps
        // the loop free of unpredictable branches.
        const long long coverage = divide((static_cast<long long>(dLen) << 14) + sLen - 1, sLen);
        const int taps = static_cast<int>(1 + divide((1 << 14) + coverage - 1, coverage));
        int k = from;
#if defined(__SSE2__)
        // Groups of four pixels whose taps all lie inside the image.
        if (insideImage && taps <= 64) {
            for (; k + 4 <= to; k += 4, out += 4 * outStep) {
                const long long lastPos = ((k + 3) * inc) >> 16;
                if (lastPos + taps > directEnd)
                    break;
                const std::uint32_t* p[4];
                int firstShare[4];
                for (int j = 0; j < 4; ++j) {
                    const long long val = (k + j) * inc;
                    p[j] = first + ((val >> 16) - lowRead) * inStep;
                    firstShare[j] = static_cast<int>(((0x10000 - (val & 0xFFFF)) * coverage) >> 16);
                }
                anmStoreFour(averageFour(p, inStep, firstShare, static_cast<int>(coverage), taps), out, outStep);
            }
        }
#endif
        for (; k < to; ++k, out += outStep) {
            const long long val = k * inc;
            const long long pos = val >> 16;
            long long total = ((0x10000 - (val & 0xFFFF)) * coverage) >> 16;
            std::uint32_t before = 0;
            std::uint64_t acc = 0;
            if (insideImage && pos + taps <= directEnd) {
                const std::uint32_t* p = first + (pos - lowRead) * inStep;
                switch (taps) {
                case 2:
                    *out = averageTaps<2>(p, inStep, total, coverage);
                    continue;
                case 3:
                    *out = averageTaps<3>(p, inStep, total, coverage);
                    continue;
                case 4:
                    *out = averageTaps<4>(p, inStep, total, coverage);
                    continue;
                case 5:
                    *out = averageTaps<5>(p, inStep, total, coverage);
                    continue;
                default:
                    for (int i = 0; i < taps; ++i, p += inStep, total += coverage) {
                        const std::uint32_t upTo
                            = static_cast<std::uint32_t>((std::min<long long>(total, 1 << 14) + 32) >> 6);
                        acc += spread16(*p) * (upTo - before);
                        before = upTo;
                    }
                }
            } else {
                for (int i = 0; i < taps; ++i, total += coverage) {
                    const std::uint32_t upTo = static_cast<std::uint32_t>((std::min<long long>(total, 1 << 14) + 32) >> 6);
                    acc += spread16(at(pos + i)) * (upTo - before);
                    before = upTo;
                }
            }
            *out = gather16(acc);
        }
    }
}

} // namespace

anmSmoothScaler::anmSmoothScaler()
    : x_(), y_(), row_(nullptr), rowCapacity_(0), accumulator_(nullptr), accumulatorCapacity_(0), stage_(nullptr),
      stageCapacity_(0)
{
}

anmSmoothScaler::~anmSmoothScaler()
{
    for (Axis* axis : {&x_, &y_}) {
        delete[] axis->first;
        delete[] axis->count;
        delete[] axis->source;
        delete[] axis->weight;
    }
    delete[] row_;
    delete[] accumulator_;
    delete[] stage_;
}

bool anmSmoothScaler::reserve(Axis& axis, int pixels, long long taps)
{
    return grow(axis.first, axis.capacityPixels, pixels) && grow(axis.count, axis.capacityCount, pixels)
        && grow(axis.source, axis.capacityTaps, taps) && grow(axis.weight, axis.capacityWeights, taps);
}

// Taps of the destination pixels [from, to) of a block of dLen pixels that
// shows the sLen source pixels starting at s0 (clamped into [0, limit)).
// The sampling positions follow QImage's smooth scaling: growing axes
// interpolate between pixel centres in 16.16 fixed point; shrinking axes
// average the pixels under each destination pixel's footprint with 14-bit
// coverage weights.
bool anmSmoothScaler::buildAxis(Axis& axis, int s0, int sLen, int limit, int dLen, int from, int to)
{
    const int key[6] = {s0, sLen, limit, dLen, from, to};
    if (axis.built && std::equal(key, key + 6, axis.key))
        return true;
    axis.built = false;
    std::copy(key, key + 6, axis.key);
    const int n = to - from;
    axis.shrinking = dLen < sLen;
    axis.identity = dLen == sLen;
    const long long inc = (static_cast<long long>(sLen) << 16) / dLen;
    auto clampSource = [&](long long j) {
        j = std::max(0LL, std::min<long long>(j, sLen - 1)) + s0;
        return static_cast<int>(std::max(0LL, std::min<long long>(j, limit - 1)));
    };
    axis.low = limit;
    axis.high = -1;
    if (axis.identity) {
        if (!reserve(axis, n, n))
            return false;
        for (int k = 0; k < n; ++k)
            axis.source[k] = clampSource(from + k);
    } else if (!axis.shrinking) {
        if (!reserve(axis, n, 2LL * n))
            return false;
        const long long start = (0x8000LL * sLen) / dLen - 0x8000;
        for (int k = 0; k < n; ++k) {
            const long long val = start + (from + k) * inc;
            long long pos = val < 0 ? -1 : (val >> 16);
            std::uint32_t frac = 0;
            if (pos < 0)
                pos = 0;
            else if (pos >= sLen - 1)
                pos = sLen - 1;
            else
                frac = static_cast<std::uint32_t>((val >> 8) & 0xFF);
            axis.source[2 * k] = clampSource(pos);
            axis.source[2 * k + 1] = clampSource(pos + 1);
            axis.weight[2 * k] = 256 - frac;
            axis.weight[2 * k + 1] = frac;
        }
    } else {
        const long long perPixel = sLen / dLen + 3;
        if (!reserve(axis, n, perPixel * n))
            return false;
        const long long coverage = ((static_cast<long long>(dLen) << 14) + sLen - 1) / sLen;
        int tap = 0;
        for (int k = 0; k < n; ++k) {
            const long long val = (from + k) * inc;
            long long pos = val >> 16;
            const long long firstWeight = ((0x10000 - (val & 0xFFFF)) * coverage) >> 16;
            axis.first[k] = tap;
            axis.source[tap] = clampSource(pos);
            axis.weight[tap++] = static_cast<std::uint32_t>(firstWeight << 2);
            long long rest = (1 << 14) - firstWeight;
            for (; rest > coverage; rest -= coverage) {
                axis.source[tap] = clampSource(++pos);
                axis.weight[tap++] = static_cast<std::uint32_t>(coverage << 2);
            }
            axis.source[tap] = clampSource(++pos);
            axis.weight[tap++] = static_cast<std::uint32_t>(rest << 2);
            axis.count[k] = tap - axis.first[k];
        }
        for (int i = 0; i < tap; ++i) {
            axis.low = std::min(axis.low, axis.source[i]);
            axis.high = std::max(axis.high, axis.source[i]);
        }
        axis.built = true;
        return true;
    }
    const int taps = axis.identity ? n : 2 * n;
    for (int i = 0; i < taps; ++i) {
        axis.low = std::min(axis.low, axis.source[i]);
        axis.high = std::max(axis.high, axis.source[i]);
    }
    axis.built = true;
    return true;
}

bool anmSmoothScaler::buildLine(int s0, int sLen, int limit, int dLen, int from, int to)
{
    LineTable& t = line_;
    const int key[6] = {s0, sLen, limit, dLen, from, to};
    if (t.built && std::equal(key, key + 6, t.key))
        return true;
    t.built = false;
    std::copy(key, key + 6, t.key);
    const long long inc = divide(static_cast<long long>(sLen) << 16, dLen);
    long long coverage = 0;
    if (dLen > sLen) {
        t.taps = 2;
    } else {
        coverage = divide((static_cast<long long>(dLen) << 14) + sLen - 1, sLen);
        t.taps = static_cast<int>(1 + divide((1 << 14) + coverage - 1, coverage));
        if (t.taps > 8)
            return false;
    }
    t.pairs = (t.taps + 1) / 2;
    const int n = to - from;
    try {
        t.at.resize(static_cast<std::size_t>(n));
        t.source.resize(static_cast<std::size_t>(n) * t.taps);
        t.weight.resize(static_cast<std::size_t>(n) * t.taps);
        t.lanes.resize(static_cast<std::size_t>(n) * t.pairs * 8);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Block pixel j as a line pixel, clamped to the block and to the line.
    auto clamped = [&](long long j) {
        j = std::max(0LL, std::min<long long>(j, sLen - 1)) + s0;
        return static_cast<int>(std::max(0LL, std::min<long long>(j, limit - 1)));
    };
    const long long start = divide(0x8000LL * sLen, dLen) - 0x8000;
    for (int k = 0; k < n; ++k) {
        int* source = &t.source[static_cast<std::size_t>(k) * t.taps];
        std::uint16_t* weight = &t.weight[static_cast<std::size_t>(k) * t.taps];
        if (dLen > sLen) {
            const long long val = start + (from + k) * inc;
            const long long pos = val < 0 ? -1 : (val >> 16);
            if (pos < 0 || pos >= sLen - 1) {
                // Past the outer pixel centres: the edge pixel itself.
                source[0] = source[1] = clamped(pos < 0 ? 0 : sLen - 1);
                weight[0] = 256;
                weight[1] = 0;
            } else {
                const std::uint16_t frac = static_cast<std::uint16_t>((val >> 8) & 0xFF);
                source[0] = clamped(pos);
                source[1] = clamped(pos + 1);
                weight[0] = static_cast<std::uint16_t>(256 - frac);
                weight[1] = frac;
            }
        } else {
            const long long val = (from + k) * inc;
            const long long pos = val >> 16;
            long long total = ((0x10000 - (val & 0xFFFF)) * coverage) >> 16;
            std::uint32_t before = 0;
            for (int i = 0; i < t.taps; ++i, total += coverage) {
                const std::uint32_t upTo = static_cast<std::uint32_t>((std::min<long long>(total, 1 << 14) + 32) >> 6);
                source[i] = clamped(pos + i);
                weight[i] = static_cast<std::uint16_t>(upTo - before);
                before = upTo;
            }
        }
        // Read as `pairs` pairs of neighbours from the first tap where the
        // taps are consecutive (or weigh nothing) and the pairs stay in the line.
        bool consecutive = source[0] + 2 * t.pairs <= limit;
        for (int i = 1; i < t.taps && consecutive; ++i)
            consecutive = source[i] == source[0] + i || weight[i] == 0;
        t.at[static_cast<std::size_t>(k)] = consecutive ? source[0] : -1;
        std::uint16_t* lanes = &t.lanes[static_cast<std::size_t>(k) * t.pairs * 8];
        for (int p = 0; p < t.pairs; ++p)
            for (int i = 0; i < 4; ++i) {
                lanes[8 * p + i] = weight[2 * p];
                lanes[8 * p + 4 + i] = 2 * p + 1 < t.taps ? weight[2 * p + 1] : 0;
            }
    }
    t.built = true;
    return true;
}

void anmSmoothScaler::scaleRow(const std::uint32_t* in, int s0, int sLen, int limit, std::uint32_t* out, int dLen,
                               int from, int to)
{
    if (dLen == sLen || !buildLine(s0, sLen, limit, dLen, from, to)) {
        scaleLine(in, 1, s0, sLen, limit, out, 1, dLen, from, to);
        return;
    }
    const LineTable& t = line_;
    const int n = to - from;
    const int taps = t.taps;
    auto one = [&](int k) {
        const int* source = &t.source[static_cast<std::size_t>(k) * taps];
        const std::uint16_t* weight = &t.weight[static_cast<std::size_t>(k) * taps];
        std::uint64_t acc = 0;
        for (int i = 0; i < taps; ++i)
            acc += spread16(in[source[i]]) * weight[i];
        out[k] = gather16(acc);
    };
    int k = 0;
#if defined(__SSE2__)
    // Four pixels at a time, each from pairs of neighbouring source pixels
    // in 16-bit lanes: a pair's two weighted pixels sit in the two halves
    // of a register and are added at the end. The weights add up to 256,
    // so no sum overflows and the result is the one-by-one one.
    const __m128i zero = _mm_setzero_si128();
    const int pairs = t.pairs;
    for (; k + 4 <= n; k += 4) {
        const int* at = &t.at[static_cast<std::size_t>(k)];
        if ((at[0] | at[1] | at[2] | at[3]) < 0) {
            for (int j = 0; j < 4; ++j)
                one(k + j);
            continue;
        }
        const __m128i* lanes = reinterpret_cast<const __m128i*>(&t.lanes[static_cast<std::size_t>(k) * pairs * 8]);
        __m128i sum[4];
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t* p = in + at[j];
            __m128i acc = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero),
                                          _mm_loadu_si128(lanes + j * pairs));
            for (int q = 1; q < pairs; ++q)
                acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(
                                                             reinterpret_cast<const __m128i*>(p + 2 * q)),
                                                                           zero),
                                                         _mm_loadu_si128(lanes + j * pairs + q)));
            sum[j] = _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
        }
        const __m128i low = _mm_srli_epi16(_mm_unpacklo_epi64(sum[0], sum[1]), 8);
        const __m128i high = _mm_srli_epi16(_mm_unpacklo_epi64(sum[2], sum[3]), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(low, high));
    }
#endif
    for (; k < n; ++k)
        one(k);
}

bool anmSmoothScaler::scale(const Image& src, int sx, int sy, int sw, int sh, const Image& dst, int dx, int dy, int dw,
                            int dh)
{
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return true;
    if (!src.pixels || !dst.pixels || src.width <= 0 || src.height <= 0)
        return true;
    // The visible part of the destination block, relative to the block.
    const long long fromX = std::max<long long>(0, -static_cast<long long>(dx));
    const long long toX = std::min<long long>(dw, static_cast<long long>(dst.width) - dx);
    const long long fromY = std::max<long long>(0, -static_cast<long long>(dy));
    const long long toY = std::min<long long>(dh, static_cast<long long>(dst.height) - dy);
    if (fromX >= toX || fromY >= toY)
        return true;
    const int n = static_cast<int>(toX - fromX);
    const int rows = static_cast<int>(toY - fromY);
    const long long dstStride = dst.stride;
    std::uint32_t* const corner = dst.pixels + (dy + fromY) * dstStride + (dx + fromX);
    // One axis keeps its size: scale each line along the other directly
    // (the renderer's rows and columns). An overlapping source takes the
    // general path, which reads it before writing.
    if (src.pixels != dst.pixels && (sh == dh || sw == dw)) {
        // Block index i of a block of `length` at `start`, as an image index.
        auto clampLine = [](long long i, int start, int length, int limit) {
            i = std::max(0LL, std::min<long long>(i, length - 1)) + start;
            return std::max(0LL, std::min<long long>(i, limit - 1));
        };
        if (sh == dh) {
            for (int j = 0; j < rows; ++j) {
                const long long line = clampLine(fromY + j, sy, sh, src.height);
                // A single line (the renderers' scan lines) is not worth a table.
                if (rows == 1)
                    scaleLine(src.pixels + line * src.stride, 1, sx, sw, src.width, corner, 1, dw,
                              static_cast<int>(fromX), static_cast<int>(toX));
                else
                    scaleRow(src.pixels + line * src.stride, sx, sw, src.width, corner + j * dstStride, dw,
                             static_cast<int>(fromX), static_cast<int>(toX));
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const long long column = clampLine(fromX + i, sx, sw, src.width);
                scaleLine(src.pixels + column, src.stride, sy, sh, src.height, corner + i, dstStride, dh,
                          static_cast<int>(fromY), static_cast<int>(toY));
            }
        }
        return true;
    }
    if (!buildAxis(x_, sx, sw, src.width, dw, static_cast<int>(fromX), static_cast<int>(toX))
        || !buildAxis(y_, sy, sh, src.height, dh, static_cast<int>(fromY), static_cast<int>(toY)))
        return false;

    // Source lines are read through (base, stride, offsets) so that an
    // overlapping source can be read from a staged copy.
    const std::uint32_t* base = src.pixels;
    long long stride = src.stride;
    int offsetX = 0;
    int offsetY = 0;
    if (src.pixels == dst.pixels) {
        const int width = x_.high - x_.low + 1;
        const int height = y_.high - y_.low + 1;
        if (!grow(stage_, stageCapacity_, static_cast<long long>(width) * height))
            return false;
        for (int r = 0; r < height; ++r)
            std::memcpy(stage_ + static_cast<long long>(r) * width,
                        src.pixels + static_cast<long long>(y_.low + r) * src.stride + x_.low,
                        sizeof(std::uint32_t) * width);
        base = stage_;
        stride = width;
        offsetX = x_.low;
        offsetY = y_.low;
    }
    const int columns = x_.high - x_.low + 1;
    if (!y_.identity) {
        if (!grow(row_, rowCapacity_, columns))
            return false;
        if (y_.shrinking && !grow(accumulator_, accumulatorCapacity_, 2LL * columns))
            return false;
    }

    for (int j = 0; j < rows; ++j) {
        std::uint32_t* out = dst.pixels + static_cast<long long>(dy + fromY + j) * dst.stride + (dx + fromX);
        const std::uint32_t* line;
        int lineOffset;
        if (y_.identity) {
            line = base + static_cast<long long>(y_.source[j] - offsetY) * stride;
            lineOffset = offsetX;
        } else if (!y_.shrinking) {
            const std::uint32_t* a
                = base + static_cast<long long>(y_.source[2 * j] - offsetY) * stride + (x_.low - offsetX);
            const std::uint32_t* b
                = base + static_cast<long long>(y_.source[2 * j + 1] - offsetY) * stride + (x_.low - offsetX);
            const std::uint32_t wa = y_.weight[2 * j];
            const std::uint32_t wb = y_.weight[2 * j + 1];
            int c = 0;
#if defined(__SSE2__)
            // Four pixels at a time in 16-bit lanes: the weights add up to
            // 256, so every sum fits and the result is the scalar one.
            const __m128i zero = _mm_setzero_si128();
            const __m128i ka = _mm_set1_epi16(static_cast<short>(wa));
            const __m128i kb = _mm_set1_epi16(static_cast<short>(wb));
            const __m128i half = _mm_set1_epi16(0x80);
            for (; c + 4 <= columns; c += 4) {
                const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c));
                const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c));
                const __m128i low = _mm_add_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), ka),
                                  _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), kb)),
                    half);
                const __m128i high = _mm_add_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), ka),
                                  _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), kb)),
                    half);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row_ + c),
                                 _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8)));
            }
#endif
            for (; c < columns; ++c)
                row_[c] = gather16(spread16(a[c]) * wa + spread16(b[c]) * wb + round16);
            line = row_;
            lineOffset = x_.low;
        } else {
            const int end = y_.first[j] + y_.count[j];
            int done = 0;
#if defined(__SSE2__)
            // Four pixels at a time, two lines per step: each channel sums
            // value x 14-bit weight in a 32-bit lane, which is the scalar
            // sum of value x (weight << 2) over four, rounded the same way.
            {
                const __m128i zero = _mm_setzero_si128();
                const __m128i half = _mm_set1_epi32(1 << 13);
                // The lines and weights of each pair of taps, found once per
                // row (a reduction by less than four has at most two pairs).
                const int pairs = (end - y_.first[j] + 1) / 2;
                if (pairs <= 2) {
                    const std::uint32_t* la[2] = {nullptr, nullptr};
                    const std::uint32_t* lb[2] = {nullptr, nullptr};
                    __m128i weights[2] = {zero, zero};
                    for (int p = 0; p < pairs; ++p) {
                        const int tap = y_.first[j] + 2 * p;
                        const bool pair = tap + 1 < end;
                        la[p] = base + static_cast<long long>(y_.source[tap] - offsetY) * stride + (x_.low - offsetX);
                        lb[p] = pair ? base + static_cast<long long>(y_.source[tap + 1] - offsetY) * stride
                                + (x_.low - offsetX)
                                     : la[p];
                        const int wa = static_cast<int>(y_.weight[tap] >> 2);
                        const int wb = pair ? static_cast<int>(y_.weight[tap + 1] >> 2) : 0;
                        weights[p] = _mm_set1_epi32(wa | (wb << 16));
                    }
                    for (; done + 4 <= columns; done += 4) {
                        __m128i acc[4] = {zero, zero, zero, zero};
                        for (int p = 0; p < pairs; ++p) {
                            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(la[p] + done));
                            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lb[p] + done));
                            const __m128i aLow = _mm_unpacklo_epi8(a, zero);
                            const __m128i bLow = _mm_unpacklo_epi8(b, zero);
                            const __m128i aHigh = _mm_unpackhi_epi8(a, zero);
                            const __m128i bHigh = _mm_unpackhi_epi8(b, zero);
                            acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(aLow, bLow), weights[p]));
                            acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(aLow, bLow), weights[p]));
                            acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(aHigh, bHigh), weights[p]));
                            acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(aHigh, bHigh), weights[p]));
                        }
                        for (__m128i& v : acc)
                            v = _mm_srli_epi32(_mm_add_epi32(v, half), 14);
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(row_ + done),
                                         _mm_packus_epi16(_mm_packs_epi32(acc[0], acc[1]), _mm_packs_epi32(acc[2], acc[3])));
                    }
                }
                for (; done + 4 <= columns; done += 4) {
                    __m128i acc[4] = {zero, zero, zero, zero};
                    for (int tap = y_.first[j]; tap < end; tap += 2) {
                        const bool pair = tap + 1 < end;
                        const std::uint32_t* la = base + static_cast<long long>(y_.source[tap] - offsetY) * stride
                            + (x_.low - offsetX) + done;
                        const std::uint32_t* lb = pair ? base
                                + static_cast<long long>(y_.source[tap + 1] - offsetY) * stride + (x_.low - offsetX)
                                + done
                                                       : la;
                        const int wa = static_cast<int>(y_.weight[tap] >> 2);
                        const int wb = pair ? static_cast<int>(y_.weight[tap + 1] >> 2) : 0;
                        const __m128i weights = _mm_set1_epi32(wa | (wb << 16));
                        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(la));
                        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lb));
                        const __m128i aLow = _mm_unpacklo_epi8(a, zero);
                        const __m128i bLow = _mm_unpacklo_epi8(b, zero);
                        const __m128i aHigh = _mm_unpackhi_epi8(a, zero);
                        const __m128i bHigh = _mm_unpackhi_epi8(b, zero);
                        acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(aLow, bLow), weights));
                        acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(aLow, bLow), weights));
                        acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(aHigh, bHigh), weights));
                        acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(aHigh, bHigh), weights));
                    }
                    for (__m128i& v : acc)
                        v = _mm_srli_epi32(_mm_add_epi32(v, half), 14);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row_ + done),
                                     _mm_packus_epi16(_mm_packs_epi32(acc[0], acc[1]), _mm_packs_epi32(acc[2], acc[3])));
                }
            }
#endif
            std::uint64_t* rb = accumulator_;
            std::uint64_t* ag = accumulator_ + columns;
            for (int c = done; c < columns; ++c) {
                rb[c] = round32;
                ag[c] = round32;
            }
            for (int tap = y_.first[j]; tap < end; ++tap) {
                const std::uint32_t* l = base + static_cast<long long>(y_.source[tap] - offsetY) * stride
                    + (x_.low - offsetX);
                const std::uint64_t w = y_.weight[tap];
                for (int c = done; c < columns; ++c) {
                    std::uint64_t trb;
                    std::uint64_t tag;
                    spread32(l[c], trb, tag);
                    rb[c] += trb * w;
                    ag[c] += tag * w;
                }
            }
            for (int c = done; c < columns; ++c)
                row_[c] = gather32(rb[c], ag[c]);
            line = row_;
            lineOffset = x_.low;
        }
        // The line holds source columns from lineOffset on, and every column
        // the block reads lies in it: its own clamping matches the image's.
        const int lineLength = line == row_ || base == stage_ ? columns : src.width;
        scaleRow(line, sx - lineOffset, sw, lineLength, out, dw, static_cast<int>(fromX), static_cast<int>(toX));
    }
    return true;
}

void anmSmoothScaler::scaleColumns(const Image& src, const anmColumnSpan* spans, int count, const Image& dst)
{
    if (!src.pixels || !dst.pixels || src.width <= 0 || src.height <= 0)
        return;
    // Rows [top, bottom) of the destination that some visible column covers.
    long long top = dst.height;
    long long bottom = 0;
    for (int i = 0; i < count; ++i) {
        const anmColumnSpan& c = spans[i];
        if (c.sh <= 0 || c.dh <= 0 || c.dx < 0 || c.dx >= dst.width)
            continue;
        top = std::min<long long>(top, std::max(0, c.dy));
        bottom = std::max<long long>(bottom, std::min<long long>(dst.height, static_cast<long long>(c.dy) + c.dh));
    }
    const long long block = 32;
    for (long long y = top; y < bottom; y += block) {
        for (int i = 0; i < count; ++i) {
            const anmColumnSpan& c = spans[i];
            if (c.sh <= 0 || c.dh <= 0 || c.dx < 0 || c.dx >= dst.width)
                continue;
            // This column's destination pixels within the block and the image.
            const long long from = std::max<long long>({0, y - c.dy, -static_cast<long long>(c.dy)});
            const long long to = std::min<long long>({static_cast<long long>(c.dh), y + block - c.dy,
                                                      static_cast<long long>(dst.height) - c.dy});
            if (from >= to)
                continue;
            const long long column
                = std::max(0LL, std::min<long long>(static_cast<long long>(c.sx), src.width - 1));
            scaleLine(src.pixels + column, src.stride, c.sy, c.sh, src.height,
                      dst.pixels + (c.dy + from) * static_cast<long long>(dst.stride) + c.dx, dst.stride, c.dh,
                      static_cast<int>(from), static_cast<int>(to));
        }
    }
}
