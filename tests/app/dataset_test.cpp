/*
 * Drives the DataSets view through Google Test with a live Qt widget. Each test writes generated
 * pictures into a temporary directory, names them as the base and lens layers, and shows the
 * widget. It then works the view with synthetic mouse events, slot calls and file loads. The
 * fixture installs a static message-box hook that records each box's caption, text and buttons
 * into `boxes` and has it dismissed, so load failures can be checked without blocking. Helpers map
 * lens world points to widget points through the output origin, read output pixels and count
 * pixels that differ from the base view, which shows where repainting happened. PositionLog
 * watches a lens so a drag's applied positions can be compared with the events sent.
 */
#include "DataSets.h"
#include "test_window.h"
#include "Diagnostics.h"
#include "DragAid.h"
#include "MainWindow.h"
#include "test_images.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmImageBuffers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace testimages;

namespace {

// Two distinct solid colours, so one pixel read tells whether the lens layer or a flat base shows
// at a point.
const QRgb lensColour = qRgb(200, 40, 160);
const QRgb otherColour = qRgb(20, 180, 60);

// One message box as the hook saw it, captured before the box is dismissed.
struct BoxSeen
{
    QString caption;
    QString text;
    QStringList buttons;
};

// Rounds the world point and adds the output origin. For example, world (100.4, 50.6) with origin
// (0, 50) gives widget (100, 101).
QPoint toWidget(DataSets &view, const anmPoint &world)
{
    return view.outputOrigin() + QPoint(int(std::lround(world.x)), int(std::lround(world.y)));
}

// Sent synchronously with no buttons, so the controller has picked its mode and status before the
// caller's next line runs.
void hover(QWidget *w, const QPoint &at)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Allocated on the heap because QCoreApplication::postEvent takes ownership of a posted event and
// deletes it after delivery.
QMouseEvent *queuedMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button,
                         Qt::MouseButtons held)
{
    return new QMouseEvent(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
}

// Walks the lens space's linked list from `first`. The tests expect 1 with the lens placed and 0
// after it is removed.
int placements(DataSets &view)
{
    int n = 0;
    for (anmListNode *node = view.lensSpace()->first; node; node = node->next)
        ++n;
    return n;
}

// Truncates instead of rounding, so a fractional non-negative position reads the pixel that
// contains it.
QRgb outputAt(DataSets &view, const anmPoint &world)
{
    return view.outputImage().pixel(int(world.x), int(world.y));
}

// Counts the output pixels outside `keepOut` that differ from the base view.
int strayPixels(DataSets &view, const QRect &keepOut)
{
    const QImage &out = view.outputImage();
    const QImage &base = view.baseView();
    int stray = 0;
    // An empty keepOut such as QRect() contains no point, so then every pixel that differs from
    // the base view counts.
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (!keepOut.contains(x, y) && out.pixel(x, y) != base.pixel(x, y))
                ++stray;
    return stray;
}

// Refreshes the decorator's extent and widens it outward to whole pixels, then pads it by two on
// each side. For example, x0 = 10.3 floors to 10 and becomes 8, so pixels just past the fractional
// edge are also excluded.
QRect decorationRect(DataSets &view)
{
    view.decorator()->updateExtent();
    const anmBounds &e = view.decorator()->extent;
    return QRect(QPoint(int(std::floor(e.x0)), int(std::floor(e.y0))),
                 QPoint(int(std::ceil(e.x1)), int(std::ceil(e.y1))))
        .adjusted(-2, -2, 2, 2);
}

// Notes every position the lens is given.
class PositionLog : public anmObject
{
public:
    // Registers in the constructor and unregisters in the destructor, so a log must not outlive
    // the lens it watches.
    explicit PositionLog(anmLens *lens) : lens(lens) { lens->addObserver(this); }
    ~PositionLog() override { lens->removeObserver(this); }

    // Lens property changes arrive wrapped as forwarded events. Only those naming the position
    // property are logged, as truncated integer points. Every other event is ignored and answered
    // with 0.
    int handleEvent(int code, anmObject *, std::intptr_t what, std::intptr_t) override
    {
        const anmForwardedEvent *f = code == Forwarded ? anmForwardedEventOf(what) : nullptr;
        if (f && f->code == PropertyChanged && f->what == anmLens::PositionProperty)
            positions.push_back(QPoint(int(lens->position.x), int(lens->position.y)));
        return 0;
    }

    anmLens *lens;
    std::vector<QPoint> positions;
};

class DataSetsTest : public ::testing::Test
{
protected:
    // Creates a 512x512 position picture as the default base and a flat 256x256 lens picture in
    // lensColour, so the lens area is recognisable by colour.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        basePng = dir.filePath("base.png");
        lensPng = dir.filePath("lens.png");
        ASSERT_TRUE(positionPicture(512, 512).save(basePng));
        ASSERT_TRUE(filled(256, 256, lensColour).save(lensPng));
        // The hook records the box and then asks testwindow to click its first button later, so a
        // modal box returns without user input.
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            BoxSeen seen{box->windowTitle(), box->text(), {}};
            for (QAbstractButton *b : box->buttons())
                seen.buttons << b->text();
            boxes.push_back(seen);
            testwindow::clickFirstButtonLater(box);
        });
    }

    void TearDown() override
    {
        // The hook is static on DataSets and captures this fixture. Leaving it set would let a
        // later box write into the vector of a destroyed fixture.
        DataSets::setMessageBoxHook(nullptr);
        // DragAid's move state is global; re-enabling it keeps one test's unfinished drag from
        // affecting the next test.
        DragAid::enableMoves();
    }

    // Names the files before the view is shown, so its first resize loads them.
    void open(DataSets &view, const QString &base, const QString &lens, QSize size = QSize(512, 512))
    {
        view.setBaseImageFile(base);
        view.setLensImageFile(lens);
        view.resize(size);
        view.show();
        // Lets the show and resize events be handled, which is when the named files load.
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    QString basePng;
    QString lensPng;
    std::vector<BoxSeen> boxes;
};

