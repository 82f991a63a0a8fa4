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
    anmRect() : empty(false) {}
    anmRect(std::int32_t x, std::int32_t y) : min(x, y), max(x, y), empty(false) {}
    // Normalised: min = (min(a, c), min(b, d)), max = (max(a, c), max(b, d)).
    anmRect(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    anmRect(const anmIntPoint& p, const anmIntPoint& q) : min(anmMin(p, q)), max(anmMax(p, q)), empty(false) {}
    // Each coordinate rounded half away from zero, then normalised.
    explicit anmRect(const anmBounds& b);
    anmRect(const anmRect&) = default;
    anmRect& operator=(const anmRect&) = default;
    virtual ~anmRect();

    void set(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    void setCorners(const anmIntPoint& p, const anmIntPoint& q)
    {
        min = anmMin(p, q);
        max = anmMax(p, q);
    }

    // Inclusive pixel counts.
    std::int32_t width() const { return max.x - min.x + 1; }
    std::int32_t height() const { return max.y - min.y + 1; }

    anmIntPoint maxXMinYCorner() const { return anmIntPoint(max.x, min.y); }
    anmIntPoint minXMaxYCorner() const { return anmIntPoint(min.x, max.y); }

    // Grows to cover the (normalised) argument.
    void unite(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    void unite(const anmRect& r);

    // Corners equal (the owner's empty marker is not compared).
    bool sameArea(const anmRect& o) const { return min == o.min && max == o.max; }

    anmIntPoint min;
    anmIntPoint max;
    bool empty;
};

#endif
