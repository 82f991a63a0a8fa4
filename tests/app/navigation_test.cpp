// Zoom and pan through the real window: the wheel, the keys, the View menu,
// pan drags and scroll bars; the lens staying on its picture point; edits
// landing on exact layer pixels at every zoom; the pixels of the base view
// and of the focus.
#include "DataSets.h"
#include "test_window.h"
#include "EditingTools.h"
#include "MainWindow.h"
#include "test_images.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QBackingStore>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace testimages;

namespace {

// A picture with detail at every scale and no two neighbours alike.
QImage texture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3 + seed) & 0xFF, (x * 2 + y * 5 + seed * 3) & 0xFF,
                                      ((x ^ y) * 3 + seed) & 0xFF));
    return image;
}

// Smooth enough for bilinear sampling and box filtering to agree closely.
QImage smooth(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(int(127.5 + 127 * std::sin(x * 0.05)), int(127.5 + 127 * std::cos(y * 0.04)),
                                      (x + y) * 255 / (width + height)));
    return image;
}

// The viewport alone: zoom about a point, limits, mappings.
TEST(ViewportTest, ZoomsAboutAPointWithinItsLimitsAndMapsBothWays)
{
    Viewport v;
    v.reset(QSize(1000, 500), QSize(400, 300), QSize(400, 200));
    v.setMaxZoom(Viewport::maxZoom(QSize(1000, 500), QSize(2000, 1000), QSize(400, 200)));
    EXPECT_DOUBLE_EQ(v.maxZoom(), 16.0);
    EXPECT_EQ(v.pictureRect(), QRect(0, 50, 400, 200));
    EXPECT_EQ(v.outputRect(), v.pictureRect());
    // A lens layer coarser than the base layer: 8 screen pixels per base pixel.
    EXPECT_DOUBLE_EQ(Viewport::maxZoom(QSize(1000, 500), QSize(100, 50), QSize(400, 200)), 8.0);

    struct Case
    {
        double zoom;
        QPointF about;
    };
    const Case cases[] = {{1.0, {100, 120}}, {3.0, {390, 60}}, {16.0, {13, 290}}, {2.5, {200, 150}}, {0.7, {50, 70}}};
    for (const Case &c : cases) {
        const QPointF before = v.worldToLayer(c.about - QPointF(v.outputRect().topLeft()), QSize(1000, 500));
        v.zoomTo(c.zoom, c.about);
        EXPECT_DOUBLE_EQ(v.zoom(), c.zoom);
        const QPointF after = v.worldToLayer(c.about - QPointF(v.outputRect().topLeft()), QSize(1000, 500));
        // Within a device pixel (the picture's corner sits on whole pixels),
        // unless a limit held it.
        const QRect p = v.pictureRect();
        const bool limited = p.left() == v.minOriginX() || p.left() == v.maxOriginX() || p.top() == v.minOriginY()
                             || p.top() == v.maxOriginY();
        if (!limited) {
            EXPECT_LT(std::abs(after.x() - before.x()) * c.zoom, 0.5 + 1e-9) << c.zoom;
            EXPECT_LT(std::abs(after.y() - before.y()) * c.zoom, 0.5 + 1e-9) << c.zoom;
        }
        EXPECT_LE(p.left(), 200);
        EXPECT_GE(p.left() + p.width(), 200);
        EXPECT_LE(p.top(), 150);
        EXPECT_GE(p.top() + p.height(), 150);
        // World and layer points map back and forth, on either layer.
        for (const QSize &layer : {QSize(1000, 500), QSize(333, 77)}) {
            const QPointF w(17.25, 203.5);
            const QPointF back = v.layerToWorld(v.worldToLayer(w, layer), layer);
            EXPECT_NEAR(back.x(), w.x(), 1e-3);
            EXPECT_NEAR(back.y(), w.y(), 1e-3);
        }
    }
    // Beyond the limits a zoom stops there; below fit it fits.
    v.zoomTo(100.0, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(v.zoom(), 16.0);
    v.panBy(-1000000, 0);
    EXPECT_EQ(v.pictureRect().left() + v.pictureRect().width(), 200);
    v.zoomTo(0.1, QPointF(0, 0));
    EXPECT_TRUE(v.isFitted());
    EXPECT_EQ(v.pictureRect(), QRect(0, 50, 400, 200));
    EXPECT_FALSE(v.panBy(30, 30));
    // The output shows the layer window the lens layer is read through.
    v.zoomTo(2.0, QPointF(200, 150));
    const QRectF w = v.layerWindow(QSize(2000, 1000));
    EXPECT_NEAR(w.width(), 400.0 * 2000 / 2000, 1e-6);
    EXPECT_NEAR(w.height(), 300.0 * 1000 / 1000, 1e-6);
}

class NavigationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        testwindow::isolateSettings(dir.filePath("settings"));
        DataSets::setMessageBoxHook([](QMessageBox *box) {
            testwindow::clickFirstButtonLater(box);
        });
    }

    void TearDown() override
    {
        window.reset();
        DataSets::setMessageBoxHook(nullptr);
        QSettings().clear();
    }

    QString file(const QString &name, const QImage &picture)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    DataSets &open(const QImage &base, const QImage &lens, QSize size = QSize(640, 480))
    {
        window = std::make_unique<MainWindow>();
        window->resize(size);
        window->setStartFiles(file("base.png", base), file("lens.png", lens));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window->view();
    }

    DataSets &view() const { return *window->view(); }
    anmRectLens &lens() const { return *view().lens(); }

    anmPoint toWorld(const QPointF &widget) const
    {
        return view().lensController()->viewTransform()->toWorld(anmPoint(float(widget.x()), float(widget.y())));
    }
    QPointF toWidget(const anmPoint &world) const
    {
        const anmPoint w = view().lensController()->viewTransform()->toDevice(world);
        return QPointF(w.x, w.y);
    }
    // The base-layer point under a widget point (no lens in the way).
    QPointF layerAt(const QPointF &widget) const
    {
        return view().worldToLayer(toWorld(widget), view().baseFull().size());
    }
    QPointF lensLayerPoint() const { return view().worldToLayer(lens().position, view().baseFull().size()); }

    void wheel(const QPointF &at, QPoint angle, QPoint pixels = QPoint(), Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QWheelEvent event(at, view().mapToGlobal(at), pixels, angle, Qt::NoButton, m, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &event);
    }
    void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, const QPointF &at)
    {
        QMouseEvent event(type, at, view().mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&view(), &event);
    }
    QAction *item(const QString &title, const QString &text) const
    {
        for (QAction *m : window->menuBar()->actions())
            if (m->text() == title)
                for (QAction *a : m->menu()->actions())
                    if (a->text() == text)
                        return a;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }
    // Zooms about the view's centre to z device pixels per base pixel.
    void zoomTo(double z)
    {
        view().zoomBy(z / view().viewport().zoom(), QPointF(view().width() / 2.0, view().height() / 2.0));
        ASSERT_NEAR(view().viewport().zoom(), z, 1e-3);
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(NavigationTest, TheWheelAndTheKeysZoomAboutThePointer)
{
    open(texture(1600, 1200, 1), texture(1600, 1200, 2));
    const double fit = view().viewport().zoom();
    EXPECT_TRUE(view().viewport().isFitted());
    // Points on the picture away from the lens.
    const QRectF shown = view().pictureRect();
    const QPointF points[] = {shown.topLeft() + QPointF(30, 25), shown.bottomRight() - QPointF(40, 20),
                              QPointF(shown.left() + 50, shown.bottom() - 60)};
    for (const QPointF &at : points) {
        view().zoomToFit();
        // A wheel notch is a fixed factor; trackpad pixels zoom in finer steps.
        struct Turn
        {
            QPoint angle;
            QPoint pixels;
        };
        const Turn turns[] = {{{0, 120}, {}}, {{0, 240}, {}}, {{0, 0}, {0, 35}}, {{0, -120}, {}}, {{0, 360}, {}}};
        for (const Turn &t : turns) {
            const QPointF before = layerAt(at);
            const double z = view().viewport().zoom();
            wheel(at, t.angle, t.pixels);
            const double expected = std::pow(1.25, t.pixels.isNull() ? t.angle.y() / 120.0 : t.pixels.y() / 50.0);
            EXPECT_NEAR(view().viewport().zoom() / std::max(z, fit), expected, 0.01) << t.angle.y();
            // The layer point under the pointer moves by less than a screen pixel.
            const QPointF after = layerAt(at);
            EXPECT_LT(std::hypot(after.x() - before.x(), after.y() - before.y()) * view().viewport().zoom(), 1.0)
                << at.x() << "," << at.y() << " turn " << t.angle.y() << "/" << t.pixels.y();
        }
    }
    // Ctrl+= and Ctrl+- about the view's centre, Ctrl+0 back to fit, Ctrl+1
    // one base pixel per device pixel; the View menu does the same.
    view().zoomToFit();
    const QPointF centre(view().width() / 2.0, view().height() / 2.0);
    const QPointF middle = layerAt(centre);
    QTest::keyClick(&view(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(view().viewport().zoom(), fit * 1.25, 0.01);
    QTest::keyClick(&view(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(&view(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(view().viewport().zoom(), fit * 1.25, 0.01);
    EXPECT_LT(std::hypot(layerAt(centre).x() - middle.x(), layerAt(centre).y() - middle.y()) * view().viewport().zoom(),
              1.0);
    QTest::keyClick(&view(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(view().viewport().pictureRect().size(), QSize(1600, 1200));
    QTest::keyClick(&view(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(view().viewport().isFitted());
    item("View", "Actual size\t Ctrl+1")->trigger();
    EXPECT_DOUBLE_EQ(view().viewport().zoom(), 1.0);
    item("View", "Zoom to fit\t Ctrl+0")->trigger();
    EXPECT_TRUE(view().viewport().isFitted());
    item("View", "Zoom in\t Ctrl+=")->trigger();
    EXPECT_NEAR(view().viewport().zoom(), fit * 1.25, 0.01);

    // From fit-to-window to 8 screen pixels per pixel of the finer layer
    // (the base layer here), however far the wheel turns.
    for (int i = 0; i < 40; ++i)
        wheel(centre, QPoint(0, 120));
    EXPECT_NEAR(view().viewport().zoom(), 8.0, 1e-3);
    for (int i = 0; i < 60; ++i)
        wheel(centre, QPoint(0, -120));
    EXPECT_TRUE(view().viewport().isFitted());
    // Ctrl+wheel still changes the lens's magnification, not the zoom.
    const float mag = lens().magnification(512.0f);
    wheel(centre, QPoint(0, 120), QPoint(), Qt::ControlModifier);
    EXPECT_TRUE(view().viewport().isFitted());
    EXPECT_NEAR(lens().magnification(512.0f), mag + 0.5f, 1e-3);
}

TEST_F(NavigationTest, TheMaximumZoomFollowsTheFinerLayer)
{
    // The lens layer has twice the base layer's pixels across: its pixels
    // reach 8 screen pixels when the base layer's reach 16.
    open(texture(800, 600, 1), texture(1600, 1200, 2));
    view().zoomBy(1000.0, QPointF(100, 100));
    EXPECT_NEAR(view().viewport().zoom(), 16.0, 1e-3);
}

TEST_F(NavigationTest, PanningStaysWithinHalfAViewOfThePicture)
{
    open(texture(1600, 1200, 1), texture(1600, 1200, 2));
    // At fit nothing pans: the picture stays centred.
    const QRect fitted = view().viewport().pictureRect();
    QTest::keyClick(&view(), Qt::Key_PageDown);
    QTest::keyClick(&view(), Qt::Key_Home);
    EXPECT_EQ(view().viewport().pictureRect(), fitted);
    EXPECT_FALSE(view().horizontalScrollBar()->isVisible());

    zoomTo(2.0);
    const QSize d = view().viewport().deviceSize();
    auto within = [&](const char *what) {
        const QRect p = view().viewport().pictureRect();
        EXPECT_LE(p.left(), d.width() / 2) << what;
        EXPECT_LE(p.top(), d.height() / 2) << what;
        EXPECT_GE(p.left() + p.width(), d.width() / 2) << what;
        EXPECT_GE(p.top() + p.height(), d.height() / 2) << what;
    };
    // The keys: a page at a time, as far as the limits let them.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&view(), Qt::Key_PageDown);
    within("page down");
    EXPECT_EQ(view().viewport().pictureRect().top() + view().viewport().pictureRect().height(), d.height() / 2);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&view(), Qt::Key_PageUp, Qt::ShiftModifier);
    within("page left");
    EXPECT_EQ(view().viewport().pictureRect().left(), d.width() / 2);
    QTest::keyClick(&view(), Qt::Key_Home);
    EXPECT_EQ(view().viewport().pictureRect().topLeft(), QPoint(0, 0));
    QTest::keyClick(&view(), Qt::Key_End);
    EXPECT_EQ(view().viewport().pictureRect().bottomRight(), QPoint(d.width() - 1, d.height() - 1));
    const QPoint end = view().viewport().pictureRect().topLeft();
    QTest::keyClick(&view(), Qt::Key_PageUp);
    EXPECT_EQ(view().viewport().pictureRect().topLeft(), end + QPoint(0, int(d.height() * 0.9)));
    QTest::keyClick(&view(), Qt::Key_PageDown, Qt::ShiftModifier);
    // Not past the limit: the right edge stops at the view's middle.
    EXPECT_EQ(view().viewport().pictureRect().topLeft(),
              QPoint(std::max(end.x() - int(d.width() * 0.9), view().viewport().minOriginX()),
                     end.y() + int(d.height() * 0.9)));
    within("shift page down");

    // Dragging with the middle button moves the picture with the pointer.
    view().drag();
    QTest::keyClick(&view(), Qt::Key_Home);
    QTest::keyClick(&view(), Qt::Key_PageDown);
    const QPoint start = view().viewport().pictureRect().topLeft();
    mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, QPointF(300, 200));
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, QPointF(260, 230));
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, QPointF(250, 190));
    mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, QPointF(250, 190));
    EXPECT_EQ(view().viewport().pictureRect().topLeft(), start + QPoint(-50, -10));
    // Far beyond the limit, the picture stops at it.
    mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, QPointF(10, 10));
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, QPointF(5000, 5000));
    mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, QPointF(5000, 5000));
    within("middle drag");
    EXPECT_EQ(view().viewport().pictureRect().topLeft(), QPoint(d.width() / 2, d.height() / 2));

    // Space held with the left button pans in an editing tool too, drawing nothing.
    view().edit();
    const QImage base = view().baseFull().copy();
    const QPoint before = view().viewport().pictureRect().topLeft();
    QTest::keyPress(&view(), Qt::Key_Space);
    EXPECT_TRUE(view().spaceHeld());
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPointF(300, 200));
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(200, 150));
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(200, 150));
    QTest::keyRelease(&view(), Qt::Key_Space);
    EXPECT_FALSE(view().spaceHeld());
    EXPECT_EQ(view().viewport().pictureRect().topLeft(), before + QPoint(-100, -50));
    EXPECT_EQ(view().baseFull(), base);
    within("space drag");

    // The scroll bars show the view's place on the picture and move it.
    QScrollBar *h = view().horizontalScrollBar();
    QScrollBar *v = view().verticalScrollBar();
    ASSERT_TRUE(h->isVisible());
    ASSERT_TRUE(v->isVisible());
    EXPECT_EQ(h->value(), -view().viewport().pictureRect().left());
    h->setValue(h->maximum());
    v->setValue(v->minimum());
    EXPECT_EQ(view().viewport().pictureRect().left(), view().viewport().minOriginX());
    EXPECT_EQ(view().viewport().pictureRect().top(), view().viewport().maxOriginY());
    within("scroll bars");
    view().zoomToFit();
    EXPECT_FALSE(h->isVisible());
    EXPECT_FALSE(v->isVisible());
}

