#ifndef ANM_LINEFILTER_H
#define ANM_LINEFILTER_H

#include "anm/render/anmSmoothScaler.h"

#include <cstdint>
#include <vector>

// Draws a run of target pixels from one line of a reduced layer copy:
// first the line is filtered across (a weighted sum of a few image rows,
// the same weights all along), then each pixel takes the mean of that line
// over a box of constant width centred at evenly stepped positions along
// it: the box over the line interpolated linearly between pixel centres,
// two look-ups in running sums and the interpolation's integral at its
// ends (a box up to a pixel wide: the interpolation at its centre).
//
// Everything per pixel is fixed point: the filtered line keeps each
// channel in 8.7 bits of a 16-bit lane. The buffers grow only, so a warm
// filter allocates nothing.
class anmLineFilter
{
public:
    typedef anmSmoothScaler::Image Image; // a view of 32-bit pixels, not owned
    enum { MaxTaps = 24 }; // the most rows filterAcross weighs

    anmLineFilter();
    ~anmLineFilter();

    // Filters line pixels [first, last] across: pixel c is the weighted
    // sum of column c - offset of `img`'s rows `rows` (count of them,
    // weights summing to 1); columns outside the image repeat its edge
    // columns.
    void filterAcross(const Image& img, const int* rows, const float* weights, int count, int first, int last,
                      int offset = 0);

    // Pixels k in [0, n) at out + k outStep, alpha opaque: the mean over
    // the box of `width` line pixels centred at u0 + du k of the filtered
    // line's linear interpolation between pixel centres (pixel c's at
    // c + 0.5); a box up to a pixel wide takes the interpolation at its
    // centre (it would blur by less than the interpolation does).
    // Beyond the filtered pixels the line takes its end pixels.
    void sample(float u0, float du, float width, int n, std::uint32_t* out, long long outStep);

    // The same pixels, each the filtered line's pixel under u0 + du k (no
    // interpolation: layer pixels shown as squares).
    void sampleNearest(float u0, float du, int n, std::uint32_t* out, long long outStep);

    // out[k outStep] = the mean of it and other[k], k in [0, n).
    static void average(std::uint32_t* out, long long outStep, const std::uint32_t* other, int n);

private:
    void makeSums();

    std::vector<std::int16_t> line_; // 4 lanes per pixel, one pixel of room past the end
    std::vector<std::int32_t> sums_; // running sums, 4 lanes per pixel, sums_[0] = 0
    int c0_;
    int count_;
    bool summed_;
};

#endif
