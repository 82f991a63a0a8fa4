#include "DragAid.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

bool movesOn = true;
QPointF noted;
int chosenMode = -1; // none yet: the setting decides
// Releases the view handled; a queued take-up asked for before the last of
// them has no drag left to serve.
quint64 releases = 0;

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

// Posts the left-over input back, where it waits for a later round in its
// order, and dispatches what was taken.
void dispatchTaken(QWidget *view, InputTaker &taker)
{
    for (auto &event : taker.leftOver)
        QCoreApplication::postEvent(view, event.release());
    taker.leftOver.clear();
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

// The queued take-up of one view, a child of it. An ask posts `begin`; when
// the event loop delivers it the taker goes in and `end` is posted behind
// everything that waits then; what the loop delivers before `end` meets the
// taker, and `end` dispatches what it took.
class QueuedTake : public QObject
{
public:
    explicit QueuedTake(QWidget *view) : QObject(view), view(view) { setObjectName(name()); }
    static QString name() { return QStringLiteral("dragAidQueuedTake"); }
    ~QueuedTake() override
    {
        // Gone before its end (with the view): a release it took is not
        // handled, so moves must not stay off.
        if (taker && !taker->taken.empty())
            movesOn = true;
    }

    void ask()
    {
        if (asked)
            return;
        asked = true;
        askedAt = releases;
        QCoreApplication::postEvent(this, new QEvent(beginType()));
    }

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() == beginType()) {
            // The drag that asked ended meanwhile: what comes now is not its.
            if (askedAt != releases) {
                asked = false;
                return;
            }
            taker = std::make_unique<InputTaker>(view);
            QCoreApplication::instance()->installEventFilter(taker.get());
            QCoreApplication::postEvent(this, new QEvent(endType()));
        } else if (event->type() == endType() && taker) {
            QCoreApplication::instance()->removeEventFilter(taker.get());
            const std::unique_ptr<InputTaker> done = std::move(taker);
            // Moves dispatched now may ask again.
            asked = false;
            dispatchTaken(view, *done);
        }
    }

private:
    static QEvent::Type beginType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    static QEvent::Type endType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    QWidget *view;
    bool asked = false;
    quint64 askedAt = 0;
    std::unique_ptr<InputTaker> taker;
};

} // namespace

DragAid::Mode DragAid::mode()
{
    if (chosenMode < 0)
        chosenMode = QSettings().value(QStringLiteral("view/dragAid")).toString() == QLatin1String("reentrant")
                         ? int(Mode::Reentrant)
                         : int(Mode::Queued);
    return Mode(chosenMode);
}

void DragAid::setMode(Mode mode)
{
    chosenMode = int(mode);
}

void DragAid::takePendingInput(QWidget *view)
{
    if (!view || !QCoreApplication::instance())
        return;
    if (mode() == Mode::Reentrant) {
        drainPendingEvents(view);
        return;
    }
    // Found by its name: the class has no meta-object of its own.
    QObject *found = view->findChild<QObject *>(QueuedTake::name(), Qt::FindDirectChildrenOnly);
    QueuedTake *take = found ? static_cast<QueuedTake *>(found) : new QueuedTake(view);
    take->ask();
}

void DragAid::drainPendingEvents(QWidget *view)
{
    if (!view || !QCoreApplication::instance())
        return;

    InputTaker taker(view);
    QCoreApplication::instance()->installEventFilter(&taker);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&taker);

    dispatchTaken(view, taker);
}

bool DragAid::movesEnabled()
{
    return movesOn;
}

void DragAid::enableMoves()
{
    movesOn = true;
    ++releases;
}

QPointF DragAid::releasePosition()
{
    return noted;
}
