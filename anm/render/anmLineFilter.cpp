#include "anm/render/anmLineFilter.h"
#include "anm/render/anmPixelStore.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ANM_LINEFILTER_AVX2 1
#endif

namespace {

const std::uint32_t Opaque = 0xFF000000u;

inline std::uint32_t packScalar(const std::int32_t* v)
{
    std::uint32_t out = Opaque;
    for (int k = 0; k < 3; ++k) {
        const std::int32_t c = v[k] < 0 ? 0 : (v[k] > 255 ? 255 : v[k]);
        out |= static_cast<std::uint32_t>(c) << (8 * k);
    }
    return out;
}

#if defined(__SSE2__)
// Four pixels of four 32-bit channels each, saturated to bytes, opaque.
inline void storeFour(__m128i a, __m128i b, __m128i c, __m128i d, std::uint32_t* out, long long step)
{
    anmStoreFour(_mm_or_si128(_mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)),
                              _mm_set1_epi32(static_cast<int>(Opaque))),
                 out, step);
}

inline void storeSome(const __m128i* v, int m, std::uint32_t* out, long long step)
{
    for (int i = 0; i < m; ++i, out += step) {
        const __m128i p = _mm_packs_epi32(v[i], v[i]);
        *out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(p, p))) | Opaque;
    }
}

// The n pixels `one` makes in turn, four at a time and then the rest.
template <typename One>
inline void storeLine(One& one, int n, std::uint32_t* out, long long step)
{
    int k = 0;
    for (; k + 4 <= n; k += 4, out += 4 * step) {
        const __m128i a = one();
        const __m128i b = one();
        const __m128i c = one();
        const __m128i d = one();
        storeFour(a, b, c, d, out, step);
    }
    __m128i rest[4];
    const int m = n - k;
    for (int i = 0; i < m; ++i)
        rest[i] = one();
    storeSome(rest, m, out, step);
}
#endif

#if defined(ANM_LINEFILTER_AVX2)
// Eight pixels at a time of filterAcross's sum, from column c while the
// eight lie within `last`: how many pixels it did.
__attribute__((target("avx2"))) int filterWide(const std::uint32_t* const* in, const int* w16, int count, int c,
                                                int last, std::int16_t* to)
{
    __m256i w[anmLineFilter::MaxTaps];
    for (int i = 0; i < count; ++i)
        w[i] = _mm256_set1_epi16(static_cast<short>(w16[i]));
    const __m256i zero = _mm256_setzero_si256();
    const int from = c;
    for (; c + 7 <= last; c += 8, to += 32) {
        __m256i low = zero;  // pixels 0, 1 | 4, 5
        __m256i high = zero; // pixels 2, 3 | 6, 7
        for (int i = 0; i < count; ++i) {
            const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i] + c));
            low = _mm256_add_epi16(low, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, eight), w[i]));
            high = _mm256_add_epi16(high, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, eight), w[i]));
        }
        low = _mm256_srli_epi16(low, 1);
        high = _mm256_srli_epi16(high, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16), _mm256_permute2x128_si256(low, high, 0x31));
    }
    return c - from;
}
#endif

#if defined(ANM_LINEFILTER_AVX2)
#define ANM_AVX2 __attribute__((target("avx2")))

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// 128 bits at `low` and at `high` as one register.
ANM_AVX2 inline __m256i loadTwo(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

// Pixels j and j + 1 of the line as channel pairs, for pixel j0 in the low
// half and j1 in the high one, times the pairs of 16-bit weights in w.
ANM_AVX2 inline __m256i weighTwo(const std::int16_t* line, long long j0, long long j1, __m256i w)
{
    const __m256i v = loadTwo(line + 4 * j0, line + 4 * j1);
    return _mm256_madd_epi16(_mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8)), w);
}

// Pixels a, b (low and high half) and c, d the same, 32-bit channels,
// saturated to bytes, opaque, in the order a, b, c, d.
ANM_AVX2 inline void storeTwoTwo(__m256i ab, __m256i cd, std::uint32_t* out, long long step)
{
    const __m256i words = _mm256_packs_epi32(ab, cd); // a c | b d
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m256i order = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5));
    anmStoreFour(_mm_or_si128(_mm256_castsi256_si128(order), _mm_set1_epi32(static_cast<int>(Opaque))), out, step);
}