TEST_F(NavigationTest, TheLensStaysOnItsPicturePointAcrossZoomAndPan)
{
    open(texture(1600, 1200, 1), texture(1600, 1200, 2));
    const float focus = lens().focusWidth;
    const float shoulder = lens().shoulderMinX;
    const float mag = lens().magnification(512.0f);
    const QPointF anchor = lensLayerPoint();
    auto check = [&](const char *what) {
        const QPointF now = lensLayerPoint();
        EXPECT_LT(std::hypot(now.x() - anchor.x(), now.y() - anchor.y()) * view().viewport().zoom(), 0.01) << what;
        EXPECT_FLOAT_EQ(lens().focusWidth, focus) << what;
        EXPECT_FLOAT_EQ(lens().shoulderMinX, shoulder) << what;
        EXPECT_NEAR(lens().magnification(512.0f), mag, 1e-4) << what;
    };
    wheel(QPointF(100, 80), QPoint(0, 480));
    check("wheel in");
    QTest::keyClick(&view(), Qt::Key_PageDown);
    check("page down");
    mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, QPointF(300, 200));
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, QPointF(217, 141));
    mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, QPointF(217, 141));
    check("middle drag");
    QTest::keyClick(&view(), Qt::Key_1, Qt::ControlModifier);
    check("actual size");
    window->resize(700, 500);
    QApplication::processEvents();
    check("resize");
    QTest::keyClick(&view(), Qt::Key_0, Qt::ControlModifier);
    check("fit");
    // The lens is drawn where its picture point is shown.
    zoomTo(3.0);
    view().refreshView();
    const anmPoint at = lens().position;
    EXPECT_NE(view().outputImage().pixel(int(at.x), int(at.y)), view().baseView().pixel(int(at.x), int(at.y)));
}

