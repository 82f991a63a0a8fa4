/*
 * Turns world coordinates into device pixels through a referenced anmViewTransform and rasterises
 * lines, rectangles, circles, arcs and rounded rectangles into calls to plot. Float overloads
 * convert with roundToDevice or toDevice and then call the integer overloads. Those clamp
 * coordinates to ±CoordinateLimit and radii to twice that, and ask touchesSurface whether to draw;
 * here it always says yes. They apply the dash pattern by step count or coordinate. When the
 * transform is flipped in y, arcs and rounded rectangles mirror their part masks. A transform
 * missing at use is made by ensureViewTransform, which then calls viewTransformCreated.
 */
#include "anm/render/anmCanvas.h"

#include "anm/geometry/anmNumeric.h"
#include "anm/geometry/anmViewTransform.h"

#include <cstdlib>

namespace {

int clampCoordinate(int v)
{
    if (v > anmCanvas::CoordinateLimit)
        return anmCanvas::CoordinateLimit;
    if (v < -anmCanvas::CoordinateLimit)
        return -anmCanvas::CoordinateLimit;
    return v;
}

// Radii may reach twice the coordinate range (a circle around a far corner).
int clampRadius(int r)
{
    const int limit = 2 * anmCanvas::CoordinateLimit;
    return r > limit ? limit : (r < -limit ? -limit : r);
}

int absDifference(int a, int b)
{
    // The difference is taken in long long, so it cannot overflow int before the result is capped
    // at 2 * CoordinateLimit.
    const long long d = static_cast<long long>(a) - b;
    const long long m = d < 0 ? -d : d;
    return m > 2LL * anmCanvas::CoordinateLimit ? 2 * anmCanvas::CoordinateLimit : static_cast<int>(m);
}

// Octant bits of a y-mirrored surface: each octant goes to its mirror image
// across the x axis.
int mirrorOctants(int mask)
{
    static const int mirror[8] = {0x08, 0x04, 0x02, 0x01, 0x80, 0x40, 0x20, 0x10};
    int result = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (mask & (1 << bit))
            result |= mirror[bit];
    return result;
}

// Rounded-rectangle part bits of a y-mirrored surface: the max-y and min-y
// sides trade places, and so do the corners above and below.
int mirrorParts(int mask)
{
    static const int mirror[8] = {0x10, 0x08, 0x04, 0x02, 0x01, 0x80, 0x40, 0x20};
    int result = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (mask & (1 << bit))
            result |= mirror[bit];
    return result;
}

// The midpoint walk of one octant from (r, 0) to the diagonal: calls
// step(i, x) after each move, i counting the steps from 1.
template <typename Step>
void walkCircle(int r, Step step)
{
    // Second-order midpoint walk: d is the decision value and dE, dSE its increments. Example r =
    // 3: step(1, 3), then step(2, 2), then x = i ends the loop. i starts at 1, so callers plot the
    // axis points (i = 0) themselves.
    int x = r;
    int i = 0;
    int d = 1 - r;
    int dE = 3;
    int dSE = 5 - 2 * r;
    while (x > i) {
        if (d < 0) {
            d += dE;
            dE += 2;
            dSE += 2;
        } else {
            d += dSE;
            dE += 2;
            dSE += 4;
            x -= 1;
        }
        i += 1;
        step(i, x);
    }
}

} // namespace

anmCanvas::anmCanvas(const anmBounds& world, int width, int height)
    : blend(true), colour_(255, 255, 255, 255), alpha_(255), penWidth_(1), viewTransform_(nullptr),
      dashed_(false), hint_(false)
{
    const anmBounds device(0.0f, 0.0f, static_cast<float>(static_cast<unsigned>(width)),
                           static_cast<float>(static_cast<unsigned>(height)));
    viewTransform_ = new anmViewTransform(world, device);
    // The canvas holds one reference, released in the destructor.
    anmRef(viewTransform_);
}

anmCanvas::~anmCanvas()
{
    anmUnref(viewTransform_);
}

void anmCanvas::beginDrawing() {}

void anmCanvas::endDrawing() {}

void anmCanvas::reservedHook() {}

void anmCanvas::drawLine(const anmPoint& from, const anmPoint& to)
{
    drawLine(from.x, from.y, to.x, to.y);
}

void anmCanvas::drawLine(float x0, float y0, float x1, float y1)
{
    int dx0, dy0, dx1, dy1;
    roundToDevice(x0, y0, dx0, dy0);
    roundToDevice(x1, y1, dx1, dy1);
    drawLine(dx0, dy0, dx1, dy1);
}

void anmCanvas::drawPolyline(const anmPointList& list)
{
    // A count of 0 or 1 also draws nothing, since the loop starts at 1.
    if (list.points == nullptr)
        return;
    for (std::uint32_t i = 1; i < list.count; ++i)
        drawLine(list.points[i - 1], list.points[i]);
}