// Checks the state right after construction: name, size, lens tool, default file names, lens
// geometry, and that the source buffers point at the view's own images. No box appears because
// nothing has loaded yet.
TEST_F(DataSetsTest, BuildsTheLensSceneOnce)
{
    DataSets view(nullptr, "Data Sets");
    EXPECT_EQ(view.objectName(), "Data Sets");
    EXPECT_EQ(view.size(), QSize(512, 512));
    EXPECT_TRUE(view.hasMouseTracking());
    EXPECT_EQ(view.mode(), DataSets::LensTool);
    EXPECT_EQ(view.lensPresent(), 1);
    EXPECT_EQ(view.baseFileName(), "layerImages/Seattle/seattleMap.jpg");
    EXPECT_EQ(view.lensFileName(), "layerImages/Seattle/seattlePhoto.jpg");
    EXPECT_EQ(view.drawColour(), anmColour(0, 0, 0, 255));

    anmRectLens *lens = view.lens();
    ASSERT_NE(lens, nullptr);
    EXPECT_FLOAT_EQ(lens->focusWidth, 29.0f);
    EXPECT_FLOAT_EQ(lens->focusHeight, 29.0f);
    EXPECT_FLOAT_EQ(lens->shoulderMinX, 100.0f);
    EXPECT_FLOAT_EQ(lens->shoulderMaxY, 100.0f);
    EXPECT_EQ(lens->position, anmPoint(214.0f, 214.0f));
    EXPECT_FLOAT_EQ(lens->scoop, 0.3f);
    // Magnification is evaluated at 512, the view distance the lens space reports just below.
    EXPECT_NEAR(lens->magnification(512.0f), 3.0f, 1e-4);
    EXPECT_FLOAT_EQ(view.lensSpace()->viewDistance, 512.0f);
    EXPECT_EQ(placements(view), 1);

    anmQtLensController *controller = view.lensController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->lens(), lens);
    EXPECT_EQ(controller->decorator(), view.decorator());
    EXPECT_FLOAT_EQ(controller->maxMagnification(), 7.0f);
    EXPECT_TRUE(view.decorator()->flags.isSet(anmLensDecorator::ScoopStrip | anmLensDecorator::FramedOutline));

    anmImageBuffers *buffers = view.sourceBuffers();
    EXPECT_EQ(buffers->buffer(anmSourceBuffers::SourceImage), &view.baseFull());
    EXPECT_EQ(buffers->buffer(anmSourceBuffers::BaseImage), &view.baseView());
    EXPECT_EQ(buffers->buffer(anmSourceBuffers::TargetImage), &view.outputImage());
    EXPECT_TRUE(boxes.empty());
}

