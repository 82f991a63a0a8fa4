/*
 * Tests a lens space that maps base-plane points to where they are seen through raised magnifying
 * lenses, and maps them back. The global operator new counts heap allocations so one test can show
 * that displacing allocates nothing. SceneTest builds a space at view distance d holding one lens
 * made by makeLens. The tests check displace and undisplace against worked numbers, fold shifts,
 * height-weighted overlap, placement flags, reference counts, the element events seen by
 * RecordingSpace, and nearest-lens picking by anmLensSpaceIterator. Each test releases the lenses
 * it makes with anmUnref.
 */
#include "anm/lens/anmLensPlacement.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmLensSpaceIterator.h"
#include "anm/lens/anmRectLens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

// Counts heap allocations so the tests can show that displacement allocates nothing.
static long allocations = 0;

// Every allocation in the test binary passes through here and bumps the counter. A zero size is
// raised to 1 so that a null from malloc only ever means failure.
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Memory comes from malloc, so it must go back through free. Deletes are not counted; tests
// compare counts taken before and after a block of work.
void operator delete(void* p) noexcept
{
    std::free(p);
}

// The sized form of delete is routed to free as well, matching the counting new.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// View distance shared by every space and every setMagnification call in this file; the eye sits
// this high above the view centre.
const float d = 512.0f;

// Returns a lens holding one reference from anmRef, which the caller must release. Focus 29 wide
// with shoulders of 100 gives a focus half-width of 14.5 and an outer edge 114.5 from the centre,
// so for a lens at 214 the focus ends at 228.5 and the lens at 328.5.
anmRectLens* makeLens(anmPoint position, float magnification, float scoop, anmPoint fold = {})
{
    anmRectLens* lens = new anmRectLens(29.0f, 29.0f);
    anmRef(lens);
    lens->setShoulders(100.0f, 100.0f, 100.0f, 100.0f);
    lens->setPosition(position);
    lens->setMagnification(magnification, d, false);
    lens->setScoop(scoop);
    lens->setFold(fold);
    return lens;
}

// The application's scene: d = 512, one lens at (214, 214), focus 29,
// shoulders 100, magnification 3, scoop 0.3.
class SceneTest : public ::testing::Test
{
protected:
    // The space takes its own reference on the lens through the placement that addLens creates, so
    // the lens then has two references.
    void SetUp() override
    {
        space = new anmLensSpace(d);
        anmRef(space);
        lens = makeLens(anmPoint(214.0f, 214.0f), 3.0f, 0.3f);
        space->addLens(lens, 0);
    }
    // Releases both fixture references; the lens lives until the space drops its placement.
    void TearDown() override
    {
        anmUnref(space);
        anmUnref(lens);
    }
    // Walks the space's list from first, so index must be below the space's count.
    anmLensPlacement* placement(int index = 0) const
    {
        anmListNode* node = space->first;
        while (index-- > 0)
            node = node->next;
        return static_cast<anmLensPlacement*>(node->element);
    }

    anmLensSpace* space = nullptr;
    anmRectLens* lens = nullptr;
};

// Records the element events of a space.
class RecordingSpace : public anmLensSpace
{
public:
    RecordingSpace() : anmLensSpace(d) {}
    // Records each event, then forwards it so the space's own handling still runs.
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override
    {
        events.push_back({code, sender, what});
        return anmLensSpace::handleEvent(code, sender, what, extra);
    }
    struct Event
    {
        int code;
        anmObject* sender;
        std::intptr_t what;
    };
    std::vector<Event> events;
};

} // namespace

