/*
 * Tests the segment sampler that a lens space creates. The sampler yields the start and the end of
 * a segment. Between them it adds the edges of each lens's outer and focus rectangles, plus points
 * no farther apart than step/scale inside the outer rectangles. The fixture places one lens at
 * (214, 214) with magnification 1, so seen points equal base points. sample drains a sampler into
 * a vector, with a cap. The helpers check boundaries, spacing and order along horizontal segments.
 * One test compares the seen-point and raised-point overloads of next.
 */
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/lens/anmSegmentSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Eye distance: the space's constructor argument, the distance given to setMagnification, and the
// d in the projection d / (d - z).
const float d = 512.0f;

// One lens at (214, 214), focus 29, shoulders 100: outer x 99.5..328.5,
// focus x 199.5..228.5. With magnification 1 it has height 0, so every seen
// point is its base point and the samples show where the sampler went.
class SamplerTest : public ::testing::Test
{
protected:
    // The fixture holds one reference to the space and one to each lens it adds.
    void SetUp() override
    {
        space = new anmLensSpace(d);
        anmRef(space);
        lens = addLens(214.0f, 1.0f);
    }
    // Releases the space first, then every lens the fixture created.
    void TearDown() override
    {
        anmUnref(space);
        for (anmRectLens* l : lenses)
            anmUnref(l);
    }
    // Each lens sits at y = 214 with focus 29 and shoulders 100, so its outer x range is x -
    // 114.5..x + 114.5.
    anmRectLens* addLens(float x, float magnification)
    {
        anmRectLens* l = new anmRectLens(29.0f, 29.0f);
        anmRef(l);
        l->setShoulders(100.0f, 100.0f, 100.0f, 100.0f);
        l->setPosition(anmPoint(x, 214.0f));
        l->setMagnification(magnification, d, false);
        space->addLens(l, 0);
        lenses.push_back(l);
        return l;
    }
    // Every seen point, bounded so that a sampler that never ends fails instead of hanging.
    std::vector<anmPoint> sample(anmPoint from, anmPoint to, float scale = 1.0f, int step = 5)
    {
        // The sampler is deleted through the unique_ptr when sample returns.
        std::unique_ptr<anmSegmentSampler> sampler(space->createSegmentSampler(from, to, scale, step));
        std::vector<anmPoint> points;
        anmPoint p;
        while (sampler->next(&p)) {
            points.push_back(p);
            if (points.size() > 200000) {
                ADD_FAILURE() << "the sampler does not finish";
                break;
            }
        }
        // Once next has returned false it must keep doing so.
        EXPECT_FALSE(sampler->next(&p)); // finished stays finished
        return points;
    }
    static bool contains(const std::vector<anmPoint>& points, float x)
    {
        for (const anmPoint& p : points)
            if (std::fabs(p.x - x) < 1e-3f)
                return true;
        return false;
    }
    // Along a horizontal segment: x never decreases, steps inside [lo, hi]
    // are at most `gap` and no sample lies strictly between the lens regions.
    static void expectDenseWithin(const std::vector<anmPoint>& points, float lo, float hi, float gap)
    {
        for (size_t i = 1; i < points.size(); ++i) {
            EXPECT_GE(points[i].x, points[i - 1].x - 1e-3f) << i;
            if (points[i].x > lo + 1e-3f && points[i - 1].x < hi - 1e-3f) {
                EXPECT_LE(points[i].x - points[i - 1].x, gap) << i;
            }
        }
    }

    anmLensSpace* space = nullptr;
    anmRectLens* lens = nullptr;
    std::vector<anmRectLens*> lenses;
};

} // namespace

// The segment runs over y 0..10, far from the lens's y range of 199.5..228.5, so only the ends
// appear.
TEST_F(SamplerTest, SegmentMissingEveryLensGivesItsEndsOnly)
{
    const std::vector<anmPoint> points = sample(anmPoint(0.0f, 0.0f), anmPoint(50.0f, 10.0f));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], anmPoint(0.0f, 0.0f));
    EXPECT_EQ(points[1], anmPoint(50.0f, 10.0f));
}

