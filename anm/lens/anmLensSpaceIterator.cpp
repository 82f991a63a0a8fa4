/*
 * Positions a cursor over an anmLensSpace whose list nodes hold anmLensPlacement elements; `list`
 * and `cursor` come from anmListIterator. attach and pickNearest first rebind `list` to the given
 * space, then move `cursor`. currentLens and set reach through the placement at the cursor to its
 * lens.
 */
#include "anm/lens/anmLensSpaceIterator.h"

#include "anm/lens/anmLens.h"
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"


anmLensSpaceIterator::anmLensSpaceIterator(anmLensSpace* space) : anmListIterator(space) {}

anmLensSpaceIterator::~anmLensSpaceIterator() = default;

void anmLensSpaceIterator::set(anmObject* element)
{
    // An element that is not an anmLens reaches setLens as null through the dynamic_cast.
    if (cursor)
        static_cast<anmLensPlacement*>(cursor->element)->setLens(dynamic_cast<anmLens*>(element));
}

void anmLensSpaceIterator::attach(anmLensSpace* space)
{
    list = space;
    cursor = space ? space->first : nullptr;
}

bool anmLensSpaceIterator::pickNearest(anmLensSpace* space, const anmPoint& p)
{
    // The binding changes before the search, so it stays changed even when the search finds
    // nothing.
    list = space;
    if (!space)
        return false;
    anmListNode* best = nullptr;
    float bestDistance = 0.0f;
    for (anmListNode* node = space->first; node; node = node->next) {
        const anmLensPlacement* placement = static_cast<anmLensPlacement*>(node->element);
        if (!(placement->flags.bits & anmLensPlacement::Pickable) || !placement->lens)
            continue;
        const float distance = (placement->lens->position - p).length();
        // `!best` takes the first candidate at any distance; the strict `<` keeps the earlier node
        // on ties, e.g. distances 3, 3, 2 pick the third and 3, 3 pick the first.
        if (!best || distance < bestDistance) {
            best = node;
            bestDistance = distance;
        }
    }
    if (!best)
        return false;
    cursor = best;
    return true;
}

bool anmLensSpaceIterator::pickNearest(const anmPoint& p)
{
    return pickNearest(static_cast<anmLensSpace*>(list), p);
}

anmLens* anmLensSpaceIterator::currentLens() const
{
    return cursor ? static_cast<anmLensPlacement*>(cursor->element)->lens : nullptr;
}
