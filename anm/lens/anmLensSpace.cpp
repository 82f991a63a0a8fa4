/*
 * Keeps an ordered list of lens placements and maps base-plane points through the stacked lenses.
 * displace sums a lift vector from each visible lens, raises the point to the highest lens height,
 * and projects it from the eye at (viewCentre, viewDistance) onto the base plane. undisplace
 * inverts this by stepping along the line of sight through the target, and switches to bisection
 * in refine once a step overshoots the surface. Adding or removing a placement reports its lens to
 * observers.
 */
#include "anm/lens/anmLensSpace.h"

#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmSegmentSampler.h"

namespace {

// The cast relies on each list element being a placement, as addLens appends.
inline anmLensPlacement* placementOf(const anmListNode* node)
{
    return static_cast<anmLensPlacement*>(node->element);
}

} // namespace

anmLensSpace::anmLensSpace(float d) : viewDistance(d), viewCentre(0.0f, 0.0f) {}

anmLensSpace::~anmLensSpace() = default;

void anmLensSpace::elementAdded(anmObject* element, anmListNode* node)
{
    // Observers care about lenses; the placement is this space's own wrapper.
    handleEvent(anmEvent::ElementAdded, static_cast<anmLensPlacement*>(element)->lens, anmEventArg(node), 0);
}

void anmLensSpace::elementRemoved(anmObject* element)
{
    handleEvent(anmEvent::ElementRemoved, static_cast<anmLensPlacement*>(element)->lens, 0, 0);
}

anmLensPlacement* anmLensSpace::createPlacement(anmLens* lens)
{
    return new anmLensPlacement(lens);
}

anmListNode* anmLensSpace::addLens(anmLens* lens, int flags)
{
    // A null lens adds nothing and returns null.
    if (!lens)
        return nullptr;
    anmLensPlacement* placement = createPlacement(lens);
    // The given flags are added to the placement's starting Pickable bit, not put in its place.
    placement->flags.set(flags, true);
    return append(placement);
}

void anmLensSpace::removeLens(anmLens* lens)
{
    // Only the first placement holding the lens is removed.
    for (anmListNode* node = first; node; node = node->next) {
        if (placementOf(node)->lens == lens) {
            remove(node);
            return;
        }
    }
}

anmVector anmLensSpace::eye() const
{
    return anmVector(viewCentre.x, viewCentre.y, viewDistance);
}

int anmLensSpace::displace(const anmPoint& in, anmPoint* seen, anmVector* raised)
{
    const anmPoint p = in; // `in` may alias an output
    // Both outputs start at the unraised point, which is the answer for a point under no lens.
    if (raised)
        *raised = anmVector(p.x, p.y, 0.0f);
    if (seen)
        *seen = p;

    const float d = viewDistance;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    float top = 0.0f;
    int code = NotRaised;
    // Each visible lens adds v = (offset * h / d, h), a lift whose lateral shift grows with
    // height; overlapping lenses add up.
    for (anmListNode* node = first; node; node = node->next) {
        anmLensPlacement* placement = placementOf(node);
        if ((placement->flags.bits & anmLensPlacement::Hidden) || !placement->lens)
            continue;
        anmLens* lens = placement->lens;
        // The offset is recomputed from viewCentre before adjustOffset bends it, so it follows the
        // current position and fold.
        placement->updateOffset(viewCentre);
        const float h = lens->heightAt(p);
        placement->adjustOffset(p, &placement->offset);
        anmVector v((placement->offset.x / d) * h, (placement->offset.y / d) * h, h);
        placement->adjustVector(p, &v);
        if (h > top)
            top = h;
        if (h > 0.0f) {
            // The first raised lens gives OnFocus at its full height and OnShoulder below it; any
            // second raised lens makes the code Overlapped.
            if (code == NotRaised)
                code = h == lens->height ? OnFocus : OnShoulder;
            else
                code = Overlapped;
        }
        sx += v.x;
        sy += v.y;
        sz += v.z;
    }

    // Example: one lens, offset (2, 0), d = 10, h = 5 gives v = (1, 0, 5), so rx = p.x + 0.2 * 5 =
    // p.x + 1; seen then scales the raised point from viewCentre by 10 / 5 = 2.
    if (sz > 0.0f) {
        // Height-weighted mean lateral shift per unit height, applied at the top height.
        const float rx = p.x + (sx / sz) * top;
        const float ry = p.y + (sy / sz) * top;
        if (raised)
            *raised = anmVector(rx, ry, top);
        if (seen) {
            const float k = d / (d - top);
            seen->x = viewCentre.x + (rx - viewCentre.x) * k;
            seen->y = viewCentre.y + (ry - viewCentre.y) * k;
        }
    }
    return code;
}

