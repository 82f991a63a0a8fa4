/*
 * Tests for anmObject reference counting and anmObservable event forwarding. anmRef and anmUnref
 * each deliver a Referenced or Unreferenced event through handleEvent, and the last release
 * deletes only an object marked heapOwned. That mark goes only to the object a new-expression
 * created, never to its members, temporaries, copies or array elements. anmObservable passes each
 * event it handles on to weakly held observers in registration order, as a Forwarded call. It
 * filters on the observer's forwarded choice and on notifyObservers, and tolerates removals made
 * while it forwards.
 */
#include "anm/core/anmObject.h"
#include "anm/core/anmObservable.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The four handleEvent arguments, kept so tests can compare them after the call.
struct Event {
    int code;
    anmObject* sender;
    std::intptr_t what;
    std::intptr_t extra;
};

// Records every event it receives and reports its own destruction.
class Recorder : public anmObject {
public:
    // A null destroyed pointer means the destructor reports nothing.
    explicit Recorder(bool* destroyed = nullptr) : destroyed(destroyed) {}
    ~Recorder() override
    {
        if (destroyed)
            *destroyed = true;
    }
    // Sees every call, including the Referenced and Unreferenced events that anmRef and anmUnref
    // send, and always returns 0.
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override
    {
        events.push_back({code, sender, what, extra});
        return 0;
    }
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (const Event& e : events)
            out.push_back(e.code);
        return out;
    }

    bool* destroyed;
    std::vector<Event> events;
};

TEST(ObjectTest, NullAndUnreferencedObjectsAreLeftAlone)
{
    anmRef(nullptr);
    anmUnref(nullptr);

    bool destroyed = false;
    Recorder* r = new Recorder(&destroyed);
    anmUnref(r); // count is 0: no event, no deletion
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(r->events.empty());
    EXPECT_EQ(r->refCount, 0u);
    // The unref at count 0 did not delete the object, so the test must.
    delete r;
}

TEST(ObjectTest, HeapObjectIsDeletedByTheLastRelease)
{
    bool destroyed = false;
    Recorder* r = new Recorder(&destroyed);
    ASSERT_TRUE(r->heapOwned);
    anmRef(r);
    anmRef(r);
    // Two anmRef calls on a fresh object give count 2, one event each.
    EXPECT_EQ(r->refCount, 2u);
    anmUnref(r);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(r->refCount, 1u);
    EXPECT_EQ(r->codes(), (std::vector<int>{anmEvent::Referenced, anmEvent::Referenced, anmEvent::Unreferenced}));
    for (const Event& e : r->events) {
        // Reference events carry no sender and zero what and extra.
        EXPECT_EQ(e.sender, nullptr);
        EXPECT_EQ(e.what, 0);
        EXPECT_EQ(e.extra, 0);
    }
    // The count goes from 1 to 0 on a heapOwned object, so it is deleted here and r must not be
    // used afterwards.
    anmUnref(r);
    EXPECT_TRUE(destroyed);
}

TEST(ObjectTest, StackObjectReceivesBothEventsAndSurvives)
{
    bool destroyed = false;
    Recorder r(&destroyed);
    // On the stack heapOwned is false, so reaching count 0 below sends the event but deletes
    // nothing.
    EXPECT_FALSE(r.heapOwned);
    anmRef(&r);
    anmUnref(&r);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(r.refCount, 0u);
    EXPECT_EQ(r.codes(), (std::vector<int>{anmEvent::Referenced, anmEvent::Unreferenced}));
    r.destroyed = nullptr;
}

// Creates a further library object in its constructor and embeds another.
class Parent : public anmObject {
public:
    // The child gets its own mark from its own new-expression. This is its only reference, so the
    // destructor's anmUnref deletes it.
    Parent() : child(new Recorder) { anmRef(child); }
    ~Parent() override { anmUnref(child); }
    Recorder* child;
    // Built during Parent's construction, after Parent's allocation, yet it must stay unmarked.
    Recorder member;
};

// A polymorphic first base with data, so anmObject's subobject in Mixed cannot start at the
// allocated address.
class OtherBase {
public:
    virtual ~OtherBase() = default;
    int padding[8] = {};
};

// anmObject as second base, the way a widget class mixes it in.
class Mixed : public OtherBase, public anmObject {
};

class Holder : public anmObject {
public:
    // Captures the heapOwned of whatever it was built from, here a temporary.
    explicit Holder(const anmObject& copied) : copyOwned(copied.heapOwned) {}
    bool copyOwned;
};

