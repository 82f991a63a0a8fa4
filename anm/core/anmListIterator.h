#ifndef ANM_LISTITERATOR_H
#define ANM_LISTITERATOR_H

#include "anm/core/anmIterator.h"
#include "anm/core/anmListNode.h"

class anmList;

// Mutable cursor over an anmList; the list may be null.
class anmListIterator : public anmIterator {
public:
    // Bound to list and positioned at its first node.
    explicit anmListIterator(anmList* list = nullptr);
    anmListIterator(const anmListIterator&) = default; // same list, same node
    anmListIterator& operator=(const anmListIterator&) = default; // same list, same node
    ~anmListIterator() override;

    anmObject* current() const override;
    // Replaces the element at the cursor and reports the replacement as an
    // addition; nothing happens with no cursor or the same element.
    void set(anmObject* element) override;
    bool isValid() const override;
    anmListNode* first() override;
    anmListNode* last() override;
    anmListNode* next() override;
    anmListNode* prev() override;
    // Moves to the first node holding element; false leaves the cursor.
    virtual bool find(const anmObject* element);

    anmList* list; // not held; may be null
    anmListNode* cursor; // the current node; null when off the list
};

#endif

// The cursor is used together with its list.
#include "anm/core/anmList.h"
