#ifndef ANM_RECT_H
#define ANM_RECT_H

#include "anm/geometry/anmPoint.h"

#include <cstdint>

class anmBounds;

// Integer rectangle of device pixels, both corners inclusive.
//
// `empty` belongs to the owner: no operation reads or changes it except
// assignment, which copies it. Constructors start it false.
class anmRect {
public:
    // The single pixel (0, 0).
    anmRect() : empty(false) {}
    // The single pixel (x, y).
    anmRect(std::int32_t x, std::int32_t y) : min(x, y), max(x, y), empty(false) {}
    // Normalised: min = (min(a, c), min(b, d)), max = (max(a, c), max(b, d)).
    anmRect(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    // The pixels from p to q, corners in any order.
    anmRect(const anmIntPoint& p, const anmIntPoint& q) : min(anmMin(p, q)), max(anmMax(p, q)), empty(false) {}
    // Each coordinate rounded half away from zero, then normalised.
    explicit anmRect(const anmBounds& b);
    // Copies the corners and the empty marker.
    anmRect(const anmRect&) = default;
    // Copies the corners and the empty marker.
    anmRect& operator=(const anmRect&) = default;
    virtual ~anmRect();

    // Takes corners (a, b) and (c, d), in any order, normalised.
    void set(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    // Takes corners p and q, in any order, normalised.
    void setCorners(const anmIntPoint& p, const anmIntPoint& q)
    {
        min = anmMin(p, q);
        max = anmMax(p, q);
    }

    // Inclusive pixel counts.
    std::int32_t width() const { return max.x - min.x + 1; }
    // Inclusive pixel count in y.
    std::int32_t height() const { return max.y - min.y + 1; }

    // The corner (max.x, min.y).
    anmIntPoint maxXMinYCorner() const { return anmIntPoint(max.x, min.y); }
    // The corner (min.x, max.y).
    anmIntPoint minXMaxYCorner() const { return anmIntPoint(min.x, max.y); }

    // Grows to cover the (normalised) argument.
    void unite(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    // Grows to cover r (assumed normalised).
    void unite(const anmRect& r);

    // Corners equal (the owner's empty marker is not compared).
    bool sameArea(const anmRect& o) const { return min == o.min && max == o.max; }

    anmIntPoint min; // the minimum corner, inclusive
    anmIntPoint max; // the maximum corner, inclusive
    bool empty; // the owner's marker for an area of nothing; see above
};

#endif
