#include "anm/core/anmObject.h"

std::uint32_t anmPendingHeapCount = 0;

namespace {

// Blocks obtained by anmObject's allocation function whose object has not
// claimed them yet. A constructor claims the innermost block it lies in, so
// an object constructed while another allocation is pending (a temporary in
// a new-expression's arguments, say) is not mistaken for the allocated one.
struct PendingBlock {
    const char* begin;
    std::size_t size;
};

constexpr int maxPendingBlocks = 64;
PendingBlock pendingBlocks[maxPendingBlocks];
int pendingBlockCount = 0;

void notePending(void* p, std::size_t size)
{
    ++anmPendingHeapCount;
    if (pendingBlockCount < maxPendingBlocks)
        pendingBlocks[pendingBlockCount++] = PendingBlock{static_cast<const char*>(p), size};
}

void forgetPending(void* p)
{
    for (int i = pendingBlockCount - 1; i >= 0; --i) {
        if (pendingBlocks[i].begin == p) {
            for (int j = i + 1; j < pendingBlockCount; ++j)
                pendingBlocks[j - 1] = pendingBlocks[j];
            --pendingBlockCount;
            if (anmPendingHeapCount > 0)
                --anmPendingHeapCount;
            return;
        }
    }
}

} // namespace

anmObject::anmObject()
    : refCount(0), heapOwned(false)
{
    claimAllocation();
}

anmObject::anmObject(const anmObject&)
    : refCount(0), heapOwned(false)
{
    claimAllocation();
}

anmObject& anmObject::operator=(const anmObject&)
{
    // The reference count and ownership belong to this object, not its value.
    return *this;
}

anmObject::~anmObject() = default;

void anmObject::claimAllocation()
{
    if (anmPendingHeapCount == 0)
        return;
    const char* self = reinterpret_cast<const char*>(this);
    for (int i = pendingBlockCount - 1; i >= 0; --i) {
        const PendingBlock& b = pendingBlocks[i];
        // Compare as integers: the blocks are unrelated allocations.
        const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(self);
        const std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(b.begin);
        if (s >= lo && s - lo < b.size) {
            for (int j = i + 1; j < pendingBlockCount; ++j)
                pendingBlocks[j - 1] = pendingBlocks[j];
            --pendingBlockCount;
            --anmPendingHeapCount;
            heapOwned = true;
            return;
        }
    }
    // More allocations pending than recorded (absurdly deep nesting): fall
    // back to counting alone.
    if (anmPendingHeapCount > static_cast<std::uint32_t>(pendingBlockCount)) {
        --anmPendingHeapCount;
        heapOwned = true;
    }
}

int anmObject::handleEvent(int, anmObject*, std::intptr_t, std::intptr_t)
{
    return 0;
}

void* anmObject::operator new(std::size_t size)
{
    void* p = ::operator new(size);
    notePending(p, size);
    return p;
}

void* anmObject::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    void* p = ::operator new(size, std::nothrow);
    if (p)
        notePending(p, size);
    return p;
}

void anmObject::operator delete(void* p) noexcept
{
    // Only reached without construction when a constructor threw.
    forgetPending(p);
    ::operator delete(p);
}

void anmObject::operator delete(void* p, const std::nothrow_t&) noexcept
{
    forgetPending(p);
    ::operator delete(p);
}

void anmRef(anmObject* object)
{
    if (!object)
        return;
    ++object->refCount;
    object->handleEvent(anmEvent::Referenced, nullptr, 0, 0);
}

void anmUnref(anmObject* object)
{
    if (!object || object->refCount == 0)
        return;
    --object->refCount;
    object->handleEvent(anmEvent::Unreferenced, nullptr, 0, 0);
    // Read again: the handler may have changed the count (cycle breaking).
    if (object->refCount == 0 && object->heapOwned)
        delete object;
}
