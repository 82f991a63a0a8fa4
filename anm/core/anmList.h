#ifndef ANM_LIST_H
#define ANM_LIST_H

#include "anm/core/anmCollection.h"
#include "anm/core/anmIterator.h"

// A list node holds one reference to its element.
struct anmListNode {
    anmObject* element;
    anmListNode* next; // toward last
    anmListNode* prev; // toward first
};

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

// Mutable cursor over an anmList; the list may be null.
class anmListIterator : public anmIterator {
public:
    explicit anmListIterator(anmList* list = nullptr);
    anmListIterator(const anmListIterator&) = default;
    anmListIterator& operator=(const anmListIterator&) = default;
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

    anmList* list;
    anmListNode* cursor;
};

// Read-only cursor over an anmList; the list may be null.
class anmListConstIterator : public anmConstIterator {
public:
    explicit anmListConstIterator(const anmList* list = nullptr);
    anmListConstIterator(const anmListConstIterator&) = default;
    anmListConstIterator& operator=(const anmListConstIterator&) = default;
    ~anmListConstIterator() override;

    anmObject* current() const override;
    bool isValid() const override;
    const anmListNode* first() override;
    const anmListNode* last() override;
    const anmListNode* next() override;
    const anmListNode* prev() override;
    virtual bool find(const anmObject* element);

    const anmList* list;
    const anmListNode* cursor;
};

#endif
