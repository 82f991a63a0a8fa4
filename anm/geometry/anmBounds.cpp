/*
 * Float rectangle operations: most edits shift or scale the four stored coordinates without
 * renormalising them. clipSegment runs a Liang-Barsky test of a parametric segment against the
 * four edges through clipEdge.
 */
#include "anm/geometry/anmBounds.h"

namespace {

float clampInto(float v, float lo, float hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

float absOf(float v)
{
    return v < 0.0f ? -v : v;
}

// One Liang-Barsky edge test; the point is inside the edge when d * t >= n.
bool clipEdge(float d, float n, float& t0, float& t1)
{
    // A positive d means the segment enters across this edge, so r can only raise t0; a negative d
    // means it leaves, so r can only lower t1. For the left edge, p0.x = 0, p1.x = 10 and x0 = 2
    // give d = 10, n = 2 and r = 0.2, so t0 becomes 0.2.
    if (d > 0.0f) {
        const float r = n / d;
        if (r > t1)
            return false;
        if (r > t0)
            t0 = r;
    } else if (d < 0.0f) {
        const float r = n / d;
        if (r < t0)
            return false;
        if (r < t1)
            t1 = r;
    } else if (n > 0.0f) {
        // The segment runs parallel to this edge, and n > 0 puts it wholly outside.
        return false;
    }
    return true;
}

} // namespace

anmBounds::anmBounds(const anmRect& r)
    : x0(static_cast<float>(r.min.x)), y0(static_cast<float>(r.min.y)), x1(static_cast<float>(r.max.x)),
      y1(static_cast<float>(r.max.y))
{
}

anmBounds::~anmBounds() = default;

void anmBounds::setCorners(const anmPoint& p, const anmPoint& q)
{
    const anmPoint lo = anmMin(p, q);
    const anmPoint hi = anmMax(p, q);
    x0 = lo.x;
    y0 = lo.y;
    x1 = hi.x;
    y1 = hi.y;
}

bool anmBounds::contains(float x, float y) const
{
    const bool inX = x0 <= x1 ? (x >= x0 && x <= x1) : (x >= x1 && x <= x0);
    const bool inY = y0 <= y1 ? (y >= y0 && y <= y1) : (y >= y1 && y <= y0);
    return inX && inY;
}

void anmBounds::translate(float dx, float dy)
{
    x0 += dx;
    y0 += dy;
    x1 += dx;
    y1 += dy;
}

void anmBounds::extend(float x, float y)
{
    if (x < x0)
        x0 = x;
    if (y < y0)
        y0 = y;
    if (x > x1)
        x1 = x;
    if (y > y1)
        y1 = y;
}

void anmBounds::grow(float dx, float dy)
{
    x0 -= dx;
    y0 -= dy;
    x1 += dx;
    y1 += dy;
}

void anmBounds::centreOn(const anmPoint& p)
{
    translate(p.x - centreX(), p.y - centreY());
}

void anmBounds::scale(float sx, float sy, bool aboutCentre)
{
    const float cx = centreX();
    const float cy = centreY();
    if (aboutCentre)
        translate(-cx, -cy);
    // Taking |sx| and |sy| keeps a normalised rectangle normalised. With aboutCentre, (0, 0)-(4,
    // 2) scaled by 2 becomes (-2, -1)-(6, 3).
    const float ax = absOf(sx);
    const float ay = absOf(sy);
    x0 *= ax;
    x1 *= ax;
    y0 *= ay;
    y1 *= ay;
    if (aboutCentre)
        translate(cx, cy);
}

void anmBounds::limitSize(float maxWidth, float maxHeight)
{
    const float w = width();
    // Each side moves in by half the excess: width 10 with maxWidth 6 moves x0 and x1 each inward
    // by 2.
    if (w > maxWidth)
        grow(-(w - maxWidth) * 0.5f, 0.0f);
    const float h = height();
    if (h > maxHeight)
        grow(0.0f, -(h - maxHeight) * 0.5f);
}

void anmBounds::lerp(const anmBounds& a, const anmBounds& b, float t)
{
    x0 = a.x0 + (b.x0 - a.x0) * t;
    y0 = a.y0 + (b.y0 - a.y0) * t;
    x1 = a.x1 + (b.x1 - a.x1) * t;
    y1 = a.y1 + (b.y1 - a.y1) * t;
}

void anmBounds::clampTo(const anmBounds& other)
{
    x0 = clampInto(x0, other.x0, other.x1);
    y0 = clampInto(y0, other.y0, other.y1);
    // Clamping the max corner against the new min corner keeps x1 >= x0 and y1 >= y0 when other is
    // normalised.
    x1 = clampInto(x1, x0, other.x1);
    y1 = clampInto(y1, y0, other.y1);
}

bool anmBounds::clipSegment(const anmPoint& p0, const anmPoint& p1, float& t0, float& t1) const
{
    t0 = 0.0f;
    t1 = 1.0f;
    // A zero-length segment gives the edge tests no direction, so it is inside exactly when its
    // point is, with t0 = t1 = 0.
    if (p0 == p1) {
        if (!contains(p0))
            return false;
        t1 = 0.0f;
        return true;
    }
    const float dx = p1.x - p0.x;
    const float dy = p1.y - p0.y;
    return clipEdge(dx, x0 - p0.x, t0, t1) && clipEdge(-dx, p0.x - x1, t0, t1) && clipEdge(dy, y0 - p0.y, t0, t1)
        && clipEdge(-dy, p0.y - y1, t0, t1);
}
