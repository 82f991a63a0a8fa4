#ifndef ANM_LISTCONSTITERATOR_H
#define ANM_LISTCONSTITERATOR_H

#include "anm/core/anmIterator.h"
#include "anm/core/anmListNode.h"

class anmList;

// Read-only cursor over an anmList; the list may be null.
class anmListConstIterator : public anmConstIterator {
public:
    // Bound to list and positioned at its first node.
    explicit anmListConstIterator(const anmList* list = nullptr);
    anmListConstIterator(const anmListConstIterator&) = default; // same list, same node
    anmListConstIterator& operator=(const anmListConstIterator&) = default; // same list, same node
    ~anmListConstIterator() override;

    anmObject* current() const override;
    bool isValid() const override;
    const anmListNode* first() override;
    const anmListNode* last() override;
    const anmListNode* next() override;
    const anmListNode* prev() override;
    // Moves to the first node holding element; false leaves the cursor.
    virtual bool find(const anmObject* element);

    const anmList* list; // not held; may be null
    const anmListNode* cursor; // the current node; null when off the list
};

#endif

// The cursor is used together with its list.
#include "anm/core/anmList.h"
