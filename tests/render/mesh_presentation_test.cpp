// The mesh presentation's machinery: edge walkers, span clipping, band
// fills, quadrilateral tests and its options.

#include "tests/render/render_scene.h"

#include "anm/render/anmLineStepper.h"
#include "anm/render/anmMeshPresentation.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const int Source = anmSourceBuffers::SourceImage;
const int Base = anmSourceBuffers::BaseImage;
const int Target = anmSourceBuffers::TargetImage;

struct Step {
    int x, y;
    double t;
};

std::vector<Step> walk(int mode, int x0, int y0, int x1, int y1)
{
    anmLineStepper s;
    s.setMode(mode);
    s.start(x0, y0, x1, y1);
    std::vector<Step> steps;
    Step p{};
    while (s.next(p.x, p.y, p.t))
        steps.push_back(p);
    EXPECT_FALSE(s.next(p.x, p.y, p.t));
    return steps;
}

void expectSteps(const std::vector<Step>& got, const std::vector<Step>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
        EXPECT_NEAR(got[i].t, want[i].t, 1e-9) << i;
    }
}

// Red = source column, green = source row: the pixels a span shows tell
// where it read.
QImage addressed(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x, y, 200));
    return image;
}

// A presentation over small images whose sizes it has read (a render with
// no lens reads them and draws nothing).
struct Bench {
    QImage source;
    QImage base;
    QImage target;
    renderscene::Scene scene;

    Bench(int sw, int sh, int tw, int th)
        : source(addressed(sw, sh)), base(tw, th, QImage::Format_RGB32), target(tw, th, QImage::Format_RGB32),
          scene(&source, &base, &target)
    {
        base.fill(qRgb(1, 2, 3));
        target.fill(qRgb(9, 9, 9));
        scene.space->removeLens(scene.lens);
        scene.presentation->setBackground(250, 0, 250);
        scene.presentation->render();
    }
    anmMeshPresentation& mesh() { return *scene.presentation; }
};

const QRgb background = qRgb(250, 0, 250);
const QRgb untouched = qRgb(9, 9, 9);

} // namespace

TEST(LineStepper, ReportsOnePointPerRowOrColumnOrStep)
{
    expectSteps(walk(anmLineStepper::PerRow, 0, 0, 10, 3),
                {{1, 0, 0.1}, {4, 1, 0.4}, {8, 2, 0.8}, {10, 3, 1.0}});
    expectSteps(walk(anmLineStepper::PerColumn, 0, 0, 10, 3),
                {{0, 0, 0.0}, {1, 0, 0.1}, {2, 1, 0.2}, {3, 1, 0.3}, {4, 1, 0.4}, {5, 2, 0.5}, {6, 2, 0.6},
                 {7, 2, 0.7}, {8, 2, 0.8}, {9, 3, 0.9}, {10, 3, 1.0}});
    // y-major and backwards: one point per column is the last of each column.
    expectSteps(walk(anmLineStepper::PerColumn, 2, 6, 0, 0), {{2, 5, 1.0 / 6}, {1, 2, 4.0 / 6}, {0, 0, 1.0}});
    expectSteps(walk(anmLineStepper::EveryStep, 0, 0, 0, 2), {{0, 0, 0.0}, {0, 1, 0.5}, {0, 2, 1.0}});
    // A single point is reported once, in every mode.
    for (int mode : {0, 1, 2})
        expectSteps(walk(mode, 4, 5, 4, 5), {{4, 5, 0.0}});
}

TEST(LineStepper, SetModeRestartsFromTheCurrentPoint)
{
    anmLineStepper s;
    EXPECT_EQ(s.point(0), anmIntPoint(0, 0));
    EXPECT_EQ(s.point(1), anmIntPoint(0, 0));
    s.start(anmIntPoint(0, 0), anmIntPoint(6, 6));
    int x, y;
    double t;
    s.next(x, y, t);
    s.next(x, y, t);
    s.setMode(anmLineStepper::PerRow);
    EXPECT_EQ(s.point(0), anmIntPoint(2, 2));
    EXPECT_EQ(s.point(1), anmIntPoint(6, 6));
    ASSERT_TRUE(s.next(x, y, t));
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(anmIntPoint(x, y), anmIntPoint(2, 2));
}