// Panned out of the view, the lens stays on its picture point (panning
// back shows it there); the View menu or Ctrl+Shift+L brings it to the
// middle of the view, where it then stays on the new picture point.
TEST_F(NavigationTest, ALensPannedOutOfTheViewComesBackOnRequest)
{
    open(texture(1600, 1200, 1), texture(1600, 1200, 2));
    const float mag = lens().magnification(512.0f);
    const QPointF anchor = lensLayerPoint();
    zoomTo(4.0);
    QTest::keyClick(&view(), Qt::Key_End);
    ASSERT_FALSE(view().lensInView());
    QTest::keyClick(&view(), Qt::Key_Home);
    QTest::keyClick(&view(), Qt::Key_End);
    EXPECT_NEAR(lensLayerPoint().x(), anchor.x(), 0.01);
    EXPECT_NEAR(lensLayerPoint().y(), anchor.y(), 0.01);

    struct Way
    {
        const char *what;
        std::function<void()> bring;
    };
    const Way ways[] = {
        {"menu", [&] { item("View", "Centre the lens\t Ctrl+Shift+L")->trigger(); }},
        {"keys", [&] { QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_FALSE(view().lensInView());
        way.bring();
        ASSERT_TRUE(view().lensInView());
        EXPECT_FLOAT_EQ(lens().position.x, view().viewWidth() * 0.5f);
        EXPECT_FLOAT_EQ(lens().position.y, view().viewHeight() * 0.5f);
        EXPECT_NEAR(lens().magnification(512.0f), mag, 1e-4);
        // Drawn there, and from now on on the picture point shown there.
        const anmPoint at = lens().position;
        EXPECT_NE(view().outputImage().pixel(int(at.x), int(at.y)), view().baseView().pixel(int(at.x), int(at.y)));
        const QPointF fetched = lensLayerPoint();
        QTest::keyClick(&view(), Qt::Key_PageUp);
        EXPECT_NEAR(lensLayerPoint().x(), fetched.x(), 0.01);
        EXPECT_NEAR(lensLayerPoint().y(), fetched.y(), 0.01);
        // To the other corner of the picture: out of the view again.
        QTest::keyClick(&view(), view().viewport().pictureRect().x() < 0 ? Qt::Key_Home : Qt::Key_End);
    }
    // Ctrl+L alone still opens the lens image, not the lens.
    ASSERT_FALSE(view().lensInView());
    bool asked = false;
    window->dialogs().openFileName = [&](const QString &, const QString &, const QString &) {
        asked = true;
        return QString();
    };
    QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(view().lensInView());
}

TEST_F(NavigationTest, EditsThroughTheLensLandOnExactLayerPixelsAtEveryZoom)
{
    open(texture(800, 600, 1), texture(1600, 1200, 2));
    const QImage base0 = view().baseFull().copy();
    const QImage lens0 = view().lensLayer().copy();
    view().edit();
    int n = 0;
    for (double z : {1.0, 4.0, 8.0}) {
        zoomTo(z);
        // The lens over the middle of the view.
        lens().setPosition(toWorld(QPointF(view().width() / 2.0, view().height() / 2.0)));
        view().refreshView();
        anmBounds f;
        anmBounds o;
        lens().getBounds(o);
        ASSERT_TRUE(view().decorator()->displayedFocusBounds(f));
        struct Case
        {
            const char *name;
            anmPoint at;     // world
            float tolerance; // world (screen) pixels
        };
        auto centre = [](float x, float y) { return anmPoint(std::floor(x) + 0.5f, std::floor(y) + 0.5f); };
        const Case cases[] = {
            {"focus", centre(f.centreX() + 3.0f, f.centreY() - 2.0f), 0.05f},
            {"shoulder", centre(o.x0 + o.width() * 0.12f, o.centreY() + 5.0f), 0.75f},
            {"outside", centre(o.x1 + 20.0f, o.y1 + 15.0f), 0.0f},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at zoom " + std::to_string(z));
            anmPoint exact = c.at;
            view().lensSpace()->undisplace(c.at, &exact, 0.0001f, 100);
            const QPointF at = toWidget(c.at);
            view().setDrawColour(QColor::fromRgb(QRgb(0xFF000000u | (0x10305 * ++n))));
            const QImage beforeBase = view().baseFull().copy();
            const QImage beforeLens = view().lensLayer().copy();
            const QRgb shownBefore = view().baseView().pixel(int(c.at.x), int(c.at.y));
            mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
            mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
            if (c.tolerance == 0.0f) {
                // Beside the lens the base view shows the dot at once, rendered
                // from the layer at this zoom.
                const QRgb shown = view().baseView().pixel(int(c.at.x), int(c.at.y));
                EXPECT_NE(shown, shownBefore);
                if (z == 1.0) {
                    EXPECT_EQ(shown, editPixel(view().drawColour()));
                }
            }
            for (bool baseLayer : {true, false}) {
                const QImage &layer = baseLayer ? view().baseFull() : view().lensLayer();
                const QImage &before = baseLayer ? beforeBase : beforeLens;
                QPoint dot(-1, -1);
                int dots = 0;
                for (int y = 0; y < layer.height(); ++y)
                    for (int x = 0; x < layer.width(); ++x)
                        if (layer.pixel(x, y) != before.pixel(x, y)) {
                            dot = QPoint(x, y);
                            ++dots;
                        }
                ASSERT_EQ(dots, 1) << "a click draws one pixel in each layer";
                // The exact inverse's point lies in the pixel drawn, within
                // the renderer's inverse's reach (screen pixels over the zoom).
                const QPointF e = view().worldToLayer(exact, layer.size());
                const double reach = 0.5 + c.tolerance * layer.width() / view().viewport().pictureRect().width();
                EXPECT_NEAR(dot.x() + 0.5, e.x(), reach) << (baseLayer ? "base" : "lens");
                EXPECT_NEAR(dot.y() + 0.5, e.y(), reach) << (baseLayer ? "base" : "lens");
            }
        }
    }
    // Undone at another zoom, every edit goes, in both layers and in the view.
    view().zoomToFit();
    for (int i = 0; i < 9; ++i)
        view().undo();
    EXPECT_EQ(view().baseFull(), base0);
    EXPECT_EQ(view().lensLayer(), lens0);
    zoomTo(4.0);
    const QImage shown = view().baseView().copy();
    view().zoomToFit();
    zoomTo(4.0);
    EXPECT_EQ(view().baseView(), shown);
}

TEST_F(NavigationTest, AtActualSizeTheViewShowsTheBaseLayersPixels)
{
    open(texture(1600, 1200, 1), texture(1600, 1200, 2));
    // Only the outline is drawn around the lens, not the strips.
    view().edit();
    for (int round = 0; round < 3; ++round) {
        if (round == 0)
            QTest::keyClick(&view(), Qt::Key_1, Qt::ControlModifier);
        else
            view().panByDevice(37 * round, -23 * round); // the scrolled base view too
        view().refreshView();
        anmBounds o;
        lens().getBounds(o);
        const QImage &out = view().outputImage();
        const QImage &base = view().baseFull();
        int compared = 0;
        int differing = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                if (x >= o.x0 - 12 && x <= o.x1 + 12 && y >= o.y0 - 12 && y <= o.y1 + 12)
                    continue;
                const QPointF l = view().worldToLayer(anmPoint(x + 0.5f, y + 0.5f), base.size());
                ++compared;
                if (out.pixel(x, y) != base.pixel(int(l.x()), int(l.y())))
                    ++differing;
            }
        EXPECT_GT(compared, 100000) << round;
        EXPECT_EQ(differing, 0) << round;
    }
}

// A zoom or pan draws only what changed: the output and what the screen
// shows are those of a full render, whichever way the picture moved.
TEST_F(NavigationTest, AZoomOrAPanShowsWhatAFullRenderShows)
{
    open(texture(1600, 1200, 1), texture(1600, 1200, 2));
    auto store = [&] {
        QPaintDevice *device = window->backingStore()->paintDevice();
        EXPECT_EQ(device->devType(), int(QInternal::Image));
        const QRect at(view().mapTo(window.get(), QPoint()), view().size());
        return static_cast<QImage *>(device)->copy(at).convertToFormat(QImage::Format_RGB32);
    };
    // A check renders in full, and the first step after a full render
    // restores the whole output: two steps follow before the next check.
    auto check = [&](const char *what) {
        const QImage screen = store();
        const QImage shown = view().outputImage().copy();
        view().refreshView();
        EXPECT_TRUE(shown == view().outputImage()) << what;
        EXPECT_TRUE(screen == view().grab().toImage().convertToFormat(QImage::Format_RGB32)) << what;
        view().panByDevice(1, 0);
        view().panByDevice(-1, 0);
    };
    zoomTo(2.0);
    view().panByDevice(4, 0);
    view().panByDevice(37, -23);
    check("pan");
    view().panByDevice(-19, 31);
    view().panByDevice(0, 6);
    check("pan the other way");
    QTest::keyClick(&view(), Qt::Key_PageDown);
    check("page down");
    wheel(QPointF(211, 140), QPoint(0, 120));
    check("wheel");
    mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, QPointF(300, 200));
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, QPointF(297, 190));
    check("middle drag");
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, QPointF(-400, 130));
    check("long middle drag");
    mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, QPointF(-400, 130));
    view().verticalScrollBar()->setValue(view().verticalScrollBar()->value() + 20);
    check("scroll bar");
    // A lens drag between pans.
    view().drag();
    const QPointF on = toWidget(lens().position);
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, on);
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, on + QPointF(30, 12));
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, on + QPointF(30, 12));
    view().panByDevice(12, 9);
    check("pan after a lens drag");
}

