/*
 * Default change hooks of a collection: each turns an addition, removal or wholesale change into
 * an event on this object, which anmObservable forwards to observers.
 */
#include "anm/core/anmCollection.h"

anmCollection::anmCollection()
    : count(0)
{
}

anmCollection::~anmCollection() = default;

void anmCollection::elementAdded(anmObject* element, anmListNode* node)
{
    handleEvent(anmEvent::ElementAdded, element, anmEventArg(node), 0);
}

void anmCollection::elementRemoved(anmObject* element)
{
    handleEvent(anmEvent::ElementRemoved, element, 0, 0);
}

void anmCollection::contentsChanged()
{
    handleEvent(anmEvent::ContentsChanged, nullptr, 0, 0);
}