TEST_F(SceneTest, DisplacesTheWorkedPoints)
{
    EXPECT_EQ(space->viewDistance, d);
    EXPECT_EQ(space->viewCentre, anmPoint(0.0f, 0.0f));
    // The eye is directly above the view centre at height d.
    const anmVector eye = space->eye();
    EXPECT_EQ(eye.x, 0.0f);
    EXPECT_EQ(eye.y, 0.0f);
    EXPECT_EQ(eye.z, d);

    // Inside the focus, seen = centre + m * (in - centre): 224 gives 214 + 3 * 10 = 244, and the
    // focus edge 228.5 gives 257.5. The point 328.5 lies at the outer edge and is not raised.
    const struct
    {
        anmPoint in, seen;
        int code;
    } cases[] = {
        {{214.0f, 214.0f}, {214.0f, 214.0f}, anmLensSpace::OnFocus},
        {{224.0f, 214.0f}, {244.0f, 214.0f}, anmLensSpace::OnFocus},
        {{214.0f + 14.5f, 214.0f}, {214.0f + 3 * 14.5f, 214.0f}, anmLensSpace::OnFocus},
        {{214.0f - 14.5f, 214.0f + 14.5f}, {214.0f - 3 * 14.5f, 214.0f + 3 * 14.5f}, anmLensSpace::OnFocus},
        {{214.0f + 14.5f + 100.0f, 214.0f}, {214.0f + 14.5f + 100.0f, 214.0f}, anmLensSpace::NotRaised},
        {{400.0f, 400.0f}, {400.0f, 400.0f}, anmLensSpace::NotRaised},
        {{-50.0f, 30.0f}, {-50.0f, 30.0f}, anmLensSpace::NotRaised},
    };
    for (const auto& c : cases) {
        anmPoint seen;
        anmVector raised;
        EXPECT_EQ(space->displace(c.in, &seen, &raised), c.code) << c.in.x << ", " << c.in.y;
        EXPECT_NEAR(seen.x, c.seen.x, 1e-4) << c.in.x << ", " << c.in.y;
        EXPECT_NEAR(seen.y, c.seen.y, 1e-4) << c.in.x << ", " << c.in.y;
        // Unraised points come back unchanged, with the raised point lying on the base plane (z =
        // 0).
        if (c.code == anmLensSpace::NotRaised) {
            EXPECT_EQ(seen, c.in);
            EXPECT_EQ(raised.x, c.in.x);
            EXPECT_EQ(raised.y, c.in.y);
            EXPECT_EQ(raised.z, 0.0f);
        }
    }

    anmVector raised;
    // The two-argument overload returns only the raised point. The focus height is d * (1 - 1/m) =
    // 512 * 2/3 = 1024/3, and the point moves toward the eye's foot by h/d of its offset: 214 * (1
    // - 2/3) = 214/3.
    EXPECT_EQ(space->displace(anmPoint(214.0f, 214.0f), &raised), anmLensSpace::OnFocus);
    EXPECT_NEAR(raised.x, 214.0 / 3, 1e-4);
    EXPECT_NEAR(raised.y, 214.0 / 3, 1e-4);
    EXPECT_NEAR(raised.z, 1024.0 / 3, 1e-4);
    EXPECT_EQ(raised.z, lens->height);
}

TEST_F(SceneTest, ShoulderPointIsSeenBetweenFocusEdgeAndOuterEdge)
{
    // Midway across the right shoulder, 50 of 100 past the focus edge.
    const anmPoint p(214.0f + 14.5f + 50.0f, 214.0f);
    anmPoint seen;
    anmVector raised;
    EXPECT_EQ(space->displace(p, &seen, &raised), anmLensSpace::OnShoulder);
    const float h = lens->height * lens->profile(0.5f);
    EXPECT_FLOAT_EQ(raised.z, h);
    EXPECT_NEAR(lens->profile(0.5f), 0.5 - 0.15 * 0.70710678, 1e-6);
    // Raised towards the eye's foot by h/d of the offset, then projected from the eye.
    EXPECT_NEAR(seen.x, (p.x - 214.0f * h / d) * d / (d - h), 1e-3);
    EXPECT_NEAR(seen.y, 214.0f, 1e-3);
    EXPECT_GT(seen.x, 214.0f + 3 * 14.5f);
    EXPECT_LT(seen.x, 214.0f + 14.5f + 100.0f);

    // Seen positions along the +x axis grow monotonically across the whole lens.
    auto expectedCode = [](float x) {
        // The focus edge 228.5 counts as focus; the outer edge 328.5 already counts as not raised.
        if (x <= 228.5f)
            return anmLensSpace::OnFocus;
        return x < 328.5f ? anmLensSpace::OnShoulder : anmLensSpace::NotRaised;
    };
    float last = -1.0f;
    // A strictly growing seen.x in 0.5 steps shows that this lens does not fold over along the
    // axis.
    for (float x = 214.0f; x <= 340.0f; x += 0.5f) {
        EXPECT_EQ(space->displace(anmPoint(x, 214.0f), &seen), expectedCode(x)) << x;
        EXPECT_GT(seen.x, last) << x;
        last = seen.x;
    }
}

