/*
 * Checks anmList, a doubly linked list of reference-counted anmObject elements that tells its
 * observers about additions and removals. The fixture registers a Watcher that receives each event
 * as a forwarded event and records its code, sender, payload and the sender's reference count at
 * that moment. elements() and expectConsistent() walk the links forward and backward so each test
 * can check order, links and count together. The tests cover appending, what remove returns, when
 * removal is reported relative to the release, silent destruction, both cursor kinds, and
 * replacing an element through a cursor.
 */
#include "anm/core/anmList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Event {
    int code;
    anmObject* sender;
    std::intptr_t what;
    // Read when the event arrives, so a test can tell whether the list still held the element
    // then.
    std::uint32_t senderCount; // the sender's reference count at the event
};

// Counts its own destructions.
class Element : public anmObject {
public:
    explicit Element(int* deaths = nullptr) : deaths(deaths) {}
    ~Element() override
    {
        if (deaths)
            ++*deaths;
    }
    // Null means deaths are not counted.
    int* deaths;
};

// Sees every event the list sends, through its forwarding.
class Watcher : public anmObject {
public:
    int handleEvent(int code, anmObject*, std::intptr_t what, std::intptr_t) override
    {
        if (code != anmEvent::Forwarded)
            return 0;
        const anmForwardedEvent* e = anmForwardedEventOf(what);
        // Reference-count events are skipped so only list changes are recorded.
        if (e->code == anmEvent::Referenced || e->code == anmEvent::Unreferenced)
            return 0;
        events.push_back({e->code, e->sender, e->what, e->sender ? e->sender->refCount : 0u});
        return 0;
    }
    std::vector<Event> events;
};

class ListTest : public testing::Test {
protected:
    void SetUp() override { list.addObserver(&watcher); }

    std::vector<anmObject*> elements() const
    {
        std::vector<anmObject*> out;
        for (const anmListNode* n = list.first; n; n = n->next)
            out.push_back(n->element);
        return out;
    }
    // Walks backward and checks the links agree with the forward order.
    void expectConsistent() const
    {
        std::vector<anmObject*> backward;
        for (const anmListNode* n = list.last; n; n = n->prev)
            backward.insert(backward.begin(), n->element);
        EXPECT_EQ(backward, elements());
        EXPECT_EQ(list.count, static_cast<std::int32_t>(backward.size()));
    }

    // Declared before the list, so they outlive it.
    Watcher watcher;
    Element a, b, c;
    anmList list;
};

TEST_F(ListTest, AppendReferencesAndReportsEachNode)
{
    anmListNode* n1 = list.append(&a);
    anmListNode* n2 = list.append(&b);
    // Each append makes a new node and takes a new reference, so a ends with two.
    anmListNode* n3 = list.append(&a); // the same element again: its own node
    EXPECT_EQ(n3, list.last);
    EXPECT_EQ(n1, list.first);
    EXPECT_EQ(elements(), (std::vector<anmObject*>{&a, &b, &a}));
    expectConsistent();
    EXPECT_EQ(a.refCount, 2u);
    EXPECT_EQ(b.refCount, 1u);

    ASSERT_EQ(watcher.events.size(), 3u);
    const anmListNode* nodes[] = {n1, n2, n3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(watcher.events[i].code, anmEvent::ElementAdded);
        EXPECT_EQ(watcher.events[i].sender, nodes[i]->element);
        // The event's payload carries the new node.
        EXPECT_EQ(anmEventPointer<anmListNode>(watcher.events[i].what), nodes[i]);
    }

    // Removing one of the two nodes of a leaves the other.
    list.remove(n1);
    EXPECT_EQ(elements(), (std::vector<anmObject*>{&b, &a}));
    EXPECT_EQ(a.refCount, 1u);
    // Emptying the list releases every reference before the test ends.
    list.remove(list.first);
    list.remove(list.first);
}