TEST(ObjectTest, HeapOwnershipLandsOnTheAllocatedObject)
{
    // No allocation may be left pending before or after the test, however it was allocated.
    EXPECT_EQ(anmPendingHeapCount, 0u);

    Parent* p = new Parent;
    EXPECT_TRUE(p->heapOwned);
    EXPECT_TRUE(p->child->heapOwned);
    EXPECT_FALSE(p->member.heapOwned);
    EXPECT_EQ(anmPendingHeapCount, 0u);

    Mixed* m = new Mixed;
    EXPECT_TRUE(m->heapOwned);

    // The nothrow form of new marks the object too.
    Recorder* n = new (std::nothrow) Recorder;
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->heapOwned);

    // A temporary built in the arguments of a new-expression comes after the
    // allocation but must not take its mark.
    Holder* h = new Holder(Recorder());
    EXPECT_TRUE(h->heapOwned);
    EXPECT_FALSE(h->copyOwned);

    // Elements of an array new are not marked, and the array is released with delete[].
    Recorder* array = new Recorder[2];
    EXPECT_FALSE(array[0].heapOwned);
    EXPECT_FALSE(array[1].heapOwned);
    EXPECT_EQ(anmPendingHeapCount, 0u);

    // A copy is a fresh object: unreferenced, with its own ownership.
    anmRef(n);
    // Copying does not carry n's count of 1 or its heap mark.
    Recorder copy(*n);
    EXPECT_FALSE(copy.heapOwned);
    EXPECT_EQ(copy.refCount, 0u);
    Recorder* heapCopy = new Recorder(copy);
    EXPECT_TRUE(heapCopy->heapOwned);
    // Assignment leaves both the target's count and ownership and the source's count unchanged.
    copy = *n;
    EXPECT_EQ(copy.refCount, 0u);
    EXPECT_FALSE(copy.heapOwned);
    EXPECT_EQ(n->refCount, 1u);
    delete heapCopy;
    // n's only reference is released, so n is deleted, and the pointer is nulled.
    anmUnref(n);
    n = nullptr;

    delete[] array;
    delete h;
    delete m;
    delete p;
    EXPECT_EQ(anmPendingHeapCount, 0u);
}

// Two objects referring to each other, breaking the cycle the documented
// way: on Unreferenced, when its own count and its partner's are both 1 and
// the partner refers back, an object zeroes its own count.
class Partner : public anmObject {
public:
    explicit Partner(int* deaths) : deaths(deaths) {}
    // The partner field is cleared before release so the partner's handler, run by this anmUnref,
    // sees the link broken and does not zero its own count.
    ~Partner() override
    {
        ++*deaths;
        anmObject* p = partner;
        partner = nullptr;
        anmUnref(p);
    }
    int handleEvent(int code, anmObject*, std::intptr_t, std::intptr_t) override
    {
        // Releasing a first takes a to 1 while b is at 2, so nothing happens. Releasing b then
        // takes b to 1 with a at 1, so b zeroes its count and is deleted. Its destructor releases
        // a to 0, deleting a, whose destructor then calls anmUnref on b at count 0, which does
        // nothing.
        if (code == anmEvent::Unreferenced && partner && partner->partner == this && refCount == 1
            && partner->refCount == 1)
            refCount = 0;
        return 0;
    }
    void setPartner(Partner* p) { anmReplaceRef(partner, p); }

    int* deaths;
    Partner* partner = nullptr;
};

TEST(ObjectTest, HandlerThatZeroesItsCountBreaksACycle)
{
    for (bool releaseAFirst : {true, false}) {
        SCOPED_TRACE(releaseAFirst);
        int deaths = 0;
        Partner* a = new Partner(&deaths);
        Partner* b = new Partner(&deaths);
        anmRef(a);
        anmRef(b);
        a->setPartner(b);
        b->setPartner(a);
        // anmReplaceRef with the pointer already held neither adds nor drops a reference, so b
        // stays at 2.
        a->setPartner(b); // the same pointer again changes nothing
        EXPECT_EQ(b->refCount, 2u);

        Partner* firstOut = releaseAFirst ? a : b;
        Partner* secondOut = releaseAFirst ? b : a;
        anmUnref(firstOut);
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(firstOut->refCount, 1u);
        // Still one outstanding reference (the partner's) when zeroed.
        anmUnref(secondOut);
        EXPECT_EQ(deaths, 2);
    }
}

// --- observable forwarding ---------------------------------------------

// Copies each forwarded record while it is valid.
class Observer : public anmObject {
public:
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override
    {
        calls.push_back({code, sender, what, extra});
        // Only a Forwarded call with a nonzero what is decoded into a record.
        if (code == anmEvent::Forwarded && what)
            records.push_back(*anmForwardedEventOf(what));
        if (onCall)
            onCall(*this);
        return 0;
    }
    std::vector<Event> calls;
    std::vector<anmForwardedEvent> records;
    std::function<void(Observer&)> onCall;
};

