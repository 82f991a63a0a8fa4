#ifndef ANM_OBSERVABLE_H
#define ANM_OBSERVABLE_H

#include "anm/core/anmObject.h"

// Copy of a forwarded event's arguments; lives on the forwarding call's stack
// and is valid only during the observer's handleEvent.
struct anmForwardedEvent {
    int code;
    anmObject* sender;
    std::intptr_t what;
    std::intptr_t extra;
};

// Observers are weak: no reference is taken or released for them.
struct anmObserverNode {
    anmObject* observer;
    bool wantsForwarded; // also receives forwards of events that are forwards
    anmObserverNode* next;
};

// An object that forwards every event it handles to its observers as
// anmEvent::Forwarded (sender = this, what = address of an anmForwardedEvent).
class anmObservable : public anmObject {
public:
    anmObservable();
    anmObservable(const anmObservable&) = delete;
    anmObservable& operator=(const anmObservable&) = delete;
    ~anmObservable() override;

    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override;

    // Registers an observer at the end of the list; registering it again only
    // updates its wantsForwarded choice. Null is ignored.
    void addObserver(anmObject* observer, bool wantsForwarded = false);
    // Unregisters an observer; false when it was not registered. Safe to call
    // from inside an observer's handler.
    bool removeObserver(anmObject* observer);
    bool hasObserver(const anmObject* observer) const;

    bool notifyObservers;
    anmObserverNode* observers;

private:
    void sweepRemovedObservers();

    int forwardDepth = 0;
    bool removedDuringForward = false;
};

inline const anmForwardedEvent* anmForwardedEventOf(std::intptr_t what)
{
    return anmEventPointer<const anmForwardedEvent>(what);
}

#endif
