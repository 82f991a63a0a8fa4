#ifndef ANM_COLLECTION_H
#define ANM_COLLECTION_H

#include "anm/core/anmObservable.h"

#include <cstdint>

struct anmListNode;
class anmListIterator;
class anmListConstIterator;

// An observable set of referenced elements with change hooks.
class anmCollection : public anmObservable {
public:
    anmCollection();
    ~anmCollection() override;

    // Hooks; by default each sends the matching event to this object.
    // Called after `element` was stored in `node` (ElementAdded, sender =
    // element, what = node).
    virtual void elementAdded(anmObject* element, anmListNode* node);
    // Called while the removed `element` is still held (ElementRemoved).
    virtual void elementRemoved(anmObject* element);
    // For a change that is not one addition or removal (ContentsChanged);
    // anmList itself never calls it.
    virtual void contentsChanged();

    // New cursors positioned at the first element; the caller deletes them.
    virtual anmListIterator* createIterator() = 0;
    // The read-only cursor; the caller deletes it.
    virtual anmListConstIterator* createConstIterator() const = 0;

    std::int32_t count; // number of nodes (an element held twice counts twice)
};

#endif