// The weights of eight pixels spread over four registers of two pixels.
struct Spread
{
    __m256i pick[4];
    ANM_AVX2 Spread()
    {
        for (int h = 0; h < 4; ++h)
            pick[h] = _mm256_setr_epi32(2 * h, 2 * h, 2 * h, 2 * h, 2 * h + 1, 2 * h + 1, 2 * h + 1, 2 * h + 1);
    }
};

// The low 32 bits of positions p + step i of pixels i in [0, 8).
ANM_AVX2 inline __m256i fractions(long long p, long long step)
{
    return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(p))),
                            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                               _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(step)))));
}

// sample's interpolation between centres where no position needs
// clamping, eight pixels at a time, two a register; the weights of all
// eight come from their positions' fractions at once. How many pixels it
// drew (the rest are left to the caller).
ANM_AVX2 int interpolateWide(const std::int16_t* line, long long pos, long long step, int n, std::uint32_t* out,
                             long long outStep)
{
    const __m256i round = _mm256_set1_epi32(1 << 13);
    const Spread spread;
    const __m256i eight = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(step) * 8u));
    __m256i fraction = fractions(pos, step);
    int k = 0;
    for (; k + 8 <= n; k += 8, out += 8 * outStep) {
        // Pixel i's weights (t << 16) | (128 - t), t the top 7 bits of its fraction.
        const __m256i t = _mm256_srli_epi32(fraction, 25);
        const __m256i w = _mm256_or_si256(_mm256_slli_epi32(t, 16), _mm256_sub_epi32(_mm256_set1_epi32(128), t));
        fraction = _mm256_add_epi32(fraction, eight);
        __m256i two[4];
        for (int h = 0; h < 4; ++h, pos += 2 * step) {
            const __m256i s = weighTwo(line, pos >> 32, (pos + step) >> 32, _mm256_permutevar8x32_epi32(w, spread.pick[h]));
            two[h] = _mm256_srai_epi32(_mm256_add_epi32(s, round), 14);
        }
        storeTwoTwo(two[0], two[1], out, outStep);
        storeTwoTwo(two[2], two[3], out + 4 * outStep, outStep);
    }
    return k;
}

// The weights of box ends at the fractions f: (next << 16) | (8192 + t -
// next), t their top 14 bits and next t^2 / 2^15.
ANM_AVX2 inline __m256i endWeights(__m256i f)
{
    const __m256i t = _mm256_srli_epi32(f, 18);
    const __m256i next = _mm256_srli_epi32(_mm256_mullo_epi32(t, t), 15);
    return _mm256_or_si256(_mm256_slli_epi32(next, 16),
                           _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(8192), t), next));
}

// sample's box means where no end needs clamping, as interpolateWide does.
ANM_AVX2 int boxWide(const std::int16_t* line, const std::int32_t* sums, long long posA, long long span,
                     long long step, float inverse, int n, std::uint32_t* out, long long outStep)
{
    const __m256 factor = _mm256_set1_ps(inverse);
    const __m256 unit = _mm256_set1_ps(16384.0f);
    const Spread spread;
    const __m256i eight = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(step) * 8u));
    const __m256i width = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(span)));
    __m256i fraction = fractions(posA, step);
    int k = 0;
    for (; k + 8 <= n; k += 8, out += 8 * outStep) {
        const __m256i wa = endWeights(fraction);
        const __m256i wb = endWeights(_mm256_add_epi32(fraction, width));
        fraction = _mm256_add_epi32(fraction, eight);
        __m256i two[4];
        for (int h = 0; h < 4; ++h, posA += 2 * step) {
            const long long ja0 = posA >> 32;
            const long long ja1 = (posA + step) >> 32;
            const long long jb0 = (posA + span) >> 32;
            const long long jb1 = (posA + step + span) >> 32;
            const __m256i ea = weighTwo(line, ja0, ja1, _mm256_permutevar8x32_epi32(wa, spread.pick[h]));
            const __m256i eb = weighTwo(line, jb0, jb1, _mm256_permutevar8x32_epi32(wb, spread.pick[h]));
            const __m256i whole = _mm256_sub_epi32(loadTwo(sums + 4 * jb0, sums + 4 * jb1),
                                                   loadTwo(sums + 4 * ja0, sums + 4 * ja1));
            const __m256 total = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(whole), unit),
                                               _mm256_cvtepi32_ps(_mm256_sub_epi32(eb, ea)));
            two[h] = _mm256_cvtps_epi32(_mm256_mul_ps(total, factor));
        }
        storeTwoTwo(two[0], two[1], out, outStep);
        storeTwoTwo(two[2], two[3], out + 4 * outStep, outStep);
    }
    return k;
}
#endif

} // namespace

