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
    explicit anmLensSpaceIterator(anmLensSpace* space = nullptr);
    ~anmLensSpaceIterator() override;

    // Puts `element` (a lens) into the placement at the cursor; sends no event.
    void set(anmObject* element) override;

    void attach(anmLensSpace* space);
    // Moves to the pickable placement whose lens centre is nearest to `p`
    // (earliest on ties). False, cursor unchanged, when there is none.
    bool pickNearest(anmLensSpace* space, const anmPoint& p);
    bool pickNearest(const anmPoint& p);
    anmLens* currentLens() const;
};

#endif
