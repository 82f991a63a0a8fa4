#ifndef ANM_PIXELPYRAMID_H
#define ANM_PIXELPYRAMID_H

#include "anm/geometry/anmRect.h"
#include "anm/render/anmSmoothScaler.h"

#include <cstdint>
#include <vector>

// Reduced copies of a 32-bit image: level 0 is the image itself (not
// owned), each further level halves the one before by averaging 2 x 2
// blocks (a last odd row or column repeats its edge). Level l pixel j
// covers level 0 pixels [j 2^l, (j + 1) 2^l).
//
// The levels are kept until the image's pixels, size or stride change
// (build) or a region of it is rewritten (update).
class anmPixelPyramid
{
public:
    // A view of 32-bit pixels.
    typedef anmSmoothScaler::Image Image;

    anmPixelPyramid();
    ~anmPixelPyramid();

    // Makes the levels for `image` down to one of at most `smallest` pixels
    // per side, unless they are those of the same image already. False when
    // memory ran out (then only level 0 is there).
    bool build(const Image& image, int smallest = 16);
    // Recomputes the levels over the level 0 pixels in `rect` (inclusive).
    void update(const anmRect& rect);
    // Forgets the levels (the next build makes them again).
    void clear();

    // The number of levels, level 0 included; 0 before build.
    int levelCount() const { return static_cast<int>(levels_.size()); }
    // Level l, 0 <= l < levelCount(); its pixels are owned by the pyramid
    // from level 1 on.
    const Image& level(int l) const { return levels_[static_cast<std::size_t>(l)]; }
    // True when level 0 is `image` (the same pixels, stride and size).
    bool holds(const Image& image) const;

private:
    anmPixelPyramid(const anmPixelPyramid&) = delete;
    anmPixelPyramid& operator=(const anmPixelPyramid&) = delete;

    // Level l + 1 over its pixels [x0, x1) x [y0, y1).
    void reduce(int l, int x0, int y0, int x1, int y1);
    void reduceRows(int l, int x0, int y0, int x1, int y1) const;
    // Level 1 rows [y0, y1) and every row of the further levels they make.
    void cascade(int y0, int y1) const;

    std::vector<Image> levels_;
    std::vector<std::uint32_t*> owned_;
};

#endif