// Each lens drag move draws only what changed (the inside of the lens is
// drawn over without being restored first): after runs of small moves that
// overlap the last position, and a long one, the output and the screen are
// those of a full render, with either presentation, at fit and zoomed.
TEST_F(NavigationTest, LensDragsShowWhatAFullRenderShows)
{
    open(texture(1600, 1200, 3), texture(1200, 900, 4));
    auto store = [&] {
        QPaintDevice *device = window->backingStore()->paintDevice();
        const QRect at(view().mapTo(window.get(), QPoint()), view().size());
        return static_cast<QImage *>(device)->copy(at).convertToFormat(QImage::Format_RGB32);
    };
    const QPointF steps[] = {{1, 0}, {3, 2}, {0, -5}, {-7, 1}, {2, 2}, {-60, 35}, {4, -1}, {1, 1}};
    for (bool filtered : {true, false})
        for (double z : {0.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << (filtered ? "filtered" : "mesh") << " zoom " << z);
            view().setFilteredRendering(filtered);
            if (z > 0.0)
                zoomTo(z);
            else
                view().zoomToFit();
            lens().setPosition(toWorld(QPointF(view().width() / 2.0, view().height() / 2.0)));
            view().refreshView();
            QPointF at = toWidget(lens().position);
            mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
            int step = 0;
            for (const QPointF &d : steps) {
                at += d;
                mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
                // Two moves between checks: a full render restores all of the output.
                if (++step % 2)
                    continue;
                const QImage screen = store();
                const QImage shown = view().outputImage().copy();
                view().setIncrementalDrag(false);
                view().refreshView();
                view().setIncrementalDrag(true);
                ASSERT_TRUE(shown == view().outputImage()) << step;
                ASSERT_TRUE(screen == store()) << step;
            }
            mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
        }
}

