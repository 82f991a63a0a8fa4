#include "CursorPictures.h"

#include "MainWindow.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <initializer_list>

#include "icons/crossHairCursor.xpm"
#include "icons/fillCursor.xpm"
#include "icons/foldCursor.xpm"
#include "icons/magnifyCursor.xpm"
#include "icons/moveCursor.xpm"
#include "icons/pencilCursor.xpm"
#include "icons/pipetteCursor.xpm"
#include "icons/placeCursor.xpm"
#include "icons/resizeDiagonalACursor.xpm"
#include "icons/resizeDiagonalBCursor.xpm"
#include "icons/resizeHorizontalCursor.xpm"
#include "icons/resizeVerticalCursor.xpm"
#include "icons/scoopCursor.xpm"

namespace {

// The shapes are laid out on the XPM pictures' grid: widget unit (x, y)
// covers [x, x + 1) x [y, y + 1), so a pixel's centre is at x + 0.5.
const int side = 32;

struct Entry
{
    const char *const *xpm;
    QPoint hot;
};

// In MainWindow::CursorId order.
const Entry entries[MainWindow::CursorCount] = {
    {pencilCursor_xpm, {12, 22}},
    {pipetteCursor_xpm, {9, 23}},
    {fillCursor_xpm, {7, 3}},
    {crossHairCursor_xpm, {15, 15}},
    {placeCursor_xpm, {16, 16}},
    {foldCursor_xpm, {16, 16}},
    {magnifyCursor_xpm, {8, 7}},
    {moveCursor_xpm, {16, 16}},
    {resizeVerticalCursor_xpm, {16, 16}},
    {resizeHorizontalCursor_xpm, {16, 16}},
    {resizeDiagonalACursor_xpm, {16, 16}},
    {resizeDiagonalBCursor_xpm, {16, 16}},
    {scoopCursor_xpm, {5, 7}},
};

const QColor black(0, 0, 0);
const QColor white(255, 255, 255);

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

// A path given along an axis: u from `origin` at `angle` degrees (clockwise
// on the screen, 0 pointing right), v across it.
QPainterPath along(const QPainterPath &uv, QPointF origin, qreal angle)
{
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.rotate(angle);
    return t.map(uv);
}

// A light shape with a black line along its edge, as the outlined pictures are.
void lined(QPainter &p, const QPainterPath &path, const QColor &fill)
{
    p.fillPath(path, fill);
    p.strokePath(path, QPen(black, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void line(QPainter &p, QPointF a, QPointF b, const QColor &colour = black, qreal width = 1.0,
          Qt::PenCapStyle cap = Qt::FlatCap)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, cap, Qt::MiterJoin));
    p.drawLine(a, b);
}

// A black shape in a white rim one unit wide, seen on any ground.
void rimmed(QPainter &p, const QPainterPath &path)
{
    p.strokePath(path, QPen(white, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.fillPath(path, black);
}

// A double arrow through `centre` along `angle`, tips 13.5 units out.
QPainterPath doubleArrow(QPointF centre, qreal angle)
{
    return along(polygon({{-13.5, 0}, {-7.5, -4.5}, {-7.5, -1.5}, {7.5, -1.5}, {7.5, -4.5}, {13.5, 0}, {7.5, 4.5},
                          {7.5, 1.5}, {-7.5, 1.5}, {-7.5, 4.5}}),
                 centre, angle);
}

// The classic pointer with its tip at `tip`.
QPainterPath pointer(QPointF tip, qreal scale)
{
    QTransform t;
    t.translate(tip.x(), tip.y());
    t.scale(scale, scale);
    return t.map(polygon({{0, 0}, {0, 10}, {2.3, 7.9}, {4.3, 12.3}, {5.8, 11.6}, {3.8, 7.3}, {7, 7}}));
}

void drawShape(QPainter &p, int id)
{
    const QPointF c(16.5, 16.5);
    switch (id) {
    case MainWindow::PencilCursor: {
        const QPointF tip(12.5, 22.5);
        QPainterPath body = polygon({{0, 0}, {6, -2.5}, {20, -2.5}, {20, 2.5}, {6, 2.5}});
        lined(p, along(body, tip, -45), white);
        p.setPen(QPen(black, 1.0, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(along(polygon({{6, -2.5}, {6, 2.5}}), tip, -45));
        p.drawPath(along(polygon({{16.5, -2.5}, {16.5, 2.5}}), tip, -45));
        p.fillPath(along(polygon({{0, 0}, {2.2, -0.9}, {2.2, 0.9}}), tip, -45), black);
        break;
    }
    case MainWindow::PipetteCursor: {
        const QPointF tip(9.5, 23.5);
        lined(p, along(polygon({{0, -0.5}, {11.5, -1.3}, {11.5, 1.3}, {0, 0.5}}), tip, -45), white);
        QPainterPath bulb;
        bulb.addRoundedRect(QRectF(12.8, -2.1, 6.7, 4.2), 2.1, 2.1);
        lined(p, along(bulb, tip, -45), white);
        QPainterPath collar;
        collar.addRect(QRectF(11.3, -2.7, 1.7, 5.4));
        lined(p, along(collar, tip, -45), white);
        p.fillPath(along(polygon({{0, -0.5}, {1.5, -0.6}, {1.5, 0.6}, {0, 0.5}}), tip, -45), black);
        break;
    }
    case MainWindow::FillCursor: {
        lined(p, pointer(QPointF(7.5, 3.5), 1.0), white);
        QPainterPath area;
        area.addRect(QRectF(8.5, 17.5, 19, 11));
        lined(p, area, QColor(0x9B, 0x9B, 0x9B));
        break;
    }
    case MainWindow::CrossHairCursor: {
        const QColor grey(0x80, 0x80, 0x80);
        line(p, {15.5, 2.5}, {15.5, 28.5}, grey, 3.0, Qt::RoundCap);
        line(p, {2.5, 15.5}, {28.5, 15.5}, grey, 3.0, Qt::RoundCap);
        line(p, {15.5, 3}, {15.5, 28});
        line(p, {3, 15.5}, {28, 15.5});
        break;
    }
    case MainWindow::PlaceCursor: {
        QPainterPath plus;
        plus.addRect(QRectF(15, 7, 3, 19));
        plus.addRect(QRectF(7, 15, 19, 3));
        plus.setFillRule(Qt::WindingFill);
        rimmed(p, plus.simplified());
        break;
    }
    case MainWindow::FoldCursor: {
        // The focus pushed off the middle of its lens, and the way it went.
        p.fillRect(QRectF(6, 12, 15, 15), black);
        QPainterPath focus;
        focus.addRect(QRectF(12.5, 6.5, 14, 14));
        lined(p, focus, white);
        p.setPen(QPen(white, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawLine(QPointF(8.5, 24.5), QPointF(12.5, 20.5));
        p.drawPolyline(QPolygonF({QPointF(10, 21), QPointF(12.5, 20.5), QPointF(12, 23)}));
        break;
    }
    case MainWindow::MagnifyCursor: {
        lined(p, pointer(QPointF(8.5, 7.5), 1.2), white);
        QPainterPath more;
        more.addEllipse(QPointF(24.5, 8.5), 5, 5);
        lined(p, more, white);
        line(p, {21.5, 8.5}, {27.5, 8.5});
        line(p, {24.5, 5.5}, {24.5, 11.5});
        QPainterPath less;
        less.addEllipse(QPointF(24.5, 23.5), 5.5, 5.5);
        lined(p, less, white);
        line(p, {21.5, 23.5}, {27.5, 23.5});
        break;
    }
    case MainWindow::MoveCursor: {
        QPainterPath arrows = doubleArrow(c, 0);
        arrows.addPath(doubleArrow(c, 90));
        arrows.setFillRule(Qt::WindingFill);
        rimmed(p, arrows.simplified());
        break;
    }
    case MainWindow::ResizeVerticalCursor:
        rimmed(p, doubleArrow(c, 90));
        break;
    case MainWindow::ResizeHorizontalCursor:
        rimmed(p, doubleArrow(c, 0));
        break;
    case MainWindow::ResizeDiagonalACursor:
        rimmed(p, doubleArrow(c, -45));
        break;
    case MainWindow::ResizeDiagonalBCursor:
        rimmed(p, doubleArrow(c, 45));
        break;
    case MainWindow::ScoopCursor: {
        // A pointer whose shoulder sags, beside the ladle that scoops it.
        rimmed(p, polygon({{5.5, 7.5}, {14.5, 16}, {14, 22}, {5.5, 20.5}}));
        QPainterPath sag(QPointF(6.5, 19.5));
        sag.quadTo(QPointF(9, 15), QPointF(13.5, 16.5));
        p.strokePath(sag, QPen(white, 1.0));
        QPainterPath ladle(QPointF(18.5, 10));
        ladle.lineTo(18.5, 14.5);
        ladle.lineTo(23, 19.5);
        ladle.lineTo(29, 19.5);
        ladle.lineTo(29, 21);
        p.strokePath(ladle, QPen(white, 4.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.strokePath(ladle, QPen(black, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        break;
    }
    default:
        break;
    }
}

} // namespace

QPoint CursorPictures::hotSpot(int id)
{
    return entries[id].hot;
}

CursorPictures::Picture CursorPictures::draw(int id, qreal ratio)
{
    Picture picture;
    const QPoint hot = entries[id].hot;
    picture.hotSpot = hot;
    // The device pixel that holds the centre of the hot spot's unit.
    picture.deviceHotSpot = QPoint(int(std::floor((hot.x() + 0.5) * ratio)), int(std::floor((hot.y() + 0.5) * ratio)));
    if (ratio == 1.0) {
        // The pictures lie on a white ground, which the heuristic mask clears.
        picture.pixmap = QPixmap(entries[id].xpm);
        picture.pixmap.setMask(picture.pixmap.createHeuristicMask(true));
        return picture;
    }
    const int pixels = int(std::ceil(side * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The shape's hot point on the centre of the hot device pixel: a shift
    // of less than a device pixel.
    p.translate(picture.deviceHotSpot.x() + 0.5 - (hot.x() + 0.5) * ratio,
                picture.deviceHotSpot.y() + 0.5 - (hot.y() + 0.5) * ratio);
    p.scale(ratio, ratio);
    drawShape(p, id);
    p.end();
    picture.pixmap = QPixmap::fromImage(image);
    picture.pixmap.setDevicePixelRatio(ratio);
    return picture;
}

QPoint CursorPictures::toolkitHotSpot(const Picture &picture)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return picture.deviceHotSpot;
    return picture.hotSpot;
}