TEST_F(SceneTest, OutputsAreOptionalAndMayAliasTheInput)
{
    // Both outputs may be null; the return code is still computed.
    EXPECT_EQ(space->displace(anmPoint(224.0f, 214.0f), nullptr, nullptr), anmLensSpace::OnFocus);
    anmPoint p(224.0f, 214.0f);
    // The input and the output may be the same object.
    space->displace(p, &p);
    EXPECT_NEAR(p.x, 244.0f, 1e-4);
    EXPECT_NEAR(p.y, 214.0f, 1e-4);

    anmPoint t(244.0f, 214.0f);
    // The arguments are the tolerance and the iteration limit. 244 is the seen position of 224
    // from the worked cases, so the in-place result must come back to 224.
    space->undisplace(t, &t, 0.001f, 10);
    EXPECT_NEAR(t.x, 224.0f, 0.002f);
    EXPECT_NEAR(t.y, 214.0f, 0.002f);
    // The iteration count is returned even when no result is written.
    EXPECT_GT(space->undisplace(anmPoint(244.0f, 214.0f), nullptr, 0.001f, 10), 0);
}

TEST_F(SceneTest, FoldShiftsTheSeenFocus)
{
    // A fold f shifts the seen focus by f * (m - 1): 10 * 2 = 20, so the centre is seen at 234.
    // The placement offset equals fold minus lens position, 10 - 214 = -204.
    lens->setFold(10.0f, 0.0f);
    anmPoint seen;
    EXPECT_EQ(space->displace(anmPoint(214.0f, 214.0f), &seen), anmLensSpace::OnFocus);
    EXPECT_NEAR(seen.x, 234.0f, 1e-4);
    EXPECT_NEAR(seen.y, 214.0f, 1e-4);
    EXPECT_NEAR(placement()->offset.x, -204.0f, 1e-4);

    // f * (m - 1) for any focus point and any magnification.
    lens->setFold(-6.0f, 4.0f);
    // Worked: seen = 214 + 5 * (220 - 214) + (-6) * 4 = 220 in x, and 214 + 5 * (210 - 214) + 4 *
    // 4 = 210 in y.
    lens->setMagnification(5.0f, d, false);
    space->displace(anmPoint(220.0f, 210.0f), &seen);
    EXPECT_NEAR(seen.x, 214.0f + 5 * 6.0f - 6.0f * 4, 1e-3);
    EXPECT_NEAR(seen.y, 214.0f - 5 * 4.0f + 4.0f * 4, 1e-3);

    // Outside the lens a fold changes nothing.
    space->displace(anmPoint(400.0f, 214.0f), &seen);
    EXPECT_EQ(seen, anmPoint(400.0f, 214.0f));

    // IgnoreFold on the placement drops the shift, so the focus centre maps to itself again.
    placement()->flags.set(anmLensPlacement::IgnoreFold, true);
    space->displace(anmPoint(214.0f, 214.0f), &seen);
    EXPECT_NEAR(seen.x, 214.0f, 1e-4);
    EXPECT_NEAR(seen.y, 214.0f, 1e-4);
}

TEST_F(SceneTest, OverlappingLensesAverageTheirShiftsByHeight)
{
    // A twin lens with the opposite fold: the shifts cancel where both are at full height.
    anmRectLens* twin = makeLens(anmPoint(214.0f, 214.0f), 3.0f, 0.3f, anmPoint(-10.0f, 0.0f));
    // Folds of +10 and -10 give shifts of +20 and -20 at equal full height, so their average is
    // zero. The code is Overlapped because two lenses raise the point.
    lens->setFold(10.0f, 0.0f);
    space->addLens(twin, 0);
    anmPoint seen;
    anmVector raised;
    EXPECT_EQ(space->displace(anmPoint(214.0f, 214.0f), &seen, &raised), anmLensSpace::Overlapped);
    EXPECT_NEAR(seen.x, 214.0f, 1e-3);
    EXPECT_NEAR(seen.y, 214.0f, 1e-3);
    EXPECT_EQ(raised.z, lens->height);

    // A lower lens overlapping the shoulder: the highest surface sets the height.
    twin->setPosition(anmPoint(400.0f, 214.0f));
    twin->setMagnification(1.5f, d, false);
    const anmPoint p(300.0f, 214.0f);
    EXPECT_EQ(space->displace(p, &seen, &raised), anmLensSpace::Overlapped);
    const float h1 = lens->heightAt(p), h2 = twin->heightAt(p);
    EXPECT_FLOAT_EQ(raised.z, std::max(h1, h2));
    const float shift = ((-204.0f / d) * h1 + (-410.0f / d) * h2) / (h1 + h2);
    EXPECT_NEAR(raised.x, p.x + shift * raised.z, 1e-3);

    // Only the twin: exactly one lens raises the point again.
    EXPECT_EQ(space->displace(anmPoint(450.0f, 214.0f), &seen), anmLensSpace::OnShoulder);
    EXPECT_EQ(space->displace(anmPoint(400.0f, 214.0f), &seen), anmLensSpace::OnFocus);
    anmUnref(twin);
}