anmLineFilter::anmLineFilter() : c0_(0), count_(0), summed_(false) {}

anmLineFilter::~anmLineFilter() {}

void anmLineFilter::filterAcross(const Image& img, const int* rows, const float* weights, int count, int first,
                                 int last, int offset)
{
    c0_ = first;
    count_ = std::max(last - first + 1, 1);
    // Columns of the image.
    const int c0 = first - offset;
    const int c1 = last - offset;
    summed_ = false;
    const std::size_t size = 4 * (static_cast<std::size_t>(count_) + 2);
    if (line_.size() < size)
        line_.resize(size);
    std::int16_t* out = line_.data();
    count = std::min(std::max(count, 1), static_cast<int>(MaxTaps));
    const std::uint32_t* in[MaxTaps];
    int w16[MaxTaps];
    for (int i = 0; i < count; ++i) {
        in[i] = img.pixels + static_cast<long long>(rows[i]) * img.stride;
        w16[i] = std::min(65535, std::max(0, static_cast<int>(weights[i] * 65536.0f)));
    }
    // The columns read, within the image; the rest repeat its edges.
    const int a = std::min(std::max(c0, 0), img.width - 1);
    const int b = std::min(std::max(c1, 0), img.width - 1);
    // Filtered pixels land at index c - base; an image wholly beside the
    // span lands its one edge pixel at index 0 and is spread from there.
    const int base = (a - c0 < 0 || a - c0 >= count_) ? a : c0;
    std::int16_t* to = out + 4 * static_cast<long long>(a - base);
    int c = a;
    const int end = base == c0 ? b : a;
#if defined(__SSE2__)
    // Each channel shifted to 8.8, times 16-bit weights: the sum stays in
    // 16 bits, halved to 8.7 for signed arithmetic later.
    __m128i w[MaxTaps];
    for (int i = 0; i < count; ++i)
        w[i] = _mm_set1_epi16(static_cast<short>(w16[i]));
    const __m128i zero = _mm_setzero_si128();
#if defined(ANM_LINEFILTER_AVX2)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        const int done = filterWide(in, w16, count, c, end, to);
        c += done;
        to += 4 * static_cast<long long>(done);
    }
#endif
    for (; c + 3 <= end; c += 4, to += 16) {
        __m128i low = zero;
        __m128i high = zero;
        for (int i = 0; i < count; ++i) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + c));
            low = _mm_add_epi16(low, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, four), w[i]));
            high = _mm_add_epi16(high, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, four), w[i]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_srli_epi16(low, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_srli_epi16(high, 1));
    }
    for (; c <= end; ++c, to += 4) {
        __m128i sum = zero;
        for (int i = 0; i < count; ++i) {
            const __m128i one = _mm_cvtsi32_si128(static_cast<int>(in[i][c]));
            sum = _mm_add_epi16(sum, _mm_mulhi_epu16(_mm_slli_epi16(_mm_unpacklo_epi8(one, zero), 8), w[i]));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_srli_epi16(sum, 1));
    }
#else
    for (; c <= end; ++c, to += 4)
        for (int k = 0; k < 4; ++k) {
            int sum = 0;
            for (int i = 0; i < count; ++i)
                sum += static_cast<int>((((in[i][c] >> (8 * k)) & 0xFF) << 8) * static_cast<unsigned>(w16[i]) >> 16);
            to[k] = static_cast<std::int16_t>(sum >> 1);
        }
#endif
    // Edges repeated, and one pixel of room past the end.
    const int lowest = a - base;
    const int highest = end - base;
    for (int i = 0; i < lowest; ++i)
        std::copy(out + 4 * lowest, out + 4 * lowest + 4, out + 4 * i);
    for (int i = highest + 1; i <= count_; ++i)
        std::copy(out + 4 * highest, out + 4 * highest + 4, out + 4 * i);
}