// Each case scales the base to fit inside the widget and centres it. For example, a 600x400 widget
// with a 1000x500 base scales by 0.6 to 600x300, and the 100 spare rows split into origin y 50. A
// 500x1000 base scales by 0.4 to 200x400, which gives origin x (600 - 200) / 2 = 200.
TEST_F(DataSetsTest, FitsTheBaseLayerIntoTheWidget)
{
    struct Case
    {
        QSize widget;
        QSize base;
        QSize view;
        QPoint origin;
    };
    const Case cases[] = {
        {{600, 400}, {1000, 500}, {600, 300}, {0, 50}},
        {{600, 400}, {500, 1000}, {200, 400}, {200, 0}},
        {{512, 512}, {1024, 1024}, {512, 512}, {0, 0}},
        {{400, 600}, {1000, 500}, {400, 200}, {0, 200}},
        {{500, 200}, {300, 300}, {200, 200}, {150, 0}},
    };
    for (const Case &c : cases) {
        const QString file = dir.filePath(QString("fit%1x%2.png").arg(c.base.width()).arg(c.base.height()));
        ASSERT_TRUE(positionPicture(c.base.width(), c.base.height()).save(file));
        DataSets view(nullptr);
        open(view, file, lensPng, c.widget);
        ASSERT_EQ(view.size(), c.widget);
        EXPECT_EQ(QSize(view.viewWidth(), view.viewHeight()), c.view) << c.widget.width() << "x" << c.widget.height();
        EXPECT_EQ(view.outputOrigin(), c.origin);
        EXPECT_EQ(view.outputImage().size(), c.view);
        EXPECT_EQ(view.baseView().size(), c.view);
        EXPECT_EQ(view.backdrop().size(), c.widget);
        // The lens sits at the centre of the output, and widget points map to
        // output pixels through the origin.
        EXPECT_EQ(view.lens()->position, anmPoint(c.view.width() * 0.5f, c.view.height() * 0.5f));
        // Widget point (300, 200) minus the origin should give the world point, so the
        // controller's transform must agree with outputOrigin.
        const anmPoint world = view.lensController()->viewTransform()->toWorld(anmPoint(300.0f, 200.0f));
        EXPECT_FLOAT_EQ(world.x, 300.0f - c.origin.x());
        EXPECT_FLOAT_EQ(world.y, 200.0f - c.origin.y());

        // The widget shows the output framed by the grey backdrop.
        const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown.pixel(c.origin + QPoint(c.view.width() - 1, c.view.height() - 1)),
                  view.outputImage().pixel(c.view.width() - 1, c.view.height() - 1));
        // Picks a backdrop pixel just outside the output. That is one row above it when the bars
        // are top and bottom, or one column left of it otherwise.
        const QPoint border = c.origin.y() > 0 ? QPoint(c.widget.width() / 2, c.origin.y() - 1)
                                               : QPoint(c.origin.x() - 1, c.widget.height() / 2);
        if (c.origin != QPoint(0, 0)) {
            EXPECT_EQ(shown.pixel(border), 0xFFD6D6D6u);
        }
    }
    EXPECT_TRUE(boxes.empty());
}

// 300x200 fits a 512x512 widget as 512 by 200*512/300 = 341.3, so 341 rows. After the resize to
// 256 the view becomes 256x170, while the enlarged full base stays 512x341 and is neither redone
// nor undone.
TEST_F(DataSetsTest, SmallBaseLayerIsEnlargedOnceAndStaysEnlarged)
{
    const QString small = dir.filePath("small.png");
    ASSERT_TRUE(positionPicture(300, 200).save(small));
    DataSets view(nullptr);
    open(view, small, lensPng);
    EXPECT_EQ(QSize(view.viewWidth(), view.viewHeight()), QSize(512, 341));
    EXPECT_EQ(view.baseFull().size(), QSize(512, 341));

    view.resize(256, 256);
    QApplication::processEvents();
    EXPECT_EQ(QSize(view.viewWidth(), view.viewHeight()), QSize(256, 170));
    EXPECT_EQ(view.baseFull().size(), QSize(512, 341));
}

