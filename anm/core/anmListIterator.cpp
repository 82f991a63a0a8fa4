/*
 * Mutable cursor over an anmList; movements only follow node links, while set swaps the element in
 * place, moving one reference and reporting it through the list's elementAdded hook.
 */
#include "anm/core/anmListIterator.h"

anmListIterator::anmListIterator(anmList* l)
    : list(l), cursor(l ? l->first : nullptr)
{
}

anmListIterator::~anmListIterator() = default;

anmObject* anmListIterator::current() const
{
    return cursor ? cursor->element : nullptr;
}

void anmListIterator::set(anmObject* element)
{
    // The equal-element early return matters: otherwise the release below could delete an element
    // that is then referenced again.
    if (!cursor || cursor->element == element)
        return;
    anmUnref(cursor->element);
    cursor->element = element;
    anmRef(element);
    // No ElementRemoved is sent for the old element; observers see only an addition, with the
    // cursor node as what.
    if (list)
        list->elementAdded(element, cursor);
}

bool anmListIterator::isValid() const
{
    return list && cursor;
}

anmListNode* anmListIterator::first()
{
    cursor = list ? list->first : nullptr;
    return cursor;
}

anmListNode* anmListIterator::last()
{
    cursor = list ? list->last : nullptr;
    return cursor;
}

anmListNode* anmListIterator::next()
{
    if (cursor)
        cursor = cursor->next;
    return cursor;
}

anmListNode* anmListIterator::prev()
{
    if (cursor)
        cursor = cursor->prev;
    return cursor;
}

bool anmListIterator::find(const anmObject* element)
{
    for (anmListNode* node = list ? list->first : nullptr; node; node = node->next) {
        if (node->element == element) {
            cursor = node;
            return true;
        }
    }
    return false;
}