// A lens dragged under the scroll bars repaints the picture only where it is
// in sight: the bars, which cover the picture's edges, are not painted again
// with each move (painting them costs more than the lens), and the screen
// is still that of a full render.
TEST_F(NavigationTest, LensDragsUnderTheScrollBarsLeaveThemAsTheyAre)
{
    open(texture(1600, 1200, 3), texture(1200, 900, 4));
    zoomTo(2.0);
    QScrollBar *bars[] = {view().horizontalScrollBar(), view().verticalScrollBar()};
    ASSERT_TRUE(bars[0]->isVisible() && bars[1]->isVisible());
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    for (QScrollBar *bar : bars)
        bar->installEventFilter(&counter);
    QPointF at(view().width() - 30.0, view().height() - 30.0);
    lens().setPosition(toWorld(at));
    view().refreshView();
    // The press and the first move may show the whole view anew.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    at += QPointF(1, 1);
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
    QApplication::processEvents();
    const int before = counter.paints;
    for (const QPointF d : {QPointF(-3, -2), QPointF(2, 4), QPointF(-5, 1), QPointF(4, -3)}) {
        at += d;
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
        anmBounds outer(0, 0, 0, 0);
        lens().getBounds(outer);
        const QRect lensOnWidget = QRectF(toWidget(anmPoint(outer.x0, outer.y0)), toWidget(anmPoint(outer.x1, outer.y1)))
                                       .normalized()
                                       .toAlignedRect();
        ASSERT_TRUE(lensOnWidget.intersects(bars[0]->geometry()) && lensOnWidget.intersects(bars[1]->geometry()));
    }
    EXPECT_EQ(counter.paints, before);
    QPaintDevice *device = window->backingStore()->paintDevice();
    const QRect shown(view().mapTo(window.get(), QPoint()), view().size());
    const QImage screen = static_cast<QImage *>(device)->copy(shown);
    view().setIncrementalDrag(false);
    view().refreshView();
    view().setIncrementalDrag(true);
    EXPECT_TRUE(screen == static_cast<QImage *>(device)->copy(shown));
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
}

