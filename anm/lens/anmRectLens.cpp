/*
 * Rectangular lens: a focus rectangle centred on `position`, ringed by four shoulder bands whose
 * widths can differ. shape gives 1 inside the focus, 0 outside the outer rectangle, and profile(u)
 * in between, with u the distance out from the focus edge divided by that side's shoulder width.
 * The setters store fields and report changed with a property code. setFocusBounds and setBounds
 * measure the other rectangle before changing anything, so that rectangle stays where it is.
 */
#include "anm/lens/anmRectLens.h"

namespace {

// Inclusive range test that accepts the limits in either order.
inline bool between(float v, float a, float b)
{
    return (a <= v && v <= b) || (b <= v && v <= a);
}

} // namespace

anmRectLens::anmRectLens(float w, float h, anmDropoff* profile)
    : anmLens(profile), focusWidth(w), focusHeight(h), shoulderMinX(0.0f), shoulderMaxX(0.0f),
      shoulderMaxY(0.0f), shoulderMinY(0.0f)
{
    // Shoulders start at 1 on every side, set through setShoulders, so a ShoulderProperty change
    // is reported.
    setShoulders(1.0f, 1.0f, 1.0f, 1.0f);
}

anmRectLens::~anmRectLens() = default;

int anmRectLens::kind() const
{
    return RectKind;
}

void anmRectLens::getFocusBounds(anmBounds& out) const
{
    out.set(focusWidth * -0.5f, focusHeight * -0.5f, focusWidth * 0.5f, focusHeight * 0.5f);
    out.translate(position.x, position.y);
}

void anmRectLens::getBounds(anmBounds& out) const
{
    const float hw = focusWidth * 0.5f;
    const float hh = focusHeight * 0.5f;
    out.set(-shoulderMinX - hw, -shoulderMinY - hh, hw + shoulderMaxX, hh + shoulderMaxY);
    out.translate(position.x, position.y);
}

void anmRectLens::setFocusBounds(const anmBounds& focus)
{
    anmBounds outer;
    // The outer rectangle is read before the focus size changes. Only the size of `focus` is
    // stored; its position is used just to split the outer margin. Example: outer x 0..10 and
    // clamped focus x 2..7 give shoulderMinX 2 and shoulderMaxX 3.
    getBounds(outer);
    focusWidth = focus.width();
    focusHeight = focus.height();
    changed(FocusSizeProperty);

    anmBounds clamped = focus;
    clamped.clampTo(outer);
    setShoulders(clamped.x0 - outer.x0, outer.x1 - clamped.x1, outer.y1 - clamped.y1,
                 clamped.y0 - outer.y0);
}

void anmRectLens::setBounds(const anmBounds& outer)
{
    anmBounds focus;
    getFocusBounds(focus);
    // One notification for both axes; a caller's own suppression is kept.
    const bool notify = notifyChanges;
    notifyChanges = false;
    // The margin is split evenly, e.g. outer height 10 and focus height 4 give 3 on each side.
    const float sy = static_cast<float>((outer.height() - focus.height()) * 0.5);
    setShoulderY(sy, sy);
    const float sx = static_cast<float>((outer.width() - focus.width()) * 0.5);
    setShoulderX(sx, sx);
    notifyChanges = notify;
    changed(ShoulderProperty);
}

float anmRectLens::shape(const anmPoint& local) const
{
    const float px = local.x;
    const float py = local.y;
    const float hw = focusWidth * 0.5f;
    const float hh = focusHeight * 0.5f;

    if (!between(px, -hw - shoulderMinX, hw + shoulderMaxX)
        || !between(py, -hh - shoulderMinY, hh + shoulderMaxY))
        return 0.0f;

    const bool inX = between(px, -hw, hw);
    const bool inY = between(py, -hh, hh);
    if (inX && inY)
        return 1.0f;

    float u;
    if (inY) {
        // In the band beside the focus only x counts, e.g. hw 2, shoulderMaxX 4 and px 3 give u =
        // 0.25.
        u = px >= 0.0f ? (px - hw) / shoulderMaxX : (-px - hw) / shoulderMinX;
    } else if (inX) {
        u = py >= 0.0f ? (py - hh) / shoulderMaxY : (-py - hh) / shoulderMinY;
    } else {
        // Corner: contours are rectangles, so the larger normalised distance wins (ties to y).
        const float dx = (px >= 0.0f ? px : -px) - hw;
        const float sx = px >= 0.0f ? shoulderMaxX : shoulderMinX;
        const float dy = (py >= 0.0f ? py : -py) - hh;
        const float sy = py > 0.0f ? shoulderMaxY : shoulderMinY;
        // Example: dx 1, sx 2, dy 1, sy 4: dy/dx = 1 is below sy/sx = 2, so u = dx/sx = 0.5 rather
        // than dy/sy = 0.25.
        u = (dy / dx < sy / sx) ? dx / sx : dy / sy;
    }
    return profile(u);
}

void anmRectLens::setFocusWidth(float w)
{
    focusWidth = w;
    changed(FocusSizeProperty);
}

void anmRectLens::setFocusHeight(float h)
{
    focusHeight = h;
    changed(FocusSizeProperty);
}

void anmRectLens::setShoulderX(float minX, float maxX)
{
    shoulderMinX = minX;
    shoulderMaxX = maxX;
    changed(ShoulderProperty);
}

void anmRectLens::setShoulderY(float maxY, float minY)
{
    shoulderMaxY = maxY;
    shoulderMinY = minY;
    changed(ShoulderProperty);
}

void anmRectLens::setShoulders(float minX, float maxX, float maxY, float minY)
{
    shoulderMinX = minX;
    shoulderMaxX = maxX;
    shoulderMaxY = maxY;
    shoulderMinY = minY;
    changed(ShoulderProperty);
}
