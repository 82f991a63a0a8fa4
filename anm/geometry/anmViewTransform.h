#ifndef ANM_VIEWTRANSFORM_H
#define ANM_VIEWTRANSFORM_H

#include "anm/core/anmFlags.h"
#include "anm/core/anmObject.h"
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmPoint.h"

// Maps between a world rectangle (library coordinates) and a device rectangle
// (pixels). The vertical mapping is mirrored when exactly one of WorldYUp and
// DeviceYUp is set; the horizontal one never.
class anmViewTransform : public anmObject {
public:
    // Bits of `flags`: which way y points in each rectangle.
    enum Flag { WorldYUp = 1, DeviceYUp = 2 };

    // Both flags set, world = device = (0, 0, 1, 1).
    anmViewTransform();
    // Both flags set.
    anmViewTransform(const anmBounds& worldRect, const anmBounds& deviceRect);
    ~anmViewTransform() override;

    // Whether world y grows upward.
    void setWorldYUp(bool on) { flags.set(WorldYUp, on); }
    // Whether device y grows upward.
    void setDeviceYUp(bool on) { flags.set(DeviceYUp, on); }
    // True when exactly one of the two y axes points up, so y is mirrored.
    bool isFlipped() const { return ((flags.bits & WorldYUp) != 0) != ((flags.bits & DeviceYUp) != 0); }

    // Sets the world rectangle.
    void setWorld(const anmBounds& b) { world = b; }
    // Sets the device rectangle.
    void setDevice(const anmBounds& b) { device = b; }

    // A device x as world x (linear; a zero-width device rectangle gives no finite value).
    float toWorldX(float x) const;
    // A device y as world y, mirrored when flipped.
    float toWorldY(float y) const;
    // A world x as device x.
    float toDeviceX(float x) const;
    // A world y as device y, mirrored when flipped.
    float toDeviceY(float y) const;

    // A device point in world coordinates.
    anmPoint toWorld(const anmPoint& p) const { return anmPoint(toWorldX(p.x), toWorldY(p.y)); }
    // The device point (x, y) in world coordinates.
    anmPoint toWorld(float x, float y) const { return anmPoint(toWorldX(x), toWorldY(y)); }
    // A world point in device coordinates.
    anmPoint toDevice(const anmPoint& p) const { return anmPoint(toDeviceX(p.x), toDeviceY(p.y)); }
    // The world point (x, y) in device coordinates.
    anmPoint toDevice(float x, float y) const { return anmPoint(toDeviceX(x), toDeviceY(y)); }
    // Maps the corners (x0, y0) and (x1, y1); the result is normalised.
    anmBounds toWorld(const anmBounds& b) const;
    // The same from world to device.
    anmBounds toDevice(const anmBounds& b) const;

    // Moves the device rectangle so that its min corner is (x, y).
    void setDeviceOrigin(float x, float y);

    anmFlags flags; // Flag bits
    anmBounds world; // the rectangle in library coordinates
    anmBounds device; // the same rectangle in pixels
};

#endif