TEST_F(SceneTest, HiddenPlacementsDoNotDisplace)
{
    // A hidden placement leaves displace unraised, and undisplace returns 0 with the target
    // unchanged.
    placement()->flags.set(anmLensPlacement::Hidden, true);
    anmPoint seen;
    EXPECT_EQ(space->displace(anmPoint(224.0f, 214.0f), &seen), anmLensSpace::NotRaised);
    EXPECT_EQ(seen, anmPoint(224.0f, 214.0f));
    anmPoint result;
    EXPECT_EQ(space->undisplace(anmPoint(244.0f, 214.0f), &result, 0.001f, 10), 0);
    EXPECT_EQ(result, anmPoint(244.0f, 214.0f));
}

TEST_F(SceneTest, UndisplacesTheWorkedPoints)
{
    anmPoint result;
    // Targets outside every lens take no iterations and come back unchanged.
    for (anmPoint outside : {anmPoint(330.0f, 214.0f), anmPoint(350.0f, 350.0f)}) {
        EXPECT_EQ(space->undisplace(outside, &result, 0.001f, 10), 0);
        EXPECT_EQ(result, outside);
    }

    // Converges from the seen 244 back to the base 224 in fewer than the 10 allowed steps.
    const int used = space->undisplace(anmPoint(244.0f, 214.0f), &result, 0.001f, 10);
    EXPECT_GT(used, 0);
    EXPECT_LT(used, 10);
    EXPECT_NEAR(result.x, 224.0f, 0.001f);
    EXPECT_NEAR(result.y, 214.0f, 0.001f);

    EXPECT_LT(space->undisplace(anmPoint(214.0f, 214.0f), &result, 0.001f, 10), 10);
    EXPECT_NEAR(result.x, 214.0f, 0.001f);
    EXPECT_NEAR(result.y, 214.0f, 0.001f);

    // Out of iterations: the count says so and the last estimate is kept.
    EXPECT_EQ(space->undisplace(anmPoint(300.0f, 300.0f), &result, 1e-9f, 4), 4);
    EXPECT_NE(result, anmPoint(300.0f, 300.0f));
    // A limit of 0 performs no step and copies the target.
    EXPECT_EQ(space->undisplace(anmPoint(244.0f, 214.0f), &result, 0.001f, 0), 0);
    EXPECT_EQ(result, anmPoint(244.0f, 214.0f));
}

// What every caller relies on: a reported convergence is a real one.
TEST(LensSpace, ConvergedUndisplacementDisplacesBackOntoTheTarget)
{
    // Sweeps 27 lens setups (3 folds, 3 magnifications, 3 scoops) under 3 tolerance and limit
    // pairs. The lens is added and removed each pass, so the space holds only one lens at a time.
    const anmPoint folds[] = {{0.0f, 0.0f}, {10.0f, 0.0f}, {-30.0f, 20.0f}};
    const float magnifications[] = {1.5f, 3.0f, 7.0f};
    const float scoops[] = {0.0f, 0.3f, 1.0f};
    const struct
    {
        float tolerance;
        int iterations;
    } limits[] = {{0.001f, 10}, {0.001f, 40}, {0.1f, 3}};
    anmLensSpace space(d);
    for (anmPoint fold : folds)
        for (float m : magnifications)
            for (float scoop : scoops) {
                anmRectLens* lens = makeLens(anmPoint(214.0f, 214.0f), m, scoop, fold);
                lens->setShoulders(100.0f, 60.0f, 80.0f, 100.0f);
                space.addLens(lens, 0);
                int converged = 0;
                // Focus, shoulders, corners and outside, seen from off-centre.
                for (float x = 60.0f; x <= 370.0f; x += 6.3f)
                    for (float y = 60.0f; y <= 370.0f; y += 6.3f)
                        for (const auto& limit : limits) {
                            const anmPoint target(x, y);
                            anmPoint result, seen;
                            const int used =
                                space.undisplace(target, &result, limit.tolerance, limit.iterations);
                            ASSERT_GE(used, 0);
                            ASSERT_LE(used, limit.iterations);
                            // Reaching the limit means no convergence, so only converged results
                            // are checked by displacing them back.
                            if (used == limit.iterations)
                                continue;
                            ++converged;
                            space.displace(result, &seen);
                            ASSERT_LT((seen - target).length(), limit.tolerance)
                                << "target (" << x << ", " << y << ") m " << m << " scoop " << scoop
                                << " fold (" << fold.x << ", " << fold.y << ") used " << used;
                        }
                // At least one point must converge in every setup, so the check above never passes
                // on nothing.
                EXPECT_GT(converged, 0);
                space.removeLens(lens);
                anmUnref(lens);
            }
}

