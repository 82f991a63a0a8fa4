/*
 * Observer list for observable objects: handleEvent wraps each incoming event in a stack record
 * and passes it to every registered observer as Forwarded. A removal during a forward only nulls
 * its node; forwardDepth counts nested forwards, and the outermost one sweeps the nulled nodes
 * afterwards, so the loop's node pointers stay valid.
 */
#include "anm/core/anmObservable.h"

anmObservable::anmObservable()
    : notifyObservers(true), observers(nullptr)
{
}

anmObservable::~anmObservable()
{
    anmObserverNode* node = observers;
    observers = nullptr;
    while (node) {
        anmObserverNode* next = node->next;
        delete node;
        node = next;
    }
}

int anmObservable::handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra)
{
    if (!notifyObservers)
        return 0;
    const anmForwardedEvent record{code, sender, what, extra};
    ++forwardDepth;
    for (anmObserverNode* node = observers; node; node = node->next) {
        // A node removed during this forward keeps its place with a null
        // observer until the outermost forward ends.
        if (!node->observer)
            continue;
        // A Forwarded event reaching this observable is relayed only to observers that asked for
        // forwards of forwards.
        if (code == anmEvent::Forwarded && !node->wantsForwarded)
            continue;
        node->observer->handleEvent(anmEvent::Forwarded, this, anmEventArg(&record), 0);
    }
    // Only the outermost forward sweeps; an inner one would free nodes an outer loop still points
    // at.
    if (--forwardDepth == 0 && removedDuringForward)
        sweepRemovedObservers();
    return 0;
}

void anmObservable::addObserver(anmObject* observer, bool wantsForwarded)
{
    if (!observer)
        return;
    anmObserverNode** link = &observers;
    // Walking by link pointer leaves link at the null tail, so a new observer is appended there
    // without a second pass.
    for (; *link; link = &(*link)->next) {
        if ((*link)->observer == observer) {
            (*link)->wantsForwarded = wantsForwarded;
            return;
        }
    }
    *link = new anmObserverNode{observer, wantsForwarded, nullptr};
}

bool anmObservable::removeObserver(anmObject* observer)
{
    if (!observer)
        return false;
    for (anmObserverNode** link = &observers; *link; link = &(*link)->next) {
        anmObserverNode* node = *link;
        if (node->observer != observer)
            continue;
        // Inside a forward the node is only nulled, because a running loop may hold it or its next
        // link.
        if (forwardDepth > 0) {
            node->observer = nullptr;
            removedDuringForward = true;
        } else {
            *link = node->next;
            delete node;
        }
        return true;
    }
    return false;
}

bool anmObservable::hasObserver(const anmObject* observer) const
{
    if (!observer)
        return false;
    for (const anmObserverNode* node = observers; node; node = node->next) {
        if (node->observer == observer)
            return true;
    }
    return false;
}

void anmObservable::sweepRemovedObservers()
{
    removedDuringForward = false;
    anmObserverNode** link = &observers;
    while (*link) {
        anmObserverNode* node = *link;
        if (node->observer) {
            link = &node->next;
        } else {
            *link = node->next;
            delete node;
        }
    }
}
