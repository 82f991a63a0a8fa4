#include "anm/lens/anmSegmentSampler.h"

#include "anm/geometry/anmBounds.h"
#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"

namespace {

// Smallest parameter step: keeps t moving (and the sample count bounded)
// whatever step, scale or segment length the caller passes.
const float minStep = 1.0e-5f;

} // namespace

anmSegmentSampler::anmSegmentSampler(anmLensSpace* s, const anmPoint& a, const anmPoint& b,
                                     float scale, int step)
    : space(s), from(a), to(b), delta(b.x - a.x, b.y - a.y), t(0.0f), dt(0.0f), events(nullptr),
      eventCount(0), eventIndex(0), inside(0)
{
    const float length = delta.length();
    dt = static_cast<float>(step) / (length * scale);
    if (!(dt >= minStep)) // also catches NaN
        dt = minStep;

    anmListNode* const firstNode = space ? space->first : nullptr;
    int placements = 0;
    for (anmListNode* node = firstNode; node; node = node->next)
        ++placements;
    events = new Event[4 * placements + 2];

    events[0] = Event{0.0f, false};
    int n = 1;
    bool endInside = false;
    const bool degenerate = delta.x == 0.0f && delta.y == 0.0f;
    for (anmListNode* node = firstNode; node; node = node->next) {
        const anmLens* lens = static_cast<anmLensPlacement*>(node->element)->lens;
        if (!lens)
            continue;
        anmBounds r;
        float t0, t1;
        lens->getBounds(r);
        if (!degenerate && r.clipSegment(from, to, t0, t1)) {
            events[n++] = Event{t0, true};
            events[n++] = Event{t1, false};
        }
        if (r.contains(from)) {
            events[0].enter = true;
            ++inside;
        }
        if (r.contains(to))
            endInside = true;
        lens->getFocusBounds(r);
        if (!degenerate && r.clipSegment(from, to, t0, t1)) {
            events[n++] = Event{t0, true};
            events[n++] = Event{t1, false};
        }
    }
    if (degenerate) {
        // A point: its start and its end, nothing in between.
        events[0].enter = false;
        inside = 0;
    }
    events[n++] = Event{1.0f, endInside};
    eventCount = n;

    // Insertion sort of all but the final entry; stable, and safe with NaN.
    for (int i = 1; i < eventCount - 1; ++i) {
        const Event e = events[i];
        int j = i;
        for (; j > 0 && e.t < events[j - 1].t; --j)
            events[j] = events[j - 1];
        events[j] = e;
    }
}

anmSegmentSampler::~anmSegmentSampler()
{
    delete[] events;
}

bool anmSegmentSampler::next(anmPoint* seen)
{
    return advance(seen, nullptr);
}

bool anmSegmentSampler::next(anmVector* raised)
{
    return advance(nullptr, raised);
}

bool anmSegmentSampler::advance(anmPoint* seen, anmVector* raised)
{
    if (!(t <= 1.0f) || !space) // finished (or a NaN parameter)
        return false;
    space->displace(anmPoint(from.x + delta.x * t, from.y + delta.y * t), seen, raised);

    if (inside != 0) {
        // Dense inside lens rectangles; a boundary stepped over is sampled next.
        t += dt;
        if (eventIndex < eventCount - 1 && t > events[eventIndex + 1].t) {
            ++eventIndex;
            t = events[eventIndex].t;
            inside += events[eventIndex].enter ? 1 : -1;
        }
    } else if (eventIndex < eventCount - 1) {
        // Nothing displaces between boundaries here: jump to the next one.
        ++eventIndex;
        t = events[eventIndex].t;
        inside = events[eventIndex].enter ? 1 : -1;
    } else {
        t = 2.0f;
    }
    return true;
}
