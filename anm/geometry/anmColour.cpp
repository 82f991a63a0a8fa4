/*
 * Defines the colour's virtual destructor out of line.
 */
#include "anm/geometry/anmColour.h"

anmColour::~anmColour() = default;
