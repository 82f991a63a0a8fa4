#include "DragAid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what reaches it, and whether moves were switched on at that time.
class Recorder : public QWidget
{
public:
    struct Seen
    {
        QEvent::Type type;
        int x;
        bool movesOn;
    };

    Recorder()
    {
        setMouseTracking(true);
        resize(100, 100);
        show();
    }

    void mousePressEvent(QMouseEvent *e) override { note(e); }
    void mouseReleaseEvent(QMouseEvent *e) override { note(e); }
    void mouseMoveEvent(QMouseEvent *e) override { note(e); }
    void keyPressEvent(QKeyEvent *e) override { seen.push_back({e->type(), -1, DragAid::movesEnabled()}); }

    std::vector<int> xs(QEvent::Type type) const
    {
        std::vector<int> out;
        for (const Seen &s : seen)
            if (s.type == type)
                out.push_back(s.x);
        return out;
    }

    std::vector<Seen> seen;

private:
    void note(QMouseEvent *e) { seen.push_back({e->type(), e->position().toPoint().x(), DragAid::movesEnabled()}); }
};

QMouseEvent *mouse(QEvent::Type type, int x, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const QPointF at(x, 7);
    return new QMouseEvent(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
}

void post(QWidget *to, QEvent *event)
{
    QCoreApplication::postEvent(to, event);
}

class DragAidTest : public ::testing::Test
{
protected:
    void SetUp() override { DragAid::setMode(DragAid::Mode::Reentrant); }
    void TearDown() override
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        DragAid::enableMoves();
        DragAid::setMode(DragAid::Mode::Queued);
    }

    Recorder view;
};

TEST_F(DragAidTest, TakesAtMostElevenEventsAndLeavesTheRestInOrder)
{
    Recorder other;
    for (int x = 1; x <= 20; ++x) {
        post(&view, mouse(QEvent::MouseMove, x));
        post(&other, mouse(QEvent::MouseMove, x));
    }
    post(&view, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));

    DragAid::drainPendingEvents(&view);
    EXPECT_EQ(view.xs(QEvent::MouseMove), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Another widget's input is not the drag's business: it goes its way.
    EXPECT_EQ(other.seen.size(), 20u);

    QCoreApplication::processEvents();
    std::vector<int> all;
    for (int x = 1; x <= 20; ++x)
        all.push_back(x);
    EXPECT_EQ(view.xs(QEvent::MouseMove), all);
    ASSERT_EQ(view.seen.size(), 21u);
    EXPECT_EQ(view.seen.back().type, QEvent::KeyPress);
    EXPECT_TRUE(DragAid::movesEnabled());
}

TEST_F(DragAidTest, StopsAfterALeftPressOrReleaseAndNotesTheRelease)
{
    using T = QEvent::Type;
    struct Step { T type; int x; Qt::MouseButton button; };
    struct Case
    {
        const char *name;
        std::vector<Step> queued;
        size_t taken;
        bool movesOnAfter;
    };
    const T move = QEvent::MouseMove, press = QEvent::MouseButtonPress, release = QEvent::MouseButtonRelease;
    const Case cases[] = {
        {"left press", {{move, 1, Qt::NoButton}, {move, 2, Qt::NoButton}, {press, 3, Qt::LeftButton}, {move, 4, Qt::NoButton}}, 3, true},
        {"left release", {{move, 1, Qt::NoButton}, {release, 40, Qt::LeftButton}, {move, 50, Qt::NoButton}, {move, 60, Qt::NoButton}}, 2, false},
        {"release first", {{release, 33, Qt::LeftButton}, {move, 2, Qt::NoButton}}, 1, false},
        {"right buttons", {{press, 1, Qt::RightButton}, {move, 2, Qt::NoButton}, {release, 3, Qt::RightButton}, {move, 4, Qt::NoButton}}, 4, true},
    };
    for (const Case &c : cases) {
        view.seen.clear();
        for (const Step &s : c.queued)
            post(&view, mouse(s.type, s.x, s.button));

        DragAid::drainPendingEvents(&view);
        ASSERT_EQ(view.seen.size(), c.taken) << c.name;
        for (size_t i = 0; i < c.taken; ++i) {
            EXPECT_EQ(view.seen[i].x, c.queued[i].x) << c.name;
            // Everything taken with a release is handled with moves already off.
            EXPECT_EQ(view.seen[i].movesOn, c.movesOnAfter) << c.name;
        }
        EXPECT_EQ(DragAid::movesEnabled(), c.movesOnAfter) << c.name;
        if (!c.movesOnAfter) {
            EXPECT_EQ(DragAid::releasePosition(), QPointF(c.queued[c.taken - 1].x, 7)) << c.name;
        }

        QCoreApplication::processEvents();
        EXPECT_EQ(view.seen.size(), c.queued.size()) << c.name;
        DragAid::enableMoves();
    }
}

