#ifndef ANM_QTLENSCONTROLLER_H
#define ANM_QTLENSCONTROLLER_H

#include "anm/interaction/anmLensController.h"

class QMouseEvent;
class QPoint;
class QPointF;

// The lens controller fed with Qt mouse events: each adapter turns the
// event's buttons and keys into input bits and its widget position into a
// device point.
class anmQtLensController : public anmLensController
{
public:
    // As anmLensController.
    anmQtLensController(anmLens* lens = nullptr, anmLensSpace* lensSpace = nullptr);

    // Qt's device axis points down: the transform must not mirror for it.
    void viewAttached() override;

    // A press: the pressed button and the keys held, at the event's position
    // (fractional widget pixels). Null is ignored.
    void mousePress(const QMouseEvent* e);
    // A move (hovering when no button is held). Null is ignored.
    void mouseMove(const QMouseEvent* e);
    // The end point is passed separately: the view decides where a drag ends.
    void mouseRelease(const anmPoint& p, const QMouseEvent* e);
    // The same with a Qt point.
    void mouseRelease(const QPointF& p, const QMouseEvent* e);

private:
    void takeInput(int buttons, int modifiers);
};

#endif
