#ifndef ANM_ITERATOR_H
#define ANM_ITERATOR_H

class anmObject;
struct anmListNode;

// Abstract mutable cursor over list nodes. Movements return the new cursor
// node, null when the cursor ran off an end.
class anmIterator {
public:
    virtual ~anmIterator() = default;
    // The element at the cursor; null when the cursor is off the list.
    virtual anmObject* current() const = 0;
    // Replaces the element at the cursor with `element`.
    virtual void set(anmObject* element) = 0;
    // True while the cursor is bound to a list and sits on a node.
    virtual bool isValid() const = 0;
    // Moves to the first node; null for an empty or missing list.
    virtual anmListNode* first() = 0;
    // Moves to the last node; null for an empty or missing list.
    virtual anmListNode* last() = 0;
    // Moves one node toward the last; stays off the list once off it.
    virtual anmListNode* next() = 0;
    // Moves one node toward the first; stays off the list once off it.
    virtual anmListNode* prev() = 0;
};

// Abstract read-only cursor over list nodes.
class anmConstIterator {
public:
    virtual ~anmConstIterator() = default;
    // The element at the cursor; null when the cursor is off the list.
    virtual anmObject* current() const = 0;
    // True while the cursor is bound to a list and sits on a node.
    virtual bool isValid() const = 0;
    // Moves to the first node; null for an empty or missing list.
    virtual const anmListNode* first() = 0;
    // Moves to the last node; null for an empty or missing list.
    virtual const anmListNode* last() = 0;
    // Moves one node toward the last; stays off the list once off it.
    virtual const anmListNode* next() = 0;
    // Moves one node toward the first; stays off the list once off it.
    virtual const anmListNode* prev() = 0;
};

#endif
