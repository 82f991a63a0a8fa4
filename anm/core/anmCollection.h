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
    virtual void elementAdded(anmObject* element, anmListNode* node);
    virtual void elementRemoved(anmObject* element);
    virtual void contentsChanged();

    // New cursors positioned at the first element; the caller deletes them.
    virtual anmListIterator* createIterator() = 0;
    virtual anmListConstIterator* createConstIterator() const = 0;

    std::int32_t count;
};

#endif