void anmLineFilter::makeSums()
{
    const std::size_t size = 4 * (static_cast<std::size_t>(count_) + 1);
    if (sums_.size() < size)
        sums_.resize(size);
    std::int32_t* s = sums_.data();
    const std::int16_t* v = line_.data();
#if defined(__SSE2__)
    // The running sum stays in a register: through memory each step would
    // wait for the previous store.
    __m128i running = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), running);
    for (int i = 0; i < count_; ++i) {
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 4 * i));
        running = _mm_add_epi32(running, _mm_unpacklo_epi16(p, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4 * (i + 1)), running);
    }
#else
    for (int k = 0; k < 4; ++k)
        s[k] = 0;
    for (int i = 0; i < count_; ++i)
        for (int k = 0; k < 4; ++k)
            s[4 * (i + 1) + k] = s[4 * i + k] + v[4 * i + k];
#endif
    summed_ = true;
}

void anmLineFilter::sampleNearest(float u0, float du, int n, std::uint32_t* out, long long outStep)
{
    const std::int16_t* line = line_.data();
    for (int k = 0; k < n; ++k, out += outStep) {
        const double u = static_cast<double>(u0) + static_cast<double>(du) * k;
        const int j = std::min(std::max(static_cast<int>(std::floor(u)) - c0_, 0), count_ - 1);
        std::int32_t v[4];
        for (int c = 0; c < 4; ++c)
            v[c] = (line[4 * j + c] * 128 + (1 << 13)) >> 14;
        *out = packScalar(v);
    }
}

void anmLineFilter::sample(float u0, float du, float width, int n, std::uint32_t* out, long long outStep)
{
    if (n <= 0)
        return;
    const std::int16_t* line = line_.data();
    if (width <= 1.0f) {
        // Linear interpolation between centres, positions in 32.32 fixed
        // point (rounded to the 7-bit weights), clamped to the line.
        const double scale = 4294967296.0;
        long long pos = static_cast<long long>(std::floor((static_cast<double>(u0) - c0_ - 0.5) * scale)) + (1LL << 24);
        const long long step = static_cast<long long>(std::floor(static_cast<double>(du) * scale + 0.5));
        const long long high = static_cast<long long>(count_ - 1) << 32;
#if defined(ANM_LINEFILTER_AVX2)
        if (hasAvx2()) {
            // Where every position lies within the line (the common case).
            const long long end = pos + step * (n - 1);
            if (std::min(pos, end) >= 0 && std::max(pos, end) <= high) {
                const int done = interpolateWide(line, pos, step, n, out, outStep);
                pos += step * done;
                out += done * outStep;
                n -= done;
                if (n == 0)
                    return;
            }
        }
#endif
#if defined(__SSE2__)
        const __m128i round = _mm_set1_epi32(1 << 13);
        auto at = [&](long long p) __attribute__((always_inline)) {
            const int j = static_cast<int>(p >> 32);
            const int t = static_cast<int>((p >> 25) & 127);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * j));
            const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            const __m128i s = _mm_madd_epi16(pairs, _mm_set1_epi32((t << 16) | (128 - t)));
            return _mm_srai_epi32(_mm_add_epi32(s, round), 14);
        };
        auto run = [&](auto clamp) __attribute__((always_inline)) {
            auto one = [&]() __attribute__((always_inline)) {
                const long long p = clamp(pos);
                pos += step;
                return at(p);
            };
            storeLine(one, n, out, outStep);
        };
        const long long last = pos + step * (n - 1);
        // Where every position lies within the line, nothing is clamped.
        if (std::min(pos, last) >= 0 && std::max(pos, last) <= high)
            run([](long long p) { return p; });
        else
            run([high](long long p) { return std::min(std::max(p, 0LL), high); });
#else
        for (int k = 0; k < n; ++k, out += outStep) {
            const long long p = std::min(std::max(pos, 0LL), high);
            pos += step;
            const int j = static_cast<int>(p >> 32);
            const int t = static_cast<int>((p >> 25) & 127);
            std::int32_t v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = (line[4 * j + c] * (128 - t) + line[4 * j + 4 + c] * t + (1 << 13)) >> 14;
            *out = packScalar(v);
        }
