#ifndef ANM_DROPOFF_H
#define ANM_DROPOFF_H

#include "anm/core/anmObject.h"

// Height profile across a lens shoulder: u runs from 0 at the focus edge to 1
// at the outer edge, the value from 1 down to 0. The base profile is linear.
class anmDropoff : public anmObject
{
public:
    anmDropoff();
    ~anmDropoff() override;

    // The height factor at shoulder distance u (1 - u for the linear profile).
    virtual float value(float u) const;
    // Profile family; 1 is the linear profile.
    virtual int kind() const;
    // True for the straight-line profile.
    virtual bool isLinear() const;

private:
    anmDropoff(const anmDropoff&) = delete;
    anmDropoff& operator=(const anmDropoff&) = delete;
};

#endif