// The square between the two scroll bars is theirs: it shows no map, after
// a zoom, a pan by a bar (which moves what is shown) and a full render.
TEST_F(NavigationTest, TheSquareBetweenTheScrollBarsShowsNoMap)
{
    open(texture(1600, 1200, 5), texture(1200, 900, 6));
    zoomTo(2.0);
    QScrollBar *h = view().horizontalScrollBar();
    QScrollBar *v = view().verticalScrollBar();
    ASSERT_TRUE(h->isVisible() && v->isVisible());
    const QRect corner(v->x(), h->y(), v->width(), h->height());
    ASSERT_FALSE(corner.isEmpty());
    const QRgb window = view().palette().window().color().rgb();
    auto showsOnlyWindowColour = [&] {
        QApplication::processEvents();
        const QImage *screen = static_cast<QImage *>(this->window->backingStore()->paintDevice());
        const QImage shown = screen->copy(corner.translated(view().mapTo(this->window.get(), QPoint())));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if ((shown.pixel(x, y) | 0xFF000000u) != (window | 0xFF000000u))
                    return false;
        return true;
    };
    view().repaint();
    EXPECT_TRUE(showsOnlyWindowColour()) << "after the zoom";
    h->setValue(h->value() + 40);
    v->setValue(v->value() + 24);
    EXPECT_TRUE(showsOnlyWindowColour()) << "after a pan";
    view().refreshView();
    view().repaint();
    EXPECT_TRUE(showsOnlyWindowColour()) << "after a full render";
}