// Where the displacement is one-to-one, a converged undisplacement finds the
// base point that was displaced. (A steep scooped shoulder folds over near the
// focus edge at high magnification; a strongly compressed shoulder converges
// slowly, so there only some of the points converge within the limit.)
TEST(LensSpace, UndisplacementRecoversDisplacedPointsOfAnUnfoldedLens)
{
    const struct
    {
        float m, scoop;
        bool allConverge;
    } cases[] = {{1.5f, 0.0f, true}, {1.5f, 0.3f, true}, {3.0f, 0.0f, true}, {3.0f, 0.3f, true},
                 {7.0f, 0.0f, false}};
    anmLensSpace space(d);
    for (const auto& c : cases) {
        anmRectLens* lens = makeLens(anmPoint(214.0f, 214.0f), c.m, c.scoop);
        space.addLens(lens, 0);
        int total = 0, converged = 0;
        for (float x = 94.0f; x <= 334.0f; x += 5.7f)
            for (float y = 94.0f; y <= 334.0f; y += 5.7f) {
                const anmPoint base(x, y);
                anmPoint seen, result;
                space.displace(base, &seen);
                ++total;
                // Using all 40 steps means no convergence; such points are skipped.
                if (space.undisplace(seen, &result, 0.001f, 40) == 40)
                    continue;
                ++converged;
                // The bound grows with magnification: 0.015 at m 1.5, 0.07 at m 7.
                ASSERT_LT((result - base).length(), 0.01f * c.m)
                    << "(" << x << ", " << y << ") m " << c.m << " scoop " << c.scoop;
            }
        if (c.allConverge)
            EXPECT_EQ(converged, total) << c.m << " " << c.scoop;
        else
            EXPECT_GT(converged, total / 10) << c.m << " " << c.scoop;
        space.removeLens(lens);
        anmUnref(lens);
    }
}

TEST_F(SceneTest, DisplacementAllocatesNothing)
{
    // Confirms the counter is live by seeing makeLens allocate.
    const long probe = allocations;
    anmRectLens* other = makeLens(anmPoint(300.0f, 250.0f), 2.0f, 0.0f);
    EXPECT_GT(allocations, probe); // the counter sees allocations
    // A second, overlapping lens added with IgnoreFold sends some points through the overlap path
    // too.
    space->addLens(other, anmLensPlacement::IgnoreFold);
    const long before = allocations;
    anmPoint seen, result;
    anmVector raised;
    // The line y = 0.7x + 60 passes through both lenses, since at x = 214 it is near y = 210.
    for (float x = 80.0f; x < 420.0f; x += 3.0f) {
        space->displace(anmPoint(x, x * 0.7f + 60.0f), &seen, &raised);
        space->undisplace(anmPoint(x, x * 0.7f + 60.0f), &result, 0.001f, 10);
    }
    EXPECT_EQ(allocations, before);
    anmUnref(other);
}

