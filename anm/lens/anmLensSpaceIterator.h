#ifndef ANM_LENSSPACEITERATOR_H
#define ANM_LENSSPACEITERATOR_H

#include "anm/core/anmList.h"
#include "anm/geometry/anmPoint.h"

class anmLens;
class anmLensSpace;

// Cursor over the placements of a lens space.
class anmLensSpaceIterator : public anmListIterator
{
public:
    // Bound to `space` (not held) and positioned at its first placement.
    explicit anmLensSpaceIterator(anmLensSpace* space = nullptr);
    ~anmLensSpaceIterator() override;

    // Puts `element` (a lens) into the placement at the cursor; sends no event.
    void set(anmObject* element) override;

    // Binds to `space` (not held) and moves to its first placement.
    void attach(anmLensSpace* space);
    // Moves to the pickable placement whose lens centre is nearest to `p`
    // (earliest on ties). False, cursor unchanged, when there is none.
    bool pickNearest(anmLensSpace* space, const anmPoint& p);
    // The same in the space the cursor is bound to.
    bool pickNearest(const anmPoint& p);
    // The lens of the placement at the cursor; null when off the list.
    anmLens* currentLens() const;
};

#endif
