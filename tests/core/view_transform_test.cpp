/*
 * Tests anmViewTransform, which maps points and bounds linearly between a world rectangle and a
 * device rectangle. Each has a y-up flag, and y is mirrored when exactly one flag is set, while x
 * never is. Bounds map through their corners and come out normalised, and setDeviceOrigin moves
 * the device rectangle while keeping its size.
 */
#include "anm/geometry/anmViewTransform.h"

#include <gtest/gtest.h>

namespace {

// A tolerance of 1e-4 absorbs float rounding from mapping corners there and back.
void expectNearBounds(const anmBounds& b, const anmBounds& e)
{
    EXPECT_NEAR(b.x0, e.x0, 1e-4);
    EXPECT_NEAR(b.y0, e.y0, 1e-4);
    EXPECT_NEAR(b.x1, e.x1, 1e-4);
    EXPECT_NEAR(b.y1, e.y1, 1e-4);
}

TEST(ViewTransformTest, DefaultsMapTheUnitSquareUnflipped)
{
    anmViewTransform t;
    // Both flags are set by default, so the defaults are unflipped.
    EXPECT_EQ(t.flags.bits, anmViewTransform::WorldYUp | anmViewTransform::DeviceYUp);
    EXPECT_FALSE(t.isFlipped());
    EXPECT_EQ(t.world, anmBounds(0, 0, 1, 1));
    EXPECT_EQ(t.device, anmBounds(0, 0, 1, 1));
    EXPECT_EQ(t.toWorld(anmPoint(0.25f, 0.75f)), anmPoint(0.25f, 0.75f));

    anmViewTransform* heap = new anmViewTransform(anmBounds(0, 0, 5, 5), anmBounds(1, 1, 2, 2));
    EXPECT_TRUE(heap->heapOwned);
    EXPECT_EQ(heap->flags.bits, 3);
    // The heap transform is freed by its last release.
    anmRef(heap);
    anmUnref(heap);
}

TEST(ViewTransformTest, FlipsWhenExactlyOneAxisPointsUp)
{
    struct Case {
        int flags;
        bool flipped;
        float worldY; // of device y = 100
    };
    // With world 100×100 and device 200×400, device y 100 maps to world 25 at a scale of 4, or to
    // 100 − 25 = 75 when flipped.
    const Case cases[] = {{0, false, 25}, {1, true, 75}, {2, true, 75}, {3, false, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        anmViewTransform t(anmBounds(0, 0, 100, 100), anmBounds(0, 0, 200, 400));
        t.setWorldYUp(c.flags & 1);
        t.setDeviceYUp(c.flags & 2);
        EXPECT_EQ(t.flags.bits, c.flags);
        EXPECT_EQ(t.isFlipped(), c.flipped);

        const anmPoint w = t.toWorld(anmPoint(50, 100));
        EXPECT_FLOAT_EQ(w.x, 25); // never mirrored horizontally
        EXPECT_FLOAT_EQ(w.y, c.worldY);
        EXPECT_FLOAT_EQ(t.toDeviceY(c.worldY), 100);
        EXPECT_TRUE(t.toDevice(w).nearEquals(anmPoint(50, 100)));
        EXPECT_TRUE(t.toDevice(w.x, w.y).nearEquals(anmPoint(50, 100)));

        // Bounds map through their corners and come out normalised.
        const anmBounds d = t.toDevice(anmBounds(10, 10, 30, 20));
        // Unflipped, world y 10..20 becomes device 40..80. Flipped, it becomes 400 − 80 = 320 to
        // 400 − 40 = 360. x goes from 10..30 to 20..60 either way.
        expectNearBounds(d, c.flipped ? anmBounds(20, 320, 60, 360) : anmBounds(20, 40, 60, 80));
        expectNearBounds(t.toWorld(d), anmBounds(10, 10, 30, 20));
    }
}

TEST(ViewTransformTest, OffsetRectanglesAndDeviceOrigin)
{
    anmViewTransform t(anmBounds(-50, 100, 50, 300), anmBounds(10, 20, 110, 220));
    t.setWorldYUp(false);
    t.setDeviceYUp(false);
    // Device x 10..110 covers world −50..50, so device 60 is world 0. y has a scale of 1 with an
    // offset of 80, so world 200 is device 120.
    EXPECT_FLOAT_EQ(t.toWorldX(60), 0);
    EXPECT_FLOAT_EQ(t.toWorldY(20), 100);
    EXPECT_FLOAT_EQ(t.toDeviceX(50), 110);
    EXPECT_FLOAT_EQ(t.toDeviceY(200), 120);

    t.setDeviceOrigin(-5, 0);
    // Moving the origin to (−5, 0) shifts the device rectangle, so device x 45 is now world 0 and
    // world y 100 is device 0.
    EXPECT_EQ(t.device, anmBounds(-5, 0, 95, 200));
    EXPECT_FLOAT_EQ(t.toWorldX(45), 0);
    EXPECT_FLOAT_EQ(t.toDeviceY(100), 0);
}

} // namespace