TEST_F(NavigationTest, TheFocusShowsTheLensLayerScaledByMagnificationAndZoom)
{
    const QImage photo = smooth(1200, 900);
    open(texture(600, 450, 1), photo);
    for (double z : {1.0, 3.0}) {
        zoomTo(z);
        lens().setPosition(toWorld(QPointF(view().width() / 2.0, view().height() / 2.0)));
        view().refreshView();
        anmBounds f;
        ASSERT_TRUE(view().decorator()->displayedFocusBounds(f));
        const double m = lens().magnification(512.0f);
        double error = 0.0;
        int n = 0;
        for (int y = int(f.y0) + 3; y < int(f.y1) - 3; ++y)
            for (int x = int(f.x0) + 3; x < int(f.x1) - 3; ++x) {
                anmPoint seen(x + 0.5f, y + 0.5f);
                anmPoint exact = seen;
                view().lensSpace()->undisplace(seen, &exact, 0.0001f, 100);
                // The lens layer sampled bilinearly where the exact inverse lands.
                const QPointF l = view().worldToLayer(exact, photo.size());
                const double u = l.x() - 0.5;
                const double v = l.y() - 0.5;
                const int x0 = int(std::floor(u));
                const int y0 = int(std::floor(v));
                const double fu = u - x0;
                const double fv = v - y0;
                auto at = [&](int xx, int yy, int shift) {
                    return double((photo.pixel(std::clamp(xx, 0, photo.width() - 1),
                                               std::clamp(yy, 0, photo.height() - 1))
                                   >> shift)
                                  & 0xFF);
                };
                const QRgb shown = view().outputImage().pixel(x, y);
                for (int shift : {0, 8, 16}) {
                    const double expect = (1 - fv) * ((1 - fu) * at(x0, y0, shift) + fu * at(x0 + 1, y0, shift))
                                          + fv * ((1 - fu) * at(x0, y0 + 1, shift) + fu * at(x0 + 1, y0 + 1, shift));
                    error += std::abs(expect - double((shown >> shift) & 0xFF));
                    ++n;
                }
            }
        ASSERT_GT(n, 300);
        // The lens layer's pixels appear m * z * (base / lens) screen pixels wide.
        EXPECT_LT(error / n, 1.5) << "zoom " << z << " magnification " << m;
    }
}

