/*
 * Out-of-line virtual destructor of the flag set; the bits need no cleanup.
 */
#include "anm/core/anmFlags.h"

anmFlags::~anmFlags() = default;