TEST(MeshPresentation, ClipLowAndHighShortenThePairedSpan)
{
    struct Case {
        bool low;
        int pos, len, limit, otherPos, otherLen;
        bool result;
        int wantPos, wantLen, wantOtherPos, wantOtherLen;
    };
    const Case cases[] = {
        {true, -10, 20, 0, 0, 40, true, 0, 10, 20, 20},
        {true, 5, 20, 0, 0, 40, false, 5, 20, 0, 40},    // nothing below the limit
        {true, -30, 20, 0, 3, 40, true, -30, 0, 3, 0},   // all of it below
        {false, 90, 20, 100, 7, 40, true, 90, 10, 7, 20},
        {false, 10, 20, 100, 7, 40, false, 10, 20, 7, 40},
        {false, 120, 20, 100, 7, 40, true, 120, 0, 7, 0},
    };
    for (const Case& c : cases) {
        int pos = c.pos, len = c.len, otherPos = c.otherPos, otherLen = c.otherLen;
        const bool result = c.low ? anmMeshPresentation::clipLow(pos, len, c.limit, otherPos, otherLen)
                                  : anmMeshPresentation::clipHigh(pos, len, c.limit, otherPos, otherLen);
        SCOPED_TRACE(::testing::Message() << (c.low ? "low " : "high ") << c.pos << "+" << c.len);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ((std::vector<int>{pos, len, otherPos, otherLen}),
                  (std::vector<int>{c.wantPos, c.wantLen, c.wantOtherPos, c.wantOtherLen}));
    }
}

TEST(MeshPresentation, PointInQuadIsStrictAndWantsNegativeOrientation)
{
    // A band quadrilateral as mapPoint builds it: the left band of rings
    // (2, 2, 8, 8) inside (0, 0, 10, 10).
    const anmPoint a(2, 8), b(2, 2), c(0, 0), d(0, 10);
    EXPECT_TRUE(anmMeshPresentation::pointInQuad(anmPoint(1, 5), a, b, c, d));
    EXPECT_FALSE(anmMeshPresentation::pointInQuad(anmPoint(3, 5), a, b, c, d));
    EXPECT_FALSE(anmMeshPresentation::pointInQuad(anmPoint(1, 0.5f), a, b, c, d)); // beyond the diagonal
    // On an edge or a diagonal: outside strictly, inside inclusively.
    for (const anmPoint& p : {anmPoint(2, 5), anmPoint(1, 1), anmPoint(0, 5)}) {
        EXPECT_FALSE(anmMeshPresentation::pointInQuad(p, a, b, c, d));
        EXPECT_TRUE(anmMeshPresentation::pointInQuad(p, a, b, c, d, true));
    }
    // The same quadrilateral the other way round, and a band of zero width.
    EXPECT_FALSE(anmMeshPresentation::pointInQuad(anmPoint(1, 5), d, c, b, a));
    EXPECT_FALSE(anmMeshPresentation::pointInQuad(anmPoint(0, 5), anmPoint(0, 8), anmPoint(0, 2), anmPoint(0, 0),
                                                  anmPoint(0, 10), true));
    // Coincident first corners fall back to the next ones.
    EXPECT_TRUE(anmMeshPresentation::pointInQuad(anmPoint(1, 5), b, b, c, d));
}