TEST_F(ListTest, RemoveReturnsTheNodeToContinueWith)
{
    // Index removed from a list of three (or -1: the only node of one).
    struct Case {
        int removed;
        int expectedIndex; // into the list before removal; -1 for null
    };
    // remove returns the node after the removed one, or the one before it when the last node goes,
    // or null when the list becomes empty: from three nodes, removing index 0 gives 1, index 1
    // gives 2, and index 2 gives 1.
    const Case cases[] = {{0, 1}, {1, 2}, {2, 1}, {-1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        anmList l;
        std::vector<anmListNode*> nodes;
        if (c.removed < 0) {
            nodes.push_back(l.append(&a));
        } else {
            for (anmObject* e : {&a, &b, &this->c})
                nodes.push_back(l.append(e));
        }
        anmListNode* victim = nodes[c.removed < 0 ? 0 : c.removed];
        anmListNode* result = l.remove(victim);
        EXPECT_EQ(result, c.expectedIndex < 0 ? nullptr : nodes[c.expectedIndex]);
        if (c.removed < 0) {
            EXPECT_EQ(l.first, nullptr);
            EXPECT_EQ(l.last, nullptr);
            EXPECT_EQ(l.count, 0);
        } else {
            EXPECT_EQ(l.count, 2);
        }
        while (l.first)
            l.remove(l.first);
    }
    // Each local list was emptied, so every reference it took has been returned.
    EXPECT_EQ(a.refCount + b.refCount + c.refCount, 0u);
    EXPECT_EQ(list.remove(nullptr), nullptr);
}

TEST_F(ListTest, RemovalIsReportedWhileTheElementIsStillHeld)
{
    int deaths = 0;
    Element* heap = new Element(&deaths);
    list.append(&a);
    anmListNode* node = list.append(heap);
    list.append(&b);
    watcher.events.clear();

    EXPECT_EQ(list.remove(node), list.last);
    expectConsistent();
    ASSERT_EQ(watcher.events.size(), 1u);
    EXPECT_EQ(watcher.events[0].code, anmEvent::ElementRemoved);
    EXPECT_EQ(watcher.events[0].sender, heap);
    EXPECT_EQ(watcher.events[0].what, 0);
    // A count of 1 shows the event went out before the list dropped its reference.
    EXPECT_EQ(watcher.events[0].senderCount, 1u);
    EXPECT_EQ(deaths, 1); // then released: the list held the only reference
}

TEST_F(ListTest, DestructionReleasesEachNodeOnceWithoutEvents)
{
    int deaths = 0;
    Element* kept = new Element(&deaths);
    Element* owned = new Element(&deaths);
    // The extra reference lets kept outlive the list.
    anmRef(kept);
    {
        anmList doomed;
        doomed.append(kept);
        doomed.append(owned);
        doomed.append(kept);
        doomed.addObserver(&watcher);
        // Its own reference plus one per node: 1 + 2 = 3.
        EXPECT_EQ(kept->refCount, 3u);
    }
    // The list sent no events while being destroyed, though the watcher observed it.
    EXPECT_TRUE(watcher.events.empty());
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(kept->refCount, 1u);
    anmUnref(kept);
    EXPECT_EQ(deaths, 2);
}

TEST_F(ListTest, ContentsChangedIsReported)
{
    list.contentsChanged();
    ASSERT_EQ(watcher.events.size(), 1u);
    EXPECT_EQ(watcher.events[0].code, anmEvent::ContentsChanged);
    // A whole-list change has no single element to name as sender.
    EXPECT_EQ(watcher.events[0].sender, nullptr);
}

// Both cursor kinds move the same way.
template <typename Cursor, typename List>
void walkCursor(List* list, anmObject* a, anmObject* b, anmObject* c, anmObject* absent)
{
    Cursor cur(list);
    EXPECT_TRUE(cur.isValid());
    EXPECT_EQ(cur.current(), a);
    EXPECT_EQ(cur.next()->element, b);
    EXPECT_EQ(cur.next()->element, c);
    // Stepping past either end yields null and leaves the cursor invalid.
    EXPECT_EQ(cur.next(), nullptr);
    EXPECT_FALSE(cur.isValid());
    EXPECT_EQ(cur.current(), nullptr);
    // From null, next and prev stay null, while first and last restart the walk.
    EXPECT_EQ(cur.next(), nullptr); // a null cursor stays null
    EXPECT_EQ(cur.prev(), nullptr);
    EXPECT_EQ(cur.last()->element, c);
    EXPECT_EQ(cur.prev()->element, b);
    EXPECT_EQ(cur.first()->element, a);
    EXPECT_EQ(cur.prev(), nullptr);

    cur.last();
    EXPECT_FALSE(cur.find(absent));
    // A failed find leaves the cursor where it was.
    EXPECT_EQ(cur.current(), c); // unchanged
    EXPECT_TRUE(cur.find(b));
    EXPECT_EQ(cur.current(), b);
    EXPECT_EQ(cur.cursor, list->first->next);

    // A cursor with no list gives null or false from every call.
    Cursor unbound;
    EXPECT_FALSE(unbound.isValid());
    EXPECT_EQ(unbound.first(), nullptr);
    EXPECT_EQ(unbound.last(), nullptr);
    EXPECT_FALSE(unbound.find(a));
}

TEST_F(ListTest, CursorsWalkFindAndStopAtTheEnds)
{
    Element absent;
    list.append(&a);
    list.append(&b);
    list.append(&c);
    walkCursor<anmListIterator>(&list, &a, &b, &c, &absent);
    walkCursor<anmListConstIterator>(static_cast<const anmList*>(&list), &a, &b, &c, &absent);

    // Both created cursors start at the first node and belong to the caller, who deletes them.
    anmListIterator* it = list.createIterator();
    anmListConstIterator* cit = static_cast<const anmList&>(list).createConstIterator();
    EXPECT_EQ(it->list, &list);
    EXPECT_EQ(it->cursor, list.first);
    EXPECT_EQ(cit->list, &list);
    EXPECT_EQ(cit->cursor, list.first);
    delete it;
    delete cit;

    anmList empty;
    anmListIterator onEmpty(&empty);
    EXPECT_FALSE(onEmpty.isValid());
    EXPECT_EQ(onEmpty.current(), nullptr);
}

TEST_F(ListTest, SetReplacesAndReportsOnlyAnAddition)
{
    int deaths = 0;
    Element* replaced = new Element(&deaths);
    list.append(&a);
    list.append(replaced);
    watcher.events.clear();

    anmListIterator cur(&list);
    // Setting the element the node already holds takes no reference and sends nothing.
    cur.set(&a); // already there: nothing
    EXPECT_EQ(a.refCount, 1u);
    EXPECT_TRUE(watcher.events.empty());

    ASSERT_TRUE(cur.find(replaced));
    cur.set(&b);
    // The replaced element loses the list's only reference and is destroyed, yet no ElementRemoved
    // event is sent.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(b.refCount, 1u);
    EXPECT_EQ(list.last->element, &b);
    EXPECT_EQ(list.count, 2);
    ASSERT_EQ(watcher.events.size(), 1u);
    EXPECT_EQ(watcher.events[0].code, anmEvent::ElementAdded);
    EXPECT_EQ(watcher.events[0].sender, &b);
    EXPECT_EQ(anmEventPointer<anmListNode>(watcher.events[0].what), list.last);

    cur.next(); // off the end: set does nothing
    // With the cursor off the end, set takes no reference and sends no event.
    cur.set(&c);
    EXPECT_EQ(c.refCount, 0u);
    EXPECT_EQ(watcher.events.size(), 1u);
}

} // namespace