void anmCanvas::drawRect(const anmPoint& corner, float w, float h, bool fill)
{
    int dx0, dy0, dx1, dy1;
    roundToDevice(corner.x, corner.y, dx0, dy0);
    // Each corner is rounded on its own, so a negative w or h yields a rectangle on the other side
    // of `corner`; the integer drawRect takes corners in either order.
    roundToDevice(corner.x + w, corner.y + h, dx1, dy1);
    drawRect(dx0, dy0, dx1, dy1, fill);
}

void anmCanvas::drawRect(const anmBounds& b, bool fill)
{
    drawRect(b.x0, b.y0, b.x1, b.y1, fill);
}

void anmCanvas::drawRect(float x0, float y0, float x1, float y1, bool fill)
{
    int dx0, dy0, dx1, dy1;
    roundToDevice(x0, y0, dx0, dy0);
    roundToDevice(x1, y1, dx1, dy1);
    drawRect(dx0, dy0, dx1, dy1, fill);
}

void anmCanvas::drawCentredRect(const anmPoint& centre, float w, float h, bool fill)
{
    int dx0, dy0, dx1, dy1;
    roundToDevice(centre.x - w * 0.5f, centre.y - h * 0.5f, dx0, dy0);
    roundToDevice(centre.x + w * 0.5f, centre.y + h * 0.5f, dx1, dy1);
    drawRect(dx0, dy0, dx1, dy1, fill);
}

void anmCanvas::drawArc(const anmPoint& centre, float r, int octants)
{
    const anmIntPoint c = toDevice(centre);
    const anmIntPoint e = toDevice(centre.x, centre.y + r);
    // The radius is the device distance along y only, made non-negative by absDifference, so a
    // flipped transform still gives a positive radius.
    drawArc(c, absDifference(e.y, c.y), octants);
}

void anmCanvas::drawCircle(const anmPoint& centre, float r)
{
    const anmIntPoint c = toDevice(centre);
    const anmIntPoint e = toDevice(centre.x, centre.y + r);
    drawCircle(c, absDifference(e.y, c.y));
}

void anmCanvas::drawRoundedRect(const anmBounds& b, float r, int parts)
{
    const anmIntPoint a = toDevice(b.x0, b.y0);
    const anmIntPoint c = toDevice(b.x1, b.y1);
    const anmIntPoint e = toDevice(b.x0, b.y0 + r);
    drawRoundedRect(a, c, absDifference(e.y, a.y), parts);
}

void anmCanvas::drawRoundedRect(const anmBounds& b, float r)
{
    const anmIntPoint a = toDevice(b.x0, b.y0);
    const anmIntPoint c = toDevice(b.x1, b.y1);
    const anmIntPoint e = toDevice(b.x0, b.y0 + r);
    drawRoundedRect(a, c, absDifference(e.y, a.y));
}

void anmCanvas::setPenWidth(int width)
{
    penWidth_ = width;
}

void anmCanvas::setColour(const anmColour& colour)
{
    colour_ = colour;
}

void anmCanvas::setDashed(bool on)
{
    dashed_ = on;
}

void anmCanvas::setHint(bool on)
{
    hint_ = on;
}

void anmCanvas::setDepth(float) {}

void anmCanvas::setAlpha(std::uint8_t alpha)
{
    alpha_ = alpha;
}

std::uint8_t anmCanvas::alpha() const
{
    return alpha_;
}

void anmCanvas::reservedPlot(int, int) {}

void anmCanvas::drawLine(int x0, int y0, int x1, int y1)
{
    x0 = clampCoordinate(x0);
    y0 = clampCoordinate(y0);
    x1 = clampCoordinate(x1);
    y1 = clampCoordinate(y1);
    // The bounding box is put into min/max order before touchesSurface is asked.
    if (!touchesSurface(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0))
        return;

    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1;
    const int sy = y1 >= y0 ? 1 : -1;
    int x = x0;
    int y = y0;
    int err = 0;
    // Example (0,0) to (4,2): x-major, plotting (0,0), (1,1), (2,1), (3,2), (4,2). Equal dx and dy
    // take the y-major branch. k counts from the start point, so the dash pattern restarts with
    // each line.
    if (dx > dy) {
        for (int k = 0; k <= dx; ++k) {
            if (!dashed_ || k % DashPeriod < DashOn)
                plot(x, y);
            err += dy;
            x += sx;
            if (err > 0) {
                err -= dx;
                y += sy;
            }
        }
    } else {
        for (int k = 0; k <= dy; ++k) {
            if (!dashed_ || k % DashPeriod < DashOn)
                plot(x, y);
            err += dx;
            y += sy;
            if (err > 0) {
                err -= dy;
                x += sx;
            }
        }
    }
}