#endif
        return;
    }
    if (!summed_)
        makeSums();
    const std::int32_t* sums = sums_.data();
    // The box [a, a + width] over the interpolation: the integral up to x,
    // t past centre j, is the running sum to j, then
    // v_j (1/2 + t - t^2 / 2) + v_j+1 t^2 / 2, the weights in 14 bits (as
    // precise as narrow boxes need; the whole pixels are added in floats,
    // beyond 32 bits).
    const double scale = 4294967296.0;
    long long posA = static_cast<long long>(
        std::floor((static_cast<double>(u0) - c0_ - 0.5 - 0.5 * static_cast<double>(width)) * scale));
    const long long span = static_cast<long long>(std::floor(static_cast<double>(width) * scale + 0.5));
    const long long step = static_cast<long long>(std::floor(static_cast<double>(du) * scale + 0.5));
    const long long high = (static_cast<long long>(count_ - 1) << 32) + 0xFFFFFFFFLL;
    const float inverse = 1.0f / (width * 128.0f * 16384.0f);
#if defined(ANM_LINEFILTER_AVX2)
    if (hasAvx2()) {
        const long long end = posA + step * (n - 1);
        if (std::min(posA, end) >= 0 && std::max(posA, end) + span <= high) {
            const int done = boxWide(line, sums, posA, span, step, inverse, n, out, outStep);
            posA += step * done;
            out += done * outStep;
            n -= done;
            if (n == 0)
                return;
        }
    }
#endif
#if defined(__SSE2__)
    const __m128 factor = _mm_set1_ps(inverse);
    // The integral at a position, less the running sums, as 4 lanes.
    // The integral at a position within the line, less the running sums, as 4 lanes.
    auto end = [&](long long p, int& j) __attribute__((always_inline)) {
        j = static_cast<int>(p >> 32);
        const int t = static_cast<int>((p >> 18) & 16383);
        const int next = (t * t) >> 15;
        const int at = 8192 + t - next;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * j));
        const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
        return _mm_madd_epi16(pairs, _mm_set1_epi32((next << 16) | at));
    };
    auto mean = [&](__m128i ea, int ja, __m128i eb, int jb) __attribute__((always_inline)) {
        const __m128i whole = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * jb)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * ja)));
        const __m128 total = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(whole), _mm_set1_ps(16384.0f)),
                                        _mm_cvtepi32_ps(_mm_sub_epi32(eb, ea)));
        return _mm_cvtps_epi32(_mm_mul_ps(total, factor));
    };
    auto run = [&](auto clamp) __attribute__((always_inline)) {
        auto one = [&]() __attribute__((always_inline)) {
            int ja;
            int jb;
            const __m128i ea = end(clamp(posA), ja);
            const __m128i eb = end(clamp(posA + span), jb);
            posA += step;
            return mean(ea, ja, eb, jb);
        };
        storeLine(one, n, out, outStep);
    };
    const long long lastA = posA + step * (n - 1);
    // Where every box lies within the line, nothing is clamped.
    if (std::min(posA, lastA) >= 0 && std::max(posA, lastA) + span <= high)
        run([](long long p) { return p; });
    else
        run([high](long long p) { return std::min(std::max(p, 0LL), high); });
#else
    auto end = [&](long long pos, int& j, int c) {
        const long long p = std::min(std::max(pos, 0LL), high);
        j = static_cast<int>(p >> 32);
        const int t = static_cast<int>((p >> 18) & 16383);
        const int next = (t * t) >> 15;
        return line[4 * j + c] * (8192 + t - next) + line[4 * j + 4 + c] * next;
    };
    for (int k = 0; k < n; ++k, out += outStep, posA += step) {
        std::int32_t v[4];
        for (int c = 0; c < 4; ++c) {
            int ja;
            int jb;
            const std::int32_t ea = end(posA, ja, c);
            const std::int32_t eb = end(posA + span, jb, c);
            const float total = static_cast<float>(sums[4 * jb + c] - sums[4 * ja + c]) * 16384.0f
                + static_cast<float>(eb - ea);
            v[c] = static_cast<std::int32_t>(std::lround(total * inverse));
        }
        *out = packScalar(v);
    }
#endif
}


void anmLineFilter::average(std::uint32_t* out, long long outStep, const std::uint32_t* other, int n)
{
    int k = 0;
#if defined(__SSE2__)
    if (outStep == 1)
        for (; k + 4 <= n; k += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_avg_epu8(a, b));
        }
#endif
    for (; k < n; ++k) {
        std::uint32_t& p = out[k * outStep];
        std::uint32_t mean = 0;
        for (int shift = 0; shift < 32; shift += 8)
            mean |= ((((p >> shift) & 0xFF) + ((other[k] >> shift) & 0xFF) + 1) >> 1) << shift;
        p = mean;
    }
}