TEST(MeshPresentation, RowSpansClipAndFillTheBackground)
{
    Bench bench(20, 4, 16, 4);
    anmMeshPresentation& mesh = bench.mesh();
    // Entirely left of the target, or on a row outside it: nothing.
    mesh.copyRowSpan(Source, Target, 0, 0, 10, -12, 1, 10);
    mesh.copyRowSpan(Source, Target, 0, 0, 10, 0, 4, 10);
    EXPECT_EQ(bench.target.copy(), [] { QImage i(16, 4, QImage::Format_RGB32); i.fill(untouched); return i; }());
    // Unscaled, source starting 5 before its buffer: 5 background pixels,
    // then source columns 0.. ; the part past the target is dropped.
    mesh.copyRowSpan(Source, Target, -5, 1, 20, 2, 1, 20);
    for (int x = 0; x < 16; ++x) {
        const QRgb want = x < 2 ? untouched : x < 7 ? background : qRgb(x - 7, 1, 200);
        EXPECT_EQ(bench.target.pixel(x, 1), want) << x;
    }
    // A source row outside its buffer: background over the whole span.
    mesh.copyRowSpan(Source, Target, 0, 7, 4, 3, 2, 6);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(bench.target.pixel(x, 2), x >= 3 && x < 9 ? background : untouched) << x;
    // Columns: the same with the axes exchanged.
    mesh.copyColumnSpan(Source, Target, 3, -2, 4, 10, 0, 4);
    EXPECT_EQ(bench.target.pixel(10, 0), background);
    EXPECT_EQ(bench.target.pixel(10, 1), background);
    EXPECT_EQ(bench.target.pixel(10, 2), qRgb(3, 0, 200));
    EXPECT_EQ(bench.target.pixel(10, 3), qRgb(3, 1, 200));
    // Without clipping the coordinates reach the scaled copy as they are,
    // which still stays inside both images.
    mesh.setClipping(false);
    mesh.copyRowSpan(Source, Target, -5, 3, 20, -3, 3, 40);
    mesh.stretchBlock(Source, Target, -50, -50, 100, 100, -8, -8, 40, 40);
}

TEST(MeshPresentation, RunsTakeTheSourcePixelOrTheBackground)
{
    Bench bench(20, 4, 16, 4);
    bench.mesh().fillRowRun(Source, Target, 7, 2, -2, 0, 5);
    bench.mesh().fillColumnRun(Source, Target, 25, 0, 15, 1, 9);
    bench.mesh().fillRowRun(Source, Target, 0, 0, 0, 9, 5); // row outside: nothing
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(bench.target.pixel(x, 0), x < 3 ? qRgb(7, 2, 200) : untouched) << x;
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(bench.target.pixel(15, y), y >= 1 ? background : untouched) << y;
}

// A left band from x 0 to 12 between two rings: the source column each
// target column shows follows the rings' corners, linearly without
// perspective and bent towards the lower ring with it.
TEST(MeshPresentation, BandsInterpolateLinearlyOrInPerspective)
{
    for (bool perspective : {false, true}) {
        Bench bench(64, 64, 32, 32);
        anmMeshPresentation& mesh = bench.mesh();
        mesh.setPerspective(perspective);
        mesh.setExactEdges(false);
        anmLineStepper a;
        anmLineStepper b;
        a.setMode(anmLineStepper::PerColumn);
        b.setMode(anmLineStepper::PerColumn);
        a.start(0, 0, 12, 6);
        b.start(0, 31, 12, 25);
        mesh.drawBand(a, b, anmIntPoint(0, 0), anmIntPoint(48, 16), anmIntPoint(0, 63), anmIntPoint(48, 47), 0.0f,
                      400.0f, anmMeshPresentation::Left);
        std::vector<int> columns;
        for (int x = 0; x < 12; ++x)
            columns.push_back(qRed(bench.target.pixel(x, 15)));
        EXPECT_EQ(bench.target.pixel(12, 15), untouched); // the inner ring's column is left alone
        // The walker sums its parameter steps, so a whole column may come
        // out a hair short of its value.
        for (int x = 0; x < 12; ++x) {
            const double linear = 48.0 * x / 12.0;
            if (perspective) {
                EXPECT_GE(columns[x], static_cast<int>(linear) - 1) << x;
            } else {
                EXPECT_NEAR(columns[x], linear, 1.0) << x;
            }
        }
        if (perspective) {
            EXPECT_GT(columns[6], 24 + 8); // halfway on screen is well past halfway in the source
        }
    }
}