int anmLensSpace::displace(const anmPoint& in, anmPoint* seen)
{
    return displace(in, seen, nullptr);
}

int anmLensSpace::displace(const anmPoint& in, anmVector* raised)
{
    return displace(in, nullptr, raised);
}

int anmLensSpace::undisplace(const anmPoint& target, anmPoint* result, float tolerance,
                             int maxIterations)
{
    anmPoint scratch;
    // A null result is allowed; the estimate then goes into a local.
    if (!result)
        result = &scratch;
    const anmPoint T = target; // `target` may alias `result`
    const anmVector T3(T, 0.0f);
    const anmUnitVector dir(eye() - T3); // the line of sight through T

    anmVector below = T3; // last ray point known to lie under the surface
    anmVector base = T3;  // current base-plane estimate
    *result = T;
    anmVector raised;
    anmPoint seen;
    // The lift of T starts the search. If T lies under no lens, raised.z is 0, and 0 is returned
    // with result equal to T.
    displace(T, nullptr, &raised);

    for (int i = 0; i < maxIterations; ++i) {
        if (raised.z == 0.0f)
            return i;
        // Slide the estimate so that its lift, kept parallel, reaches the ray.
        const anmVector onRay = projectOntoLine(raised, T3, dir);
        base = liftToBasePlane(onRay, raised, base);
        *result = base.toPoint();
        displace(*result, &seen, &raised);
        // Convergence is judged on where the estimate is seen, compared with the target, and the
        // return counts the steps taken.
        if ((T - seen).length() < tolerance)
            return i + 1;
        // If the ray point lies farther from the estimate than the estimate's lift does, the step
        // overshot the surface. onRay then becomes the upper end for refine, which gets the
        // remaining iterations.
        if ((onRay - base).length() > (raised - base).length())
            return i + refine(below, onRay, base, T, result, tolerance, maxIterations - i);
        // Otherwise onRay is still under the surface and becomes the new lower end.
        below = onRay;
    }
    // When the iterations run out, result holds the last estimate.
    return maxIterations;
}

// Bisects the ray between a point under the surface and one above it.
int anmLensSpace::refine(anmVector below, anmVector above, anmVector base, const anmPoint& T,
                         anmPoint* result, float tolerance, int maxIterations)
{
    anmVector raised;
    anmPoint seen;
    int j = 0;
    for (; j < maxIterations; ++j) {
        // Each pass halves the bracket between below and above.
        const anmVector mid = (below + above) * 0.5f;
        // Moves mid back along the direction from base to above, scaled by mid's height, so its z
        // reaches base.z.
        const anmVector estimate = mid - (above - base) * (mid.z / above.z);
        *result = estimate.toPoint();
        displace(*result, &seen, &raised);
        if ((seen - T).length() < tolerance)
            return j;
        // A mid farther from its estimate than the estimate's lift is above the surface and
        // becomes the upper end with the new base; otherwise it becomes the lower end.
        if ((mid - estimate).length() > (raised - estimate).length()) {
            above = mid;
            base = estimate;
        } else {
            below = mid;
        }
    }
    return j;
}

anmSegmentSampler* anmLensSpace::createSegmentSampler(const anmPoint& from, const anmPoint& to,
                                                      float scale, int step)
{
    return new anmSegmentSampler(this, from, to, scale, step);
}