// The lens keeps its fractional place. (500, 250) in a 512x256 view is about 0.977 of each side,
// which becomes (250, 500) in the 256x512 view.
TEST_F(DataSetsTest, ALoadThatReshapesTheViewKeepsTheLensOnTheSamePartOfThePicture)
{
    const QString wide = dir.filePath("wide.png");
    const QString tall = dir.filePath("tall.png");
    ASSERT_TRUE(positionPicture(1024, 512).save(wide));
    ASSERT_TRUE(positionPicture(256, 512).save(tall));
    DataSets view(nullptr);
    open(view, wide, lensPng);
    ASSERT_EQ(QSize(view.viewWidth(), view.viewHeight()), QSize(512, 256));

    view.lens()->setPosition(anmPoint(500.0f, 250.0f));
    view.setBaseImageFile(tall);
    ASSERT_EQ(QSize(view.viewWidth(), view.viewHeight()), QSize(256, 512));
    // Near the bottom-right corner of the new picture, as of the old one.
    EXPECT_NEAR(view.lens()->position.x, 250.0f, 1e-3f);
    EXPECT_NEAR(view.lens()->position.y, 500.0f, 1e-3f);
    // A load of the same shape leaves the lens alone.
    view.lens()->setPosition(anmPoint(40.0f, 400.0f));
    view.setLensImageFile(lensPng);
    EXPECT_EQ(view.lens()->position, anmPoint(40.0f, 400.0f));
}

TEST_F(DataSetsTest, DraggingTheLensMovesItAndRepaintsOnlyWhereItWas)
{
    DataSets view(nullptr);
    open(view, basePng, lensPng);
    const anmPoint start = view.lens()->position;
    ASSERT_EQ(start, anmPoint(256.0f, 256.0f));
    EXPECT_EQ(outputAt(view, start), lensColour);

    hover(&view, toWidget(view, start));
    EXPECT_EQ(view.lensController()->mode(), anmLensController::Move);
    // The hover just before the press put the controller in Move mode, which decides what the
    // press starts.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, toWidget(view, start));
    EXPECT_TRUE(view.buttonDown());

    QImage dragged;
    // Six steps of (-30, +18) each end at (76, 364). After every step, everything outside the
    // decoration box must equal the base again, which shows that the old lens area was repainted.
    for (int i = 1; i <= 6; ++i) {
        const anmPoint at(start.x - 30.0f * i, start.y + 18.0f * i);
        QTest::mouseMove(&view, toWidget(view, at));
        EXPECT_EQ(view.lens()->position, at) << i;
        EXPECT_EQ(outputAt(view, at), lensColour) << i;
        // What the lens and its decoration covered before is the base again.
        EXPECT_EQ(strayPixels(view, decorationRect(view)), 0) << i;
        dragged = view.outputImage().copy();
    }
    const anmPoint end(start.x - 180.0f, start.y + 108.0f);
    // The start point no longer shows the lens colour because the lens is now 180 pixels to the
    // left.
    EXPECT_NE(outputAt(view, start), lensColour);

    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, toWidget(view, end));
    EXPECT_FALSE(view.buttonDown());
    EXPECT_EQ(view.lens()->position, end);
    // The incremental picture is the one a full render gives.
    view.refreshView();
    EXPECT_EQ(view.outputImage(), dragged);
}

TEST_F(DataSetsTest, QueuedReleaseEndsTheDragWhereTheButtonWentUp)
{
    // Nested in the move, the drag aid takes what waits at once; queued, it
    // takes what the loop delivers after the move. Either way the stale
    // moves are skipped and the release ends the drag where it happened.
    for (DragAid::Mode mode : {DragAid::Mode::Reentrant, DragAid::Mode::Queued}) {
        const bool nested = mode == DragAid::Mode::Reentrant;
        SCOPED_TRACE(nested ? "reentrant" : "queued");
        // The mode is global; it is put back to Queued after the loop.
        DragAid::setMode(mode);
        DataSets view(nullptr);
        open(view, basePng, lensPng);
        const QPoint start = toWidget(view, view.lens()->position);
        hover(&view, start);
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, start);

        const QPoint released = start + QPoint(-60, 30);
        // Posts two stale moves with the button held, then the release at `released`, then a move
        // after the release that must not move the lens.
        auto queue = [&] {
            QCoreApplication::postEvent(&view, queuedMouse(&view, QEvent::MouseMove, start + QPoint(50, 0), Qt::NoButton, Qt::LeftButton));
            QCoreApplication::postEvent(&view, queuedMouse(&view, QEvent::MouseMove, start + QPoint(90, 10), Qt::NoButton, Qt::LeftButton));
            QCoreApplication::postEvent(&view, queuedMouse(&view, QEvent::MouseButtonRelease, released, Qt::LeftButton, Qt::NoButton));
            QCoreApplication::postEvent(&view, queuedMouse(&view, QEvent::MouseMove, start + QPoint(120, 0), Qt::NoButton, Qt::NoButton));
        };
        // In reentrant mode the events are posted before the move, so the drag aid finds them
        // already waiting while the move is handled.
        if (nested)
            queue();

        PositionLog log(view.lens());
        QTest::mouseMove(&view, start + QPoint(5, 5));
        if (!nested) {
            // Waiting behind the move: it asked for them and returned.
            EXPECT_TRUE(view.buttonDown());
            queue();
            // At most four turns of the event loop, stopping once the release has ended the drag.
            for (int turn = 0; turn < 4 && view.buttonDown(); ++turn)
                QCoreApplication::processEvents();
        }
        const QPoint origin = view.outputOrigin();
        // Only two positions are logged: the directly sent move and the release point. The stale
        // moves and the trailing move are never applied.
        EXPECT_EQ(log.positions, (std::vector<QPoint>{start + QPoint(5, 5) - origin, released - origin}));
        EXPECT_FALSE(view.buttonDown());
        EXPECT_TRUE(DragAid::movesEnabled());
        EXPECT_EQ(view.endPoint(), anmPoint(float(released.x()), float(released.y())));
        EXPECT_EQ(toWidget(view, view.lens()->position), released);
        EXPECT_EQ(outputAt(view, view.lens()->position), lensColour);
        // QTest keeps its own button state, so a release is still sent to clear it. Being at the
        // same point, it must leave the lens where it is.
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, released); // QTest's own button state
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(toWidget(view, view.lens()->position), released);
    }
    DragAid::setMode(DragAid::Mode::Queued);
}

