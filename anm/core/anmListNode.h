#ifndef ANM_LISTNODE_H
#define ANM_LISTNODE_H

class anmObject;

// A list node holds one reference to its element.
struct anmListNode {
    anmObject* element; // held by this node
    anmListNode* next; // toward last
    anmListNode* prev; // toward first
};

#endif
