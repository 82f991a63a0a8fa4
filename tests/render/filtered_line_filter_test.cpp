// The line filter's fixed-point kernels against the same filters in
// doubles: the sum across rows with repeated edges, the interpolation and
// the box over it, along rows and down strided columns.

#include "anm/render/anmLineFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Picture {
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h)
    {
        // Every channel different and far from smooth.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<std::size_t>(y) * w + x] = 0xFF000000u
                    | static_cast<std::uint32_t>((x * 37 + y * 11) % 256) << 16
                    | static_cast<std::uint32_t>((x * x + 3 * y) % 256) << 8 | static_cast<std::uint32_t>((x * 91) % 256);
    }

    anmLineFilter::Image image() { return anmLineFilter::Image{pixels.data(), width, width, height}; }

    double channel(int x, int y, int c) const
    {
        x = std::min(std::max(x, 0), width - 1);
        return static_cast<double>((pixels[static_cast<std::size_t>(y) * width + x] >> (8 * c)) & 0xFF);
    }
};

// The line across rows, then its interpolation between centres at u.
double across(const Picture& p, const int* rows, const float* weights, int count, int offset, double u, int c,
              int first, int last)
{
    auto at = [&](int i) {
        i = std::min(std::max(i, first), last);
        double sum = 0.0;
        for (int r = 0; r < count; ++r)
            sum += weights[r] * p.channel(i - offset, rows[r], c);
        return sum;
    };
    const double t = u - 0.5;
    const int j = static_cast<int>(std::floor(t));
    const double f = t - j;
    return at(j) * (1.0 - f) + at(j + 1) * f;
}

} // namespace

// Boxes narrower and wider than a pixel, steps that reduce and magnify,
// lines reaching past the image on either side or wholly beside it, and
// columns written a row apart: every channel within one level of doubles.
TEST(LineFilter, FiltersAcrossAndAlongAsInDoubles)
{
    Picture picture(300, 7);
    const int rows[3] = {1, 2, 4};
    const float weights[3] = {0.25f, 0.6f, 0.15f};
    struct Case {
        int first, last, offset;
        float u0, du, width;
        int n;
        long long step;
    } cases[] = {
        {10, 120, 0, 12.3f, 0.37f, 0.5f, 200, 1},    // magnified: the interpolation
        {-20, 280, 0, 2.0f, 2.61f, 2.9f, 100, 1},     // reduced, past the left edge
        {200, 330, 50, 252.7f, 1.0f, 1.4f, 64, 3},    // turned columns' offset, strided
        {0, 320, 0, 298.0f, -1.7f, 5.2f, 170, 1},     // backwards, past the right edge
        {0, 320, 0, 250.0f, -1.3f, 2.2f, 100, 1},     // backwards, wholly within the line
        {310, 340, 0, 320.0f, 0.5f, 0.8f, 9, 1},      // wholly beside the image
        {5, 60, 0, 30.0f, 0.0f, 12.0f, 5, 1},         // one spot, a wide box
    };
    anmLineFilter filter;
    for (const Case& k : cases) {
        filter.filterAcross(picture.image(), rows, weights, 3, k.first, k.last, k.offset);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(k.n * k.step), 0u);
        filter.sample(k.u0, k.du, k.width, k.n, out.data(), k.step);
        int worst = 0;
        for (int i = 0; i < k.n; ++i) {
            const std::uint32_t got = out[static_cast<std::size_t>(i * k.step)];
            EXPECT_EQ(got >> 24, 0xFFu);
            const double centre = k.u0 + static_cast<double>(k.du) * i;
            for (int c = 0; c < 3; ++c) {
                double want;
                if (k.width <= 1.0f) {
                    want = across(picture, rows, weights, 3, k.offset, centre, c, k.first, k.last);
                } else {
                    // The box's mean by the midpoint rule, finely.
                    const int steps = 2000;
                    want = 0.0;
                    for (int s = 0; s < steps; ++s) {
                        const double u = centre - 0.5 * k.width + k.width * (s + 0.5) / steps;
                        want += across(picture, rows, weights, 3, k.offset, u, c, k.first, k.last);
                    }
                    want /= steps;
                }
                const int delta = std::abs(static_cast<int>((got >> (8 * c)) & 0xFF) - static_cast<int>(std::lround(want)));
                worst = std::max(worst, delta);
            }
        }
        EXPECT_LE(worst, 1) << "line " << k.first << ".." << k.last << " from " << k.u0 << " by " << k.du << " box "
                            << k.width;
    }
}

// The mean of two lines rounds each channel half up, along rows and
// down columns.
TEST(LineFilter, AveragesTwoLines)
{
    std::vector<std::uint32_t> out = {0xFF000000u, 0xFF0102FFu, 0xFF808080u, 0xFFFFFFFFu, 0xFF123456u};
    const std::vector<std::uint32_t> other = {0xFF000001u, 0xFF0302FEu, 0xFF7F8180u, 0xFF000000u, 0xFF123456u};
    const std::vector<std::uint32_t> want = {0xFF000001u, 0xFF0202FFu, 0xFF808180u, 0xFF808080u, 0xFF123456u};
    std::vector<std::uint32_t> rows = out;
    anmLineFilter::average(rows.data(), 1, other.data(), 5);
    EXPECT_EQ(rows, want);
    std::vector<std::uint32_t> column(10, 0u);
    for (int i = 0; i < 5; ++i)
        column[static_cast<std::size_t>(2 * i)] = out[static_cast<std::size_t>(i)];
    anmLineFilter::average(column.data(), 2, other.data(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(column[static_cast<std::size_t>(2 * i)], want[static_cast<std::size_t>(i)]);
}

// Nearest sampling gives each target pixel the exact pixel of one image row
// under its position, forwards and backwards, clamped at the line's ends.
TEST(LineFilter, NearestSamplesAreThePixelsUnderThePositions)
{
    Picture picture(120, 3);
    const int row = 1;
    const float one = 1.0f;
    anmLineFilter filter;
    filter.filterAcross(picture.image(), &row, &one, 1, 0, 119);
    struct Case {
        float u0, du;
        int n;
    } cases[] = {{10.0f, 0.25f, 40}, {99.9f, -0.4f, 50}, {-3.0f, 0.5f, 12}, {115.25f, 0.3f, 30}};
    for (const Case& c : cases) {
        std::vector<std::uint32_t> out(static_cast<std::size_t>(c.n));
        filter.sampleNearest(c.u0, c.du, c.n, out.data(), 1);
        for (int k = 0; k < c.n; ++k) {
            const int x = std::min(std::max(static_cast<int>(std::floor(c.u0 + c.du * k)), 0), 119);
            EXPECT_EQ(out[static_cast<std::size_t>(k)], picture.pixels[static_cast<std::size_t>(row) * 120 + x])
                << c.u0 << " " << k;
        }
    }
}