TEST(MeshPresentation, ExactEdgesSkipScanLinesWithoutSourceExtent)
{
    Bench bench(64, 64, 32, 32);
    anmMeshPresentation& mesh = bench.mesh();
    mesh.setExactEdges(true);
    anmLineStepper a;
    anmLineStepper b;
    a.setMode(anmLineStepper::PerRow);
    b.setMode(anmLineStepper::PerRow);
    a.start(2, 0, 4, 5);
    b.start(20, 0, 18, 5);
    // Both ends of every row read the same source point.
    mesh.drawBand(a, b, anmIntPoint(10, 3), anmIntPoint(10, 9), anmIntPoint(10, 3), anmIntPoint(10, 9), 0.0f, 0.0f,
                  anmMeshPresentation::Top);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(bench.target.pixel(x, y), untouched);
    // With source extent, exact edges draw the partial pixels as runs and
    // cover each row from end to end.
    mesh.drawBand(a, b, anmIntPoint(10, 3), anmIntPoint(12, 9), anmIntPoint(14, 3), anmIntPoint(13, 9), 0.0f, 0.0f,
                  anmMeshPresentation::Top);
    for (int y = 0; y < 5; ++y) {
        int first = 32;
        int last = -1;
        for (int x = 0; x < 32; ++x)
            if (bench.target.pixel(x, y) != untouched) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        EXPECT_LE(first, 4) << y;
        EXPECT_GE(last, 18) << y;
    }
    EXPECT_EQ(bench.target.pixel(10, 5), untouched);
}

// Where both ends of a scan line fall inside one source pixel, the two
// partial-pixel runs fill the line and stop at its ends.
TEST(MeshPresentation, ExactEdgeRunsStayOnTheirScanLine)
{
    Bench bench(64, 64, 32, 32);
    anmMeshPresentation& mesh = bench.mesh();
    mesh.setExactEdges(true);
    mesh.setPerspective(false);
    anmLineStepper a;
    anmLineStepper b;
    a.setMode(anmLineStepper::PerRow);
    b.setMode(anmLineStepper::PerRow);
    a.start(5, 0, 5, 10);
    b.start(15, 0, 15, 10);
    // Row k reads from 40 + t to 40 + 2t (t = k / 10): rows 1 to 4 lie
    // within source pixel 40.
    mesh.drawBand(a, b, anmIntPoint(40, 3), anmIntPoint(41, 9), anmIntPoint(40, 3), anmIntPoint(42, 9), 0.0f, 0.0f,
                  anmMeshPresentation::Top);
    for (int y = 1; y < 5; ++y)
        for (int x = 0; x < 32; ++x) {
            if (x >= 5 && x <= 15) {
                ASSERT_EQ(qRed(bench.target.pixel(x, y)), 40) << x << "," << y; // source column 40
            } else {
                ASSERT_EQ(bench.target.pixel(x, y), untouched) << x << "," << y;
            }
        }
}

TEST(MeshPresentation, RingStepsSetTheMesh)
{
    QImage source = renderscene::checkerboard(512, 512, 8);
    QImage base = source.copy();
    QImage target(512, 512, QImage::Format_RGB32);
    renderscene::Scene scene(&source, &base, &target);
    anmMeshPresentation& mesh = *scene.presentation;
    mesh.setRingSteps(-1);
    EXPECT_EQ(mesh.ringSteps(), 4);
    mesh.setRingSteps(0);
    scene.buffers->update(true);
    ASSERT_EQ(mesh.ringCount(), 2);
    EXPECT_EQ(mesh.displacedRings()[0], anmBounds(99.5f, 99.5f, 328.5f, 328.5f));
    EXPECT_EQ(anmRect(mesh.displacedRings()[1]).min, anmIntPoint(171, 171)); // 214 - 3 x 14.5
    EXPECT_EQ(mesh.ringHeights()[0], 0.0f);
    EXPECT_FLOAT_EQ(mesh.ringHeights()[1], 512.0f - 512.0f / 3.0f);
    EXPECT_TRUE(mesh.focusSourceRect().sameArea(anmRect(200, 200, 229, 229)));
    // The centre of the displayed focus maps to the lens position, up to the
    // whole source pixels of the focus rectangle.
    anmPoint back;
    mesh.mapPoint(anmPoint(214.0f, 214.0f), back);
    EXPECT_NEAR(back.x, 214.5f, 1e-3f);
    EXPECT_NEAR(back.y, 214.5f, 1e-3f);
}

