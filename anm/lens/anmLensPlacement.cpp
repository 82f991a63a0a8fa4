/*
 * Holds a counted lens for a lens space and computes the lateral offset used in displacement:
 * updateOffset measures the view centre from the lens position shifted back by the fold.
 */
#include "anm/lens/anmLensPlacement.h"

#include "anm/lens/anmLens.h"

anmLensPlacement::anmLensPlacement(anmLens* l)
    : lens(l), flags(Pickable), offset(0.0f, 0.0f)
{
    anmRef(lens);
}

anmLensPlacement::~anmLensPlacement()
{
    anmUnref(lens);
}

void anmLensPlacement::getFold(anmPoint& f) const
{
    // With IgnoreFold set, f is left as the caller passed it.
    if (!(flags.bits & IgnoreFold))
        f = lens->fold;
}

void anmLensPlacement::setLens(anmLens* l)
{
    // Skipping the same lens matters: releasing it first could free a lens held only here.
    if (!l || l == lens)
        return;
    anmUnref(lens);
    lens = l;
    anmRef(lens);
}

void anmLensPlacement::adjustVector(const anmPoint&, anmVector*) {}

void anmLensPlacement::adjustOffset(const anmPoint& point, anmPoint* off)
{
    lens->adjustOffset(point, off);
}

void anmLensPlacement::updateOffset(const anmPoint& centre)
{
    anmPoint f(0.0f, 0.0f);
    getFold(f);
    // Example: centre (10, 0), position (4, 0) and fold (1, 0) give offset 10 - 3 = 7.
    offset.x = centre.x - (lens->position.x - f.x);
    offset.y = centre.y - (lens->position.y - f.y);
}
