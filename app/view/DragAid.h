#ifndef DRAGAID_H
#define DRAGAID_H

#include <QPointF>

class QWidget;

// Keeps a drag from working through stale input. Called by a view at the end
// of a move while a button is held, drainPendingEvents takes the input events
// already waiting for that view (at most maxTakenEvents, stopping after a
// left-button press or release) and then dispatches them at once, nested in
// the current handler. A left release among them is noted with its position
// and switches moves off, so the view ignores the moves dispatched with it
// and ends the drag where the button was released. Events past the stop stay
// pending in their order; a quit request is never taken, so it is not lost.
//
// The moves-enabled state and the release position are process-wide: the
// view's handlers may run nested inside one another through the drain.
class DragAid
{
public:
    static constexpr int maxTakenEvents = 11;

    static void drainPendingEvents(QWidget *view);

    static bool movesEnabled();
    // Every release of the view switches moves on again.
    static void enableMoves();
    // Widget coordinates of the release met by the last drain that met one.
    static QPointF releasePosition();
};

#endif
