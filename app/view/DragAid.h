#ifndef DRAGAID_H
#define DRAGAID_H

#include <QPointF>

class QWidget;

// Keeps a drag from working through stale input. Called by a view at the end
// of a move while a button is held, it takes the input events waiting for
// that view (at most maxTakenEvents, stopping after a left-button press or
// release) and dispatches them together. A left release among them is noted
// with its position and switches moves off, so the view ignores the moves
// dispatched with it and ends the drag where the button was released. Events
// past the stop stay pending in their order; a quit request is never taken,
// so it is not lost.
//
// Two ways of taking them up, the same events taken and the same frames
// drawn from them:
// - Queued (the default): the move asks for a take-up and returns; the
//   event loop then delivers what waits, the input for the view is taken
//   out of its way, and a posted event dispatches it. Asks made while one
//   is under way are one ask. Nothing runs nested in the move's handler.
// - Reentrant: drainPendingEvents runs one round of the event dispatch
//   nested in the move's handler and dispatches what it took there.
//
// The moves-enabled state and the release position are process-wide: the
// view's handlers may run nested inside one another through the drain.
class DragAid
{
public:
    static constexpr int maxTakenEvents = 11;

    enum class Mode
    {
        Queued,
        Reentrant
    };
    // The way takePendingInput works; the setting view/dragAid ("reentrant"
    // or "queued", read once) gives it unless set here.
    static Mode mode();
    static void setMode(Mode mode);

    // Takes up the input waiting for `view` in the current mode.
    static void takePendingInput(QWidget *view);
    // The reentrant way, at once.
    static void drainPendingEvents(QWidget *view);

    static bool movesEnabled();
    // Every release of the view switches moves on again.
    static void enableMoves();
    // Widget coordinates of the release met by the last drain that met one.
    static QPointF releasePosition();
};

#endif
