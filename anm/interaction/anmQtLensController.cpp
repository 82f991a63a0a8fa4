/*
 * Adapts Qt mouse events to the lens controller. Each handler first has takeInput turn the event's
 * buttons and modifiers into the controller's input bits, then passes a point to press, move or
 * release. A press or release reports only the button that changed, while a move reports every
 * button held.
 */
#include "anm/interaction/anmQtLensController.h"

#include "anm/geometry/anmViewTransform.h"

#include <QMouseEvent>
#include <QPointF>

namespace
{
// Keeps the event's widget position as a float point, fraction included.
anmPoint widgetPoint(const QMouseEvent* e)
{
    // Kept with its fraction: on a HiDPI screen it tells device pixels apart.
    const QPointF p = e->position();
    return anmPoint(static_cast<float>(p.x()), static_cast<float>(p.y()));
}
} // namespace

anmQtLensController::anmQtLensController(anmLens* lens, anmLensSpace* lensSpace)
    : anmLensController(lens, lensSpace)
{
}

void anmQtLensController::viewAttached()
{
    // Qt widget y grows downwards, so the device-y-up flag is cleared on the attached transform;
    // with no transform attached nothing changes.
    if (viewTransform_)
        viewTransform_->flags.set(anmViewTransform::DeviceYUp, false);
}

void anmQtLensController::takeInput(int buttons, int modifiers)
{
    // Clears the bits under InputMask and keeps the rest, so a button or key no longer reported
    // does not stay set from an earlier event.
    int bits = inputFlags_.bits & ~InputMask;
    if (buttons & Qt::LeftButton)
        bits |= LeftButton;
    if (buttons & Qt::RightButton)
        bits |= RightButton;
    if (buttons & Qt::MiddleButton)
        bits |= MidButton;
    if (modifiers & Qt::ShiftModifier)
        bits |= ShiftKey;
    if (modifiers & Qt::ControlModifier)
        bits |= ControlKey;
    if (modifiers & Qt::AltModifier)
        bits |= AltKey;
    inputFlags_.bits = bits;
}

void anmQtLensController::mousePress(const QMouseEvent* e)
{
    if (!e)
        return;
    // button() names only the button that caused the press; the modifiers are the keys held at
    // that moment.
    takeInput(static_cast<int>(e->button()), static_cast<int>(e->modifiers()));
    press(widgetPoint(e));
}

void anmQtLensController::mouseMove(const QMouseEvent* e)
{
    if (!e)
        return;
    // buttons() is the whole set held during the move, and is empty while hovering.
    takeInput(static_cast<int>(e->buttons()), static_cast<int>(e->modifiers()));
    move(widgetPoint(e), true);
}

void anmQtLensController::mouseRelease(const anmPoint& p, const QMouseEvent* e)
{
    if (!e)
        return;
    // For a release, button() is the button just let go, while the position comes from p rather
    // than from the event.
    takeInput(static_cast<int>(e->button()), static_cast<int>(e->modifiers()));
    release(p);
}

void anmQtLensController::mouseRelease(const QPointF& p, const QMouseEvent* e)
{
    // Narrows the double coordinates to float and forwards them.
    mouseRelease(anmPoint(static_cast<float>(p.x()), static_cast<float>(p.y())), e);
}