TEST_F(DragAidTest, NothingPendingChangesNothing)
{
    DragAid::drainPendingEvents(&view);
    EXPECT_TRUE(view.seen.empty());
    EXPECT_TRUE(DragAid::movesEnabled());
}

TEST_F(DragAidTest, QuitRequestMetWhileDrainingIsNotLost)
{
    QTimer::singleShot(0, [this] {
        post(&view, mouse(QEvent::MouseMove, 1));
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
        post(&view, mouse(QEvent::MouseMove, 2));
        DragAid::drainPendingEvents(&view);
    });
    // Only a guard against a lost quit: a passing run ends long before it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(20000);

    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(view.xs(QEvent::MouseMove), std::vector<int>{1});
}

// The queued take-up takes the same events as the nested drain, with the
// same stops, but from the event loop: the ask returns having dispatched
// nothing, and what waits behind it is taken and dispatched when the loop
// turns. Asks made meanwhile are one.
TEST_F(DragAidTest, TheQueuedTakeUpTakesTheSameEventsWhenTheLoopTurns)
{
    DragAid::setMode(DragAid::Mode::Queued);
    using T = QEvent::Type;
    struct Step { T type; int x; Qt::MouseButton button; };
    const T move = QEvent::MouseMove, press = QEvent::MouseButtonPress, release = QEvent::MouseButtonRelease;
    struct Case
    {
        const char *name;
        std::vector<Step> queued;
        size_t taken;
        bool movesOnAfter;
    };
    std::vector<Step> twenty;
    for (int x = 1; x <= 20; ++x)
        twenty.push_back({move, x, Qt::NoButton});
    const Case cases[] = {
        {"twenty moves", twenty, size_t(DragAid::maxTakenEvents), true},
        {"left press", {{move, 1, Qt::NoButton}, {press, 3, Qt::LeftButton}, {move, 4, Qt::NoButton}}, 2, true},
        {"left release", {{move, 1, Qt::NoButton}, {release, 40, Qt::LeftButton}, {move, 50, Qt::NoButton}}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view.seen.clear();
        DragAid::takePendingInput(&view);
        DragAid::takePendingInput(&view);
        for (const Step &s : c.queued)
            post(&view, mouse(s.type, s.x, s.button));
        EXPECT_TRUE(view.seen.empty()) << "nothing is dispatched inside the ask";

        // One turn takes; the next dispatches what was taken, once.
        QCoreApplication::processEvents();
        EXPECT_TRUE(view.seen.empty()) << "what the loop delivered was taken";
        QCoreApplication::processEvents();
        ASSERT_EQ(view.seen.size(), c.taken);
        for (size_t i = 0; i < c.taken; ++i) {
            EXPECT_EQ(view.seen[i].x, c.queued[i].x);
            EXPECT_EQ(view.seen[i].movesOn, c.movesOnAfter);
        }
        if (!c.movesOnAfter) {
            EXPECT_EQ(DragAid::releasePosition(), QPointF(c.queued[c.taken - 1].x, 7));
        }
        DragAid::enableMoves();

        // The rest follows in its order; the second ask took nothing more.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(view.seen.size(), c.queued.size());
        for (size_t i = 0; i < c.queued.size(); ++i)
            EXPECT_EQ(view.seen[i].x, c.queued[i].x);
    }
}

// A drag that ended before its take-up began leaves what comes next alone:
// a hover after the release reaches the view in its turn.
TEST_F(DragAidTest, AQueuedTakeUpOutlivedByItsDragTakesNothing)
{
    DragAid::setMode(DragAid::Mode::Queued);
    DragAid::takePendingInput(&view);
    DragAid::enableMoves(); // the view's release
    post(&view, mouse(QEvent::MouseMove, 5, Qt::NoButton));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.xs(QEvent::MouseMove), std::vector<int>{5});
}

TEST_F(DragAidTest, QuitRequestMetByTheQueuedTakeUpIsNotLost)
{
    DragAid::setMode(DragAid::Mode::Queued);
    QTimer::singleShot(0, [this] {
        DragAid::takePendingInput(&view);
        post(&view, mouse(QEvent::MouseMove, 1));
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
        post(&view, mouse(QEvent::MouseMove, 2));
    });
    // Only a guard against a lost quit: a passing run ends long before it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(20000);

    EXPECT_EQ(QCoreApplication::exec(), 0);
    // What was taken before the quit, and what came after, arrive in order.
    for (int i = 0; i < 4 && view.seen.size() < 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(view.xs(QEvent::MouseMove), (std::vector<int>{1, 2}));
}

} // namespace
