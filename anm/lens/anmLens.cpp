/*
 * Implements what every lens kind shares: a counted dropoff profile, height sampling, the relation
 * between height and magnification, and the property setters. Derived lenses supply the bounds and
 * the shape. Each setter writes its field, then calls changed, which sends PropertyChanged only
 * while notifyChanges is on.
 */
#include "anm/lens/anmLens.h"

#include "anm/lens/anmDropoff.h"

#include <cmath>

anmLens::anmLens(anmDropoff* profile)
    : fold(0.0f, 0.0f), position(0.0f, 0.0f), height(0.0f), scoop(0.0f),
      dropoff(profile ? profile : new anmDropoff), notifyChanges(true)
{
    // The lens holds a reference to the profile, whether it was passed in or created here; the
    // destructor releases it.
    anmRef(dropoff);
}

anmLens::~anmLens()
{
    anmUnref(dropoff);
}

anmBounds anmLens::bounds() const
{
    anmBounds b;
    getBounds(b);
    return b;
}

anmBounds anmLens::focusBounds() const
{
    anmBounds b;
    getFocusBounds(b);
    return b;
}

void anmLens::setFocusBounds(const anmBounds&) {}

void anmLens::setBounds(const anmBounds&) {}

void anmLens::adjustOffset(const anmPoint&, anmPoint*) {}

float anmLens::heightAt(const anmPoint& point) const
{
    // shape sees the point relative to the focus centre, so the surface moves with position.
    return shape(anmPoint(point.x - position.x, point.y - position.y)) * height;
}

float anmLens::magnification(float viewDistance) const
{
    // Example: with d = 10 and height 5 the magnification is 10 / 5 = 2.
    return viewDistance / (viewDistance - height);
}

float anmLens::profile(float u) const
{
    // A u at or below 0, or NaN, lies in the focus and gives full height; a u at or above 1 is
    // past the outer edge.
    if (!(u > 0.0f))
        return 1.0f;
    if (u >= 1.0f)
        return 0.0f;
    const float v = dropoff->value(u);
    // A non-positive profile value is clamped to 0 before the scoop is applied.
    if (!(v > 0.0f))
        return 0.0f;
    // Without scoop the dropoff value passes through unchanged. Example: u = 0.5, v = 0.5, scoop 1
    // gives 0.5 - 0.5 * sin(0.785) = 0.5 - 0.354 = 0.146.
    if (!(scoop > 0.0f))
        return v;
    // The sag grows towards the outer edge; the angle and sine are taken in double.
    return static_cast<float>(v - v * std::sin(u * 1.5707963) * scoop);
}

void anmLens::setMagnification(float m, float viewDistance, bool keepFocusSize)
{
    const float d = viewDistance;
    anmBounds focus;
    // The old height and focus must be read before height is overwritten.
    float oldHeight = height;
    if (keepFocusSize)
        getFocusBounds(focus);

    // Inverts magnification: d = 10 and m = 2 give height 5, and d / (d - 5) = 2 again.
    const float dOverM = d / m;
    height = d - dOverM;

    if (keepFocusSize) {
        // Scale the focus by old/new magnification about its centre, so it keeps its displayed size.
        const float halfW = focus.width() * (d - height) * 0.5f / (d - oldHeight);
        const float halfH = focus.height() * (d - height) * 0.5f / (d - oldHeight);
        const float cx = focus.centreX();
        const float cy = focus.centreY();
        // The base setFocusBounds does nothing, so only lenses that override it are resized.
        setFocusBounds(anmBounds(cx - halfW, cy - halfH, cx + halfW, cy + halfH));
    }
    changed(MagnificationProperty);
}

void anmLens::setPosition(const anmPoint& p)
{
    position = p;
    changed(PositionProperty);
}

void anmLens::setFold(const anmPoint& f)
{
    fold = f;
    changed(FoldProperty);
}

void anmLens::setFold(float x, float y)
{
    fold = anmPoint(x, y);
    changed(FoldProperty);
}

void anmLens::setScoop(float s)
{
    scoop = s;
    changed(ScoopProperty);
}

void anmLens::changed(int property)
{
    // With notifyChanges off the field is still written but no event is sent; calling changed
    // directly announces it later.
    if (notifyChanges)
        handleEvent(anmEvent::PropertyChanged, this, property, 0);
}