TEST_F(DataSetsTest, OnlyTheLeftButtonStartsADragAndModifiersMakeMovesHovers)
{
    DataSets view(nullptr);
    open(view, basePng, lensPng);
    const anmPoint start = view.lens()->position;
    const QImage before = view.outputImage().copy();

    // A right press must not begin a drag, so buttonDown stays false.
    QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, toWidget(view, start));
    EXPECT_FALSE(view.buttonDown());
    QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, toWidget(view, start));

    hover(&view, toWidget(view, start));
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, toWidget(view, start));
    QTest::mouseMove(&view, toWidget(view, anmPoint(start.x + 40.0f, start.y)));
    const anmPoint moved = view.lens()->position;
    EXPECT_EQ(moved, anmPoint(start.x + 40.0f, start.y));
    // With Shift held the move is a hover: the lens stays.
    QTest::mouseEvent(QTest::MouseMove, &view, Qt::NoButton, Qt::ShiftModifier,
                      toWidget(view, anmPoint(start.x + 80.0f, start.y)));
    EXPECT_EQ(view.lens()->position, moved);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, toWidget(view, moved));
    EXPECT_FALSE(view.buttonDown());
    // The lens moved 40 pixels, so the output differs from the picture taken before any press.
    EXPECT_NE(view.outputImage(), before);
}

