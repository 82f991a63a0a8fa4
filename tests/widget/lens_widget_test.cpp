// The ready lens widget, driven offscreen as a program would use it: the
// picture it shows, drags, keys and setters, the lensChanged signal, the
// mapping back through the lens and a tiled lens layer.
#include "anm/render/anmFrameRenderer.h"
#include "anm/widget/anmLensWidget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const QRgb baseGrey = 0xFF404040;

// A base image of one colour and a lens layer that varies, so that a
// place on it can be told.
QImage flat(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage ramp(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), 200));
    return image;
}

struct LensWidget : ::testing::Test
{
    anmLensWidget view;
    std::unique_ptr<QSignalSpy> changes;

    void SetUp() override
    {
        // 800 x 600 pictures in a 400 x 300 view: half size.
        view.resize(400, 300);
        view.setImages(flat(QSize(800, 600), baseGrey), ramp(QSize(800, 600)));
        view.show();
        changes = std::make_unique<QSignalSpy>(&view, &anmLensWidget::lensChanged);
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    }

    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(&view, &event);
    }

    // Where an image point is shown in the widget (outside the lens).
    QPointF widgetPoint(QPointF image) const { return image * 0.5; }
};

TEST_F(LensWidget, ShowsTheLensLayerInTheLensAndTheBaseAroundIt)
{
    EXPECT_TRUE(view.filteredRendering());
    EXPECT_EQ(view.lensPosition(), QPointF(400, 300));
    EXPECT_NEAR(view.magnification(), 3.0, 1e-5);
    const QImage shown = view.renderedImage();
    ASSERT_EQ(shown.size(), QSize(400, 300));
    // The middle of the focus shows the lens layer's middle; far away the base.
    const QRgb middle = shown.pixel(200, 150);
    EXPECT_NEAR(qRed(middle), 127, 3);
    EXPECT_NEAR(qGreen(middle), 127, 3);
    EXPECT_EQ(qBlue(middle), 200);
    EXPECT_EQ(shown.pixel(5, 5), baseGrey);
    EXPECT_EQ(shown.pixel(395, 295), baseGrey);

    // The mesh renderer draws the same lens, not the same pixels.
    view.setFilteredRendering(false);
    EXPECT_FALSE(view.filteredRendering());
    EXPECT_NE(view.renderedImage(), shown);
    EXPECT_EQ(changes->count(), 0);
}

TEST_F(LensWidget, DragMovesTheLensAndReportsEachChange)
{
    // On the lens's shoulder, away from the handles: a move drag.
    const QPointF from(200 + 80, 150 + 10);
    mouse(QEvent::MouseMove, from, Qt::NoButton);
    EXPECT_EQ(view.cursor().shape(), Qt::SizeAllCursor);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPointF(10, 5), Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPointF(30, 20), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from + QPointF(30, 20), Qt::NoButton);
    // Widget pixels are two image pixels.
    EXPECT_NEAR(view.lensPosition().x(), 460, 1e-3);
    EXPECT_NEAR(view.lensPosition().y(), 340, 1e-3);
    EXPECT_EQ(changes->count(), 2);

    // A move without the button held changes nothing.
    mouse(QEvent::MouseMove, from, Qt::NoButton);
    EXPECT_NEAR(view.lensPosition().x(), 460, 1e-3);
    EXPECT_NEAR(view.lensPosition().y(), 340, 1e-3);
    EXPECT_EQ(changes->count(), 2);
}

TEST_F(LensWidget, KeysMoveMagnifyAndResizeTheLens)
{
    key(Qt::Key_Right);
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view.lensPosition(), QPointF(402, 320));
    key(Qt::Key_Plus);
    EXPECT_NEAR(view.magnification(), 3.5, 1e-4);
    for (int i = 0; i < 20; ++i)
        key(Qt::Key_Plus);
    EXPECT_NEAR(view.magnification(), 7.0, 1e-4);
    const QSizeF focus = view.focusSize();
    key(Qt::Key_BracketRight);
    EXPECT_GT(view.focusSize().width(), focus.width());
    const QMarginsF shoulders = view.shoulders();
    key(Qt::Key_BraceLeft, Qt::ShiftModifier);
    EXPECT_LT(view.shoulders().left(), shoulders.left());
    const int reported = changes->count();
    EXPECT_GE(reported, 5);
    // Keys with Ctrl belong to the program; a key the lens does not know is passed on.
    key(Qt::Key_Right, Qt::ControlModifier);
    key(Qt::Key_A);
    EXPECT_EQ(changes->count(), reported);
}

TEST_F(LensWidget, SettersClampIgnoreNonsenseAndReportOnlyChanges)
{
    view.setMagnification(50.0);
    EXPECT_NEAR(view.magnification(), 7.0, 1e-4);
    view.setMagnification(0.2);
    EXPECT_NEAR(view.magnification(), 1.0, 1e-4);
    EXPECT_EQ(changes->count(), 2);
    view.setMagnification(std::nan(""));
    view.setFocusSize(QSizeF(-3, 10));
    view.setShoulders(QMarginsF(1, 2, -3, 4));
    view.setLensPosition(QPointF(INFINITY, 0));
    view.setLensPosition(view.lensPosition());
    EXPECT_EQ(changes->count(), 2);
    EXPECT_NEAR(view.magnification(), 1.0, 1e-4);

    view.setMaximumMagnification(2.0);
    view.setMagnification(3.0);
    EXPECT_NEAR(view.magnification(), 2.0, 1e-4);
    view.setFocusSize(QSizeF(60, 40));
    view.setShoulders(QMarginsF(10, 20, 30, 40));
    view.setFold(QPointF(4, -6));
    view.setScoop(2.0);
    EXPECT_EQ(view.focusSize(), QSizeF(60, 40));
    EXPECT_EQ(view.shoulders(), QMarginsF(10, 20, 30, 40));
    EXPECT_EQ(view.fold(), QPointF(4, -6));
    EXPECT_FLOAT_EQ(view.scoop(), 1.0);
    EXPECT_EQ(changes->count(), 7);
}

