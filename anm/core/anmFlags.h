#ifndef ANM_FLAGS_H
#define ANM_FLAGS_H

#include <cstdint>

// A set of bit flags; owners read `bits` directly.
class anmFlags {
public:
    // Starts with the bits of `initial` set.
    anmFlags(std::int32_t initial = 0) : bits(initial) {}
    anmFlags(const anmFlags&) = default; // copies the bits
    anmFlags& operator=(const anmFlags&) = default; // copies the bits
    virtual ~anmFlags();

    // on: ORs the mask in; off: clears the mask's bits.
    void set(std::int32_t mask, bool on)
    {
        if (on)
            bits |= mask;
        else
            bits &= ~mask;
    }
    // True when every bit of the mask is set.
    bool isSet(std::int32_t mask) const { return (bits & mask) == mask; }
    // True when any bit of the mask is set.
    bool isAnySet(std::int32_t mask) const { return (bits & mask) != 0; }

    std::int32_t bits; // the flags, one per bit; meanings belong to the owner
};

#endif