// Uses MainWindow so that a status bar and custom cursors exist. Each case hovers a point derived
// from the lens's own focus, outer bounds and strips, then checks the controller mode, the status
// text and the cursor.
TEST_F(DataSetsTest, HoverShowsTheControllersModeInTheStatusBar)
{
    MainWindow window;
    DataSets *view = window.view();
    view->setBaseImageFile(basePng);
    view->setLensImageFile(lensPng);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(boxes.empty());

    anmQtLensController *controller = view->lensController();
    anmBounds focus;
    ASSERT_TRUE(view->decorator()->displayedFocusBounds(focus));
    const anmBounds outer = view->lens()->bounds();
    const anmBounds magnifier = controller->magnifierStrip();
    const anmBounds scoop = controller->scoopStrip();
    const QString resizeText = "Increase or decrease the size of the focal region or the shoulder region";

    struct Case
    {
        const char *where;
        anmPoint world;
        int mode;
        QString status;
        int cursor; // -1: the standard arrow
    };
    const Case cases[] = {
        {"focus centre", focus.centre(), anmLensController::Move, "Position the lens", MainWindow::MoveCursor},
        {"focus edge", anmPoint(focus.x0 + focus.width() * 0.25f, focus.y0), anmLensController::Fold,
         "Fold the lens", MainWindow::FoldCursor},
        {"focus corner", focus.maxXMaxYCorner(), anmLensController::Resize, resizeText,
         MainWindow::ResizeDiagonalBCursor},
        {"outer min corner", outer.minXMinYCorner(), anmLensController::Resize, resizeText,
         MainWindow::ResizeDiagonalBCursor},
        {"outer side", outer.maxXEdgeMidpoint(), anmLensController::Resize, resizeText,
         MainWindow::ResizeHorizontalCursor},
        {"outer edge", anmPoint(outer.x0 + outer.width() * 0.2f, outer.y1), anmLensController::Place,
         "Place the lens", MainWindow::PlaceCursor},
        {"magnifier strip", magnifier.centre(), anmLensController::Magnify,
         "Increase or decrease the magnification of the lens", MainWindow::MagnifyCursor},
        {"scoop strip", scoop.centre(), anmLensController::Scoop, "Increase or decrease the scoop of the lens",
         MainWindow::ScoopCursor},
        {"far away", anmPoint(5.0f, 5.0f), anmLensController::None, "", -1},
    };
    for (const Case &c : cases) {
        hover(view, toWidget(*view, c.world));
        EXPECT_EQ(controller->mode(), c.mode) << c.where;
        EXPECT_EQ(window.statusBar()->currentMessage(), c.status) << c.where;
        if (c.cursor < 0) {
            EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor) << c.where;
        } else {
            // Compares pixmap cache keys to check that the view shows that exact custom cursor
            // pixmap.
            EXPECT_EQ(view->cursor().pixmap().cacheKey(),
                      window.customCursor(MainWindow::CursorId(c.cursor)).pixmap().cacheKey())
                << c.where;
        }
    }

    // Without the lens, hovering reaches neither the controller nor the status bar.
    hover(view, toWidget(*view, focus.centre()));
    // After the lens is removed, a far hover must leave the Move mode and message set by the hover
    // over the focus centre.
    view->addRemoveLens();
    hover(view, toWidget(*view, anmPoint(5.0f, 5.0f)));
    EXPECT_EQ(controller->mode(), anmLensController::Move);
    EXPECT_EQ(window.statusBar()->currentMessage(), "Position the lens");
}

TEST_F(DataSetsTest, ToolsSwitchTheDecorationAndTheLensCanBeRemovedAndAddedBack)
{
    DataSets view(nullptr);
    open(view, basePng, lensPng);
    const int handlesAndStrips = anmLensDecorator::ScoopStrip | anmLensDecorator::MagnifierStrip
                                 | anmLensDecorator::EdgeHandles | anmLensDecorator::CornerHandles;
    const QImage lensTool = view.outputImage().copy();

    using Slot = void (DataSets::*)();
    // Slot pointers paired with the mode each slot should select, called through
    // `(view.*t.slot)()`.
    const struct { Slot slot; int mode; } tools[] = {
        {&DataSets::edit, DataSets::CurveTool},     {&DataSets::pickcolour, DataSets::PickColourTool},
        {&DataSets::select, DataSets::FillSelectionTool}, {&DataSets::line, DataSets::LineTool},
    };
    for (const auto &t : tools) {
        (view.*t.slot)();
        EXPECT_EQ(view.mode(), t.mode);
        EXPECT_FALSE(view.decorator()->flags.isAnySet(handlesAndStrips));
        EXPECT_TRUE(view.decorator()->flags.isSet(anmLensDecorator::FramedOutline));
        // Only the lens tool draws handles and strips; the outline stays.
        EXPECT_NE(view.outputImage(), lensTool);
        // An empty keep-out rect counts any pixel that differs from the base. The outline is still
        // drawn, so some must differ.
        EXPECT_GT(strayPixels(view, QRect()), 0);
        view.setFileBusy(1);
        // The busy flag stays 0 under the pick-colour tool and, after drag(), under the lens tool;
        // under the other tools it takes the value set.
        EXPECT_EQ(view.fileBusy(), t.mode == DataSets::PickColourTool ? 0 : 1);
        view.setFileBusy(0);
    }
    view.drag();
    EXPECT_EQ(view.mode(), DataSets::LensTool);
    EXPECT_TRUE(view.decorator()->flags.isSet(handlesAndStrips));
    EXPECT_EQ(view.outputImage(), lensTool);
    view.setFileBusy(1);
    EXPECT_EQ(view.fileBusy(), 0);

    // Removed: no lens, no decoration; drags do not move it.
    const anmPoint at = view.lens()->position;
    // Focus width and fold are changed before removal to show that adding the lens back resets
    // them: focus 50x50 rather than the initial 29x29, and fold zero.
    view.lens()->setFocusWidth(80.0f);
    view.lens()->setFold(anmPoint(5.0f, -4.0f));
    view.addRemoveLens();
    // lensPresent reports -1 while removed and 1 while placed.
    EXPECT_EQ(view.lensPresent(), -1);
    EXPECT_EQ(placements(view), 0);
    EXPECT_EQ(strayPixels(view, QRect()), 0);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, toWidget(view, at));
    QTest::mouseMove(&view, toWidget(view, anmPoint(at.x + 30.0f, at.y)));
    EXPECT_EQ(view.lens()->position, at);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, toWidget(view, anmPoint(at.x + 30.0f, at.y)));
    EXPECT_EQ(strayPixels(view, QRect()), 0);

    // Added back: the same lens with fresh proportions, where it was.
    const anmPoint kept = view.lens()->position;
    view.addRemoveLens();
    EXPECT_EQ(view.lensPresent(), 1);
    EXPECT_EQ(placements(view), 1);
    EXPECT_FLOAT_EQ(view.lens()->focusWidth, 50.0f);
    EXPECT_FLOAT_EQ(view.lens()->focusHeight, 50.0f);
    EXPECT_FLOAT_EQ(view.lens()->shoulderMaxX, 100.0f);
    EXPECT_FLOAT_EQ(view.lens()->shoulderMinY, 100.0f);
    EXPECT_NEAR(view.lens()->magnification(512.0f), 3.0f, 1e-4);
    EXPECT_FLOAT_EQ(view.lens()->scoop, 0.3f);
    EXPECT_EQ(view.lens()->fold, anmPoint(0.0f, 0.0f));
    EXPECT_EQ(view.lens()->position, kept);
    EXPECT_EQ(outputAt(view, kept), lensColour);

    view.lens()->setFold(anmPoint(6.0f, 3.0f));
    // fold() puts the fold back to zero.
    view.fold();
    EXPECT_EQ(view.lens()->fold, anmPoint(0.0f, 0.0f));
}

