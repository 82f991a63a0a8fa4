#ifndef ANM_SEGMENTSAMPLER_H
#define ANM_SEGMENTSAMPLER_H

#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmVector.h"

class anmLensSpace;

// Walks a base-plane segment through a lens space, yielding displaced points:
// the start, every region boundary and the end, and every `dt` of the
// segment parameter while inside a lens rectangle. Made by
// anmLensSpace::createSegmentSampler; the space must outlive it.
class anmSegmentSampler
{
public:
    // A point where the segment crosses a lens or focus edge.
    struct Event
    {
        float t; // segment parameter, 0 at `from` to 1 at `to`
        bool enter; // true where the segment goes into the rectangle
    };

    // Samples from..to (base-plane points) every step / scale of base units
    // inside lens rectangles: `step` in device pixels at `scale` pixels per
    // base unit. `space` is not held.
    anmSegmentSampler(anmLensSpace* space, const anmPoint& from, const anmPoint& to, float scale,
                      int step);
    ~anmSegmentSampler();

    // Next seen point; false once the segment is finished.
    bool next(anmPoint* seen);
    // Next raised point; false once the segment is finished.
    bool next(anmVector* raised);

    anmLensSpace* space; // not counted
    anmPoint from; // segment start, base plane
    anmPoint to; // segment end, base plane
    anmPoint delta; // to - from
    float t; // parameter of the next sample; above 1 once finished
    float dt; // parameter step inside lens rectangles
    Event* events; // edge crossings sorted by t, owned; the first is t = 0, the last t = 1
    int eventCount; // entries in `events`
    int eventIndex; // the last crossing passed
    int inside; // non-zero while sampling densely (inside a lens rectangle)

private:
    anmSegmentSampler(const anmSegmentSampler&) = delete;
    anmSegmentSampler& operator=(const anmSegmentSampler&) = delete;
    bool advance(anmPoint* seen, anmVector* raised);
};

#endif
