/*
 * Keeps the base layer's zoom and pan as two integer quantities, the picture's size and its
 * top-left origin on the widget, and maps output points to and from layers of any size. reset or
 * setDevice first sets the layer, device and fitted sizes. zoomTo, fit, panBy and panTo then
 * change picture and origin, and each change ends in clampOrigin or fit, so the origin stays
 * within the per-axis limits. outputRect, worldToLayer, layerToWorld and layerWindow only read
 * that state.
 */
#include "Viewport.h"

#include <algorithm>
#include <cmath>

void Viewport::reset(const QSize &layerSize, const QSize &deviceSize, const QSize &fittedSize)
{
    // Sizes are raised to at least 1 x 1, so zoom(), fitZoom() and the layer mappings never divide
    // by zero.
    layer = layerSize.expandedTo(QSize(1, 1));
    device = deviceSize.expandedTo(QSize(1, 1));
    fitted = fittedSize.expandedTo(QSize(1, 1));
    // The largest zoom is raised to at least the fit zoom, so zoomTo's clamp never lands below
    // fit.
    largest = std::max(largest, fitZoom());
    fit();
}

void Viewport::setDevice(const QSize &deviceSize, const QSize &fittedSize)
{
    // A fitted picture is fitted again to the new size rather than keeping its zoom.
    if (isFitted()) {
        reset(layer, deviceSize, fittedSize);
        return;
    }
    // The picture point at the view's centre stays there.
    const QPointF at = QPointF(device.width() / 2.0, device.height() / 2.0) - QPointF(origin);
    // The offset `at` must be taken from the old device size, before it is replaced here.
    device = deviceSize.expandedTo(QSize(1, 1));
    fitted = fittedSize.expandedTo(QSize(1, 1));
    largest = std::max(largest, fitZoom());
    // If the picture no longer exceeds the new fitted size on either axis, it goes back to fit.
    if (picture.width() <= fitted.width() || picture.height() <= fitted.height()) {
        fit();
        return;
    }
    // Example: old device 800 wide with origin -600 gives at.x 1000; a new device 1000 wide puts
    // the origin at 500 - 1000 = -500, then clamped.
    origin = QPoint(int(std::lround(device.width() / 2.0 - at.x())), int(std::lround(device.height() / 2.0 - at.y())));
    clampOrigin();
}

// Example: base 1000 x 800 and lens layer 2000 x 1600 give finer 0.5, so with finest 8 the limit
// is 16, where a lens pixel covers 8 device pixels. A lens layer no larger than the base leaves
// finer at 1. The fit zoom is measured across only.
double Viewport::maxZoom(const QSize &base, const QSize &lensLayer, const QSize &fittedSize, double finest)
{
    // A base pixel is z device pixels; a lens-layer pixel z * base / lens.
    double finer = 1.0;
    if (!lensLayer.isEmpty() && !base.isEmpty())
        finer = std::min({1.0, double(base.width()) / lensLayer.width(), double(base.height()) / lensLayer.height()});
    const double fitZ = base.isEmpty() ? 1.0 : double(fittedSize.width()) / base.width();
    return std::max(finest / finer, fitZ);
}

bool Viewport::fit()
{
    // Integer halves are used, so an odd difference leaves the picture half a pixel left of or
    // above true centre.
    const QPoint centred(device.width() / 2 - fitted.width() / 2, device.height() / 2 - fitted.height() / 2);
    // Returns false only when the picture is already fitted and centred.
    if (picture == fitted && origin == centred)
        return false;
    picture = fitted;
    origin = centred;
    return true;
}

bool Viewport::zoomTo(double z, const QPointF &about)
{
    z = std::min(z, largest);
    const QSize next(int(std::lround(layer.width() * z)), int(std::lround(layer.height() * z)));
    // The tolerance makes a z that rounds to fit count as fit; a rounded size not exceeding fitted
    // on either axis also counts as fit.
    if (z <= fitZoom() * (1.0 + 1e-9) || next.width() <= fitted.width() || next.height() <= fitted.height())
        return fit();
    // The picture point under `about`, as a fraction of the picture.
    const double fx = (about.x() - origin.x()) / double(picture.width());
    const double fy = (about.y() - origin.y()) / double(picture.height());
    const QPoint before = origin;
    const QSize was = picture;
    picture = next;
    // Example: device 800 wide, picture 500 at origin 0, about.x 400 gives fx 0.8; zooming to 2000
    // wide gives origin 400 - 1600 = -1200, within the limits -1600 .. 400.
    origin = QPoint(int(std::lround(about.x() - fx * next.width())), int(std::lround(about.y() - fy * next.height())));
    clampOrigin();
    return picture != was || origin != before;
}

bool Viewport::panBy(int dx, int dy)
{
    return panTo(origin + QPoint(dx, dy));
}

bool Viewport::panTo(const QPoint &to)
{
    const QPoint before = origin;
    origin = to;
    clampOrigin();
    return origin != before;
}

int Viewport::minOriginX() const
{
    // Taking the min with the maximum keeps the range non-empty when the picture is narrower than
    // half the view.
    return std::min(device.width() / 2 - picture.width(), maxOriginX());
}

int Viewport::maxOriginX() const
{
    // At fit the picture stays centred, as it always was.
    return isFitted() ? device.width() / 2 - fitted.width() / 2 : device.width() / 2;
}

int Viewport::minOriginY() const
{
    return std::min(device.height() / 2 - picture.height(), maxOriginY());
}

int Viewport::maxOriginY() const
{
    return isFitted() ? device.height() / 2 - fitted.height() / 2 : device.height() / 2;
}

void Viewport::clampOrigin()
{
    // At fit any requested origin is replaced by the centred one, so panning a fitted picture
    // changes nothing.
    if (isFitted()) {
        origin = QPoint(maxOriginX(), maxOriginY());
        return;
    }
    origin.setX(std::clamp(origin.x(), minOriginX(), maxOriginX()));
    origin.setY(std::clamp(origin.y(), minOriginY(), maxOriginY()));
}

QRect Viewport::outputRect() const
{
    // The 1 x 1 fallback lies on the left or top edge when that origin coordinate is negative,
    // otherwise on the right or bottom edge.
    const QRect shown = pictureRect() & QRect(QPoint(0, 0), device);
    // Never empty: the view always has an output to render into.
    return shown.isEmpty() ? QRect(origin.x() < 0 ? 0 : device.width() - 1, origin.y() < 0 ? 0 : device.height() - 1, 1, 1)
                           : shown;
}

QPointF Viewport::worldToLayer(const QPointF &world, const QSize &size) const
{
    const QPointF out = outputRect().topLeft();
    // World points count from the output's top-left, so adding it and subtracting the origin gives
    // device pixels from the picture's corner, then scaled to the layer.
    return QPointF((world.x() + out.x() - origin.x()) * size.width() / picture.width(),
                   (world.y() + out.y() - origin.y()) * size.height() / picture.height());
}

QPointF Viewport::layerToWorld(const QPointF &p, const QSize &size) const
{
    const QPointF out = outputRect().topLeft();
    return QPointF(p.x() * picture.width() / size.width() + origin.x() - out.x(),
                   p.y() * picture.height() / size.height() + origin.y() - out.y());
}

QRectF Viewport::layerWindow(const QSize &size) const
{
    // Maps the output's two corners, so the window is in layer pixels and may hold fractions.
    const QSizeF shown = outputRect().size();
    const QPointF a = worldToLayer(QPointF(0.0, 0.0), size);
    const QPointF b = worldToLayer(QPointF(shown.width(), shown.height()), size);
    return QRectF(a, b);
}
