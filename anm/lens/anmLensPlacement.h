#ifndef ANM_LENSPLACEMENT_H
#define ANM_LENSPLACEMENT_H

#include "anm/core/anmFlags.h"
#include "anm/core/anmObject.h"
#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmVector.h"

class anmLens;

// A lens as held by a lens space: the lens (counted), per-space flags and the
// lateral offset of the last displacement.
class anmLensPlacement : public anmObject
{
public:
    // Bits of `flags`.
    enum
    {
        Hidden = 1,     // ignored by displace (hence by undisplace)
        IgnoreFold = 2, // the lens's fold does not shift the offset
        Pickable = 4    // considered by pickNearest
    };

    // Holds `lens` (counted); starts Pickable with a zero offset.
    explicit anmLensPlacement(anmLens* lens);
    ~anmLensPlacement() override;

    // Writes the lens's fold into `fold` unless IgnoreFold is set.
    virtual void getFold(anmPoint& fold) const;
    // Replaces the lens; null is ignored.
    virtual void setLens(anmLens* lens);
    // Hook on the displacement vector of the lens at `point`; no-op here.
    virtual void adjustVector(const anmPoint& point, anmVector* v);
    // Forwards to the lens's adjustOffset.
    virtual void adjustOffset(const anmPoint& point, anmPoint* offset);

    // offset = centre - (lens position - fold).
    void updateOffset(const anmPoint& viewCentre);

    anmLens* lens; // counted
    anmFlags flags; // Hidden, IgnoreFold, Pickable
    anmPoint offset; // lateral offset of the last displacement, base-plane units

private:
    anmLensPlacement(const anmLensPlacement&) = delete;
    anmLensPlacement& operator=(const anmLensPlacement&) = delete;
};

#endif