// From twice the layer's size on, the view shows each layer pixel as a
// square of its own colour (the grid single-pixel editing needs), and so do
// the lens's shoulders where they show the lens layer at that scale; below
// it the view is smoothed.
TEST_F(NavigationTest, ZoomedInFromTwiceTheLayersSizePixelsShowAsSquares)
{
    const QRgb dark = qRgb(20, 20, 120);
    const QRgb light = qRgb(240, 220, 40);
    QImage checker(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < checker.height(); ++y)
        for (int x = 0; x < checker.width(); ++x)
            checker.setPixel(x, y, (x + y) % 2 ? dark : light);
    const QImage base = texture(600, 400, 1);
    open(base, checker);
    // Only the outline is drawn around the lens, not the strips.
    view().edit();
    for (double z : {1.6, 2.0, 3.0, 8.0}) {
        SCOPED_TRACE(z);
        zoomTo(z);
        view().refreshView();
        const QImage &out = view().outputImage();
        anmBounds o;
        lens().getBounds(o);
        anmBounds f;
        ASSERT_TRUE(view().decorator()->displayedFocusBounds(f));
        int compared = 0, differing = 0, shoulder = 0, foreign = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const float cx = x + 0.5f, cy = y + 0.5f;
                if (cx > o.x0 + 3 && cx < o.x1 - 3 && cy > o.y0 + 3 && cy < o.y1 - 3
                    && !(cx > f.x0 - 3 && cx < f.x1 + 3 && cy > f.y0 - 3 && cy < f.y1 + 3)) {
                    // The shoulders: the lens layer's two colours, or mixes of them.
                    ++shoulder;
                    foreign += out.pixel(x, y) != dark && out.pixel(x, y) != light;
                }
                if (cx >= o.x0 - 12 && cx <= o.x1 + 12 && cy >= o.y0 - 12 && cy <= o.y1 + 12)
                    continue;
                const QPointF l = view().worldToLayer(anmPoint(cx, cy), base.size());
                ++compared;
                differing += out.pixel(x, y) != base.pixel(int(std::floor(l.x())), int(std::floor(l.y())));
            }
        ASSERT_GT(compared, 50000);
        ASSERT_GT(shoulder, 2000);
        if (z >= 2.0) {
            EXPECT_EQ(differing, 0);
        } else {
            EXPECT_GT(differing, compared / 2);
            EXPECT_GT(foreign, shoulder / 2);
        }
        // Zoomed far in, the shoulders show the lens layer's pixels whole too.
        if (z >= 8.0) {
            EXPECT_EQ(foreign, 0);
        }
    }
}

} // namespace