TEST_F(DataSetsTest, ChangeLensImageSwapsBetweenTheLayers)
{
    // A flat base in otherColour lets one pixel under the lens tell which layer the lens shows.
    const QString flatBase = dir.filePath("flat.png");
    ASSERT_TRUE(filled(512, 512, otherColour).save(flatBase));
    DataSets view(nullptr);
    open(view, flatBase, lensPng);
    const anmPoint centre = view.lens()->position;
    EXPECT_TRUE(view.lensShowsLensLayer());
    EXPECT_EQ(outputAt(view, centre), lensColour);

    view.swapSourceBuffer();
    EXPECT_FALSE(view.lensShowsLensLayer());
    EXPECT_EQ(view.sourceBuffers()->buffer(anmSourceBuffers::SourceImage), &view.baseFull());
    EXPECT_EQ(outputAt(view, centre), otherColour);

    // A resize keeps the choice; a load puts the lens layer back.
    view.resize(400, 400);
    QApplication::processEvents();
    EXPECT_FALSE(view.lensShowsLensLayer());
    view.setLensImageFile(lensPng);
    EXPECT_TRUE(view.lensShowsLensLayer());
    EXPECT_EQ(outputAt(view, view.lens()->position), lensColour);
}

// The base is written as a TIFF with bottom-left orientation and the lens as an indexed-colour
// PNG. Both must arrive as RGB32 layers with the map's top-left pixel at the top left.
TEST_F(DataSetsTest, LoadsATiffBaseAndAPngLensAs32BitLayers)
{
    const QImage map = positionPicture(300, 200);
    const QString tiff = dir.filePath("map.tif");
    ASSERT_TRUE(writeTiff(tiff, map, ORIENTATION_BOTLEFT));
    const QImage photo = positionPicture(160, 120).convertToFormat(QImage::Format_Indexed8);
    const QString png = dir.filePath("photo.png");
    ASSERT_TRUE(photo.save(png));

    DataSets view(nullptr);
    open(view, basePng, lensPng);
    // Nothing on standard output; the diagnostic lines only when asked for.
    static QStringList lines;
    lines.clear();
    setVerboseDiagnostics(true);
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &context, const QString &message) {
            // Only messages whose category starts with this prefix are kept; the others are
            // dropped.
            if (QByteArray(context.category).startsWith("quorvel."))
                lines << message;
        });
    // Captures standard output around both loads to check that nothing is printed there.
    testing::internal::CaptureStdout();
    view.setBaseImageFile(tiff);
    view.setLensImageFile(png);
    const std::string out = testing::internal::GetCapturedStdout();
    qInstallMessageHandler(previous);
    setVerboseDiagnostics(false);
    EXPECT_TRUE(boxes.empty());

    EXPECT_EQ(out, "");
    // Only the first three diagnostic lines are compared, which come from the TIFF load.
    EXPECT_EQ(lines.mid(0, 3).join("\n").toStdString(),
              "Tiff Image size 300, 200\nTiff image successfully read\n source copy " + tiff.toStdString());
    EXPECT_EQ(view.baseFull().format(), QImage::Format_RGB32);
    // The 300 x 200 map is enlarged to the 512 x 341 view.
    EXPECT_EQ(view.baseFull().size(), QSize(512, 341));
    EXPECT_EQ(view.lensLayer().format(), QImage::Format_RGB32);
    EXPECT_EQ(view.lensLayer(), photo.convertToFormat(QImage::Format_RGB32));
    // Bottom-up rows or not, the map's top-left corner is at the top left.
    EXPECT_EQ(view.baseView().pixel(0, 0), map.pixel(0, 0));
    EXPECT_EQ(view.sourceBuffers()->buffer(anmSourceBuffers::SourceImage), &view.lensLayer());
}

