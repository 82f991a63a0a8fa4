#ifndef ANM_OBJECT_H
#define ANM_OBJECT_H

#include <cstddef>
#include <cstdint>
#include <new>

// Number of anmObject allocations whose object has not been constructed yet.
// Raised by anmObject's allocation function, lowered by the constructor that
// claims the allocation. Single-threaded by design.
extern std::uint32_t anmPendingHeapCount;

// Event codes passed as the first argument of anmObject::handleEvent.
struct anmEvent {
    // The codes.
    enum Code {
        Referenced = 0,      // anmRef, after the count was raised
        Unreferenced = 1,    // anmUnref, after the count was lowered
        ElementAdded = 3,    // sender = element, what = its anmListNode*
        ElementRemoved = 4,  // sender = element
        ContentsChanged = 5,
        PropertyChanged = 7, // sender = the object, what = property number
        Interaction = 8,     // sent by the lens controller to itself
        Forwarded = 9        // sender = observable, what = const anmForwardedEvent*
    };
};

// Root of every reference-counted library object.
//
// Objects created with `new` are marked heap-owned and are deleted by the
// anmUnref that brings their count back to 0. Stack and member objects are
// never deleted by releases. `what` and `extra` are pointer-sized so that
// node and record addresses travel intact; anmEventPointer() reads them back.
class anmObject {
public:
    // The event codes again, so subclasses can name them unqualified.
    enum EventCode {
        Referenced = anmEvent::Referenced,
        Unreferenced = anmEvent::Unreferenced,
        ElementAdded = anmEvent::ElementAdded,
        ElementRemoved = anmEvent::ElementRemoved,
        ContentsChanged = anmEvent::ContentsChanged,
        PropertyChanged = anmEvent::PropertyChanged,
        Interaction = anmEvent::Interaction,
        Forwarded = anmEvent::Forwarded
    };

    anmObject();
    // A copy is a new object: it starts unreferenced and detects its own
    // heap ownership; nothing of the bookkeeping is copied.
    anmObject(const anmObject& other);
    // Copies no bookkeeping: the count and heap ownership stay this object's.
    anmObject& operator=(const anmObject& other);
    virtual ~anmObject();

    // Receives event `code` (an anmEvent::Code) from `sender`; the meaning of
    // `what` and `extra` depends on the code. The base object ignores every
    // event. The library does not use the result; handlers return 0.
    virtual int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra);

    // Class-level allocation: marks the next anmObject constructed inside the
    // obtained block as heap-owned. Arrays are never heap-owned.
    static void* operator new(std::size_t size);
    // The same, null instead of failure.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    // Placement: the object is not heap-owned.
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    // Frees a block (and forgets it if its object was never constructed).
    static void operator delete(void* p) noexcept;
    // Frees a block from the nothrow allocation whose constructor failed.
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
    // Placement counterpart; frees nothing.
    static void operator delete(void*, void*) noexcept {}

    std::uint32_t refCount; // references taken by anmRef and not yet released
    bool heapOwned; // created by `new`: the last anmUnref deletes it

private:
    void claimAllocation();
};

// Takes one reference; null does nothing.
void anmRef(anmObject* object);
// Releases one reference; null or an unreferenced object does nothing.
// Deletes a heap-owned object whose count is 0 after its Unreferenced handler.
void anmUnref(anmObject* object);

// Reference-holding member replacement: an equal pointer does nothing,
// otherwise the old one is released and the new one stored and referenced.
template <typename T>
inline void anmReplaceRef(T*& member, T* value)
{
    if (member == value)
        return;
    anmUnref(member);
    member = value;
    anmRef(member);
}

// Event argument <-> pointer: the pointer carried in `what` or `extra`.
template <typename T>
inline T* anmEventPointer(std::intptr_t arg)
{
    return reinterpret_cast<T*>(arg);
}

// A pointer as an event argument.
template <typename T>
inline std::intptr_t anmEventArg(T* pointer)
{
    return reinterpret_cast<std::intptr_t>(pointer);
}

#endif
