#include "anm/render/anmPixelPyramid.h"

#include <algorithm>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The mean of four pixels, each channel rounded as (sum + 2) / 4.
inline std::uint32_t mean4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // Two channels per word, each with room for the sum of four.
    std::uint32_t rb = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu);
    std::uint32_t ag = ((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu)
        + ((d >> 8) & 0x00FF00FFu);
    rb = ((rb + 0x00020002u) >> 2) & 0x00FF00FFu;
    ag = ((ag + 0x00020002u) >> 2) & 0x00FF00FFu;
    return rb | (ag << 8);
}

} // namespace

anmPixelPyramid::anmPixelPyramid() {}

anmPixelPyramid::~anmPixelPyramid()
{
    clear();
}

void anmPixelPyramid::clear()
{
    for (std::uint32_t* p : owned_)
        delete[] p;
    owned_.clear();
    levels_.clear();
}

bool anmPixelPyramid::holds(const Image& image) const
{
    if (levels_.empty())
        return false;
    const Image& l = levels_[0];
    return l.pixels == image.pixels && l.stride == image.stride && l.width == image.width && l.height == image.height;
}

bool anmPixelPyramid::build(const Image& image, int smallest)
{
    if (holds(image))
        return levelCount() > 1 || std::max(image.width, image.height) <= smallest;
    clear();
    if (!image.pixels || image.width <= 0 || image.height <= 0)
        return false;
    levels_.push_back(image);
    while (std::max(levels_.back().width, levels_.back().height) > smallest) {
        const Image& above = levels_.back();
        Image next;
        next.width = (above.width + 1) / 2;
        next.height = (above.height + 1) / 2;
        next.stride = next.width;
        next.pixels = new (std::nothrow) std::uint32_t[static_cast<std::size_t>(next.width) * next.height];
        if (!next.pixels) {
            const Image base = levels_[0];
            clear();
            levels_.push_back(base);
            return false;
        }
        owned_.push_back(next.pixels);
        levels_.push_back(next);
    }
    if (levelCount() < 2)
        return true;
    // All levels in one pass down the image: each row is reduced further
    // while it is still in the cache, so the large levels are written once
    // and never read back from memory. Large layers go in two bands of
    // rows at once where there are two cores; the band edge lies on a
    // whole block of every level, so the bands share no row.
    const int rows = levels_[1].height;
    const int block = 1 << (levelCount() - 2);
    const int middle = (rows / 2) / block * block;
    const long long area = static_cast<long long>(image.width) * image.height;
    if (area >= (1LL << 20) && middle > 0 && middle < rows && std::thread::hardware_concurrency() > 1) {
        std::thread helper([this, middle, rows] { cascade(middle, rows); });
        cascade(0, middle);
        helper.join();
    } else {
        cascade(0, rows);
    }
    return true;
}

void anmPixelPyramid::cascade(int y0, int y1) const
{
    for (int y = y0; y < y1; ++y) {
        // Level 1 row y, then every level whose next row it completes.
        int l = 0;
        int row = y;
        for (;;) {
            reduceRows(l, 0, row, levels_[static_cast<std::size_t>(l) + 1].width, row + 1);
            ++l;
            if (l + 1 >= levelCount())
                break;
            // Row `row` of level l is done: its pair (or a last odd row,
            // which pairs with itself) makes a row of level l + 1.
            if (row % 2 == 0 && row != levels_[static_cast<std::size_t>(l)].height - 1)
                break;
            row /= 2;
        }
    }
}

void anmPixelPyramid::update(const anmRect& rect)
{
    int x0 = rect.min.x;
    int y0 = rect.min.y;
    int x1 = rect.max.x + 1;
    int y1 = rect.max.y + 1;
    for (int l = 0; l + 1 < levelCount(); ++l) {
        // The pixels of level l + 1 that read any changed pixel of level l.
        x0 = std::max(x0, 0) / 2;
        y0 = std::max(y0, 0) / 2;
        x1 = std::min((x1 + 1) / 2, levels_[l + 1].width);
        y1 = std::min((y1 + 1) / 2, levels_[l + 1].height);
        if (x0 >= x1 || y0 >= y1)
            return;
        reduce(l, x0, y0, x1, y1);
    }
}

void anmPixelPyramid::reduce(int l, int x0, int y0, int x1, int y1)
{
    // Large blocks in two bands at once where there are two cores: the
    // bands write separate rows and read the level above only. (The first
    // levels of a large layer are memory bound; two cores still take most
    // of the page faults of a new level and its reads at once.)
    const long long area = static_cast<long long>(x1 - x0) * (y1 - y0);
    if (area >= (1LL << 18) && y1 - y0 >= 64 && std::thread::hardware_concurrency() > 1) {
        const int middle = y0 + (y1 - y0) / 2;
        std::thread helper([=] { reduceRows(l, x0, middle, x1, y1); });
        reduceRows(l, x0, y0, x1, middle);
        helper.join();
        return;
    }
    reduceRows(l, x0, y0, x1, y1);
}

void anmPixelPyramid::reduceRows(int l, int x0, int y0, int x1, int y1) const
{
    const Image& a = levels_[static_cast<std::size_t>(l)];
    const Image& b = levels_[static_cast<std::size_t>(l) + 1];
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* r0 = a.pixels + static_cast<long long>(2 * y) * a.stride;
        const std::uint32_t* r1 = 2 * y + 1 < a.height ? r0 + a.stride : r0;
        std::uint32_t* out = b.pixels + static_cast<long long>(y) * b.stride;
        int x = x0;
#if defined(__SSE2__)
        // Four pixels at a time from eight whole pairs; the same sums and
        // rounding as mean4, in 16-bit lanes.
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        auto pairs = [&](const std::uint32_t* p, const std::uint32_t* q) {
            // Two output pixels from p[0..3] and q[0..3], as 16-bit sums + 2.
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero));
            const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(v, zero));
            const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
            return _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
        };
        for (; x + 3 < x1 && 2 * x + 7 < a.width; x += 4) {
            const __m128i first = pairs(r0 + 2 * x, r1 + 2 * x);
            const __m128i second = pairs(r0 + 2 * x + 4, r1 + 2 * x + 4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(first, second));
        }
        for (; x + 1 < x1 && 2 * x + 3 < a.width; x += 2) {
            const __m128i sum = pairs(r0 + 2 * x, r1 + 2 * x);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, sum));
        }
#endif
        for (; x < x1; ++x) {
            const int c0 = 2 * x;
            const int c1 = c0 + 1 < a.width ? c0 + 1 : c0;
            out[x] = mean4(r0[c0], r0[c1], r1[c0], r1[c1]);
        }
    }
}
