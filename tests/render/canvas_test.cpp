/*
 * Tests the raster canvas. It covers lines, rectangles, midpoint circles, octant arcs, rounded
 * rectangles, dashing, alpha blending, and mapping from world to device through the view
 * transform. Target wires an image canvas to a black QImage through anmImageBuffers. Its lit
 * returns the set of non-black pixels, which each test compares with sets built from span, column,
 * join, filtered and mirroredY. circlePixels supplies reference circles from a fresh Target.
 * PixelCanvas exercises the abstract canvas through its own plot override.
 */
#include "anm/geometry/anmViewTransform.h"
#include "anm/render/anmCanvas.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmImageCanvas.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

using Pixel = std::pair<int, int>;
using Pixels = std::set<Pixel>;

// Opaque black. lit counts any other pixel as drawn.
const QRgb Black = 0xFF000000u;

// An image canvas over a black target image of its own. World and device
// coincide; `flipped` keeps the canvas's own world-y-up mapping.
struct Target
{
    // The image is registered as the target buffer before the canvas exists. Blend is off, so a
    // plot writes the full colour. Unless flipped, world y up is switched off, so world y equals
    // the device row. beginDrawing comes last because plots made before it never reach the image.
    explicit Target(int w = 32, int h = 32, bool flipped = false) : image(w, h, QImage::Format_RGB32)
    {
        image.fill(Black);
        buffers = new anmImageBuffers(nullptr);
        anmRef(buffers);
        buffers->setBuffer(anmSourceBuffers::TargetImage, &image);
        canvas = new anmImageCanvas(anmBounds(0.0f, 0.0f, float(w), float(h)), w, h, buffers);
        anmRef(canvas);
        canvas->setColour(anmColour(255, 255, 255, 255));
        canvas->blend = false;
        if (!flipped)
            canvas->viewTransform()->setWorldYUp(false);
        canvas->beginDrawing();
    }
    // The canvas holds its own reference to the buffers, so releasing the canvas first leaves the
    // buffers to the last anmUnref.
    ~Target()
    {
        anmUnref(canvas);
        anmUnref(buffers);
    }
    // The buffers point at this object's own image member, so a copy would draw into the other
    // object's image.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    Pixels lit() const
    {
        Pixels result;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != Black)
                    result.insert({x, y});
        return result;
    }
    int red(int x, int y) const { return qRed(image.pixel(x, y)); }

    QImage image;
    anmImageBuffers* buffers;
    anmImageCanvas* canvas;
};

// The abstract surface on its own, plotting into a QImage.
class PixelCanvas : public anmCanvas
{
public:
    // Plots outside the image rectangle are dropped here, so the base class does no clipping for
    // this canvas.
    PixelCanvas(int w, int h) : anmCanvas(anmBounds(0.0f, 0.0f, float(w), float(h)), w, h), image(w, h, QImage::Format_RGB32)
    {
        image.fill(Black);
    }
    void plot(int x, int y) override
    {
        if (image.rect().contains(x, y))
            image.setPixel(x, y, 0xFFFFFFFFu);
    }
    QImage image;
};

// Inclusive at both ends: span(0, 4, 0) is five pixels.
Pixels span(int x0, int x1, int y)
{
    Pixels p;
    for (int x = x0; x <= x1; ++x)
        p.insert({x, y});
    return p;
}

Pixels column(int x, int y0, int y1)
{
    Pixels p;
    for (int y = y0; y <= y1; ++y)
        p.insert({x, y});
    return p;
}

Pixels join(std::initializer_list<Pixels> parts)
{
    Pixels all;
    for (const Pixels& p : parts)
        all.insert(p.begin(), p.end());
    return all;
}

// Reflects rows about cy: with cy = 12, row 19 becomes 5.
Pixels mirroredY(const Pixels& pixels, int cy)
{
    Pixels m;
    for (const Pixel& p : pixels)
        m.insert({p.first, 2 * cy - p.second});
    return m;
}