TEST_F(LensWidget, LensKeepsItsPlaceOnThePictureWhenResized)
{
    view.setLensPosition(QPointF(100, 80));
    view.setFocusSize(QSizeF(40, 30));
    const int reported = changes->count();
    view.resize(800, 600);
    QApplication::processEvents();
    EXPECT_EQ(view.renderedImage().size(), QSize(800, 600));
    EXPECT_NEAR(view.lensPosition().x(), 100, 1e-3);
    EXPECT_NEAR(view.lensPosition().y(), 80, 1e-3);
    EXPECT_NEAR(view.focusSize().width(), 40, 1e-3);
    EXPECT_EQ(changes->count(), reported);
    // A wider widget: the picture is centred, the lens still on its place.
    view.resize(1000, 300);
    QApplication::processEvents();
    EXPECT_EQ(view.renderedImage().size(), QSize(400, 300));
    QPointF at;
    ASSERT_TRUE(view.imagePointAt(QPointF(300 + 50, 40), &at));
    EXPECT_NEAR(at.x(), 100, 0.5);
    EXPECT_NEAR(at.y(), 80, 0.5);
    EXPECT_FALSE(view.imagePointAt(QPointF(10, 10), &at));
}

TEST_F(LensWidget, MapsWidgetPointsBackThroughTheLens)
{
    QPointF at;
    // The focus centre is its own; off the focus centre the magnification divides.
    ASSERT_TRUE(view.imagePointAt(QPointF(200, 150), &at));
    EXPECT_NEAR(at.x(), 400, 0.5);
    EXPECT_NEAR(at.y(), 300, 0.5);
    ASSERT_TRUE(view.imagePointAt(QPointF(200 + 15, 150 - 9), &at));
    EXPECT_NEAR(at.x(), 400 + 10, 0.5);
    EXPECT_NEAR(at.y(), 300 - 6, 0.5);
    // Outside the lens nothing is displaced.
    ASSERT_TRUE(view.imagePointAt(QPointF(20, 30), &at));
    EXPECT_NEAR(at.x(), 40, 1e-3);
    EXPECT_NEAR(at.y(), 60, 1e-3);
}

// A tiled layer over an image, recording what it was asked for.
struct ImageTiles : anmLensTileSource
{
    QImage layer;
    std::vector<QRect> asked;
    QSize layerSize() const override { return layer.size(); }
    QImage region(const QRect& rect, const QSize& size) override
    {
        asked.push_back(rect);
        return layer.copy(rect).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
};

TEST_F(LensWidget, TiledLensLayerShowsTheSamePictureFromTheLensPartOnly)
{
    const QImage whole = view.renderedImage();
    ImageTiles tiles;
    tiles.layer = ramp(QSize(1600, 1200)); // finer than the picture
    view.setTileSource(&tiles);
    ASSERT_FALSE(tiles.asked.empty());
    // Only the lens's part of the layer is read: the lens is 229 view
    // pixels wide, four layer pixels each.
    const QRect part = tiles.asked.back();
    EXPECT_LE(part.width(), 229 * 4 + 8);
    EXPECT_LE(part.height(), 229 * 4 + 8);
    EXPECT_TRUE(part.contains(QPoint(800, 600)));
    // The picture agrees with the whole layer's, up to resampling.
    const QImage tiled = view.renderedImage();
    long long sum = 0;
    int worst = 0;
    for (int y = 0; y < tiled.height(); ++y)
        for (int x = 0; x < tiled.width(); ++x) {
            const int d = std::abs(qRed(tiled.pixel(x, y)) - qRed(whole.pixel(x, y)))
                          + std::abs(qGreen(tiled.pixel(x, y)) - qGreen(whole.pixel(x, y)));
            sum += d;
            worst = std::max(worst, d);
        }
    EXPECT_LT(double(sum) / (tiled.width() * tiled.height()), 0.5);
    EXPECT_LE(worst, 24);
    // Moved, the lens asks for its new part.
    view.setLensPosition(QPointF(200, 150));
    EXPECT_TRUE(tiles.asked.back().contains(QPoint(400, 300)));
    view.setTileSource(nullptr);
    EXPECT_EQ(view.tileSource(), nullptr);
}

TEST(FrameRenderer, RendersTheLensOverTheBaseAndLeavesTheRestAlone)
{
    anmFrameRenderer frame;
    const QImage base = flat(QSize(300, 200), baseGrey);
    QImage out;
    EXPECT_FALSE(frame.render(QImage(), QImage(), out));
    EXPECT_TRUE(out.isNull());
    ASSERT_TRUE(frame.render(base, ramp(QSize(600, 400)), out));
    EXPECT_EQ(out.size(), base.size());
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    EXPECT_EQ(out.pixel(0, 0), baseGrey);
    EXPECT_NE(out.pixel(214, 150), baseGrey);
    // Same inputs, same frame, into the same pixels; other formats are converted.
    const QImage first = out.copy();
    const uchar* pixels = out.constBits();
    ASSERT_TRUE(frame.render(base.convertToFormat(QImage::Format_RGB888), ramp(QSize(600, 400)), out));
    EXPECT_EQ(out, first);
    EXPECT_EQ(out.constBits(), pixels);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
