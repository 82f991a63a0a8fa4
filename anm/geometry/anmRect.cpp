/*
 * Out-of-line rectangle members. The constructors and set all pass through setCorners, so corners
 * given in any order are stored normalised, with min componentwise below max; unite grows the
 * rectangle by taking the componentwise min and max.
 */
#include "anm/geometry/anmRect.h"

#include "anm/geometry/anmBounds.h"

anmRect::anmRect(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
    : empty(false)
{
    set(a, b, c, d);
}

anmRect::anmRect(const anmBounds& b)
    : empty(false)
{
    // Rounding half away from zero turns 2.5 into 3 and -2.5 into -3 before the corners are
    // normalised.
    setCorners(anmIntPoint(anmRoundHalfAway(b.x0), anmRoundHalfAway(b.y0)),
        anmIntPoint(anmRoundHalfAway(b.x1), anmRoundHalfAway(b.y1)));
}

anmRect::~anmRect() = default;

void anmRect::set(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    setCorners(anmIntPoint(a, b), anmIntPoint(c, d));
}

void anmRect::unite(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    const anmRect other(a, b, c, d);
    unite(other);
}

void anmRect::unite(const anmRect& r)
{
    // Works componentwise, so uniting (0,0)-(2,2) with (5,1)-(6,1) gives (0,0)-(6,2).
    min = anmMin(min, r.min);
    max = anmMax(max, r.max);
}
