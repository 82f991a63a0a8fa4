/*
 * Read-only cursor over an anmList: it only follows node links, and every movement accepts a null
 * list or a cursor already off the end.
 */
#include "anm/core/anmListConstIterator.h"

anmListConstIterator::anmListConstIterator(const anmList* l)
    : list(l), cursor(l ? l->first : nullptr)
{
}

anmListConstIterator::~anmListConstIterator() = default;

anmObject* anmListConstIterator::current() const
{
    return cursor ? cursor->element : nullptr;
}

bool anmListConstIterator::isValid() const
{
    return list && cursor;
}

const anmListNode* anmListConstIterator::first()
{
    cursor = list ? list->first : nullptr;
    return cursor;
}

const anmListNode* anmListConstIterator::last()
{
    cursor = list ? list->last : nullptr;
    return cursor;
}

const anmListNode* anmListConstIterator::next()
{
    if (cursor)
        cursor = cursor->next;
    return cursor;
}

const anmListNode* anmListConstIterator::prev()
{
    if (cursor)
        cursor = cursor->prev;
    return cursor;
}

bool anmListConstIterator::find(const anmObject* element)
{
    // Compares element pointers from the list's first node, so the earliest node holding element
    // wins even when the cursor sits later.
    for (const anmListNode* node = list ? list->first : nullptr; node; node = node->next) {
        if (node->element == element) {
            cursor = node;
            return true;
        }
    }
    return false;
}