TEST(LensSpace, AddAndRemoveReportTheLensAndKeepItAlive)
{
    RecordingSpace space;
    anmRectLens* a = makeLens(anmPoint(10.0f, 10.0f), 2.0f, 0.0f);
    anmRectLens* b = makeLens(anmPoint(90.0f, 10.0f), 2.0f, 0.0f);

    // Flags bits of 7 show that Pickable is added to the two requested flags; with flags 0 only
    // Pickable is set.
    anmListNode* nodeA = space.addLens(a, anmLensPlacement::Hidden | anmLensPlacement::IgnoreFold);
    anmListNode* nodeB = space.addLens(b, 0);
    ASSERT_NE(nodeA, nullptr);
    EXPECT_EQ(space.count, 2);
    EXPECT_EQ(space.first, nodeA);
    EXPECT_EQ(space.last, nodeB);
    auto* pa = static_cast<anmLensPlacement*>(nodeA->element);
    EXPECT_EQ(pa->lens, a);
    EXPECT_EQ(pa->flags.bits, 7);
    EXPECT_EQ(static_cast<anmLensPlacement*>(nodeB->element)->flags.bits, anmLensPlacement::Pickable);
    // The list holds the placement's only reference; the lens has ours plus the placement's.
    EXPECT_EQ(pa->refCount, 1u);
    EXPECT_EQ(a->refCount, 2u);
    ASSERT_EQ(space.events.size(), 2u);
    // Each add sends one ElementAdded with the lens as sender and the new node as the argument.
    EXPECT_EQ(space.events[0].code, anmEvent::ElementAdded);
    EXPECT_EQ(space.events[0].sender, a);
    EXPECT_EQ(space.events[0].what, anmEventArg(nodeA));

    space.events.clear();
    space.removeLens(a);
    ASSERT_EQ(space.events.size(), 1u);
    EXPECT_EQ(space.events[0].code, anmEvent::ElementRemoved);
    EXPECT_EQ(space.events[0].sender, a);
    EXPECT_EQ(space.count, 1);
    EXPECT_EQ(a->refCount, 1u); // the placement is gone, the lens is ours

    // Not (or no longer) in the space: nothing happens.
    space.events.clear();
    // Removing an absent lens or null, or adding null, sends no event and leaves the count alone.
    space.removeLens(a);
    space.removeLens(nullptr);
    EXPECT_TRUE(space.events.empty());
    EXPECT_EQ(space.count, 1);
    EXPECT_EQ(space.addLens(nullptr, 0), nullptr);
    EXPECT_EQ(space.count, 1);

    // Re-adding gives a fresh, pickable placement whose offset follows the lens.
    anmListNode* again = space.addLens(a, 0);
    auto* fresh = static_cast<anmLensPlacement*>(again->element);
    EXPECT_EQ(fresh->flags.bits, anmLensPlacement::Pickable);
    a->setPosition(anmPoint(30.0f, 40.0f));
    // The null is cast to pick the point overload, since displace also takes a vector output. The
    // new offset is checked after this displace.
    space.displace(anmPoint(0.0f, 0.0f), static_cast<anmPoint*>(nullptr));
    EXPECT_EQ(fresh->offset, anmPoint(-30.0f, -40.0f));

    // The space's destructor releases the placement still holding a.
    space.removeLens(b);
    EXPECT_EQ(space.count, 1);
    anmUnref(a);
    anmUnref(b);
}

TEST(LensSpace, PlacementReplacesItsLensByReference)
{
    anmRectLens* a = makeLens(anmPoint(0.0f, 0.0f), 2.0f, 0.0f);
    anmRectLens* b = makeLens(anmPoint(5.0f, 5.0f), 2.0f, 0.0f);
    anmLensSpace space(d);
    space.addLens(a, 0);
    auto* p = static_cast<anmLensPlacement*>(space.first->element);
    // setLens ignores null, and setting the same lens takes no extra reference; a replacement
    // moves the reference from a to b.
    p->setLens(nullptr);
    EXPECT_EQ(p->lens, a);
    p->setLens(a);
    EXPECT_EQ(a->refCount, 2u);
    p->setLens(b);
    EXPECT_EQ(p->lens, b);
    EXPECT_EQ(a->refCount, 1u);
    EXPECT_EQ(b->refCount, 2u);

    anmPoint fold(3.0f, 4.0f);
    b->setFold(7.0f, 8.0f);
    // getFold writes the lens's fold into its argument; with IgnoreFold the argument is left as it
    // was.
    p->getFold(fold);
    EXPECT_EQ(fold, anmPoint(7.0f, 8.0f));
    p->flags.set(anmLensPlacement::IgnoreFold, true);
    fold = anmPoint(3.0f, 4.0f);
    p->getFold(fold);
    EXPECT_EQ(fold, anmPoint(3.0f, 4.0f));
    anmUnref(a);
    anmUnref(b);
}

