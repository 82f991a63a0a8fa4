#include "anm/render/anmPixelPyramid.h"

#include <algorithm>
#include <new>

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
        reduce(levelCount() - 2, 0, 0, next.width, next.height);
    }
    return true;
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
    const Image& a = levels_[static_cast<std::size_t>(l)];
    const Image& b = levels_[static_cast<std::size_t>(l) + 1];
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* r0 = a.pixels + static_cast<long long>(2 * y) * a.stride;
        const std::uint32_t* r1 = 2 * y + 1 < a.height ? r0 + a.stride : r0;
        std::uint32_t* out = b.pixels + static_cast<long long>(y) * b.stride;
        for (int x = x0; x < x1; ++x) {
            const int c0 = 2 * x;
            const int c1 = c0 + 1 < a.width ? c0 + 1 : c0;
            const std::uint32_t p[4] = {r0[c0], r0[c1], r1[c0], r1[c1]};
            // Two channels per word, each with room for the sum of four.
            std::uint32_t rb = 0;
            std::uint32_t ag = 0;
            for (std::uint32_t v : p) {
                rb += v & 0x00FF00FFu;
                ag += (v >> 8) & 0x00FF00FFu;
            }
            rb = ((rb + 0x00020002u) >> 2) & 0x00FF00FFu;
            ag = ((ag + 0x00020002u) >> 2) & 0x00FF00FFu;
            out[x] = rb | (ag << 8);
        }
    }
}
