#ifndef ANM_LIST_H
#define ANM_LIST_H

#include "anm/core/anmCollection.h"
#include "anm/core/anmListConstIterator.h"
#include "anm/core/anmListIterator.h"
#include "anm/core/anmListNode.h"

// Doubly linked list of referenced elements. The same element may appear in
// several nodes, each holding its own reference.
class anmList : public anmCollection {
public:
    anmList();
    // Releases every element from first to last; sends no events.
    ~anmList() override;

    // Appends a node for element (referenced), reports it through
    // elementAdded and returns the new last node.
    anmListNode* append(anmObject* element);
    // Removes node, reports it through elementRemoved while the element is
    // still held, then releases it. Returns the following node, the previous
    // one when node was last, or null when the list became empty. A null
    // node does nothing and returns null.
    anmListNode* remove(anmListNode* node);

    anmListIterator* createIterator() override;
    anmListConstIterator* createConstIterator() const override;

    anmListNode* first; // oldest
    anmListNode* last;  // newest
};

#endif