template <typename Keep>
Pixels filtered(const Pixels& pixels, Keep keep)
{
    Pixels result;
    for (const Pixel& p : pixels)
        if (keep(p.first, p.second))
            result.insert(p);
    return result;
}

// The device circle of radius r at (cx, cy) on a fresh target.
Pixels circlePixels(int cx, int cy, int r)
{
    Target t;
    t.canvas->drawCircle(anmIntPoint(cx, cy), r);
    return t.lit();
}

// Lines are drawn from the first point, and the minor axis steps as soon as the error turns
// positive. For (0,0)-(10,1), only the first pixel stays on row 0. Drawn backwards, the first
// pixel is (10,1) and the rest lie on row 0, so direction matters. Dashes are 5 on, 5 off, counted
// from the start point: 0..19 lights 0..4 and 10..14.
TEST(CanvasLine, RasterisesFromEndToEndWithTheMinorStepAsSoonAsTheErrorIsPositive)
{
    struct Case
    {
        int x0, y0, x1, y1;
        bool dashed;
        Pixels expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 10, 1, false, join({{{0, 0}}, span(1, 10, 1)})},
        {0, 0, 1, 10, false, join({{{0, 0}}, column(1, 1, 10)})},
        {10, 1, 0, 0, false, join({{{10, 1}}, span(0, 9, 0)})},
        {0, 0, 9, 3, false, join({{{0, 0}}, span(1, 3, 1), span(4, 6, 2), span(7, 9, 3)})},
        {4, 4, 0, 0, false, {{4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}}},
        {2, 5, 2, 5, false, {{2, 5}}},
        {0, 0, 19, 0, true, join({span(0, 4, 0), span(10, 14, 0)})},
        {3, 12, 3, 0, true, join({column(3, 8, 12), column(3, 0, 2)})},
        {12, 6, 3, 6, false, span(3, 12, 6)},
        {7, 9, 7, 2, false, column(7, 2, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1);
        Target t;
        t.canvas->setDashed(c.dashed);
        t.canvas->drawLine(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(t.lit(), c.expected);
    }
}

// Parts off the 16 x 16 target are clipped. A ±1e30 line still fills row 7. The NaN start gives
// columns 0..5, and the far negative line lights nothing.
TEST(CanvasLine, ClipsToTheTargetAndSurvivesHugeWorldCoordinates)
{
    Target t(16, 16);
    t.canvas->drawLine(-5, 3, 30, 3);
    EXPECT_EQ(t.lit(), span(0, 15, 3));

    Target far(16, 16);
    far.canvas->drawLine(-1e30f, 7.0f, 1e30f, 7.0f);
    far.canvas->drawLine(std::nanf(""), 2.0f, 5.0f, 2.0f);
    far.canvas->drawLine(-4e9f, -4e9f, -3e9f, -3e9f);
    EXPECT_EQ(far.lit(), join({span(0, 15, 7), span(0, 5, 2)}));
}

// Corners are inclusive and may come in either order. Fill ignores dashing. A dashed outline
// follows coordinate % 10 < 5 on each edge: the top row lights 0..4 and 10..14, and the side
// columns light rows 1..4 and 10..11.
TEST(CanvasRect, DrawsInclusiveCornersOutlinedFilledAndDashedByCoordinate)
{
    struct Case
    {
        int x0, y0, x1, y1;
        bool fill, dashed;
        Pixels expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 3, 2, false, false, join({span(0, 3, 0), span(0, 3, 2), {{0, 1}, {3, 1}}})},
        {0, 0, 3, 2, true, false, join({span(0, 3, 0), span(0, 3, 1), span(0, 3, 2)})},
        {3, 2, 0, 0, false, false, join({span(0, 3, 0), span(0, 3, 2), {{0, 1}, {3, 1}}})},
        {2, 5, 6, 5, false, false, span(2, 6, 5)},
        {0, 0, 19, 12, false, true,
         join({span(0, 4, 0), span(10, 14, 0), span(0, 4, 12), span(10, 14, 12), column(0, 1, 4), column(19, 1, 4),
               column(0, 10, 11), column(19, 10, 11)})},
        {7, 7, 13, 8, true, true, join({span(7, 13, 7), span(7, 13, 8)})},
        // Filled past the target's edges: clipped as every plot is.
        {-5, 1, 2, -3, true, false, join({span(0, 2, 0), span(0, 2, 1)})},
        {40, 35, 29, 30, true, false, join({span(29, 31, 30), span(29, 31, 31)})},
        {33, 0, 50, 5, true, false, {}},
        {-5, 29, 40, 35, false, false, span(0, 31, 29)},
        {30, -4, 30, 40, false, false, column(30, 0, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1 << " fill "
                                        << c.fill << " dashed " << c.dashed);
        Target t;
        t.canvas->setDashed(c.dashed);
        t.canvas->drawRect(c.x0, c.y0, c.x1, c.y1, c.fill);
        EXPECT_EQ(t.lit(), c.expected);
    }
}

// Each octant point (a, b) of radius 4 is mirrored into all eight octants around (10, 10).
TEST(CanvasCircle, WalksTheMidpointCircleInEightOctants)
{
    // First octant of radius 4 from the +y axis point to the diagonal.
    const std::vector<Pixel> octant = {{0, 4}, {1, 4}, {2, 3}, {3, 3}};
    Pixels expected;
    for (const Pixel& p : octant) {
        const int a = p.first, b = p.second;
        for (const Pixel& q : {Pixel{a, b}, Pixel{b, a}, Pixel{b, -a}, Pixel{a, -b}, Pixel{-a, -b}, Pixel{-b, -a},
                               Pixel{-b, a}, Pixel{-a, b}})
            expected.insert({10 + q.first, 10 + q.second});
    }
    EXPECT_EQ(circlePixels(10, 10, 4), expected);

    // Radius 0 is the centre alone, plotted eight times over.
    Target t;
    // Radius 0 is compared with one pixel plotted eight times at alpha 128. Matching colours show
    // the centre was blended eight times.
    t.canvas->blend = true;
    t.canvas->setAlpha(128);
    t.canvas->drawCircle(anmIntPoint(5, 5), 0);
    for (int k = 0; k < 8; ++k)
        t.canvas->plot(20, 20);
    EXPECT_EQ(t.lit(), Pixels({{5, 5}, {20, 20}}));
    EXPECT_EQ(t.image.pixel(5, 5), t.image.pixel(20, 20));
}

TEST(CanvasCircle, DashesByStepAndKeepsTheAxisPoints)
{
    const Pixels whole = circlePixels(15, 15, 12);
    Target t;
    t.canvas->setDashed(true);
    t.canvas->drawCircle(anmIntPoint(15, 15), 12);
    // A point's step is its distance from the nearer axis.
    const Pixels kept = filtered(whole, [](int x, int y) {
        const int dx = std::abs(x - 15), dy = std::abs(y - 15);
        return std::min(dx, dy) % 10 < 5;
    });
    EXPECT_EQ(t.lit(), kept);
    EXPECT_LT(kept.size(), whole.size());
    for (const Pixel& axis : {Pixel{15, 27}, Pixel{27, 15}, Pixel{15, 3}, Pixel{3, 15}})
        EXPECT_EQ(t.lit().count(axis), 1u);
}

TEST(CanvasArc, DrawsTheNamedOctantsOfTheCircle)
{
    const Pixels circle = circlePixels(12, 12, 7);
    {
        Target t;
        // Bit 0x01 on this unflipped surface is the octant with x >= 12, y > 12 and x - 12 <= y -
        // 12, which includes the axis point (12, 19).
        t.canvas->drawArc(anmIntPoint(12, 12), 7, 0x01);
        const Pixels expected =
            filtered(circle, [](int x, int y) { return x >= 12 && y > 12 && x - 12 <= y - 12; });
        EXPECT_EQ(t.lit(), expected);
        EXPECT_EQ(t.lit().count({12, 19}), 1u);
    }
    {
        Target t;
        // 0x104 keeps only 0x04: x > 12, y <= 12 and 12 - y <= x - 12.
        t.canvas->drawArc(anmIntPoint(12, 12), 7, 0x104); // only the low byte counts
        EXPECT_EQ(t.lit(), filtered(circle, [](int x, int y) { return x > 12 && y <= 12 && 12 - y <= x - 12; }));
    }
    {
        Target t;
        t.canvas->drawArc(anmIntPoint(12, 12), 7, 0xFF);
        EXPECT_EQ(t.lit(), circle);
    }
}

TEST(CanvasArc, OnAFlippedSurfaceTheOctantsAreThoseOfTheWorld)
{
    // A flipped surface draws each octant mask as the plain one mirrored about the centre row,
    // since the bits name octants of the world.
    for (int octants : {0x01, 0x02, 0x30, 0xC0}) {
        SCOPED_TRACE(octants);
        Target plain;
        plain.canvas->drawArc(anmIntPoint(12, 12), 7, octants);
        Target flipped(32, 32, true);
        flipped.canvas->drawArc(anmIntPoint(12, 12), 7, octants);
        EXPECT_EQ(flipped.lit(), mirroredY(plain.lit(), 12));
    }

    // Octant 0x01 lies above the centre in a world whose y axis points up.
    Target world(32, 32, true);
    world.canvas->drawArc(anmPoint(12.0f, 20.0f), 7.0f, 0x01);
    const Pixels lit = world.lit();
    ASSERT_FALSE(lit.empty());
    for (const Pixel& p : lit) {
        const anmPoint w = world.canvas->viewTransform()->toWorld(anmPoint(float(p.first), float(p.second)));
        EXPECT_GE(w.x, 12.0f);
        EXPECT_GT(w.y, 20.0f);
    }
}

TEST(CanvasRoundedRect, IsTheInnerRectangleGrownByQuarterCirclesAndSides)
{
    // Inner corners (8,9) and (16,13) with radius 5. Sides run between the inner corners, offset
    // by r, and each corner is a quarter of the circle around that inner corner.
    const int x0 = 8, y0 = 9, x1 = 16, y1 = 13, r = 5;
    auto quadrant = [&](int cx, int cy, int sx, int sy) {
        return filtered(circlePixels(cx, cy, r),
                        [=](int x, int y) { return (x - cx) * sx >= 0 && (y - cy) * sy >= 0; });
    };
    const Pixels maxXMaxY = quadrant(x1, y1, 1, 1);
    const Pixels maxXMinY = quadrant(x1, y0, 1, -1);
    const Pixels minXMinY = quadrant(x0, y0, -1, -1);
    const Pixels minXMaxY = quadrant(x0, y1, -1, 1);
    const Pixels minXSide = column(x0 - r, y0, y1), maxXSide = column(x1 + r, y0, y1);
    const Pixels maxYSide = span(x0, x1, y1 + r), minYSide = span(x0, x1, y0 - r);

    Target whole;
    whole.canvas->drawRoundedRect(anmIntPoint(x0, y0), anmIntPoint(x1, y1), r);
    EXPECT_EQ(whole.lit(),
              join({maxXMaxY, maxXMinY, minXMinY, minXMaxY, minXSide, maxXSide, maxYSide, minYSide}));

    struct Case
    {
        int parts;
        Pixels expected;
    };
    // Part bits: 0x01 max-y side, 0x02 max-x/max-y corner, 0x04 max-x side, 0x08 max-x/min-y
    // corner, 0x10 min-y side, 0x20 min-x/min-y corner, 0x40 min-x side, 0x80 min-x/max-y corner.
    // 0x100 is ignored.
    const std::vector<Case> cases = {
        {0x40, minXSide}, {0x04, maxXSide}, {0x01, maxYSide}, {0x10, minYSide},
        {0x02, maxXMaxY}, {0x08, maxXMinY}, {0x20, minXMinY}, {0x80, minXMaxY},
        {0x05 | 0x100, join({maxXSide, maxYSide})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        Target t;
        t.canvas->drawRoundedRect(anmIntPoint(x0, y0), anmIntPoint(x1, y1), r, c.parts);
        EXPECT_EQ(t.lit(), c.expected);
    }
}

TEST(CanvasRoundedRect, OnAFlippedSurfaceThePartsNameWorldSides)
{
    // World bounds y 10..14 on a 32 high flipped surface: device rows 18..22.
    const anmBounds b(6.0f, 10.0f, 14.0f, 14.0f);
    struct Case
    {
        int parts;
        Pixels expected;
    };
    // Device row = 32 - world y, so world 10..14 becomes rows 22..18. The max-y side is 3 above
    // row 18 (row 15) and the min-y side 3 below row 22 (row 25). Corner 0x02 is centred at device
    // (14, 18) and bulges upward.
    const std::vector<Case> cases = {
        {0x01, span(6, 14, 15)},                                  // world max-y side is at the device top
        {0x10, span(6, 14, 25)},                                  // world min-y side at the bottom
        {0x40, column(3, 18, 22)},                                // x is never mirrored
        {0x02, filtered(circlePixels(14, 18, 3), [](int x, int y) { return x >= 14 && y <= 18; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        Target t(32, 32, true);
        t.canvas->drawRoundedRect(b, 3.0f, c.parts);
        EXPECT_EQ(t.lit(), c.expected);
    }

    Target whole(32, 32, true), plain;
    whole.canvas->drawRoundedRect(b, 3.0f);
    plain.canvas->drawRoundedRect(anmIntPoint(6, 18), anmIntPoint(14, 22), 3);
    EXPECT_EQ(whole.lit(), plain.lit());
}

TEST(CanvasPlot, BlendsWithAlphaOnlyWhenBlendIsOn)
{
    struct Case
    {
        bool blend;
        int alpha;
        int expected;
    };
    // White over black: alpha 128 gives 127, 255 gives 255, and 0 leaves black. With blend off,
    // the full 255 is written whatever the alpha. alpha() returns the stored value either way.
    const std::vector<Case> cases = {
        {true, 128, 127}, {true, 255, 255}, {true, 0, 0}, {false, 128, 255}, {false, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << " alpha " << c.alpha);
        Target t;
        t.canvas->blend = c.blend;
        t.canvas->setAlpha(std::uint8_t(c.alpha));
        t.canvas->plot(3, 4);
        EXPECT_EQ(t.image.pixel(3, 4), qRgb(c.expected, c.expected, c.expected));
        EXPECT_EQ(t.canvas->alpha(), c.alpha);
    }

    // Alpha 0 keeps a light pixel light too.
    Target light;
    // At alpha 0, black plotted over a light pixel leaves it unchanged.
    light.image.fill(qRgb(200, 100, 255));
    light.canvas->setColour(anmColour(0, 0, 0, 255));
    light.canvas->blend = true;
    light.canvas->setAlpha(0);
    light.canvas->plot(1, 1);
    EXPECT_EQ(light.image.pixel(1, 1), qRgb(200, 100, 255));

    // A one-row rectangle plots each pixel once.
    Target row;
    row.canvas->blend = true;
    row.canvas->setAlpha(128);
    // Each x must stay at 127; a second blended plot would lighten it further.
    row.canvas->drawRect(2, 5, 6, 5, false);
    for (int x = 2; x <= 6; ++x)
        EXPECT_EQ(row.red(x, 5), 127);
}

TEST(CanvasPlot, WritesThePlotColourIntoTheTargetOnlyAfterBeginDrawing)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Black);
    anmImageBuffers* buffers = new anmImageBuffers(nullptr);
    anmRef(buffers);
    buffers->setBuffer(anmSourceBuffers::TargetImage, &image);
    anmImageCanvas* canvas = new anmImageCanvas(anmBounds(0.0f, 0.0f, 8.0f, 8.0f), 8, 8, buffers);
    anmRef(canvas);
    // One reference is the test's and one is the canvas's.
    EXPECT_EQ(buffers->refCount, 2u);
    canvas->blend = false;

    // Before beginDrawing, a plot leaves the image untouched.
    canvas->plot(1, 1);
    EXPECT_EQ(image.pixel(1, 1), Black);

    canvas->beginDrawing();
    EXPECT_EQ(canvas->targetSize(), anmIntPoint(8, 8));
    canvas->plot(1, 1); // grey until the first colour is set
    EXPECT_EQ(canvas->colour(), anmColour(255, 255, 255, 255));
    canvas->setColour(anmColour(10, 20, 30, 0)); // the colour's own alpha is not used
    canvas->plot(2, 2);
    // Plots at -1 and 8 lie outside the 8 x 8 target and change nothing.
    canvas->plot(-1, 2);
    canvas->plot(8, 2);
    canvas->endDrawing();
    // The plot made before any setColour comes out 192, even though colour() reported white. After
    // setColour, only the RGB part is written.
    EXPECT_EQ(image.pixel(1, 1), qRgb(192, 192, 192));
    EXPECT_EQ(image.pixel(2, 2), qRgb(10, 20, 30));

    anmUnref(canvas);
    // Destroying the canvas released its reference to the buffers.
    EXPECT_EQ(buffers->refCount, 1u);
    anmUnref(buffers);

    // Without buffers nothing is plotted and nothing fails.
    anmImageCanvas* bare = new anmImageCanvas(anmBounds(0.0f, 0.0f, 8.0f, 8.0f), 8, 8, nullptr);
    anmRef(bare);
    bare->beginDrawing();
    bare->drawCircle(anmIntPoint(4, 4), 3);
    bare->endDrawing();
    anmUnref(bare);
}

TEST(CanvasWorld, MapsThroughTheViewTransformWithItsTwoRoundingRules)
{
    // The image surface starts flipped: world y 10 is device row 22.
    Target flipped(32, 32, true);
    EXPECT_TRUE(flipped.canvas->viewTransform()->isFlipped());
    flipped.canvas->drawLine(2.0f, 10.0f, 8.0f, 10.0f);
    EXPECT_EQ(flipped.lit(), span(2, 8, 22));

    // The abstract surface starts unflipped.
    PixelCanvas base(16, 16);
    // The abstract canvas is unflipped, so world y 10 stays row 10.
    EXPECT_FALSE(base.viewTransform()->isFlipped());
    base.drawLine(2.0f, 10.0f, 8.0f, 10.0f);
    EXPECT_EQ(base.image.pixel(2, 10), 0xFFFFFFFFu);

    Target t;
    // toDevice gives (0, 0) for (-1.3, 0) and (3, 3) for (2.5, 3.49). A line at -1.3 lands at -1,
    // off the target, while a circle centred there lands at column 0.
    EXPECT_EQ(t.canvas->toDevice(anmPoint(-1.3f, 0.0f)), anmIntPoint(0, 0));
    EXPECT_EQ(t.canvas->toDevice(anmPoint(2.5f, 3.49f)), anmIntPoint(3, 3));
    t.canvas->drawLine(-1.3f, 5.0f, -1.3f, 5.0f); // rounds to -1: off the target
    EXPECT_TRUE(t.lit().empty());
    t.canvas->drawCircle(anmPoint(-1.3f, 5.0f), 0.0f); // maps to 0
    EXPECT_EQ(t.lit(), Pixels({{0, 5}}));

    Target rects;
    // A negative width extends left of the point: x 6..10, with height 2.4 giving rows 10..12. The
    // centred 5 x 5 rectangle at 20.5 covers 18..23. The bounds 2.4..4.6 by 20.5..22 become
    // columns 2..5 and rows 21..22.
    rects.canvas->drawRect(anmPoint(10.0f, 10.0f), -4.0f, 2.4f, true);
    rects.canvas->drawCentredRect(anmPoint(20.5f, 20.5f), 5.0f, 5.0f, false);
    rects.canvas->drawRect(anmBounds(2.4f, 20.5f, 4.6f, 22.0f), false);
    EXPECT_EQ(rects.lit(), join({span(6, 10, 10), span(6, 10, 11), span(6, 10, 12), span(18, 23, 18),
                                 span(18, 23, 23), column(18, 19, 22), column(23, 19, 22), span(2, 5, 21),
                                 span(2, 5, 22)}));
}

TEST(CanvasWorld, WorldBoundsDeviceSizeOriginAndTranslate)
{
    // World 16 x 16 on 32 x 32 pixels: everything twice as large.
    Target scaled;
    // World 16 on 32 pixels doubles every coordinate: the line at y 4 lands on row 8, and the
    // radius-2 circle at (8, 8) becomes radius 4 at (16, 16).
    scaled.canvas->setWorldBounds(anmBounds(0.0f, 0.0f, 16.0f, 16.0f));
    scaled.canvas->drawLine(0.0f, 4.0f, 8.0f, 4.0f);
    scaled.canvas->drawCircle(anmPoint(8.0f, 8.0f), 2.0f);
    EXPECT_EQ(scaled.lit(), join({span(0, 16, 8), circlePixels(16, 16, 4)}));

    Target resized;
    // Device size 16 maps the 32-wide world onto 16 pixels: y 20 lands on row 10, and x 0..30 is
    // clipped to 0..15.
    resized.canvas->setDeviceSize(16, 16);
    resized.canvas->drawLine(0.0f, 20.0f, 30.0f, 20.0f);
    EXPECT_EQ(resized.lit(), span(0, 15, 10));

    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        Target moved(32, 32, flip);
        Target still(32, 32, flip);
        const anmIntPoint start = moved.canvas->origin();
        // translate adds (3, 4) to the origin, with the y part negated on a flipped surface.
        // Drawing moves 3 columns right and 4 rows down when unflipped or up when flipped.
        // setOrigin restores the starting mapping.
        moved.canvas->translate(anmIntPoint(3, 4));
        EXPECT_EQ(moved.canvas->origin(), anmIntPoint(start.x + 3, start.y + (flip ? -4 : 4)));
        moved.canvas->drawLine(5.0f, 10.0f, 9.0f, 10.0f);
        still.canvas->drawLine(5.0f, 10.0f, 9.0f, 10.0f);
        const int row = flip ? 22 : 10;
        EXPECT_EQ(still.lit(), span(5, 9, row));
        EXPECT_EQ(moved.lit(), span(8, 12, flip ? row - 4 : row + 4));

        moved.canvas->setOrigin(start);
        EXPECT_EQ(moved.canvas->origin(), start);
        moved.image.fill(Black);
        moved.canvas->drawLine(5.0f, 10.0f, 9.0f, 10.0f);
        EXPECT_EQ(moved.lit(), still.lit());
    }
}

TEST(CanvasWorld, PolylineJoinsConsecutivePoints)
{
    const anmPoint points[] = {{1.0f, 1.0f}, {5.0f, 1.0f}, {5.0f, 4.0f}};
    Target t;
    // Consecutive points are joined by lines: (1,1)-(5,1) and (5,1)-(5,4).
    t.canvas->drawPolyline(anmPointList{3, points});
    EXPECT_EQ(t.lit(), join({span(1, 5, 1), column(5, 1, 4)}));

    Target none;
    // One point, or five points with no data, draws nothing.
    none.canvas->drawPolyline(anmPointList{1, points});
    none.canvas->drawPolyline(anmPointList{5, nullptr});
    EXPECT_TRUE(none.lit().empty());
}

} // namespace
