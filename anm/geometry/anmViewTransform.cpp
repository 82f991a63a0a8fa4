/*
 * Converts coordinates linearly between the world and device rectangles, one axis at a time, and
 * maps bounds corner by corner through the same per-axis functions. The flags only decide whether
 * y is mirrored; every y conversion asks isFlipped on each call.
 */
#include "anm/geometry/anmViewTransform.h"

anmViewTransform::anmViewTransform()
    : flags(WorldYUp | DeviceYUp), world(0.0f, 0.0f, 1.0f, 1.0f), device(0.0f, 0.0f, 1.0f, 1.0f)
{
}

anmViewTransform::anmViewTransform(const anmBounds& worldRect, const anmBounds& deviceRect)
    : flags(WorldYUp | DeviceYUp), world(worldRect), device(deviceRect)
{
}

anmViewTransform::~anmViewTransform() = default;

float anmViewTransform::toWorldX(float x) const
{
    // The fraction across the device rectangle is reused across the world one: device x0 0 and
    // width 200 with world x0 10 and width 20 map x 50 to 15.
    return world.x0 + world.width() * ((x - device.x0) / device.width());
}

float anmViewTransform::toWorldY(float y) const
{
    const float t = (y - device.y0) / device.height();
    // When flipped, t is measured from the other end: device height 100, world y0 0 and height 10
    // map device y 20 to world y 8.
    return world.y0 + world.height() * (isFlipped() ? 1.0f - t : t);
}

float anmViewTransform::toDeviceX(float x) const
{
    return device.x0 + device.width() * ((x - world.x0) / world.width());
}

float anmViewTransform::toDeviceY(float y) const
{
    float e = device.height() * ((y - world.y0) / world.height());
    if (isFlipped())
        e = device.height() - e;
    return device.y0 + e;
}

anmBounds anmViewTransform::toWorld(const anmBounds& b) const
{
    return anmBounds(toWorldX(b.x0), toWorldY(b.y0), toWorldX(b.x1), toWorldY(b.y1));
}

anmBounds anmViewTransform::toDevice(const anmBounds& b) const
{
    return anmBounds(toDeviceX(b.x0), toDeviceY(b.y0), toDeviceX(b.x1), toDeviceY(b.y1));
}

void anmViewTransform::setDeviceOrigin(float x, float y)
{
    // Translating by the difference keeps the size; an x0 of 10 moved to origin 30 shifts both
    // sides by 20.
    device.translate(x - device.x0, y - device.y0);
}
