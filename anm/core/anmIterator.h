#ifndef ANM_ITERATOR_H
#define ANM_ITERATOR_H

class anmObject;
struct anmListNode;

// Abstract mutable cursor over list nodes. Movements return the new cursor
// node, null when the cursor ran off an end.
class anmIterator {
public:
    virtual ~anmIterator() = default;
    virtual anmObject* current() const = 0;
    virtual void set(anmObject* element) = 0;
    virtual bool isValid() const = 0;
    virtual anmListNode* first() = 0;
    virtual anmListNode* last() = 0;
    virtual anmListNode* next() = 0;
    virtual anmListNode* prev() = 0;
};

// Abstract read-only cursor over list nodes.
class anmConstIterator {
public:
    virtual ~anmConstIterator() = default;
    virtual anmObject* current() const = 0;
    virtual bool isValid() const = 0;
    virtual const anmListNode* first() = 0;
    virtual const anmListNode* last() = 0;
    virtual const anmListNode* next() = 0;
    virtual const anmListNode* prev() = 0;
};

#endif
