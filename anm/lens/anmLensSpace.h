#ifndef ANM_LENSSPACE_H
#define ANM_LENSSPACE_H

#include "anm/core/anmList.h"
#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmVector.h"

class anmLens;
class anmLensPlacement;
class anmSegmentSampler;

// The plane z = 0 seen from an eye at height `viewDistance` above
// `viewCentre`, with lenses raising the points under them. The list's
// elements are anmLensPlacement objects; add and remove them through
// addLens / removeLens. Element events report the lens, not its placement.
class anmLensSpace : public anmList
{
public:
    // Result codes of displace.
    enum
    {
        NotRaised = 0,  // no lens raises the point
        OnShoulder = 1, // one lens raises it, on its shoulder
        OnFocus = 2,    // one lens raises it to its full height
        Overlapped = 3  // two or more lenses raise it
    };

    // An empty plane seen from `viewDistance` above (0, 0).
    explicit anmLensSpace(float viewDistance);
    ~anmLensSpace() override;

    // Sends ElementAdded with the added placement's lens as the sender.
    void elementAdded(anmObject* element, anmListNode* node) override;
    // Sends ElementRemoved with the removed placement's lens as the sender.
    void elementRemoved(anmObject* element) override;
    // A new, unreferenced placement for `lens`.
    virtual anmLensPlacement* createPlacement(anmLens* lens);

    // Wraps the lens in a placement with `flags` added to Pickable and appends it.
    anmListNode* addLens(anmLens* lens, int flags);
    // Removes the first placement of `lens`, if any.
    void removeLens(anmLens* lens);

    // Where base-plane point `in` is seen (`seen`) and the point it is raised
    // to (`raised`, z = height); either output may be null. Returns a result
    // code. Allocates nothing.
    int displace(const anmPoint& in, anmPoint* seen, anmVector* raised);
    // Where base-plane point `in` is seen; returns a result code.
    int displace(const anmPoint& in, anmPoint* seen);
    // The point `in` is raised to; returns a result code.
    int displace(const anmPoint& in, anmVector* raised);

    // The base-plane point seen at `target`, solved along the line of sight.
    // Returns the iterations used; maxIterations means the last estimate did
    // not come within `tolerance`. `result` always holds the best estimate.
    int undisplace(const anmPoint& target, anmPoint* result, float tolerance, int maxIterations);

    // The eye: `viewDistance` above `viewCentre`.
    anmVector eye() const;

    // Sampler of the displaced segment from..to: dense (every step/scale
    // base units) inside lens rectangles, only boundaries outside them.
    // The caller deletes it.
    anmSegmentSampler* createSegmentSampler(const anmPoint& from, const anmPoint& to, float scale,
                                            int step);

    float viewDistance; // height of the eye above the plane
    anmPoint viewCentre; // the point of the plane under the eye

private:
    int refine(anmVector below, anmVector above, anmVector base, const anmPoint& target,
               anmPoint* result, float tolerance, int maxIterations);
};

#endif
