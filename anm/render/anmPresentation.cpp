/*
 * Implements the base renderer's shared state: counted references to the lens space and the source
 * buffers, the option bits, the quality level and the background colour, plus displaceRing, which
 * subclasses use to push a ring through the lens space. The constructor starts with
 * ReservedOption2 set and opaque black as background.
 */
#include "anm/render/anmPresentation.h"

#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmVector.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/render/anmSourceBuffers.h"

anmPresentation::anmPresentation(anmSourceBuffers* buffers)
    : lensSpace_(nullptr), quality_(0), background_(0, 0, 0, 255), options_(ReservedOption2), sourceBuffers_(nullptr)
{
    // sourceBuffers_ is null here, so the replace only takes a reference to `buffers` and releases
    // nothing.
    anmReplaceRef(sourceBuffers_, buffers);
}

anmPresentation::~anmPresentation()
{
    anmLensSpace* space = lensSpace_;
    // The lens space is detached before its release, as the buffers are below.
    lensSpace_ = nullptr;
    anmUnref(space);
    // Cleared first: the buffers may be dying already and look back at us.
    anmSourceBuffers* buffers = sourceBuffers_;
    sourceBuffers_ = nullptr;
    anmUnref(buffers);
}

int anmPresentation::handleEvent(int code, anmObject*, std::intptr_t, std::intptr_t)
{
    // When the buffers and this object hold only each other, the release in
    // progress deletes this object, and its destructor releases the buffers.
    if (code == anmEvent::Unreferenced && refCount == 1 && sourceBuffers_ != nullptr
        && sourceBuffers_->presentation() == this && sourceBuffers_->refCount == 1)
        refCount = 0;
    return 0;
}

void anmPresentation::setSourceBuffers(anmSourceBuffers* buffers)
{
    anmReplaceRef(sourceBuffers_, buffers);
}

anmSourceBuffers* anmPresentation::sourceBuffers() const
{
    return sourceBuffers_;
}

void anmPresentation::setLensSpace(anmLensSpace* space)
{
    anmReplaceRef(lensSpace_, space);
}

anmLensSpace* anmPresentation::lensSpace() const
{
    return lensSpace_;
}

void anmPresentation::setReservedOption(bool on)
{
    options_.set(ReservedOption, on);
}

bool anmPresentation::reservedOption() const
{
    return (options_.bits & ReservedOption) != 0;
}

void anmPresentation::setQuality(int quality)
{
    quality_ = quality;
}

int anmPresentation::quality() const
{
    return quality_;
}

void anmPresentation::setReservedOption2(bool on)
{
    options_.set(ReservedOption2, on);
}

bool anmPresentation::reservedOption2() const
{
    return (options_.bits & ReservedOption2) != 0;
}

void anmPresentation::setBackground(int red, int green, int blue)
{
    background_.red = red;
    background_.green = green;
    background_.blue = blue;
}

void anmPresentation::displaceRing(anmBounds& ring, float& height)
{
    // Without a lens space the ring stays as it is and its height is 0.
    height = 0.0f;
    if (!lensSpace_)
        return;
    anmPoint top;
    anmPoint bottom;
    anmPoint left;
    anmPoint right;
    anmVector raised;
    lensSpace_->displace(ring.maxYEdgeMidpoint(), &top);
    lensSpace_->displace(ring.minYEdgeMidpoint(), &bottom);
    lensSpace_->displace(ring.minXEdgeMidpoint(), &left);
    // Only the right midpoint's call asks for the raised vector, so the ring height is the surface
    // height there.
    lensSpace_->displace(ring.maxXEdgeMidpoint(), &right, &raised);
    // set gives a first box from one coordinate of each displaced midpoint; the extends then widen
    // it until every midpoint lies inside, whatever order displacement left them in.
    ring.set(left.x, top.y, right.x, bottom.y);
    ring.extend(top);
    ring.extend(bottom);
    ring.extend(left);
    ring.extend(right);
    height = raised.z;
}
