/*
 * Doubly linked list storage: append and remove relink nodes, take or release the element's
 * reference and call the collection hooks, so observers see an addition after linking and a
 * removal before the release.
 */
#include "anm/core/anmList.h"

anmList::anmList()
    : first(nullptr), last(nullptr)
{
}

anmList::~anmList()
{
    // Detach first, so a release that reaches back into this list finds it empty.
    anmListNode* node = first;
    first = last = nullptr;
    count = 0;
    while (node) {
        anmListNode* next = node->next;
        anmUnref(node->element);
        delete node;
        node = next;
    }
}

anmListNode* anmList::append(anmObject* element)
{
    anmListNode* node = new anmListNode{element, nullptr, last};
    anmRef(element);
    if (last)
        last->next = node;
    last = node;
    if (!first)
        first = node;
    ++count;
    // Reported after the links and count are updated, so a handler already sees the new node in
    // place.
    elementAdded(element, node);
    return last;
}

anmListNode* anmList::remove(anmListNode* node)
{
    if (!node)
        return nullptr;
    if (node->prev)
        node->prev->next = node->next;
    else
        first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        last = node->prev;
    // Chosen before the node is deleted: in a list a, b, c, removing b returns c, and removing c
    // returns b.
    anmListNode* result = node->next ? node->next : node->prev;
    --count;
    anmObject* element = node->element;
    elementRemoved(element);
    anmUnref(element);
    delete node;
    return result;
}

anmListIterator* anmList::createIterator()
{
    return new anmListIterator(this);
}

anmListConstIterator* anmList::createConstIterator() const
{
    return new anmListConstIterator(this);
}