TEST(MeshPresentation, ShouldersReadTheBaseWhenAsked)
{
    QImage source(512, 512, QImage::Format_RGB32);
    source.fill(qRgb(200, 0, 0));
    QImage base(512, 512, QImage::Format_RGB32);
    base.fill(qRgb(0, 0, 200));
    QImage target(512, 512, QImage::Format_RGB32);
    renderscene::Scene scene(&source, &base, &target);
    for (bool fromSource : {true, false}) {
        scene.presentation->setShoulderFromSource(fromSource);
        scene.buffers->update(true);
        EXPECT_EQ(target.pixel(214, 214), qRgb(200, 0, 0)); // focus
        EXPECT_EQ(target.pixel(214, 120), fromSource ? qRgb(200, 0, 0) : qRgb(0, 0, 200)); // shoulder
        EXPECT_EQ(target.pixel(120, 214), fromSource ? qRgb(200, 0, 0) : qRgb(0, 0, 200));
    }
}

TEST(MeshPresentation, NoBandWhereTheOuterRingMeetsTheFocus)
{
    QImage source(512, 512, QImage::Format_RGB32);
    source.fill(qRgb(200, 0, 0));
    QImage base(512, 512, QImage::Format_RGB32);
    base.fill(qRgb(0, 0, 200));
    QImage target(512, 512, QImage::Format_RGB32);
    renderscene::Scene scene(&source, &base, &target);
    scene.lens->setShoulderX(100.0f, 0.0f); // no shoulder on +x
    scene.buffers->update(true);
    const anmRect focus(scene.presentation->displacedRings()[scene.presentation->ringCount() - 1]);
    EXPECT_EQ(target.pixel(focus.max.x - 1, 214), qRgb(200, 0, 0));
    for (int y = 0; y < 512; ++y)
        for (int x = focus.max.x + 1; x < 512; ++x)
            ASSERT_EQ(target.pixel(x, y), qRgb(0, 0, 200)) << x << "," << y;
}

// Absurd lens sizes end in rings far beyond any picture: their bands are
// skipped rather than walked pixel by pixel, and nothing overflows.
TEST(MeshPresentation, EnormousLensesAreDrawnWithoutWalkingTheirBands)
{
    QImage source = renderscene::checkerboard(64, 64, 8);
    QImage base(64, 64, QImage::Format_RGB32);
    base.fill(qRgb(0, 0, 200));
    QImage target(64, 64, QImage::Format_RGB32);
    renderscene::Scene scene(&source, &base, &target, 20.0f, 3.0e9f, anmPoint(32.0f, 32.0f));
    scene.buffers->update(true);
    scene.buffers->update(false);
    EXPECT_NE(target.pixel(32, 32), qRgb(0, 0, 200)); // the focus is drawn
}

// Lenses hanging over the target's edges, drawn every way the options
// allow: what the source lacks shows the background and nothing is written
// outside the images (the sanitizer build checks the latter).
TEST(MeshPresentation, LensesOverTheEdgesStayInsideTheImages)
{
    QImage source = renderscene::checkerboard(300, 200, 8);
    QImage base(256, 256, QImage::Format_RGB32);
    base.fill(qRgb(0, 0, 200));
    QImage target(256, 256, QImage::Format_RGB32);
    const anmPoint places[] = {anmPoint(5, 5), anmPoint(250, 10), anmPoint(-30, 128), anmPoint(128, 260)};
    for (const anmPoint& place : places)
        for (int options = 0; options < 8; ++options) {
            SCOPED_TRACE(::testing::Message() << place.x << "," << place.y << " options " << options);
            renderscene::Scene scene(&source, &base, &target, 29.0f, 100.0f, place);
            scene.presentation->setClipping((options & 1) != 0);
            scene.presentation->setExactEdges((options & 2) != 0);
            scene.presentation->setQuality(options & 4);
            scene.presentation->setShoulderFromSource(options != 6);
            scene.buffers->update(true);
            scene.buffers->update(false);
            if ((options & 1) != 0 && place == anmPoint(-30, 128)) {
                EXPECT_EQ(target.pixel(0, 128), qRgb(0, 0, 0)); // shows a point left of the source
            }
        }
}