TEST(ObservableTest, ForwardsACopyOfEachEventToObserversInOrder)
{
    anmObservable subject;
    Observer first, second;
    std::vector<Observer*> order;
    first.onCall = [&](Observer& o) { order.push_back(&o); };
    second.onCall = first.onCall;
    subject.addObserver(&first);
    // The second argument is the observer's choice to receive events that are themselves
    // Forwarded.
    subject.addObserver(&second, true);
    EXPECT_EQ(first.refCount, 0u); // observers are weak

    anmObject sender;
    // The Referenced event reaches subject's handleEvent and is forwarded, so each observer gets
    // two calls.
    anmRef(&subject); // a reference is an event like any other
    subject.handleEvent(anmEvent::PropertyChanged, &sender, 4, 7);

    EXPECT_EQ(order, (std::vector<Observer*>{&first, &second, &first, &second}));
    for (Observer* o : {&first, &second}) {
        ASSERT_EQ(o->calls.size(), 2u);
        EXPECT_EQ(o->calls[1].code, anmEvent::Forwarded);
        // The Forwarded call itself names subject as sender with zero extra, and the original
        // arguments arrive only in the record.
        EXPECT_EQ(o->calls[1].sender, &subject);
        EXPECT_EQ(o->calls[1].extra, 0);
        EXPECT_EQ(o->records[0].code, anmEvent::Referenced);
        EXPECT_EQ(o->records[1].code, anmEvent::PropertyChanged);
        EXPECT_EQ(o->records[1].sender, &sender);
        EXPECT_EQ(o->records[1].what, 4);
        EXPECT_EQ(o->records[1].extra, 7);
    }
    anmUnref(&subject);
}

TEST(ObservableTest, FiltersForwardsAndHonoursTheSwitch)
{
    struct Case {
        bool notify;
        int code;
        bool wantsForwarded;
        bool delivered;
    };
    // Delivery happens only when notifyObservers is on and the code is not Forwarded, or the
    // observer asked for forwarded events.
    const Case cases[] = {
        {true, anmEvent::PropertyChanged, false, true},
        {true, anmEvent::PropertyChanged, true, true},
        {true, anmEvent::Forwarded, false, false},
        {true, anmEvent::Forwarded, true, true},
        {false, anmEvent::PropertyChanged, true, false},
        {false, anmEvent::Forwarded, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.notify << " " << c.code << " " << c.wantsForwarded);
        anmObservable subject;
        Observer o;
        subject.addObserver(&o, c.wantsForwarded);
        subject.notifyObservers = c.notify;
        subject.handleEvent(c.code, nullptr, 0, 0);
        EXPECT_EQ(o.calls.size(), c.delivered ? 1u : 0u);
    }
}

TEST(ObservableTest, ChainedObservablesPassForwardsOnlyWhenAsked)
{
    anmObservable source, relay;
    Observer picky, eager;
    source.addObserver(&relay);
    relay.addObserver(&picky, false);
    relay.addObserver(&eager, true);
    // relay receives a Forwarded event from source and passes it on only to eager, whose record
    // keeps code Forwarded and sender source.
    source.handleEvent(anmEvent::ContentsChanged, nullptr, 0, 0);
    EXPECT_TRUE(picky.calls.empty());
    ASSERT_EQ(eager.records.size(), 1u);
    EXPECT_EQ(eager.records[0].code, anmEvent::Forwarded);
    EXPECT_EQ(eager.records[0].sender, &source);
}

TEST(ObservableTest, AddAndRemoveObservers)
{
    anmObservable subject;
    Observer a, b, c;
    // A null observer is ignored and the list stays empty.
    subject.addObserver(nullptr);
    EXPECT_EQ(subject.observers, nullptr);
    subject.addObserver(&a);
    subject.addObserver(&b);
    // Adding a again updates its choice without a second entry, so a gets one Forwarded call and
    // b, which declined, gets none.
    subject.addObserver(&a, true); // again: only the choice changes
    EXPECT_FALSE(subject.removeObserver(&c));
    subject.handleEvent(anmEvent::Forwarded, nullptr, 0, 0);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_TRUE(b.calls.empty());

    EXPECT_TRUE(subject.removeObserver(&a));
    EXPECT_FALSE(subject.removeObserver(&a));
    EXPECT_FALSE(subject.hasObserver(&a));
    EXPECT_TRUE(subject.hasObserver(&b));
    subject.handleEvent(anmEvent::PropertyChanged, nullptr, 0, 0);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 1u);
    // Registration never takes a reference.
    EXPECT_EQ(a.refCount + b.refCount, 0u);
}

TEST(ObservableTest, ObserversMayUnregisterDuringAForward)
{
    anmObservable subject;
    Observer a, b, c;
    subject.addObserver(&a);
    subject.addObserver(&b);
    subject.addObserver(&c);
    // a removes itself and b, which then is not called in this round.
    a.onCall = [&](Observer&) {
        subject.removeObserver(&a);
        subject.removeObserver(&b);
        // a nested forward while the nodes are only marked
        subject.handleEvent(anmEvent::ContentsChanged, nullptr, 0, 0);
    };
    subject.handleEvent(anmEvent::PropertyChanged, nullptr, 0, 0);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_TRUE(b.calls.empty());
    // c gets the nested ContentsChanged and the outer PropertyChanged. a is skipped in the nested
    // round and b in both.
    EXPECT_EQ(c.calls.size(), 2u);
    EXPECT_FALSE(subject.hasObserver(&a));
    EXPECT_FALSE(subject.hasObserver(&b));
    ASSERT_NE(subject.observers, nullptr);
    // Once forwarding ends, removed nodes are unlinked, leaving c alone at the head.
    EXPECT_EQ(subject.observers->observer, &c);
    EXPECT_EQ(subject.observers->next, nullptr);
}

} // namespace