TEST(LensSpaceIterator, PicksTheNearestPickableLens)
{
    anmLensSpace space(d);
    anmRectLens* lenses[] = {makeLens(anmPoint(0.0f, 0.0f), 2.0f, 0.0f),
                             makeLens(anmPoint(100.0f, 0.0f), 2.0f, 0.0f),
                             makeLens(anmPoint(50.0f, 80.0f), 2.0f, 0.0f)};
    for (anmRectLens* l : lenses)
        space.addLens(l, 0);

    // An iterator with no space is invalid and has no current lens.
    anmLensSpaceIterator picker;
    EXPECT_FALSE(picker.isValid());
    EXPECT_EQ(picker.currentLens(), nullptr);
    const struct
    {
        anmPoint p;
        int lens;
    } cases[] = {
        {{10.0f, 0.0f}, 0}, {{90.0f, -50.0f}, 1}, {{50.0f, 70.0f}, 2},
        {{50.0f, 0.0f}, 0}, // a tie keeps the earlier placement
        {{300.0f, 300.0f}, 2},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(picker.pickNearest(&space, c.p));
        EXPECT_EQ(picker.currentLens(), lenses[c.lens]) << c.p.x << ", " << c.p.y;
        EXPECT_EQ(picker.current(), picker.cursor->element);
    }

    // Non-pickable placements are passed over; with none left the cursor stays.
    static_cast<anmLensPlacement*>(space.first->element)->flags.set(anmLensPlacement::Pickable, false);
    // The one-argument form reuses the attached space; with lens 0 unpickable, (60, 0) is nearest
    // lens 1 (40 away) over lens 2.
    ASSERT_TRUE(picker.pickNearest(anmPoint(60.0f, 0.0f)));
    EXPECT_EQ(picker.currentLens(), lenses[1]);
    for (anmListNode* n = space.first; n; n = n->next)
        static_cast<anmLensPlacement*>(n->element)->flags.set(anmLensPlacement::Pickable, false);
    // With no pickable placement the pick fails and the cursor keeps lens 1.
    EXPECT_FALSE(picker.pickNearest(anmPoint(10.0f, 0.0f)));
    EXPECT_EQ(picker.currentLens(), lenses[1]);

    anmLensSpace empty(d);
    // An empty space also fails without moving the cursor, while a null space detaches the
    // iterator, so a later pick fails.
    EXPECT_FALSE(picker.pickNearest(&empty, anmPoint(0.0f, 0.0f)));
    EXPECT_EQ(picker.currentLens(), lenses[1]);
    EXPECT_FALSE(picker.pickNearest(nullptr, anmPoint(0.0f, 0.0f)));
    EXPECT_EQ(picker.list, nullptr);
    EXPECT_FALSE(picker.pickNearest(anmPoint(0.0f, 0.0f)));

    for (anmRectLens* l : lenses)
        anmUnref(l);
}

TEST(LensSpaceIterator, AttachesAndReplacesLensesSilently)
{
    RecordingSpace space;
    anmRectLens* a = makeLens(anmPoint(0.0f, 0.0f), 2.0f, 0.0f);
    anmRectLens* b = makeLens(anmPoint(9.0f, 0.0f), 2.0f, 0.0f);
    space.addLens(a, 0);
    space.events.clear();

    // Attaching puts the cursor on the first placement.
    anmLensSpaceIterator it(&space);
    EXPECT_EQ(it.currentLens(), a);
    // set swaps the cursor's lens and moves the reference without sending any event; set(nullptr)
    // is ignored.
    it.set(b);
    EXPECT_EQ(it.currentLens(), b);
    EXPECT_EQ(a->refCount, 1u);
    EXPECT_EQ(b->refCount, 2u);
    it.set(nullptr);
    EXPECT_EQ(it.currentLens(), b);
    EXPECT_TRUE(space.events.empty());

    // Stepping past the only node leaves no cursor, so set does nothing until attach puts the
    // cursor back on the first placement.
    it.next();
    EXPECT_FALSE(it.isValid());
    it.set(a); // no cursor: nothing
    EXPECT_EQ(a->refCount, 1u);
    it.attach(&space);
    EXPECT_EQ(it.currentLens(), b);
    it.attach(nullptr);
    EXPECT_FALSE(it.isValid());
    EXPECT_EQ(it.currentLens(), nullptr);

    anmUnref(a);
    anmUnref(b);
}
