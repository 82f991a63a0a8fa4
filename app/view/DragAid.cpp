#include "DragAid.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

bool movesOn = true;
QPointF noted;

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

bool isLeft(const QEvent *event, QEvent::Type type)
{
    return event->type() == type && static_cast<const QMouseEvent *>(event)->button() == Qt::LeftButton;
}

// Watches one round of the toolkit's dispatch. Input for the view is taken
// out of it (held as copies) until the stop; input that comes after the stop
// is held separately and handed back to the queue afterwards. Everything
// else, a quit request included, goes its normal way.
class InputTaker : public QObject
{
public:
    explicit InputTaker(QWidget *view) : view(view) {}

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Quit) {
            stopped = true;
            return false;
        }
        if (receiver != view || !isInput(event->type()))
            return false;
        std::unique_ptr<QEvent> copy(event->clone());
        if (stopped) {
            leftOver.push_back(std::move(copy));
            return true;
        }
        taken.push_back(std::move(copy));
        if (isLeft(event, QEvent::MouseButtonRelease)) {
            // With its fraction, as the view takes every other position.
            noted = static_cast<QMouseEvent *>(event)->position();
            movesOn = false;
            stopped = true;
        } else if (isLeft(event, QEvent::MouseButtonPress)) {
            stopped = true;
        }
        if (int(taken.size()) >= DragAid::maxTakenEvents)
            stopped = true;
        return true;
    }

    QWidget *view;
    bool stopped = false;
    std::vector<std::unique_ptr<QEvent>> taken;
    std::vector<std::unique_ptr<QEvent>> leftOver;
};

} // namespace

void DragAid::drainPendingEvents(QWidget *view)
{
    if (!view || !QCoreApplication::instance())
        return;

    InputTaker taker(view);
    QCoreApplication::instance()->installEventFilter(&taker);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&taker);

    // Posted back, the left-over input waits for a later round, in its order.
    for (auto &event : taker.leftOver)
        QCoreApplication::postEvent(view, event.release());

    QPointer<QWidget> alive(view);
    for (auto &event : taker.taken) {
        if (!alive)
            break;
        QCoreApplication::sendEvent(view, event.get());
    }
    // A view that went away cannot take its release: moves must not stay off.
    if (!alive)
        movesOn = true;
}

bool DragAid::movesEnabled()
{
    return movesOn;
}

void DragAid::enableMoves()
{
    movesOn = true;
}

QPointF DragAid::releasePosition()
{
    return noted;
}
