// The view, its decoration, the editing tools and the cursors on a screen of
// any device pixel ratio. The ratio is fixed per process: this test runs once
// for each QT_SCALE_FACTOR registered in tests/CMakeLists.txt (1, 1.25, 1.5, 2).
#include "DataSets.h"
#include "DragAid.h"
#include "EditingTools.h"
#include "MainWindow.h"
#include "test_images.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"

#include "app/icons/crossHairCursor.xpm"
#include "app/icons/fillCursor.xpm"
#include "app/icons/foldCursor.xpm"
#include "app/icons/magnifyCursor.xpm"
#include "app/icons/moveCursor.xpm"
#include "app/icons/pencilCursor.xpm"
#include "app/icons/pipetteCursor.xpm"
#include "app/icons/placeCursor.xpm"
#include "app/icons/resizeDiagonalACursor.xpm"
#include "app/icons/resizeDiagonalBCursor.xpm"
#include "app/icons/resizeHorizontalCursor.xpm"
#include "app/icons/resizeVerticalCursor.xpm"
#include "app/icons/scoopCursor.xpm"

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace testimages;
using LC = anmLensController;

namespace {

const QRgb decorationGrey = qRgb(150, 150, 150);

qreal screenRatio()
{
    return qApp->devicePixelRatio();
}

int toDevice(int logical)
{
    return int(std::lround(logical * screenRatio()));
}

// A picture whose neighbouring pixels always differ: any resampling shows.
QImage checker(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

// Positions in widget units; on a HiDPI screen they have fractions.
void send(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void hover(QWidget *w, QPointF at) { send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
void press(QWidget *w, QPointF at) { send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
void drag(QWidget *w, QPointF at) { send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
void release(QWidget *w, QPointF at) { send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

// The widget point nearest to a world point (world units are device pixels).
QPoint widgetPoint(DataSets &view, const anmPoint &world)
{
    const QPoint o = view.deviceOrigin();
    return QPoint(int(std::lround((world.x + float(o.x())) / screenRatio())),
                  int(std::lround((world.y + float(o.y())) / screenRatio())));
}

// The exact widget position of a world point, as a HiDPI pointer gives it.
QPointF exactWidgetPoint(DataSets &view, const anmPoint &world)
{
    const QPoint o = view.deviceOrigin();
    return QPointF((world.x + float(o.x())) / screenRatio(), (world.y + float(o.y())) / screenRatio());
}

QImage grabbed(QWidget &w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class HiDpiTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { DragAid::enableMoves(); }

    // Shows the view at `size` (widget units) with the given layers.
    void open(DataSets &view, const QImage &base, const QImage &lens, QSize size)
    {
        const QString basePng = dir.filePath(QString("base%1.png").arg(files));
        const QString lensPng = dir.filePath(QString("lens%1.png").arg(files++));
        ASSERT_TRUE(base.save(basePng));
        ASSERT_TRUE(lens.save(lensPng));
        view.setBaseImageFile(basePng);
        view.setLensImageFile(lensPng);
        view.resize(size);
        view.show();
        QApplication::processEvents();
        ASSERT_EQ(view.deviceRatio(), screenRatio());
    }

    QTemporaryDir dir;
    int files = 0;
};

// The output holds every device pixel of the fitted picture, and the widget
// shows it one to one: not a row or column lost, nothing resampled.
TEST_F(HiDpiTest, OutputHoldsEveryDevicePixelAndIsShownOneToOne)
{
    struct Case
    {
        QSize widget;
        QSize base;
    };
    const Case cases[] = {
        {{600, 400}, {1000, 500}}, {{601, 333}, {800, 800}}, {{517, 389}, {640, 480}}, {{333, 517}, {300, 700}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.widget.width()) + "x" + std::to_string(c.widget.height()));
        DataSets view(nullptr);
        open(view, positionPicture(c.base.width(), c.base.height()), filled(64, 64, qRgb(200, 40, 160)), c.widget);
        const QSize device(toDevice(c.widget.width()), toDevice(c.widget.height()));
        const QImage &out = view.outputImage();

        // The picture fills the device width or height and fits inside.
        EXPECT_EQ(out.size(), QSize(view.viewWidth(), view.viewHeight()));
        EXPECT_EQ(view.baseView().size(), out.size());
        EXPECT_TRUE(out.width() == device.width() || out.height() == device.height());
        EXPECT_LE(out.width(), device.width());
        EXPECT_LE(out.height(), device.height());
        EXPECT_EQ(view.backdrop().size(), device);
        for (const QImage *image : {&out, const_cast<const QImage *>(&view.baseView()), &view.backdrop()})
            EXPECT_EQ(image->devicePixelRatio(), screenRatio());

        const QImage shown = grabbed(view);
        ASSERT_EQ(shown.size(), device);
        const QRect picture(view.deviceOrigin(), out.size());
        EXPECT_TRUE(QRect(QPoint(0, 0), device).contains(picture));
        int wrong = 0;
        for (int y = 0; y < device.height(); ++y)
            for (int x = 0; x < device.width(); ++x) {
                const QRgb expected = picture.contains(x, y) ? out.pixel(x - picture.x(), y - picture.y())
                                                             : qRgb(214, 214, 214);
                wrong += shown.pixel(x, y) != expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Inside the main window the view may sit at a fractional device position;
// the output still reaches the window's pixels one to one, whole.
TEST_F(HiDpiTest, OutputIsShownOneToOneInsideTheMainWindow)
{
    MainWindow window;
    DataSets *view = window.view();
    const QString basePng = dir.filePath("window-base.png");
    ASSERT_TRUE(positionPicture(640, 480).save(basePng));
    view->setBaseImageFile(basePng);
    view->setLensImageFile(basePng);
    window.resize(701, 603);
    window.show();
    QApplication::processEvents();

    const QImage shown = grabbed(window);
    const QImage &out = view->outputImage();
    const QPoint at = view->mapTo(&window, QPoint(0, 0));
    const QPointF expected = QPointF(at) * screenRatio() + QPointF(view->deviceOrigin());
    // The output's place in the window, to the nearest device pixel.
    const QPoint place(int(std::lround(expected.x())), int(std::lround(expected.y())));
    ASSERT_TRUE(QRect(QPoint(0, 0), shown.size()).contains(QRect(place, out.size())));
    int wrong = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            wrong += shown.pixel(place + QPoint(x, y)) != out.pixel(x, y);
    EXPECT_EQ(wrong, 0) << "view at " << at.x() << "," << at.y();
}

// A base layer of exactly the picture's device size, a checker of single
// device pixels, reaches the screen unchanged outside the lens.
TEST_F(HiDpiTest, SingleDevicePixelCheckerStaysSharpOutsideTheLens)
{
    const QSize widget(400, 400);
    const QSize device(toDevice(widget.width()), toDevice(widget.height()));
    const QImage base = checker(device.width(), device.height());
    DataSets view(nullptr);
    open(view, base, checker(64, 64), widget);
    ASSERT_EQ(view.outputImage().size(), device);
    ASSERT_EQ(view.deviceOrigin(), QPoint(0, 0));

    view.decorator()->updateExtent();
    const anmBounds &e = view.decorator()->extent;
    const QRect lens(QPoint(int(std::floor(e.x0)), int(std::floor(e.y0))),
                     QPoint(int(std::ceil(e.x1)), int(std::ceil(e.y1))));
    const QImage shown = grabbed(view);
    ASSERT_EQ(shown.size(), device);
    int compared = 0, wrong = 0;
    for (int y = 0; y < device.height(); ++y)
        for (int x = 0; x < device.width(); ++x) {
            if (lens.contains(x, y))
                continue;
            ++compared;
            wrong += shown.pixel(x, y) != base.pixel(x, y);
        }
    EXPECT_GT(compared, device.width() * device.height() / 2);
    EXPECT_EQ(wrong, 0);
}

// The lens and its handles keep their size on screen; a pointer at a
// handle's widget position hits that handle, which is drawn under it; the
// strips and the tolerance around the outline are measured in widget units.
TEST_F(HiDpiTest, PointerHitsTheHandleDrawnUnderIt)
{
    DataSets view(nullptr);
    open(view, positionPicture(512, 512), filled(64, 64, qRgb(200, 40, 160)), QSize(512, 512));
    const float r = float(screenRatio());
    anmRectLens *lens = view.lens();
    EXPECT_FLOAT_EQ(lens->focusWidth, 29.0f * r);
    EXPECT_FLOAT_EQ(lens->shoulderMinX, 100.0f * r);
    EXPECT_FLOAT_EQ(view.decorator()->scaleX, r);
    EXPECT_FLOAT_EQ(view.decorator()->scaleY, r);

    anmBounds o, f;
    lens->getBounds(o);
    ASSERT_TRUE(view.decorator()->displayedFocusBounds(f));
    struct Case
    {
        const char *name;
        anmPoint at; // world
        int mode;
        int handle;
        bool drawn; // a handle is drawn at the pointer
    };
    const float gap = (2.0f + 2.0f + 5.0f) * r; // half a handle, the gap, half the strip
    const Case cases[] = {
        {"outer min-x min-y corner", {o.x0, o.y0}, LC::Resize, LC::MinXMinYCorner, true},
        {"outer max-x max-y corner", {o.x1, o.y1}, LC::Resize, LC::MaxXMaxYCorner, true},
        {"outer min-x max-y corner", {o.x0, o.y1}, LC::Resize, LC::MinXMaxYCorner, true},
        {"outer max-x edge", {o.x1, o.centreY()}, LC::Resize, LC::MaxXEdge, true},
        {"outer min-y edge", {o.centreX(), o.y0}, LC::Resize, LC::MinYEdge, true},
        {"focus max-x min-y corner", {f.x1, f.y0}, LC::Resize, LC::MaxXMinYCorner, true},
        {"focus max-y edge", {f.centreX(), f.y1}, LC::Resize, LC::MaxYEdge, true},
        {"focus min-x edge", {f.x0, f.centreY()}, LC::Resize, LC::MinXEdge, true},
        // Three widget units beyond the outline: inside the tolerance of four.
        {"beside the outer min-x edge", {o.x0 - 3.0f * r, o.y0 + o.height() * 0.25f}, LC::Place, LC::NoHandle, false},
        // Six widget units beyond it: outside.
        {"off the outer min-x edge", {o.x0 - 6.0f * r, o.y0 + o.height() * 0.25f}, LC::None, LC::NoHandle, false},
        {"magnifier strip", {o.x1 + gap, o.centreY()}, LC::Magnify, LC::NoHandle, false},
        {"scoop strip", {o.centreX(), o.y1 + gap}, LC::Scoop, LC::NoHandle, false},
        {"inside the shoulder", {o.x0 + o.width() * 0.2f, o.centreY() + 10.0f * r}, LC::Move, LC::NoHandle, false},
    };
    const QImage shown = grabbed(view);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = widgetPoint(view, c.at);
        hover(&view, at);
        EXPECT_EQ(view.lensController()->mode(), c.mode);
        EXPECT_EQ(view.lensController()->handle(), c.handle);
        if (c.drawn) {
            const QPoint device(int(std::floor(at.x() * screenRatio())), int(std::floor(at.y() * screenRatio())));
            EXPECT_EQ(shown.pixel(device), decorationGrey);
        }
    }
}

// A dot drawn through the lens lands on the layer pixel that the lens
// space's exact inverse finds under the pointer, and that is the pixel shown
// there: picking at the same point gives its colour back. The pointer's
// fraction of a widget unit tells device pixels apart.
TEST_F(HiDpiTest, EditLandsOnTheLayerPixelUnderThePointer)
{
    const QSize widget(512, 512);
    const int device = toDevice(widget.width());
    DataSets view(nullptr);
    // Layers of the picture's device size: one layer pixel per world unit.
    open(view, positionPicture(device, device), positionPicture(device, device), widget);
    ASSERT_EQ(view.viewWidth(), device);
    const float r = float(screenRatio());
    anmBounds o, f;
    view.lens()->getBounds(o);
    ASSERT_TRUE(view.decorator()->displayedFocusBounds(f));
    // The centre of the device pixel at (x, y).
    auto centre = [](float x, float y) { return anmPoint(std::floor(x) + 0.5f, std::floor(y) + 0.5f); };

    struct Case
    {
        const char *name;
        anmPoint at; // world
        float tolerance; // layer pixels
    };
    const Case cases[] = {
        {"focus centre", centre(f.centreX() + 3.0f * r, f.centreY() - 2.0f * r), 1.0f},
        {"focus corner", centre(f.x0 + 4.0f * r, f.y1 - 4.0f * r), 1.0f},
        // The focus is placed to about a pixel, the mesh follows the shoulder
        // within a few widget units.
        {"shoulder", centre(o.x0 + o.width() * 0.15f, o.centreY()), 3.0f * r},
        // Outside the lens exactly the device pixel pointed at, odd or even.
        {"outside the lens, even pixel", centre(40.0f, 30.0f), 0.0f},
        {"outside the lens, odd pixel", centre(41.0f, 31.0f), 0.0f},
    };
    const QRgb colours[] = {qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250), qRgb(250, 250, 0), qRgb(0, 250, 250)};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRgb colour = colours[n++];
        const QPointF at = exactWidgetPoint(view, c.at);
        anmPoint exact = c.at;
        view.lensSpace()->undisplace(c.at, &exact, 0.001f, 50);

        view.edit();
        view.setDrawColour(QColor(colour));
        const QImage before = view.lensLayer().copy();
        press(&view, at);
        release(&view, at);
        std::vector<QPoint> dots;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                if (before.pixel(x, y) != view.lensLayer().pixel(x, y))
                    dots.push_back(QPoint(x, y));
        ASSERT_EQ(dots.size(), 1u);
        // The dot's pixel square holds the exact point, within the tolerance.
        EXPECT_NEAR(float(dots[0].x()) + 0.5f, exact.x, 0.5f + c.tolerance);
        EXPECT_NEAR(float(dots[0].y()) + 0.5f, exact.y, 0.5f + c.tolerance);

        view.pickcolour();
        view.setDrawColour(QColor(1, 2, 3));
        press(&view, at);
        release(&view, at);
        EXPECT_EQ(view.drawColour().argb(), colour);
    }
}

// While the lens is dragged only the changed part is repainted; rounded out
// to widget units it leaves no device row or column of the old picture on
// the screen. (The offscreen screen lends only the window's top-left part,
// its size in widget units but in device pixels: the lens is dragged there.)
TEST_F(HiDpiTest, IncrementalDragLeavesNoStalePixels)
{
    DataSets view(nullptr);
    open(view, positionPicture(700, 500), checker(300, 300), QSize(517, 389));
    view.drag();
    view.lens()->setPosition(anmPoint(180.0f, 150.0f));
    view.refreshView();
    QScreen *screen = view.screen();
    ASSERT_NE(screen, nullptr);
    auto onScreen = [&] {
        return screen->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto expected = [&] {
        const QImage whole = grabbed(view);
        return whole.copy(QRect(QPoint(0, 0), onScreen().size()));
    };
    ASSERT_FALSE(onScreen().isNull());
    ASSERT_EQ(onScreen(), expected());

    const QPoint centre = widgetPoint(view, view.lens()->position);
    press(&view, centre);
    const QPoint steps[] = {{1, 0}, {3, 1}, {7, 2}, {8, 5}, {13, 8}, {21, 13}, {20, 14}, {-5, -3}, {-17, 4}};
    for (QPoint step : steps) {
        SCOPED_TRACE(std::to_string(step.x()) + "," + std::to_string(step.y()));
        drag(&view, centre + step);
        EXPECT_EQ(onScreen(), expected());
    }
    release(&view, centre + steps[8]);
    EXPECT_EQ(onScreen(), expected());
}

// A release queued behind a drag ends it exactly where the button went up,
// to the device pixel: the lens centre lands there.
TEST_F(HiDpiTest, QueuedReleaseEndsTheDragAtItsExactPosition)
{
    // The release taken nested in the move, or queued behind it.
    for (DragAid::Mode mode : {DragAid::Mode::Reentrant, DragAid::Mode::Queued}) {
        const bool nested = mode == DragAid::Mode::Reentrant;
        SCOPED_TRACE(nested ? "reentrant" : "queued");
        DragAid::setMode(mode);
        DataSets view(nullptr);
        open(view, positionPicture(512, 512), positionPicture(256, 256), QSize(512, 512));
        const anmPoint start = view.lens()->position;
        const anmPoint end(start.x - 41.0f, start.y + 23.0f); // odd device pixels away
        press(&view, exactWidgetPoint(view, start));

        const QPointF released = exactWidgetPoint(view, end);
        auto queue = [&] {
            for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonRelease}) {
                const bool up = type == QEvent::MouseButtonRelease;
                const QPointF at = up ? released : exactWidgetPoint(view, anmPoint(start.x + 30.0f, start.y));
                const Qt::MouseButton button = up ? Qt::LeftButton : Qt::NoButton;
                const Qt::MouseButtons held = up ? Qt::NoButton : Qt::LeftButton;
                QCoreApplication::postEvent(&view,
                                            new QMouseEvent(type, at, view.mapToGlobal(at), button, held, Qt::NoModifier));
            }
        };
        if (nested)
            queue();
        // This move takes up what waits; the release ends the drag.
        drag(&view, exactWidgetPoint(view, anmPoint(start.x + 5.0f, start.y + 5.0f)));
        if (!nested) {
            queue();
            for (int turn = 0; turn < 4 && view.buttonDown(); ++turn)
                QCoreApplication::processEvents();
        }
        EXPECT_FALSE(view.buttonDown());
        EXPECT_FLOAT_EQ(view.endPoint().x, float(released.x()));
        EXPECT_FLOAT_EQ(view.endPoint().y, float(released.y()));
        EXPECT_NEAR(view.lens()->position.x, end.x, 1e-3);
        EXPECT_NEAR(view.lens()->position.y, end.y, 1e-3);
        QCoreApplication::processEvents();
    }
    DragAid::setMode(DragAid::Mode::Queued);
}

// A view whose screen can be changed under it.
class MovableView : public DataSets
{
public:
    MovableView() : DataSets(nullptr) {}
    qreal moved = 0.0; // the new screen's ratio, 0 while on the first screen

protected:
    qreal screenRatio() const override { return moved > 0.0 ? moved : DataSets::screenRatio(); }
};

// Moved to a screen of another ratio, by the toolkit's notice or found at
// the next paint, the view is fitted anew: the lens keeps its place on the
// picture and its size on screen, the handles theirs, and the edits made for
// the old fit can no longer be undone.
TEST_F(HiDpiTest, AnotherScreenRatioRefitsTheViewAndKeepsTheLensOnScreen)
{
    for (const char *notice : {"screen change", "next paint", "screen change while zoomed"}) {
        SCOPED_TRACE(notice);
        MovableView view;
        open(view, positionPicture(640, 480), positionPicture(320, 240), QSize(500, 420));
        const qreal before = view.deviceRatio();
        anmRectLens *lens = view.lens();
        lens->setPosition(anmPoint(float(view.viewWidth()) * 0.3f, float(view.viewHeight()) * 0.6f));
        // Zoomed, the new screen starts at fit with the lens on the same place of the picture.
        if (std::string(notice).find("zoomed") != std::string::npos)
            view.zoomBy(2.0, QPointF(200, 150));
        lens->setFold(4.0f, -2.0f);
        struct
        {
            float focusWidth, focusHeight, shoulderMinX, shoulderMaxY, magnification;
            anmPoint fold;
        } was{lens->focusWidth, lens->focusHeight, lens->shoulderMinX, lens->shoulderMaxY,
              lens->magnification(512.0f), lens->fold};
        const QSize layer = view.baseFull().size();
        auto shareOf = [&] {
            const QPointF l = view.worldToLayer(lens->position, layer);
            return anmPoint(float(l.x() / layer.width()), float(l.y() / layer.height()));
        };
        const anmPoint share = shareOf();
        view.edit();
        press(&view, QPoint(40, 40));
        release(&view, QPoint(40, 40));
        auto *tools = dynamic_cast<EditingTools *>(view.currentEditor());
        ASSERT_NE(tools, nullptr);
        ASSERT_TRUE(tools->canUndo());

        const qreal after = before * 1.5;
        view.moved = after;
        if (std::string(notice) != "next paint") {
            QEvent change(QEvent::ScreenChangeInternal);
            QApplication::sendEvent(&view, &change);
        } else {
            view.repaint();
        }
        ASSERT_EQ(view.deviceRatio(), after);
        const QSize device(int(std::lround(500 * after)), int(std::lround(420 * after)));
        EXPECT_EQ(view.outputImage().width(), device.width());
        EXPECT_EQ(view.outputImage().devicePixelRatio(), after);
        EXPECT_EQ(view.backdrop().size(), device);
        const float f = float(after / before);
        EXPECT_FLOAT_EQ(lens->focusWidth, was.focusWidth * f);
        EXPECT_FLOAT_EQ(lens->focusHeight, was.focusHeight * f);
        EXPECT_FLOAT_EQ(lens->shoulderMinX, was.shoulderMinX * f);
        EXPECT_FLOAT_EQ(lens->shoulderMaxY, was.shoulderMaxY * f);
        EXPECT_FLOAT_EQ(lens->fold.x, was.fold.x * f);
        EXPECT_FLOAT_EQ(lens->fold.y, was.fold.y * f);
        EXPECT_TRUE(view.viewport().isFitted());
        EXPECT_NEAR(shareOf().x, share.x, 1.5f / float(view.viewWidth()));
        EXPECT_NEAR(shareOf().y, share.y, 1.5f / float(view.viewHeight()));
        EXPECT_NEAR(lens->magnification(512.0f), was.magnification, 1e-4);
        EXPECT_FLOAT_EQ(view.decorator()->scaleX, float(after));
        EXPECT_FALSE(tools->canUndo());

        // The pointer keeps meeting the lens where it is drawn.
        view.drag();
        anmBounds o;
        lens->getBounds(o);
        const QPoint corner(int(std::lround((o.x1 + float(view.deviceOrigin().x())) / after)),
                            int(std::lround((o.y1 + float(view.deviceOrigin().y())) / after)));
        hover(&view, corner);
        EXPECT_EQ(view.lensController()->mode(), LC::Resize);
        EXPECT_EQ(view.lensController()->handle(), LC::MaxXMaxYCorner);
    }
}

// Where a cursor acts: at the lowest left or the highest left point of what
// it draws (a pen's tip, a pointer's tip), or in its middle.
enum Aim { LowerLeftTip, UpperLeftTip, Middle };

// The dark pixels of a cursor picture: the lines it points with, not its
// light rims and fillings.
bool dark(QRgb p) { return qAlpha(p) >= 128 && qGray(p) < 100; }

// Whether the hot pixel lies on the point the picture aims with, to a device pixel.
std::string aimedAt(const QImage &image, QPoint hot, Aim aim)
{
    if (!QRect(QPoint(0, 0), image.size()).contains(hot) || qAlpha(image.pixel(hot)) < 128)
        return "the hot pixel is not on the picture";
    int minX = image.width(), maxX = -1, minY = image.height(), maxY = -1;
    std::string beyond;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (!dark(image.pixel(x, y)))
                continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            // Nothing dark further out than the tip, in the tip's own quarter.
            const bool quarter = x <= hot.x() && (aim == LowerLeftTip ? y >= hot.y() : y <= hot.y());
            if (aim != Middle && quarter && (hot.x() - x > 1 || std::abs(y - hot.y()) > 1))
                beyond = "dark pixel (" + std::to_string(x) + "," + std::to_string(y) + ") beyond the tip";
        }
    if (maxX < 0)
        return "nothing dark is drawn";
    if (aim == Middle && (std::abs(2 * hot.x() - minX - maxX) > 2 || std::abs(2 * hot.y() - minY - maxY) > 2))
        return "the hot pixel is off the middle of " + std::to_string(minX) + ".." + std::to_string(maxX) + " x " +
               std::to_string(minY) + ".." + std::to_string(maxY);
    return beyond;
}

// Each cursor is drawn at the screen's device pixels, sharp, and the device
// pixel under its hot spot lies on the tip or the middle it aims with.
TEST_F(HiDpiTest, CursorsAreSharpWithTheirHotSpotOnWhatTheyAimWith)
{
    MainWindow window;
    const qreal r = screenRatio();
    struct Case
    {
        MainWindow::CursorId id;
        const char *const *xpm;
        QPoint hotSpot;
        Aim aim;
    };
    const Case cases[] = {
        {MainWindow::PencilCursor, pencilCursor_xpm, {12, 22}, LowerLeftTip},
        {MainWindow::PipetteCursor, pipetteCursor_xpm, {9, 23}, LowerLeftTip},
        {MainWindow::FillCursor, fillCursor_xpm, {7, 3}, UpperLeftTip},
        {MainWindow::CrossHairCursor, crossHairCursor_xpm, {15, 15}, Middle},
        {MainWindow::PlaceCursor, placeCursor_xpm, {16, 16}, Middle},
        {MainWindow::FoldCursor, foldCursor_xpm, {16, 16}, Middle},
        {MainWindow::MagnifyCursor, magnifyCursor_xpm, {8, 7}, UpperLeftTip},
        {MainWindow::MoveCursor, moveCursor_xpm, {16, 16}, Middle},
        {MainWindow::ResizeVerticalCursor, resizeVerticalCursor_xpm, {16, 16}, Middle},
        {MainWindow::ResizeHorizontalCursor, resizeHorizontalCursor_xpm, {16, 16}, Middle},
        {MainWindow::ResizeDiagonalACursor, resizeDiagonalACursor_xpm, {16, 16}, Middle},
        {MainWindow::ResizeDiagonalBCursor, resizeDiagonalBCursor_xpm, {16, 16}, Middle},
        {MainWindow::ScoopCursor, scoopCursor_xpm, {5, 7}, UpperLeftTip},
    };
    int blownUp = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.id));
        QPixmap original(c.xpm);
        original.setMask(original.createHeuristicMask(true));
        const QImage picture = original.toImage().convertToFormat(QImage::Format_ARGB32);

        const QCursor &cursor = window.customCursor(c.id);
        // Offscreen the toolkit takes the hot spot in widget units.
        EXPECT_EQ(cursor.hotSpot(), c.hotSpot);
        EXPECT_EQ(cursor.pixmap().devicePixelRatio(), r);
        const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        const int side = int(std::ceil(32 * r));
        ASSERT_EQ(image.size(), QSize(side, side));

        // The device pixel under the hot spot: the one that holds the hot
        // unit's centre.
        const QPoint hot(int(std::floor((c.hotSpot.x() + 0.5) * r)), int(std::floor((c.hotSpot.y() + 0.5) * r)));
        EXPECT_EQ(aimedAt(image, hot, c.aim), "");

        // About as much drawn as the picture holds, scaled by the area.
        int opaque = 0, opaqueBefore = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                opaqueBefore += qAlpha(picture.pixel(x, y)) >= 128;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                opaque += qAlpha(image.pixel(x, y)) >= 128;
        EXPECT_NEAR(opaque, opaqueBefore * r * r, opaqueBefore * r * r * 0.35);

        // Sharp: not the 32 x 32 picture blown up, which shows as device
        // pixels that all copy the one under their unit's centre.
        if (r != 1.0) {
            bool copy = true;
            for (int y = 0; y < side && copy; ++y)
                for (int x = 0; x < side && copy; ++x) {
                    const int ux = std::min(int((x + 0.5) / r), 31), uy = std::min(int((y + 0.5) / r), 31);
                    const QPoint centre(std::min(int((ux + 0.5) * r), side - 1),
                                        std::min(int((uy + 0.5) * r), side - 1));
                    copy = image.pixel(x, y) == image.pixel(centre);
                }
            blownUp += copy;
        } else {
            EXPECT_EQ(image, picture) << "the hand-drawn picture at one device pixel per unit";
        }
    }
    EXPECT_EQ(blownUp, 0);
}

} // namespace