TEST_F(DataSetsTest, UnreadableBaseFileIsReportedAndChangesNothing)
{
    const QString corrupt = dir.filePath("corrupt.jpg");
    ASSERT_TRUE(writeBytes(corrupt, QByteArray("\xFF\xD8\xFF\xE0 broken")));
    const QString otherLens = dir.filePath("other.png");
    ASSERT_TRUE(filled(64, 64, otherColour).save(otherLens));

    // Uses a missing file and a corrupt one, each with a fresh view. Boxes are cleared after open
    // so only the failing load's box is counted.
    for (const QString &bad : {dir.filePath("missing.png"), corrupt}) {
        DataSets view(nullptr);
        open(view, basePng, lensPng);
        boxes.clear();
        const QImage base = view.baseFull().copy();
        const QImage lens = view.lensLayer().copy();
        const QImage output = view.outputImage().copy();

        view.setBaseImageFile(bad);
        ASSERT_EQ(boxes.size(), 1u) << bad.toStdString();
        EXPECT_EQ(boxes[0].caption, "Could Not Load File");
        EXPECT_EQ(boxes[0].text,
                  "Could not load the specified file, it may be missing or in the wrong format.\n" + bad);
        EXPECT_EQ(boxes[0].buttons, QStringList{"Continue"});
        EXPECT_EQ(view.baseFileName(), basePng);
        EXPECT_EQ(view.baseFull(), base);
        EXPECT_EQ(view.lensLayer(), lens);
        EXPECT_EQ(view.outputImage(), output);
        // No override cursor may be left set after a failed load.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // The failed name did not stay: the next lens file loads.
        view.setLensImageFile(otherLens);
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(view.lensFileName(), otherLens);
        EXPECT_EQ(outputAt(view, view.lens()->position), otherColour);
    }
}

TEST_F(DataSetsTest, UnreadableLensFileIsReportedLikeABaseFile)
{
    const QString flatBase = dir.filePath("flat.png");
    ASSERT_TRUE(filled(512, 512, otherColour).save(flatBase));
    const QString otherBase = dir.filePath("other.png");
    ASSERT_TRUE(positionPicture(300, 200).save(otherBase));
    const QString missing = dir.filePath("no-such-photo.jpg");
    const QString expected = "Could not load the specified file, it may be missing or in the wrong format.\n";
    DataSets view(nullptr);
    open(view, flatBase, lensPng);
    ASSERT_TRUE(boxes.empty());
    const QImage lens = view.lensLayer().copy();

    // Chosen as the lens layer: reported, and nothing changes.
    view.setLensImageFile(missing);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, expected + missing);
    EXPECT_EQ(view.lensFileName(), lensPng);
    EXPECT_EQ(view.lensLayer(), lens);
    EXPECT_EQ(outputAt(view, view.lens()->position), lensColour);

    // The lens file goes away: a new base layer still opens, the lost lens
    // file is reported, and the lens keeps the picture it showed.
    ASSERT_TRUE(QFile::remove(lensPng));
    view.setBaseImageFile(otherBase);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, expected + lensPng);
    EXPECT_EQ(view.baseFileName(), otherBase);
    EXPECT_EQ(view.lensLayer(), lens);
    EXPECT_EQ(outputAt(view, view.lens()->position), lensColour);
}

} // namespace
