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
    void TearDown() override
    {
        QCoreApplication::processEvents();
        DragAid::enableMoves();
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

} // namespace
