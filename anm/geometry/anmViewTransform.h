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
    enum Flag { WorldYUp = 1, DeviceYUp = 2 };

    // Both flags set, world = device = (0, 0, 1, 1).
    anmViewTransform();
    // Both flags set.
    anmViewTransform(const anmBounds& worldRect, const anmBounds& deviceRect);
    ~anmViewTransform() override;

    void setWorldYUp(bool on) { flags.set(WorldYUp, on); }
    void setDeviceYUp(bool on) { flags.set(DeviceYUp, on); }
    bool isFlipped() const { return ((flags.bits & WorldYUp) != 0) != ((flags.bits & DeviceYUp) != 0); }

    void setWorld(const anmBounds& b) { world = b; }
    void setDevice(const anmBounds& b) { device = b; }

    float toWorldX(float x) const;
    float toWorldY(float y) const;
    float toDeviceX(float x) const;
    float toDeviceY(float y) const;

    anmPoint toWorld(const anmPoint& p) const { return anmPoint(toWorldX(p.x), toWorldY(p.y)); }
    anmPoint toWorld(float x, float y) const { return anmPoint(toWorldX(x), toWorldY(y)); }
    anmPoint toDevice(const anmPoint& p) const { return anmPoint(toDeviceX(p.x), toDeviceY(p.y)); }
    anmPoint toDevice(float x, float y) const { return anmPoint(toDeviceX(x), toDeviceY(y)); }
    // Maps the corners (x0, y0) and (x1, y1); the result is normalised.
    anmBounds toWorld(const anmBounds& b) const;
    anmBounds toDevice(const anmBounds& b) const;

    // Moves the device rectangle so that its min corner is (x, y).
    void setDeviceOrigin(float x, float y);

    anmFlags flags;
    anmBounds world;
    anmBounds device;
};

#endif