// Covers a point outside, the lens centre, a shoulder point and the outer edge. Each still yields
// exactly start and end, with nothing in between.
TEST_F(SamplerTest, ZeroLengthSegmentGivesStartAndEnd)
{
    for (anmPoint p : {anmPoint(20.0f, 20.0f), anmPoint(214.0f, 214.0f), anmPoint(120.0f, 214.0f),
                       anmPoint(99.5f, 214.0f)}) {
        const std::vector<anmPoint> points = sample(p, p);
        ASSERT_EQ(points.size(), 2u) << p.x << ", " << p.y;
        EXPECT_EQ(points[0], p);
        EXPECT_EQ(points[1], p);
    }
}

TEST_F(SamplerTest, CrossingALensSamplesItsBoundariesAndDenselyInside)
{
    // Entry at the outer edge 99.5 comes right after the start, and exit at 328.5 right before the
    // end. The focus edges at 199.5 and 228.5 are hit exactly, and the spacing inside is
    // step/scale = 5.
    const std::vector<anmPoint> points = sample(anmPoint(0.0f, 214.0f), anmPoint(500.0f, 214.0f));
    ASSERT_GE(points.size(), 4u);
    EXPECT_EQ(points.front(), anmPoint(0.0f, 214.0f));
    EXPECT_NEAR(points[1].x, 99.5f, 1e-3f);
    EXPECT_NEAR(points[points.size() - 2].x, 328.5f, 1e-3f);
    EXPECT_EQ(points.back(), anmPoint(500.0f, 214.0f));
    for (float boundary : {199.5f, 228.5f})
        EXPECT_TRUE(contains(points, boundary)) << boundary;
    expectDenseWithin(points, 99.5f, 328.5f, 5.0f + 1e-3f);
    // Outside the lens nothing but the ends.
    for (const anmPoint& p : points)
        EXPECT_TRUE(p.x == 0.0f || p.x == 500.0f || (p.x > 99.4f && p.x < 328.6f)) << p.x;

    // scale and step set the density: twice the scale, half the spacing.
    expectDenseWithin(sample(anmPoint(0.0f, 214.0f), anmPoint(500.0f, 214.0f), 2.0f, 5), 99.5f,
                      328.5f, 2.5f + 1e-3f);
}

TEST_F(SamplerTest, SegmentEndingInsideIsSampledDenselyToItsEnd)
{
    const std::vector<anmPoint> points = sample(anmPoint(0.0f, 214.0f), anmPoint(214.0f, 214.0f));
    ASSERT_GE(points.size(), 3u);
    EXPECT_NEAR(points[1].x, 99.5f, 1e-3f);
    EXPECT_TRUE(contains(points, 199.5f));
    EXPECT_EQ(points.back(), anmPoint(214.0f, 214.0f));
    expectDenseWithin(points, 99.5f, 214.0f, 5.0f + 1e-3f);
}

// The lens holding the start counts twice (the start and its own interval),
// so the sampling stays dense to the end: more points, never fewer.
TEST_F(SamplerTest, SegmentStartingInsideIsSampledDenselyFromItsStart)
{
    // Starts at the lens centre, so the dense region runs from 214. The checks cover the focus
    // exit at 228.5 and the outer exit at 328.5.
    const std::vector<anmPoint> points = sample(anmPoint(214.0f, 214.0f), anmPoint(500.0f, 214.0f));
    EXPECT_EQ(points.front(), anmPoint(214.0f, 214.0f));
    EXPECT_TRUE(contains(points, 228.5f));
    EXPECT_TRUE(contains(points, 328.5f));
    EXPECT_EQ(points.back(), anmPoint(500.0f, 214.0f));
    expectDenseWithin(points, 214.0f, 500.0f, 5.0f + 1e-3f);
}

TEST_F(SamplerTest, LensesInAnyListOrderAreWalkedAlongTheSegment)
{
    // The later lens lies first along the segment.
    lens->setPosition(anmPoint(600.0f, 214.0f));
    addLens(150.0f, 1.0f); // outer 35.5..264.5
    const std::vector<anmPoint> points = sample(anmPoint(0.0f, 214.0f), anmPoint(800.0f, 214.0f));
    EXPECT_NEAR(points[1].x, 35.5f, 1e-3f);
    EXPECT_TRUE(contains(points, 264.5f));
    EXPECT_TRUE(contains(points, 485.5f));
    EXPECT_TRUE(contains(points, 714.5f));
    expectDenseWithin(points, 35.5f, 264.5f, 5.0f + 1e-3f);
    expectDenseWithin(points, 485.5f, 714.5f, 5.0f + 1e-3f);
    for (const anmPoint& p : points)
        EXPECT_FALSE(p.x > 264.6f && p.x < 485.4f) << "sample between the lenses at " << p.x;
}