void anmCanvas::drawRect(int x0, int y0, int x1, int y1, bool fill)
{
    x0 = clampCoordinate(x0);
    y0 = clampCoordinate(y0);
    x1 = clampCoordinate(x1);
    y1 = clampCoordinate(y1);
    if (!touchesSurface(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0))
        return;

    // Fills ignore dashing. An outline's dash phase follows the device coordinate (x on the top
    // and bottom rows, y on the sides), not a step count.
    const bool dash = dashed_ && !fill;
    const int sx = x1 >= x0 ? 1 : -1;
    const int sy = y1 >= y0 ? 1 : -1;
    // Both loops run from the first corner to the second inclusive, in either direction. They
    // break after the equal value, so y0 == y1 draws one row.
    for (int y = y0;; y += sy) {
        if (fill || y == y0 || y == y1) {
            for (int x = x0;; x += sx) {
                if (!dash || x % DashPeriod < DashOn)
                    plot(x, y);
                if (x == x1)
                    break;
            }
        } else if (!dash || y % DashPeriod < DashOn) {
            plot(x0, y);
            plot(x1, y);
        }
        if (y == y1)
            break;
    }
}

void anmCanvas::drawCircle(const anmIntPoint& c, int r)
{
    const int cx = clampCoordinate(c.x);
    const int cy = clampCoordinate(c.y);
    r = clampRadius(r);
    const int reach = r < 0 ? -r : r;
    if (!touchesSurface(cx - reach, cy - reach, cx + reach, cy + reach))
        return;

    // The axis points, each twice.
    plot(cx, cy + r);
    plot(cx + r, cy);
    plot(cx + r, cy);
    plot(cx, cy - r);
    plot(cx, cy - r);
    plot(cx - r, cy);
    plot(cx - r, cy);
    plot(cx, cy + r);
    // The walk starts at i = 1, so the axis points above are not plotted again. Dashing is keyed
    // to the walk step, and the axis points are always drawn.
    walkCircle(r, [&](int i, int x) {
        if (!dashed_ || i % DashPeriod < DashOn)
            plotOctants(cx, cy, i, x, 0xFF);
    });
}

void anmCanvas::drawArc(const anmIntPoint& c, int r, int octants)
{
    const int cx = clampCoordinate(c.x);
    const int cy = clampCoordinate(c.y);
    r = clampRadius(r);
    const int reach = r < 0 ? -r : r;
    if (!touchesSurface(cx - reach, cy - reach, cx + reach, cy + reach))
        return;

    // plotOctants works in device axes. On a y-flipped transform each requested octant is swapped
    // for its mirror, so the arc covers the same part of the circle in world terms.
    int mask = octants & 0xFF;
    if (isFlipped())
        mask = mirrorOctants(mask);
    // The i = 0 step, which the walk skips: the axis ends of the selected octants.
    plotOctants(cx, cy, 0, r, mask);
    walkCircle(r, [&](int i, int x) {
        if (!dashed_ || i % DashPeriod < DashOn)
            plotOctants(cx, cy, i, x, mask);
    });
}

void anmCanvas::drawRoundedRect(const anmIntPoint& a, const anmIntPoint& b, int r, int parts)
{
    const int x0 = clampCoordinate(a.x);
    const int x1 = clampCoordinate(b.x);
    int y0 = clampCoordinate(a.y);
    int y1 = clampCoordinate(b.y);
    r = clampRadius(r);
    int mask = parts & 0xFF;
    // Swapping y0 and y1 together with the part bits keeps each side and corner on the same world
    // side.
    if (isFlipped()) {
        const int t = y0;
        y0 = y1;
        y1 = t;
        mask = mirrorParts(mask);
    }
    const int reach = r < 0 ? -r : r;
    if (!touchesSurface((x0 < x1 ? x0 : x1) - reach, (y0 < y1 ? y0 : y1) - reach, (x0 < x1 ? x1 : x0) + reach,
                        (y0 < y1 ? y1 : y0) + reach))
        return;

    // `a`..`b` is the inner rectangle whose corners are the arc centres; sides lie r outside it.
    // Example: a (0,0), b (10,5), r 2 puts the 0x40 side at x = -2 and the 0x04 side at x = 12.
    if (mask & 0x40)
        drawLine(x0 - r, y0, x0 - r, y1);
    if (mask & 0x04)
        drawLine(x1 + r, y0, x1 + r, y1);
    if (mask & 0x01)
        drawLine(x0, y1 + r, x1, y1 + r);
    if (mask & 0x10)
        drawLine(x0, y0 - r, x1, y0 - r);
    // The i = 0 step places each selected corner's two axis ends, e.g. (x1, y0 - r) and (x1 + r,
    // y0) for 0x08.
    plotCorners(x0, y0, x1, y1, 0, r, mask);
    walkCircle(r, [&](int i, int x) {
        if (!dashed_ || i % DashPeriod < DashOn)
            plotCorners(x0, y0, x1, y1, i, x, mask);
    });
}

