#ifndef ANM_BOUNDS_H
#define ANM_BOUNDS_H

#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmRect.h"

// Float rectangle (x0, y0) - (x1, y1). The four-value constructor and set()
// normalise it (x0 <= x1, y0 <= y1); other operations keep what they are given.
class anmBounds {
public:
    // The empty rectangle at the origin.
    anmBounds() : x0(0.0f), y0(0.0f), x1(0.0f), y1(0.0f) {}
    // Degenerate rectangle at (x, y).
    anmBounds(float x, float y) : x0(x), y0(y), x1(x), y1(y) {}
    // The rectangle with corners (a, b) and (c, d), in any order.
    anmBounds(float a, float b, float c, float d) { set(a, b, c, d); }
    // The rectangle's corners as floats, not normalised.
    explicit anmBounds(const anmRect& r);
    // Copies the four coordinates.
    anmBounds(const anmBounds&) = default;
    // Copies the four coordinates.
    anmBounds& operator=(const anmBounds&) = default;
    virtual ~anmBounds();

    // Takes corners (a, b) and (c, d), in any order, normalised.
    void set(float a, float b, float c, float d)
    {
        x0 = a <= c ? a : c;
        y0 = b <= d ? b : d;
        x1 = a >= c ? a : c;
        y1 = b >= d ? b : d;
    }
    // Takes corners p and q, in any order, normalised.
    void setCorners(const anmPoint& p, const anmPoint& q);

    // x1 - x0; negative when not normalised.
    float width() const { return x1 - x0; }
    // y1 - y0; negative when not normalised.
    float height() const { return y1 - y0; }
    // The x coordinate of the centre.
    float centreX() const { return (x1 + x0) * 0.5f; }
    // The y coordinate of the centre.
    float centreY() const { return (y1 + y0) * 0.5f; }
    // The centre point.
    anmPoint centre() const { return anmPoint(centreX(), centreY()); }

    // The corner (x0, y0).
    anmPoint minXMinYCorner() const { return anmPoint(x0, y0); }
    // The corner (x1, y0).
    anmPoint maxXMinYCorner() const { return anmPoint(x1, y0); }
    // The corner (x1, y1).
    anmPoint maxXMaxYCorner() const { return anmPoint(x1, y1); }
    // The corner (x0, y1).
    anmPoint minXMaxYCorner() const { return anmPoint(x0, y1); }

    // The middle of the x0 edge.
    anmPoint minXEdgeMidpoint() const { return anmPoint(x0, centreY()); }
    // The middle of the x1 edge.
    anmPoint maxXEdgeMidpoint() const { return anmPoint(x1, centreY()); }
    // The middle of the y1 edge.
    anmPoint maxYEdgeMidpoint() const { return anmPoint(centreX(), y1); }
    // The middle of the y0 edge.
    anmPoint minYEdgeMidpoint() const { return anmPoint(centreX(), y0); }

    // (x0 + width * u, y0 + height * v)
    anmPoint pointAt(float u, float v) const { return anmPoint(x0 + width() * u, y0 + height() * v); }
    // ((x - x0) / width, (y - y0) / height)
    anmPoint unitOf(float x, float y) const { return anmPoint((x - x0) / width(), (y - y0) / height()); }

    // Inclusive on every edge, whatever the corner order.
    bool contains(const anmPoint& p) const { return contains(p.x, p.y); }
    // The same for the point (x, y).
    bool contains(float x, float y) const;
    // True when neither width nor height is positive.
    bool isEmpty() const { return !(width() > 0.0f) && !(height() > 0.0f); }

    // Moves every coordinate by (dx, dy).
    void translate(float dx, float dy);
    // Moves by p.
    void translate(const anmPoint& p) { translate(p.x, p.y); }
    // Moves by -p.
    void translateNegated(const anmPoint& p) { translate(-p.x, -p.y); }
    // Grows just enough to contain (x, y); assumes a normalised rectangle.
    void extend(float x, float y);
    // Grows just enough to contain p.
    void extend(const anmPoint& p) { extend(p.x, p.y); }
    // x0 - dx, y0 - dy, x1 + dx, y1 + dy
    void grow(float dx, float dy);
    // Translates so that the centre lies at p.
    void centreOn(const anmPoint& p);
    // Multiplies x by |sx| and y by |sy|, about the origin or the centre.
    void scale(float sx, float sy, bool aboutCentre);
    // Shrinks symmetrically about the centre to at most the given size.
    void limitSize(float maxWidth, float maxHeight);
    // Each coordinate = a + (b - a) * t.
    void lerp(const anmBounds& a, const anmBounds& b, float t);
    // Clamps the min corner into other, then the max corner into
    // [new min corner, other's max corner].
    void clampTo(const anmBounds& other);
    // Liang-Barsky clip of p0 + t (p1 - p0), t in [0, 1]: true when some part
    // lies inside, with t0 / t1 the entry and exit parameters.
    bool clipSegment(const anmPoint& p0, const anmPoint& p1, float& t0, float& t1) const;

    // Exact equality of the four coordinates.
    bool operator==(const anmBounds& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    // Some coordinate differs.
    bool operator!=(const anmBounds& o) const { return !(*this == o); }

    float x0; // left (minimum x once normalised)
    float y0; // minimum y once normalised
    float x1; // right (maximum x once normalised)
    float y1; // maximum y once normalised
};

#endif
