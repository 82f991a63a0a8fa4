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
    struct Event
    {
        float t;
        bool enter;
    };

    anmSegmentSampler(anmLensSpace* space, const anmPoint& from, const anmPoint& to, float scale,
                      int step);
    ~anmSegmentSampler();

    // Next seen point; false once the segment is finished.
    bool next(anmPoint* seen);
    // Next raised point; false once the segment is finished.
    bool next(anmVector* raised);

    anmLensSpace* space; // not counted
    anmPoint from;
    anmPoint to;
    anmPoint delta;
    float t;
    float dt;
    Event* events;
    int eventCount;
    int eventIndex;
    int inside;

private:
    anmSegmentSampler(const anmSegmentSampler&) = delete;
    anmSegmentSampler& operator=(const anmSegmentSampler&) = delete;
    bool advance(anmPoint* seen, anmVector* raised);
};

#endif