TEST_F(SamplerTest, HiddenLensesStillShapeTheSampling)
{
    lens->setMagnification(3.0f, d, false);
    // Sets Hidden on the first placement in the space's list, the fixture lens.
    static_cast<anmLensPlacement*>(space->first->element)->flags.set(anmLensPlacement::Hidden, true);
    const std::vector<anmPoint> points = sample(anmPoint(0.0f, 214.0f), anmPoint(500.0f, 214.0f));
    EXPECT_NEAR(points[1].x, 99.5f, 1e-3f);
    expectDenseWithin(points, 99.5f, 328.5f, 5.0f + 1e-3f); // seen undisplaced
}

// Two samplers with the same inputs are stepped together. One gives seen points, the other raised
// points with a height z. Each seen point must be the raised point scaled by d / (d - z); for z =
// 256 that factor is 2. The raised sampler must end at the same step, and at least 41 samples must
// be lifted above 0.
TEST_F(SamplerTest, SeenAndRaisedSamplesDescribeTheSamePoints)
{
    lens->setMagnification(3.0f, d, false);
    lens->setScoop(0.3f);
    const anmPoint from(60.0f, 180.0f), to(380.0f, 260.0f);
    std::unique_ptr<anmSegmentSampler> seenSampler(space->createSegmentSampler(from, to, 1.0f, 5));
    std::unique_ptr<anmSegmentSampler> raisedSampler(space->createSegmentSampler(from, to, 1.0f, 5));
    anmPoint seen;
    anmVector raised;
    int count = 0, lifted = 0;
    while (seenSampler->next(&seen)) {
        ASSERT_TRUE(raisedSampler->next(&raised));
        // The seen point is the raised point projected from the eye at (0, 0, d).
        const float k = d / (d - raised.z);
        EXPECT_NEAR(seen.x, raised.x * k, 1e-3f);
        EXPECT_NEAR(seen.y, raised.y * k, 1e-3f);
        if (raised.z > 0.0f)
            ++lifted;
        ++count;
        ASSERT_LT(count, 10000);
    }
    EXPECT_FALSE(raisedSampler->next(&raised));
    EXPECT_EQ(seen, to);
    EXPECT_GT(lifted, 40);
}

// Covers zero, negative and huge spacing, NaN in scale or start, and an infinite end. Each must
// finish with at least one point. 200001 is the count at which sample stops and already reports a
// failure.
TEST_F(SamplerTest, UnusableParametersStillFinish)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        anmPoint from, to;
        float scale;
        int step;
    } cases[] = {
        {{0.0f, 214.0f}, {500.0f, 214.0f}, 1.0f, 0},
        {{0.0f, 214.0f}, {500.0f, 214.0f}, 1.0f, -5},
        {{0.0f, 214.0f}, {500.0f, 214.0f}, 0.0f, 5},
        {{0.0f, 214.0f}, {500.0f, 214.0f}, 1e12f, 5},
        {{0.0f, 214.0f}, {500.0f, 214.0f}, nan, 5},
        {{nan, 214.0f}, {500.0f, 214.0f}, 1.0f, 5},
        {{0.0f, 214.0f}, {inf, 214.0f}, 1.0f, 5},
        {{214.0f, 214.0f}, {214.0f, 214.0f}, 0.0f, 0},
    };
    for (const auto& c : cases) {
        const std::vector<anmPoint> points = sample(c.from, c.to, c.scale, c.step);
        EXPECT_GE(points.size(), 1u);
        EXPECT_LE(points.size(), 200001u);
    }

    // Without a space there is nothing to displace through.
    anmSegmentSampler orphan(nullptr, anmPoint(0.0f, 0.0f), anmPoint(10.0f, 0.0f), 1.0f, 5);
    anmPoint p;
    EXPECT_FALSE(orphan.next(&p));
}
