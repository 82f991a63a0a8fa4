/*
 * Checks the geometry value types and helpers: three rounding rules, float points and 3D vectors,
 * float bounds, inclusive integer rectangles, colours and bit flags. Each test builds values,
 * applies operations and compares the results with hand-worked numbers. expectBounds and
 * expectRect compare all four coordinates, so a failure names the exact edge, and the PrintTo
 * overloads let gtest print these types in its messages. The tests share no state and can run in
 * any order.
 */
#include "anm/core/anmFlags.h"
#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmNumeric.h"
#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmRect.h"
#include "anm/geometry/anmVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

// Readable failure messages (found by argument-dependent lookup).
void PrintTo(const anmPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const anmIntPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const anmVector& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
void PrintTo(const anmBounds& b, std::ostream* os)
{
    *os << "(" << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << ")";
}

namespace {

void expectBounds(const anmBounds& b, float x0, float y0, float x1, float y1)
{
    EXPECT_FLOAT_EQ(b.x0, x0);
    EXPECT_FLOAT_EQ(b.y0, y0);
    EXPECT_FLOAT_EQ(b.x1, x1);
    EXPECT_FLOAT_EQ(b.y1, y1);
}

void expectRect(const anmRect& r, int x0, int y0, int x1, int y1)
{
    EXPECT_EQ(r.min, anmIntPoint(x0, y0));
    EXPECT_EQ(r.max, anmIntPoint(x1, y1));
}

// Worked rows: -2.5 gives -3 when rounded half away from zero, but -2.5 + 0.5 = -2 truncates to
// -2. For -1.3, -0.8 truncates toward zero to 0, not to -1. Values past the int32 range saturate
// to INT32_MAX or INT32_MIN under all three rules, and NaN gives 0 under each.
TEST(RoundingTest, TheThreeRulesDiffer)
{
    struct Case {
        double v;
        int halfAway;
        int addHalf;
        int truncated;
    };
    const Case cases[] = {
        {2.5, 3, 3, 2},
        {2.49, 2, 2, 2},
        {-2.5, -3, -2, -2},
        {-1.3, -1, 0, -1},
        {-0.5, -1, 0, 0},
        {-0.4, 0, 0, 0},
        // float 0.49999997 plus 0.5 rounds up to 1 in float arithmetic
        {0.49999997f, 0, 0, 0},
        {1e12, INT32_MAX, INT32_MAX, INT32_MAX},
        {-1e12, INT32_MIN, INT32_MIN, INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(anmRoundHalfAway(c.v), c.halfAway);
        EXPECT_EQ(anmAddHalfTruncate(c.v), c.addHalf);
        EXPECT_EQ(anmTruncate(c.v), c.truncated);
    }
}

TEST(PointTest, LengthNearEqualsAndComponentwiseExtremes)
{
    EXPECT_FLOAT_EQ(anmPoint(3, -4).length(), 5.0f);
    // A difference of 0.5e-6 in each coordinate counts as near and 4e-6 does not, which brackets
    // the tolerance between them.
    EXPECT_TRUE(anmPoint(1, 1).nearEquals(anmPoint(1 + 0.5e-6f, 1 - 0.5e-6f)));
    EXPECT_FALSE(anmPoint(1, 1).nearEquals(anmPoint(1, 1 + 4e-6f)));

    EXPECT_EQ(anmMin(anmPoint(1, 5), anmPoint(2, 3)), anmPoint(1, 3));
    EXPECT_EQ(anmMax(anmPoint(1, 5), anmPoint(2, 3)), anmPoint(2, 5));
    EXPECT_EQ(anmMin(anmIntPoint(-1, 5), anmIntPoint(2, -3)), anmIntPoint(-1, -3));
    EXPECT_EQ(anmMax(anmIntPoint(-1, 5), anmIntPoint(2, -3)), anmIntPoint(2, 5));
    EXPECT_EQ(anmPoint(anmIntPoint(-7, 9)), anmPoint(-7, 9));
}

TEST(VectorTest, Arithmetic)
{
    anmVector zero(0, 0, 0);
    // Normalising a zero vector leaves it zero instead of dividing by a zero length.
    zero.normalise();
    EXPECT_EQ(zero, anmVector(0, 0, 0));

    anmVector v(0, 3, 4);
    EXPECT_FLOAT_EQ(v.length(), 5.0f);
    v.normalise();
    EXPECT_TRUE(v.nearEquals(anmVector(0, 0.6f, 0.8f)));

    anmVector h(4, -6, 2);
    // Each component is divided by z: (4, -6, 2) / 2 = (2, -3, 1).
    h.homogenise();
    EXPECT_EQ(h, anmVector(2, -3, 1));

    EXPECT_EQ(anmVector(1, 0, 0).cross(anmVector(0, 1, 0)), anmVector(0, 0, 1));
    // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
    EXPECT_EQ(anmVector(1, 2, 3).cross(anmVector(4, 5, 6)), anmVector(-3, 6, -3));

    anmVector out;
    anmVector(5, 7, 9).minus(anmVector(1, 2, 3), out);
    EXPECT_EQ(out, anmVector(4, 5, 6));

    // anmUnitVector normalises both on construction and in set(), so (0, 0, -7) becomes (0, 0,
    // -1).
    anmUnitVector u(anmVector(2, 0, 0));
    EXPECT_EQ(u, anmVector(1, 0, 0));
    u.set(anmVector(0, 0, -7));
    EXPECT_EQ(u, anmVector(0, 0, -1));
}

TEST(VectorTest, ProjectionAndLift)
{
    // The direction need not be unit length: (1, 1, 1) projected onto the z axis through the
    // origin along (0, 0, 2) gives (0, 0, 1).
    EXPECT_TRUE(projectOntoLine(anmVector(1, 1, 1), anmVector(0, 0, 0), anmVector(0, 0, 2)).nearEquals(anmVector(0, 0, 1)));
    // Offset (2, 4, 0) dotted with (1, 1, 0) is 6, divided by its squared length 2 gives 3, so (1,
    // 1, 0) + 3 * (1, 1, 0) = (4, 4, 0).
    EXPECT_TRUE(projectOntoLine(anmVector(3, 5, 0), anmVector(1, 1, 0), anmVector(1, 1, 0)).nearEquals(anmVector(4, 4, 0)));
    // A zero direction gives back the line's point.
    EXPECT_EQ(projectOntoLine(anmVector(3, 5, 0), anmVector(1, 1, 0), anmVector(0, 0, 0)), anmVector(1, 1, 0));

    // A point Z raised from base point B along (R - Q) comes back to B.
    const anmVector q(10, 20, 0);
    const anmVector r(13, 24, 6);
    const anmVector base(-2, 5, 0);
    // z = (-0.5, 7, 3); base and q both have z 0, and the lift must recover base.
    const anmVector z = base + (r - q) * 0.5f;
    EXPECT_TRUE(liftToBasePlane(z, r, q).nearEquals(base));
}

TEST(BoundsTest, ConstructionNormalisesAndMeasures)
{
    // The corners are swapped into order: (5, 1, 2, 4) becomes (2, 1, 5, 4).
    const anmBounds b(5, 1, 2, 4);
    expectBounds(b, 2, 1, 5, 4);
    EXPECT_FLOAT_EQ(b.width(), 3);
    EXPECT_FLOAT_EQ(b.height(), 3);
    EXPECT_FLOAT_EQ(b.centreX(), 3.5f);
    EXPECT_FLOAT_EQ(b.centreY(), 2.5f);
    expectBounds(anmBounds(7, -2), 7, -2, 7, -2);

    anmBounds s;
    s.set(1, 9, -1, 3);
    expectBounds(s, -1, 3, 1, 9);
    s.setCorners(anmPoint(4, 0), anmPoint(2, 6));
    expectBounds(s, 2, 0, 4, 6);

    // From an integer rectangle as given, not normalised.
    anmRect r;
    r.min = anmIntPoint(5, 6);
    r.max = anmIntPoint(1, 2);
    // Converting an anmRect copies min and max as they are, even when reversed.
    expectBounds(anmBounds(r), 5, 6, 1, 2);

    EXPECT_EQ(b.minXMinYCorner(), anmPoint(2, 1));
    EXPECT_EQ(b.maxXMinYCorner(), anmPoint(5, 1));
    EXPECT_EQ(b.maxXMaxYCorner(), anmPoint(5, 4));
    EXPECT_EQ(b.minXMaxYCorner(), anmPoint(2, 4));
    EXPECT_EQ(b.minXEdgeMidpoint(), anmPoint(2, 2.5f));
    EXPECT_EQ(b.maxXEdgeMidpoint(), anmPoint(5, 2.5f));
    EXPECT_EQ(b.maxYEdgeMidpoint(), anmPoint(3.5f, 4));
    EXPECT_EQ(b.minYEdgeMidpoint(), anmPoint(3.5f, 1));
    // pointAt maps unit coordinates onto the box: 2 + (1/3) * 3 = 3 and 1 + 1 * 3 = 4; unitOf is
    // its inverse, (3.5 - 2) / 3 = 0.5 and (1 - 1) / 3 = 0.
    EXPECT_EQ(b.pointAt(1.0f / 3, 1), anmPoint(3, 4));
    EXPECT_EQ(b.unitOf(3.5f, 1), anmPoint(0.5f, 0));
}

TEST(BoundsTest, ContainsIsInclusiveAndEmptinessNeedsBothSides)
{
    const anmBounds b(0, 0, 10, 10);
    // Every edge and corner counts as inside.
    for (const anmPoint& p : {anmPoint(0, 5), anmPoint(10, 5), anmPoint(5, 0), anmPoint(5, 10), anmPoint(10, 10)})
        EXPECT_TRUE(b.contains(p)) << p.x << "," << p.y;
    for (const anmPoint& p : {anmPoint(-0.01f, 5), anmPoint(10.01f, 5), anmPoint(5, 10.01f)})
        EXPECT_FALSE(b.contains(p)) << p.x << "," << p.y;
    EXPECT_TRUE(anmBounds(3, 4).contains(anmPoint(3, 4)));
    anmBounds reversed;
    reversed.x0 = 10;
    reversed.x1 = 0;
    reversed.y0 = 10;
    reversed.y1 = 0;
    // contains works on reversed bounds too, so it does not rely on x0 <= x1.
    EXPECT_TRUE(reversed.contains(anmPoint(4, 6)));

    // Only a box with both zero width and zero height is empty; a zero-width line is not.
    EXPECT_TRUE(anmBounds(3, 4).isEmpty());
    EXPECT_FALSE(anmBounds(0, 0, 0, 5).isEmpty());
    EXPECT_FALSE(anmBounds(0, 0, 5, 0).isEmpty());
    EXPECT_FALSE(b.isEmpty());
}

TEST(BoundsTest, Transformations)
{
    anmBounds b(0, 0, 10, 4);
    b.translate(1, 2);
    expectBounds(b, 1, 2, 11, 6);
    b.translateNegated(anmPoint(1, 2));
    expectBounds(b, 0, 0, 10, 4);
    b.extend(anmPoint(-3, 7));
    b.extend(5, 1); // inside: no change
    expectBounds(b, -3, 0, 10, 7);
    // grow moves each side outward by its amount, so x widens by 1 per side while y shrinks by 1
    // per side: (-3, 0, 10, 7) becomes (-4, 1, 11, 6).
    b.grow(1, -1);
    expectBounds(b, -4, 1, 11, 6);
    // The 15 by 5 size is kept while the centre moves to the origin.
    b.centreOn(anmPoint(0, 0));
    expectBounds(b, -7.5f, -2.5f, 7.5f, 2.5f);

    anmBounds s(2, 2, 4, 6);
    // With false the y range 2..6 scales about the origin by 0.5 to 1..3, and the x range 2..4
    // with factor -2 ends as 4..8 in order.
    s.scale(-2, 0.5f, false);
    expectBounds(s, 4, 1, 8, 3);
    // With true the scaling is about the centre: x centre 6 with half-width 2 becomes half-width 4
    // (2..10), y centre 2 with half-height 1 becomes 3 (-1..5).
    s.scale(2, 3, true);
    expectBounds(s, 2, -1, 10, 5);

    anmBounds l(0, 0, 10, 4);
    // Only the width exceeds its limit; it shrinks from 10 to 6 about centre 5, giving 2..8, while
    // height 4 stays under 8.
    l.limitSize(6, 8);
    expectBounds(l, 2, 0, 8, 4);

    anmBounds m;
    // Each coordinate moves a quarter of the way, e.g. y1 goes from 10 to 40 as 10 + 0.25 * 30 =
    // 17.5.
    m.lerp(anmBounds(0, 0, 10, 10), anmBounds(10, 20, 30, 40), 0.25f);
    expectBounds(m, 2.5f, 5, 15, 17.5f);
}

TEST(BoundsTest, ClampTo)
{
    const anmBounds area(0, 0, 20, 20);
    struct Case {
        anmBounds in;
        anmBounds out;
    };
    // Each coordinate is clamped into the area on its own, so a box wholly outside collapses onto
    // the nearest edge or corner, as (30, 30, 40, 40) does to (20, 20, 20, 20).
    const Case cases[] = {
        {{-10, -10, 50, 50}, {0, 0, 20, 20}},
        {{30, 30, 40, 40}, {20, 20, 20, 20}},
        {{-5, -5, -1, -1}, {0, 0, 0, 0}},
        {{5, -3, 8, 30}, {5, 0, 8, 20}},
        {{2, 3, 4, 5}, {2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        anmBounds b = c.in;
        b.clampTo(area);
        EXPECT_EQ(b, c.out) << c.in.x0 << "," << c.in.y0 << "," << c.in.x1 << "," << c.in.y1;
    }
}

TEST(BoundsTest, ClipSegment)
{
    const anmBounds box(0, 0, 10, 10);
    struct Case {
        anmPoint p0, p1;
        bool hit;
        float t0, t1;
    };
    // t0 and t1 are fractions along p0 to p1 of the part inside the box: (-5, 5) to (15, 5) enters
    // x = 0 at 5/20 = 0.25 and leaves x = 10 at 0.75. Touching only a corner still counts as a hit
    // with t0 == t1.
    const Case cases[] = {
        {{-5, 5}, {15, 5}, true, 0.25f, 0.75f},
        {{15, 5}, {-5, 5}, true, 0.25f, 0.75f},
        {{-5, -5}, {-1, 15}, false, 0, 0},      // entirely to the left
        {{0, -10}, {0, 20}, true, 1.0f / 3, 2.0f / 3}, // along the edge x = 0
        {{2, 2}, {8, 8}, true, 0, 1},           // inside
        {{5, 5}, {5, 25}, true, 0, 0.25f},      // leaves through the top
        {{-5, 5}, {5, -5}, true, 0.5f, 0.5f},   // touches the corner (0, 0) only
        {{3, 3}, {3, 3}, true, 0, 0},           // a point inside
        {{-3, 3}, {-3, 3}, false, 0, 0},        // a point outside
        {{5, 11}, {6, 11}, false, 0, 0},        // parallel, above
        {{-5, 20}, {20, -5}, true, 0.4f, 0.6f}, // cuts off the corner (10, 10)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p0.x << "," << c.p0.y << " -> " << c.p1.x << "," << c.p1.y);
        // Preset to -1 so that unwritten outputs would fail the comparisons on a hit.
        float t0 = -1, t1 = -1;
        ASSERT_EQ(box.clipSegment(c.p0, c.p1, t0, t1), c.hit);
        if (c.hit) {
            EXPECT_NEAR(t0, c.t0, 1e-6);
            EXPECT_NEAR(t1, c.t1, 1e-6);
        }
    }
}

TEST(RectTest, ConstructionRoundingAndSize)
{
    // Coordinates round half away from zero and are then ordered: 0.5 to 1, -0.5 to -1, 2.49 to 2,
    // -2.5 to -3, giving (1, -3, 2, -1).
    expectRect(anmRect(anmBounds(0.5f, -0.5f, 2.49f, -2.5f)), 1, -3, 2, -1);
    expectRect(anmRect(anmBounds(-1.5f, 3.5f, 1.4f, -0.49f)), -2, 0, 1, 4);
    expectRect(anmRect(9, 2, -1, 4), -1, 2, 9, 4);
    expectRect(anmRect(anmIntPoint(3, -1), anmIntPoint(1, 5)), 1, -1, 3, 5);
    expectRect(anmRect(4, 6), 4, 6, 4, 6);

    const anmRect r(0, 0, 9, 9);
    // Sizes are inclusive: 0..9 spans 10, and a single point has width 1.
    EXPECT_EQ(r.width(), 10);
    EXPECT_EQ(r.height(), 10);
    EXPECT_EQ(anmRect(2, 2).width(), 1);
    EXPECT_EQ(r.maxXMinYCorner(), anmIntPoint(9, 0));
    EXPECT_EQ(r.minXMaxYCorner(), anmIntPoint(0, 9));
}

TEST(RectTest, UniteAndTheOwnersEmptyMarker)
{
    anmRect r(0, 0, 4, 4);
    r.empty = true;
    // The flag is ignored by unite: (6, -2, 10, 8) joins the full (0, 0, 4, 4), giving (0, -2, 10,
    // 8).
    r.unite(10, 8, 6, -2); // normalised first
    expectRect(r, 0, -2, 10, 8);
    r.unite(anmRect(-3, 1, 2, 2));
    expectRect(r, -3, -2, 10, 8);
    r.set(1, 1, 2, 2);
    r.setCorners(anmIntPoint(1, 1), anmIntPoint(3, 3));
    EXPECT_TRUE(r.empty); // no operation touches it

    anmRect copy;
    // Assignment copies the flag along with the corners.
    copy = r;
    EXPECT_TRUE(copy.empty);
    EXPECT_TRUE(copy.sameArea(r));
    EXPECT_FALSE(anmRect(5, 5).empty);
}

TEST(ValueTest, ColourAndFlags)
{
    // Each component keeps only its low byte, so 0x112 gives 0x12 and -1 gives 0xff; with alpha
    // 255 that packs to 0xff1234ff.
    const anmColour c(0x112, 0x34, -1, 255);
    EXPECT_EQ(c.argb(), 0xff1234ffu);
    EXPECT_EQ(anmColour::fromArgb(0x80102030u), anmColour(0x10, 0x20, 0x30, 0x80));
    anmColour d;
    d = c;
    EXPECT_EQ(d, c);

    anmFlags f(5);
    // Bits 101 with bit mask 2 set become 111, and clearing mask 5 then leaves 010.
    f.set(2, true);
    EXPECT_EQ(f.bits, 7);
    f.set(5, false);
    EXPECT_EQ(f.bits, 2);
    // isSet needs every bit of the mask (3 fails since bit 1 is clear), while isAnySet needs just
    // one.
    EXPECT_TRUE(f.isSet(2));
    EXPECT_FALSE(f.isSet(3));
    EXPECT_TRUE(f.isAnySet(3));
}

} // namespace