void anmCanvas::drawRoundedRect(const anmIntPoint& a, const anmIntPoint& b, int r)
{
    // All sides and corners.
    anmCanvas::drawRoundedRect(a, b, r, 0xFF);
}

void anmCanvas::viewTransformCreated() {}

anmIntPoint anmCanvas::toDevice(const anmPoint& p)
{
    if (viewTransform_ == nullptr)
        return anmIntPoint(anmAddHalfTruncate(p.x), anmAddHalfTruncate(p.y));
    return anmIntPoint(anmAddHalfTruncate(viewTransform_->toDeviceX(p.x)),
                       anmAddHalfTruncate(viewTransform_->toDeviceY(p.y)));
}

void anmCanvas::setWorldBounds(const anmBounds& b)
{
    // Each setter below creates a default transform if there is none and then edits it in place.
    ensureViewTransform()->world = b;
}

void anmCanvas::setDeviceSize(unsigned width, unsigned height)
{
    anmViewTransform* t = ensureViewTransform();
    // The device size is kept relative to the current x0, y0, so the origin does not move.
    t->device.x1 = t->device.x0 + static_cast<float>(width);
    t->device.y1 = t->device.y0 + static_cast<float>(height);
}

void anmCanvas::setOrigin(const anmIntPoint& p)
{
    ensureViewTransform()->setDeviceOrigin(static_cast<float>(p.x), static_cast<float>(p.y));
}

void anmCanvas::translate(const anmIntPoint& d)
{
    anmViewTransform* t = ensureViewTransform();
    const float dy = static_cast<float>(d.y);
    // On a flipped transform d.y is negated before the device rectangle is shifted.
    t->device.translate(static_cast<float>(d.x), t->isFlipped() ? -dy : dy);
}

anmIntPoint anmCanvas::origin()
{
    const anmViewTransform* t = ensureViewTransform();
    // The origin is truncated, not rounded.
    return anmIntPoint(anmTruncate(t->device.x0), anmTruncate(t->device.y0));
}

anmViewTransform* anmCanvas::viewTransform()
{
    return ensureViewTransform();
}

bool anmCanvas::touchesSurface(int, int, int, int) const
{
    // The base class never culls; an override can skip shapes entirely off its surface.
    return true;
}

anmViewTransform* anmCanvas::ensureViewTransform()
{
    // The hook runs only when a transform is created here, not for the one made in the
    // constructor.
    if (viewTransform_ == nullptr) {
        viewTransform_ = new anmViewTransform();
        anmRef(viewTransform_);
        viewTransformCreated();
    }
    return viewTransform_;
}

bool anmCanvas::isFlipped() const
{
    return viewTransform_ != nullptr && viewTransform_->isFlipped();
}

void anmCanvas::roundToDevice(float x, float y, int& dx, int& dy) const
{
    if (viewTransform_ != nullptr) {
        x = viewTransform_->toDeviceX(x);
        y = viewTransform_->toDeviceY(y);
    }
    dx = anmRoundHalfAway(x);
    dy = anmRoundHalfAway(y);
}

void anmCanvas::plotOctants(int cx, int cy, int a, int b, int mask)
{
    if (mask & 0x01)
        plot(cx + a, cy + b);
    if (mask & 0x02)
        plot(cx + b, cy + a);
    if (mask & 0x04)
        plot(cx + b, cy - a);
    if (mask & 0x08)
        plot(cx + a, cy - b);
    if (mask & 0x10)
        plot(cx - a, cy - b);
    if (mask & 0x20)
        plot(cx - b, cy - a);
    if (mask & 0x40)
        plot(cx - b, cy + a);
    if (mask & 0x80)
        plot(cx - a, cy + b);
}

void anmCanvas::plotCorners(int x0, int y0, int x1, int y1, int i, int x, int mask)
{
    // Each corner gets two points per walk step, (i, x) and (x, i) mirrored across its diagonal,
    // offset outward from the matching inner-rectangle corner.
    if (mask & 0x08) {
        plot(x1 + i, y0 - x);
        plot(x1 + x, y0 - i);
    }
    if (mask & 0x02) {
        plot(x1 + x, y1 + i);
        plot(x1 + i, y1 + x);
    }
    if (mask & 0x80) {
        plot(x0 - i, y1 + x);
        plot(x0 - x, y1 + i);
    }
    if (mask & 0x20) {
        plot(x0 - x, y0 - i);
        plot(x0 - i, y0 - x);
    }
}
