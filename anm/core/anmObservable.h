#ifndef ANM_OBSERVABLE_H
#define ANM_OBSERVABLE_H

#include "anm/core/anmObject.h"

// Copy of a forwarded event's arguments; lives on the forwarding call's stack
// and is valid only during the observer's handleEvent.
struct anmForwardedEvent {
    int code; // the original event code
    anmObject* sender; // the original sender
    std::intptr_t what; // the original first argument
    std::intptr_t extra; // the original second argument
};

// Observers are weak: no reference is taken or released for them.
struct anmObserverNode {
    anmObject* observer; // not held; null once removed during a forward
    bool wantsForwarded; // also receives forwards of events that are forwards
    anmObserverNode* next; // the next registered observer, in registration order
};

// An object that forwards every event it handles to its observers as
// anmEvent::Forwarded (sender = this, what = address of an anmForwardedEvent).
class anmObservable : public anmObject {
public:
    anmObservable();
    anmObservable(const anmObservable&) = delete;
    anmObservable& operator=(const anmObservable&) = delete;
    ~anmObservable() override;

    // Forwards the event to every observer (observers that did not ask for
    // forwards of forwards skip Forwarded events); nothing while
    // notifyObservers is off.
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override;

    // Registers an observer at the end of the list; registering it again only
    // updates its wantsForwarded choice. Null is ignored.
    void addObserver(anmObject* observer, bool wantsForwarded = false);
    // Unregisters an observer; false when it was not registered. Safe to call
    // from inside an observer's handler.
    bool removeObserver(anmObject* observer);
    // True when `observer` is registered.
    bool hasObserver(const anmObject* observer) const;

    bool notifyObservers; // whether events are forwarded; on by default
    anmObserverNode* observers; // the registered observers, owned by this object

private:
    void sweepRemovedObservers();

    int forwardDepth = 0;
    bool removedDuringForward = false;
};

// The forwarded event record carried in a Forwarded event's `what`.
inline const anmForwardedEvent* anmForwardedEventOf(std::intptr_t what)
{
    return anmEventPointer<const anmForwardedEvent>(what);
}

#endif
